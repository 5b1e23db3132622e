#pragma once
// robots.txt: our own reading of the Robots Exclusion Protocol (RFC 9309) with
// the Crawl-delay and Sitemap extensions, and the loader that fetches it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "url/url.hpp"

namespace fetch {
class Fetcher;
}

namespace crawl {

class RobotsRules {
 public:
  // Reads the whole file for `agent` (a product token); never fails. Bytes are
  // decoded lossily, a UTF-8 BOM is skipped, and only the first 500 KiB count.
  static RobotsRules parse(std::string_view body, std::string_view agent);

  // Whether the URL (its full text) may be fetched: its path and query against
  // the agent's rules, the longest pattern winning and Allow winning a tie.
  bool allowed(std::string_view url_text) const;
  // Every Sitemap value in file order, as written.
  const std::vector<std::string>& sitemaps() const { return sitemaps_; }
  // The first Crawl-delay of the agent's groups.
  std::optional<float> crawl_delay() const { return crawl_delay_; }

 private:
  struct Rule {
    bool allow = false;
    std::string pattern;  // percent-encoding normalised
  };
  std::vector<Rule> rules_;
  std::vector<std::string> sitemaps_;
  std::optional<float> crawl_delay_;
};

struct Robots {
  std::vector<std::string> sitemaps;
  std::optional<RobotsRules> rules;  // none: every URL is allowed
  std::optional<float> crawl_delay;  // seconds; never negative or NaN

  bool allowed(std::string_view url_text) const { return !rules || rules->allowed(url_text); }
};

// "/robots.txt" on the start's scheme, host and port.
std::optional<url::Url> robots_url(const url::Url& start);

// Fetches and reads the site's robots.txt. Any failure (no URL, a refused or
// failed fetch, a status outside 2xx) gives the empty Robots, silently.
boost::asio::awaitable<Robots> load_robots(fetch::Fetcher fetcher, url::Url start);

}  // namespace crawl
