#include "crawl/scope.hpp"

#include <arpa/inet.h>
#include <libpsl.h>

#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "crawl/options.hpp"
#include "crawler/constants.hpp"
#include "scrape/constants.hpp"
#include "text/text.hpp"

namespace crawl {

namespace {

// Loaded once: the system's list when it is newer than the built-in one. The
// context is only read afterwards, so every thread may share it.
const psl_ctx_t* public_suffixes() {
  // The lambda runs once, under the language's thread-safe static initialisation; when
  // psl_latest(nullptr) yields null, the built-in list is used instead.
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return ctx;
}

// The 16-byte buffer fits either address family and is only scratch space, since inet_pton returns
// 1 only when the whole text parses.
bool is_ip_literal(const std::string& host) {
  unsigned char address[16];
  if (inet_pton(AF_INET, host.c_str(), address) == 1) return true;
  std::string_view inner = host;
  // Brackets are stripped only when both are present, so "[::1]" is tested as "::1".
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']') inner = inner.substr(1, inner.size() - 2);
  return inet_pton(AF_INET6, std::string(inner).c_str(), address) == 1;
}

static_assert(std::size(crawler::SKIPPED_EXTENSIONS) == 52);

// Expects a path that is already lower case. For "/img/photo.png" the text after the last dot is
// "png". For "/v1.2/docs" it is "2/docs", which holds a "/" and so is not an extension. A path
// with no dot is never skipped.
bool skipped_extension(std::string_view lower_path) {
  const auto dot = lower_path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = lower_path.substr(dot + 1);
  if (extension.find('/') != std::string_view::npos) return false;
  return std::ranges::find(crawler::SKIPPED_EXTENSIONS, extension) != std::end(crawler::SKIPPED_EXTENSIONS);
}

// The directory of the start page: the path itself when it ends in "/", the path
// as a directory when its last segment has no ".", else up to its last "/".
std::string directory_of(const std::string& path) {
  if (path.ends_with('/')) return path;
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(path)
                                                          : std::string_view(path).substr(slash + 1);
  // "/docs" has no dot in its last segment and becomes "/docs/". "/docs/index.html" keeps
  // everything up to its last slash, giving "/docs/".
  if (last.find('.') == std::string_view::npos) return fmt::format("{}/", path);
  // A dotted path with no slash at all, such as "page.html", falls back to the root directory.
  if (slash == std::string::npos) return "/";
  return path.substr(0, slash + 1);
}

}  // namespace

std::string normalise_host(std::string_view host) {
  std::string out = text::ascii_lower(host);
  if (out.size() >= 4 && out.starts_with("www.")) out.erase(0, 4);
  return out;
}

std::string registrable_domain(std::string_view host) {
  std::string lower = text::ascii_lower(host);
  // IP literals and empty hosts skip the suffix lookup. A missing context or a null libpsl result
  // also gives back the lower-cased host, so "Blog.Example.co.uk" becomes "example.co.uk" and an
  // unmatched host stays as it is.
  if (lower.empty() || is_ip_literal(lower)) return lower;
  const psl_ctx_t* ctx = public_suffixes();
  if (ctx == nullptr) return lower;
  const char* domain = psl_registrable_domain(ctx, lower.c_str());
  return domain != nullptr ? std::string(domain) : lower;
}

std::string canonical(const url::Url& url) {
  // Works on a copy, so the caller's URL keeps its fragment.
  url::Url bare = url;
  bare.fragment.reset();
  std::string text = bare.href();
  if (text.ends_with('/') && bare.pathname() != "/") text.pop_back();
  return text;
}

std::expected<Scope, scrape::ScrapeError> Scope::create(const url::Url& start, const CrawlOptions& options) {
  Scope scope;
  const std::string start_host = start.hostname();
  scope.host_ = normalise_host(start_host);
  scope.domain_ = registrable_domain(start_host);
  scope.start_path_ = start.pathname();
  // A start of "/docs/a.html" gives a base path of "/docs/", which allows uses for its directory
  // check.
  scope.base_path_ = directory_of(scope.start_path_);
  scope.crawl_entire_domain_ = options.crawl_entire_domain;
  scope.allow_subdomains_ = options.allow_subdomains;
  scope.allow_external_links_ = options.allow_external_links;

  // Client-supplied patterns: quiet on errors and with a memory bound.
  RE2::Options re_options;
  // Errors are returned through re->error() rather than written to RE2's log. The memory cap
  // bounds each compiled pattern.
  re_options.set_log_errors(false);
  re_options.set_max_mem(crawler::PATH_PATTERN_MAX_MEM);
  auto compile = [&](const std::vector<std::string>& patterns,
                     std::vector<Pattern>& into) -> std::expected<void, scrape::ScrapeError> {
    for (const auto& pattern : patterns) {
      // Held by shared_ptr, so copies of a Scope share the compiled regexes instead of compiling
      // them again.
      auto re = std::make_shared<const RE2>(pattern, re_options);
      if (!re->ok()) {
        return std::unexpected(scrape::ScrapeError::of(
            scrape::BAD_REQUEST, fmt::format(scrape::INVALID_PATH_PATTERN_MESSAGE, pattern, re->error())));
      }
      into.push_back(std::move(re));
    }
    return {};
  };
  // Include patterns are compiled first and the first failure returns at once, so an exclude
  // pattern's error surfaces only when every include pattern compiles.
  if (auto done = compile(options.include_paths, scope.include_); !done) return std::unexpected(done.error());
  if (auto done = compile(options.exclude_paths, scope.exclude_); !done) return std::unexpected(done.error());
  return scope;
}

bool Scope::allows(const url::Url& url) const {
  if (url.scheme != "http" && url.scheme != "https") return false;
  const std::string path = url.pathname();
  // Lower-cased first, so "/Logo.PNG" is skipped just as "/logo.png" is.
  if (skipped_extension(text::ascii_lower(path))) return false;

  const std::string url_host = url.hostname();
  bool on_start_host = normalise_host(url_host) == host_;
  // The domain is compared only when the host keys differ. With subdomains allowed and a start
  // host of "example.com", "docs.example.com" passes because both have the domain "example.com".
  if (!on_start_host && allow_subdomains_) on_start_host = registrable_domain(url_host) == domain_;
  // An external URL that gets past this line skips the directory check below, but the path
  // patterns still apply to it.
  if (!on_start_host && !allow_external_links_) return false;

  if (on_start_host && !crawl_entire_domain_) {
    // A base of "/docs/" admits "/docs/" and anything below it, and also the bare "/docs": its
    // size 5 plus 1 equals 6, and "/docs/" starts with "/docs".
    const bool under_start = path == start_path_ || path.starts_with(base_path_) ||
                             (path.size() + 1 == base_path_.size() && base_path_.starts_with(path));
    if (!under_start) return false;
  }
  // Exclusion is tested before inclusion, so it wins. PartialMatch finds a pattern anywhere in the
  // path unless the pattern is anchored, and only the path is matched, never the query or host.
  for (const auto& re : exclude_)
    if (RE2::PartialMatch(path, *re)) return false;
  if (include_.empty()) return true;
  return std::ranges::any_of(include_, [&](const Pattern& re) { return RE2::PartialMatch(path, *re); });
}

}  // namespace crawl
