/*
 * Parses robots.txt for one agent and answers whether a URL may be fetched. parse splits the body
 * into lines and gathers User-agent lines into groups with the Allow, Disallow and Crawl-delay
 * lines that follow them. Sitemap lines are collected from anywhere in the body. It keeps the
 * groups that name the agent, or else the "*" groups. allowed percent-normalises the URL's path
 * and query the same way the patterns were normalised, then picks the longest matching pattern,
 * with Allow winning ties. load_robots fetches robots.txt next to the start URL with a timeout and
 * gives empty Robots on any fetch failure or non-2xx status.
 */
#include "crawl/robots.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include "crawler/constants.hpp"
#include "fetch/fetch.hpp"
#include "text/hex.hpp"
#include "text/text.hpp"

namespace crawl {

namespace {

enum class Key { UserAgent, Allow, Disallow, Sitemap, CrawlDelay, Other };

// Field names ignore ASCII case, so "DISALLOW" is Disallow. An unknown name gives Other, and its
// line is skipped.
Key key_of(std::string_view name) {
  if (text::equals_ascii_ci(name, "user-agent")) return Key::UserAgent;
  if (text::equals_ascii_ci(name, "allow")) return Key::Allow;
  if (text::equals_ascii_ci(name, "disallow")) return Key::Disallow;
  if (text::equals_ascii_ci(name, "sitemap")) return Key::Sitemap;
  if (text::equals_ascii_ci(name, "crawl-delay")) return Key::CrawlDelay;
  return Key::Other;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

using text::hex_value;

// One spelling for paths and patterns alike: escapes of unreserved characters
// decoded, other escapes in upper-case hex, bytes outside ASCII escaped.
std::string normalise_percent(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // An escape needs two hex digits after "%". For example, "%7e" becomes "~", "%2f" becomes
    // "%2F", the bytes of "é" become "%C3%A9", and a lone "%" or "%zz" stays as typed.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      const auto value = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      if (is_unreserved(value)) {
        out += static_cast<char>(value);
      } else {
        out += '%';
        out += HEX[value >> 4];
        out += HEX[value & 15];
      }
      // Skips the two hex digits just read.
      i += 2;
    } else if (c >= 0x80) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "*" matches any run of characters; a final "$" anchors the pattern at the end.
bool matches(std::string_view path, std::string_view pattern) {
  // For example, the pattern "/a*c" on the path "/abc": after "/a" the positions are {2}, "*"
  // widens them to {2,3,4}, and "c" keeps only 3+1, so the result is {4}.
  std::vector<std::size_t> positions{0};  // prefix lengths of the path matched so far, ascending
  std::vector<std::size_t> next;
  for (std::size_t j = 0; j < pattern.size(); ++j) {
    const char c = pattern[j];
    // Only a final "$" anchors the pattern; a "$" anywhere else is matched as a plain character.
    // positions is ascending, so back() is the longest prefix matched.
    if (c == '$' && j + 1 == pattern.size()) return positions.back() == path.size();
    if (c == '*') {
      // Starting from the smallest position covers every later start as well.
      const std::size_t from = positions.front();
      positions.clear();
      for (std::size_t p = from; p <= path.size(); ++p) positions.push_back(p);
      continue;
    }
    next.clear();
    for (const std::size_t p : positions) {
      if (p < path.size() && path[p] == c) next.push_back(p + 1);
    }
    if (next.empty()) return false;
    positions.swap(next);
  }
  // Reaching the end of the pattern means some prefix of the path matched, so an unanchored
  // pattern works as a prefix match.
  return true;
}

// The product token of a User-agent value: its leading letters, "_" and "-".
std::string_view product_token(std::string_view value) {
  // For example, "Crawler/2.1 (x)" gives "Crawler".
  std::size_t n = 0;
  while (n < value.size()) {
    const char c = value[n];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')) break;
    ++n;
  }
  return value.substr(0, n);
}

bool is_star(std::string_view value) {
  // Only a bare "*", or "*" followed by white space, counts as the star; "*bot" does not.
  return value.starts_with('*') && (value.size() == 1 || text::is_white_space(static_cast<unsigned char>(value[1])));
}

std::optional<float> parse_delay(std::string_view value) {
  float delay = 0;
  const auto result = std::from_chars(value.data(), value.data() + value.size(), delay);
  // The whole value must be read, so "5s" gives none. "nan" and negative values read here and are
  // dropped at the end of parse.
  if (result.ec != std::errc{} || result.ptr != value.data() + value.size()) return std::nullopt;
  return delay;
}

}  // namespace

RobotsRules RobotsRules::parse(std::string_view body, std::string_view agent) {
  // The body is cut to ROBOTS_MAX_BYTES before the lossy decode, and a leading UTF-8 byte-order
  // mark is then skipped.
  std::string text = text::decode_utf8_lossy(body.substr(0, std::min(body.size(), crawler::ROBOTS_MAX_BYTES)));
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);

  struct Group {
    bool for_agent = false;
    bool for_star = false;
    std::vector<Rule> rules;
    std::optional<float> delay;  // the first Crawl-delay value that reads as a number
  };
  std::vector<Group> groups;
  // Consecutive User-agent lines share one group. A rule or Crawl-delay line ends the run, while
  // Sitemap and unknown lines do not.
  bool in_agent_lines = false;  // the last group line was a User-agent line
  RobotsRules out;

  while (!rest.empty()) {
    const auto end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      // CRLF counts as a single break, and a lone CR or a lone LF each counts as one.
      rest.remove_prefix(end + (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n' ? 2 : 1));
    }
    // Comments are cut off before the colon is looked for, so a colon inside a comment is ignored.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const Key key = key_of(text::trim(line.substr(0, colon)));
    const std::string_view value = text::trim(line.substr(colon + 1));
    switch (key) {
      case Key::UserAgent: {
        if (!in_agent_lines || groups.empty()) groups.emplace_back();
        in_agent_lines = true;
        if (is_star(value)) {
          groups.back().for_star = true;
        } else if (text::equals_ascii_ci(product_token(value), agent)) {
          groups.back().for_agent = true;
        }
        break;
      }
      case Key::Allow:
      case Key::Disallow: {
        in_agent_lines = false;
        if (groups.empty() || value.empty()) break;  // rules before any group, and empty patterns, say nothing
        std::string pattern = normalise_percent(value);
        // For example, "page" becomes "/page", while a pattern starting with "*" stays as it is.
        if (pattern.front() != '/' && pattern.front() != '*') pattern.insert(0, 1, '/');
        groups.back().rules.push_back(Rule{key == Key::Allow, std::move(pattern)});
        break;
      }
      case Key::CrawlDelay: {
        in_agent_lines = false;
        // Only a value that read as a number stops later lines, so a bad first Crawl-delay can
        // still be replaced by a later valid one.
        if (groups.empty() || groups.back().delay) break;
        groups.back().delay = parse_delay(value);
        break;
      }
      case Key::Sitemap:
        // Sitemaps are kept whatever group or agent they appear under.
        if (!value.empty()) out.sitemaps_.emplace_back(value);
        break;
      case Key::Other:
        break;
    }
  }

  // The agent's own groups, merged; else the "*" groups; else nothing applies.
  bool any_for_agent = false;
  for (const auto& group : groups) any_for_agent = any_for_agent || group.for_agent;
  std::optional<float> first_delay;
  for (auto& group : groups) {
    // When any group names the agent, the "*" groups are ignored entirely.
    if (any_for_agent ? !group.for_agent : !group.for_star) continue;
    for (auto& rule : group.rules) out.rules_.push_back(std::move(rule));
    // The delay comes from the first selected group that has one.
    if (!first_delay) first_delay = group.delay;
  }
  // A negative or NaN delay counts as none.
  if (first_delay && !std::isnan(*first_delay) && *first_delay >= 0) out.crawl_delay_ = first_delay;
  return out;
}

bool RobotsRules::allowed(std::string_view url_text) const {
  const auto url = url::parse(url_text);
  // A URL that does not parse is allowed.
  if (!url) return true;
  const std::string path = url->pathname();
  // robots.txt itself is always allowed.
  if (path == crawler::ROBOTS_PATH) return true;
  std::string target = path;
  // The query is appended so that patterns containing "?" can match it.
  if (url->query) target += "?" + *url->query;
  target = normalise_percent(target);
  std::size_t best_length = 0;
  bool best_allow = true;
  bool matched = false;
  for (const auto& rule : rules_) {
    if (!matches(target, rule.pattern)) continue;
    const std::size_t length = rule.pattern.size();
    // The longest pattern wins, and Allow wins between patterns of equal length. For example,
    // Disallow "/shop" with Allow "/shop/cart" allows "/shop/cart/1", and Allow "/p" with Disallow
    // "/p" allows "/p".
    if (!matched || length > best_length || (length == best_length && rule.allow)) {
      best_length = length;
      best_allow = rule.allow;
      matched = true;
    }
  }
  // A URL that matches no rule is allowed.
  return !matched || best_allow;
}

std::optional<url::Url> robots_url(const url::Url& start) {
  // Resolving against the start URL keeps the start's scheme, host and port.
  auto resolved = url::parse(crawler::ROBOTS_PATH, &start);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

boost::asio::awaitable<Robots> load_robots(fetch::Fetcher fetcher, url::Url start) {
  auto target = robots_url(start);
  if (!target) co_return Robots{};
  fetch::FetchOptions options;
  options.timeout = std::chrono::milliseconds(crawler::ROBOTS_TIMEOUT_MS);
  auto response = co_await fetcher.fetch(std::move(*target), std::move(options));
  // On a fetch error or a non-2xx status there are no rules, no sitemaps and no delay.
  if (!response || response->status < 200 || response->status > 299) co_return Robots{};
  auto rules = RobotsRules::parse(response->body, crawler::ROBOTS_AGENT);
  Robots robots;
  robots.sitemaps = rules.sitemaps();
  robots.crawl_delay = rules.crawl_delay();
  robots.rules = std::move(rules);
  co_return robots;
}

}  // namespace crawl
