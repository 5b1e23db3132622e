#pragma once
// The keys under which crawl and map recognise hosts, sites and URLs.
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace crawl {

// ASCII lower case, and a leading "www." removed when the host has at least four
// characters ("www." itself becomes empty).
std::string normalise_host(std::string_view host);

// The registrable domain of a host from the Public Suffix List (the list's
// implicit "*" rule included). IP literals, empty hosts, bare suffixes and
// single labels give the lower-cased host itself.
std::string registrable_domain(std::string_view host);

// The URL's serialization without fragment, with a final "/" removed unless the
// path is exactly "/" (judged on the whole text, so a query ending in "/" loses it).
std::string canonical(const url::Url& url);

}  // namespace crawl
