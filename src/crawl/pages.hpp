#pragma once
// The crawl command's folder output: one markdown file per page with a small
// front matter, and one index line per file.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "crawl/crawl.hpp"

namespace crawl {

// The URL without leading "https://" and "http://", every character other than an
// ASCII letter, digit, "-" or "." as one "_", "_" trimmed from both ends, at most
// 120 bytes.
std::string page_slug(std::string_view url);
// "{:04}-{slug}.md" for the page at 1-based `position`.
std::string page_file_name(std::size_t position, std::string_view url);

// Creates the folder (with its parents) and checks that files can be made in it; the
// failure reads "{folder}: {error}". Blocking.
std::expected<void, std::string> prepare_folder(const std::filesystem::path& folder);

// Creates the folder (with its parents) and writes the pages one file at a time
// in order, each on the blocking pool; gives one "name\turl\ttitle" line per
// file. The first failure ends it with "{folder or file name}: {error}"; files
// already written stay.
boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> write_pages(
    std::filesystem::path folder, std::vector<PageDocument> pages);

}  // namespace crawl
