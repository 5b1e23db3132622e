#pragma once
// The keys under which crawl and map recognise hosts, sites and URLs, and the
// scope that decides which URLs one crawl may visit.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scrape/errors.hpp"
#include "url/url.hpp"

namespace re2 {
class RE2;
}

namespace crawl {

struct CrawlOptions;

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

// Which URLs a crawl may visit: scheme, file extension, host or registrable
// domain, the start page's directory and the path patterns. Built once per crawl
// (every pattern compiled then) and read-only afterwards.
class Scope {
 public:
  // BAD_REQUEST "Invalid path pattern '{}': {}" for the first pattern (include
  // patterns first, then exclude) that does not compile.
  static std::expected<Scope, scrape::ScrapeError> create(const url::Url& start, const CrawlOptions& options);

  bool allows(const url::Url& url) const;

  const std::string& base_path() const { return base_path_; }
  const std::string& host() const { return host_; }
  const std::string& domain() const { return domain_; }

 private:
  using Pattern = std::shared_ptr<const re2::RE2>;

  std::string start_path_;
  std::string base_path_;  // the start page's directory, ending in "/"
  std::string host_;       // normalised
  std::string domain_;     // registrable domain of the lower-cased host
  std::vector<Pattern> include_;
  std::vector<Pattern> exclude_;
  bool crawl_entire_domain_ = false;
  bool allow_subdomains_ = false;
  bool allow_external_links_ = false;
};

}  // namespace crawl
