// "Skip to content" links lead to an anchor of the page itself and mean nothing in markdown.
#pragma once

#include <string>
#include <string_view>

namespace html {

// Drops every "[skip to content](#...)" link (the text in any ASCII letter case) from markdown.
std::string remove_skip_links(std::string_view markdown);

}  // namespace html
