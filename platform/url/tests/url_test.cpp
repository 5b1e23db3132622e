/*
 * Tests the URL parser against the conformance rows in urltestdata.json and against local rows for
 * relative resolution, host kinds, IDNA, ill-formed UTF-8, error messages, same-origin checks and
 * IPv6 text. The JSON is read as text and its lone surrogate escapes are rewritten before parsing;
 * run_row then compares ten URL fields per row. An exclusion table lists known differences by
 * input, and the conformance test fails when an excluded row passes or vanishes from the data.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>

#include "url/url.hpp"

namespace {

// The conformance rows keep unpaired surrogates as \u escapes, which the JSON reader
// rejects; they become U+FFFD, as converting them to a URL API string does.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, unsigned lo, unsigned hi) -> bool {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned v = static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
    return v >= lo && v <= hi;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Ordinary characters and a backslash in the last position are copied unchanged.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] != 'u') {  // "\\" and other two-character escapes stay as they are
      out.append(text, i, 2);
      ++i;
      continue;
    }
    // A high surrogate followed by a low one is a valid pair and stays as its twelve characters.
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

nlohmann::json load_rows() {
  const std::string path = std::string(TW_TESTDATA_DIR) + "/url/urltestdata.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + " (set TIDEWRACK_TESTDATA_DIR)");
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(ss.str()));
}

// Rows this parser does not pass on purpose, by input, each with its reason.
const std::map<std::string, std::string>& excluded_rows() {
  static const std::map<std::string, std::string> rows = {
  };
  return rows;
}

std::string describe(const nlohmann::json& row) {
  return row["input"].get<std::string>() + " | base " + (row.contains("base") ? row["base"].dump() : "null");
}

// Empty when the row passes, else what differed.
std::string run_row(const nlohmann::json& row) {
  std::optional<url::Url> base;
  if (row.contains("base") && row["base"].is_string()) {
    auto parsed = url::parse(row["base"].get<std::string>());
    // When the base itself fails to parse, the row passes only if it expects failure.
    if (!parsed) return row.value("failure", false) ? "" : "base does not parse: " + std::string(parsed.error().message);
    base = std::move(*parsed);
  }
  const auto result = url::parse(row["input"].get<std::string>(), base ? &*base : nullptr);
  // A failure row passes only when parsing fails; any URL produced is reported by its href.
  if (row.value("failure", false)) return result ? "parsed as " + result->href() : "";
  if (!result) return "failed: " + std::string(result.error().message);
  const url::Url& u = *result;
  // Each accessor is paired with the JSON key it must match; all ten are compared so one run
  // reports every difference in a row.
  const std::pair<const char*, std::string> got[] = {
      {"href", u.href()},         {"protocol", u.protocol()}, {"username", u.username},   {"password", u.password},
      {"host", u.host_port()},    {"hostname", u.hostname()}, {"port", u.port_text()},    {"pathname", u.pathname()},
      {"search", u.search()},     {"hash", u.hash()},
  };
  std::string diff;
  for (const auto& [key, value] : got) {
    const std::string want = row[key].get<std::string>();
    if (value != want) diff += std::string(key) + ": got '" + value + "' want '" + want + "'; ";
  }
  return diff;
}

TEST(UrlConformance, WebPlatformRows) {
  const auto rows = load_rows();
  const auto& excluded = excluded_rows();
  int run = 0, passed = 0, skipped = 0;
  std::set<std::string> excluded_seen;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;  // comments
    const std::string input = row["input"].get<std::string>();
    const std::string diff = run_row(row);
    // Excluded rows still run, so one that starts passing is reported rather than staying hidden.
    if (excluded.contains(input)) {
      ++skipped;
      excluded_seen.insert(input);
      EXPECT_FALSE(diff.empty()) << "excluded row now passes, drop it from the table: " << describe(row);
      continue;
    }
    ++run;
    if (diff.empty()) ++passed;
    else ADD_FAILURE() << describe(row) << "\n  " << diff;
  }
  // Every excluded input must have been seen, so the table cannot keep stale entries.
  EXPECT_EQ(excluded_seen.size(), excluded.size()) << "an excluded input no longer appears in the data";
  std::cout << "URL conformance rows: " << run << " run, " << passed << " passed, " << skipped << " excluded\n";
  // A floor on rows run catches a data file that loaded short or empty.
  EXPECT_GT(run, 600);
}

TEST(UrlParse, OwnRows) {
  const auto base = url::parse("http://h/a/b/c");
  ASSERT_TRUE(base);
  struct Row {
    const char* input;
    const url::Url* base;
    const char* href;
  };
  const Row rows[] = {
      {"../x", &*base, "http://h/a/x"},
      {"HTTP://H/%7e", nullptr, "http://h/%7e"},
      {"http://[::ffff:192.168.1.1]/", nullptr, "http://[::ffff:c0a8:101]/"},
      {"http://2130706433/", nullptr, "http://127.0.0.1/"},
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com"},
      {"http://B\xC3\xBC" "cher.example/", nullptr, "http://xn--bcher-kva.example/"},
      // Non-strict domain to ASCII: hyphen placement and empty labels are not checked.
      {"http://-a-.ab--c.example/", nullptr, "http://-a-.ab--c.example/"},
      {"http://a..b\xC3\xA9/", nullptr, "http://a..xn--b-bga/"},
      // Ill-formed UTF-8 reads as U+FFFD.
      {"http://h/\xFF\xC3?\xE0\x80", nullptr, "http://h/%EF%BF%BD%EF%BF%BD?%EF%BF%BD%EF%BF%BD"},
  };
  for (const auto& row : rows) {
    const auto u = url::parse(row.input, row.base);
    // ASSERT ends the test at the first row that fails to parse, before its href is read.
    ASSERT_TRUE(u) << row.input << ": " << u.error().message;
    EXPECT_EQ(u->href(), row.href) << row.input;
  }
  const auto mail = url::parse("mailto:Someone@Example.com");
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_FALSE(mail->host.has_value());

  const std::pair<const char*, std::string_view> failures[] = {
      {"http://", "empty host"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://a b/", "invalid domain character"},
      {"//x", "relative URL without a base"},
      {"http://xn--a/", "invalid international domain name"},
      {"http://\xC2\xAD/", "invalid international domain name"},            // maps to nothing
      {"http://a\xE2\x80\x8D" "b/", "invalid international domain name"},  // ZWJ out of context
      {"http://a%3Cb/", "invalid domain character"},
  };
  for (const auto& [input, message] : failures) {
    const auto u = url::parse(input);
    // The href is streamed only when the assertion fails, that is when u holds a URL.
    ASSERT_FALSE(u) << input << " parsed as " << u->href();
    EXPECT_EQ(u.error().message, message) << input;
  }
}

TEST(UrlParse, HostKinds) {
  // std::get throws if parse chose a different host kind, which fails the test.
  EXPECT_EQ(std::get<net::Ipv4>(*url::parse("http://0x7f.1/")->host), net::Ipv4::from_octets(127, 0, 0, 1));
  EXPECT_EQ(std::get<url::Domain>(*url::parse("https://Example.COM./")->host).name, "example.com.");
  EXPECT_TRUE(std::holds_alternative<net::Ipv6>(*url::parse("http://[::1]:8080/")->host));
  EXPECT_EQ(std::get<url::OpaqueHost>(*url::parse("sc://H%41st/")->host).text, "H%41st");
  EXPECT_TRUE(std::holds_alternative<url::EmptyHost>(*url::parse("file:///etc/hosts")->host));
  // The scheme's default port is stored as no port, yet port_or_default still reports it.
  EXPECT_EQ(url::parse("https://h:443/")->port, std::nullopt);
  EXPECT_EQ(url::parse("https://h/")->port_or_default(), 443);
  EXPECT_EQ(url::parse("http://h:8080/")->port_or_default(), 8080);
}

TEST(UrlParse, SameOrigin) {
  auto same = [](const char* a, const char* b) { return url::same_origin(*url::parse(a), *url::parse(b)); };
  EXPECT_TRUE(same("https://a.example/x", "https://A.example:443/y?q"));
  EXPECT_TRUE(same("http://u:p@a.example/", "http://a.example/"));
  EXPECT_FALSE(same("https://a.example/", "http://a.example/"));
  EXPECT_FALSE(same("https://a.example/", "https://b.example/"));
  EXPECT_FALSE(same("https://a.example/", "https://a.example:8443/"));
  EXPECT_TRUE(same("blob:https://a.example/uuid", "https://a.example/"));
  // file URLs and non-special schemes give origins that are unequal even to an identical URL.
  EXPECT_FALSE(same("file:///a", "file:///a"));
  EXPECT_FALSE(same("sc://h/", "sc://h/"));
}

TEST(IpText, Ipv6Forms) {
  struct Row {
    std::array<std::uint16_t, 8> pieces;
    const char* text;
  };
  // The first row has two runs of two zeros; the first wins, as to_hex_text only replaces on a
  // strictly longer run.
  const Row rows[] = {
      {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
      {{0x2001, 0, 0, 1, 0, 0, 0, 1}, "2001:0:0:1::1"},
      {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},
      {{0, 0, 0, 0, 0, 0xffff, 0, 0}, "::ffff:0.0.0.0"},
      {{0, 0, 0, 0, 0, 0, 0x102, 0x304}, "::102:304"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0xfe80, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
      {{0xABCD, 0x0012, 0, 0, 0, 0, 0, 0}, "abcd:12::"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(net::to_text(net::Ipv6::from_pieces(row.pieces)), row.text);
  }
  // to_hex_text skips the mapped special case, so a mapped address prints in plain hex.
  EXPECT_EQ(net::to_hex_text(net::Ipv6::from_pieces({0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x101})), "::ffff:c0a8:101");
  EXPECT_EQ(net::to_text(net::IpAddress{net::Ipv4::from_octets(10, 1, 2, 3)}), "10.1.2.3");
}

}  // namespace
