/*
 * Tests the guard that decides which URLs and addresses may be fetched, with private targets
 * either off or on. check() parses a URL and hands it to guard::check_url, which returns nullopt
 * when the URL is allowed and a refusal text otherwise. private_text and never_text build the two
 * address refusals from the shared format strings, so expectations follow those constants. The
 * tables pair boundary addresses and host names with their result under each setting. They
 * separate addresses that private targets unlock from those that stay refused either way.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fetch/guard.hpp"
#include "scrape/constants.hpp"

namespace {

// EXPECT_TRUE lets the row continue after a parse failure; the "unparsable" text then fails the
// later comparison, since it matches no real refusal.
std::optional<std::string> check(const char* input, bool allow_private) {
  const auto u = url::parse(input);
  EXPECT_TRUE(u) << input;
  return u ? guard::check_url(*u, allow_private) : std::optional<std::string>{"unparsable"};
}

std::string private_text(const char* ip) { return fmt::format(scrape::GUARD_PRIVATE_ADDRESS, ip); }
std::string never_text(const char* ip) { return fmt::format(scrape::GUARD_NEVER_REACHABLE, ip); }

// Each row gives the expected result for both settings, where nullopt means allowed.
TEST(Guard, CheckUrlTable) {
  const std::optional<std::string> allowed;
  const std::string ftp = "unsupported URL scheme 'ftp': only http and https are fetched";
  const std::string creds = "URLs with embedded credentials are not fetched";
  struct Row {
    const char* url;
    std::optional<std::string> off;  // allow_private off
    std::optional<std::string> on;   // allow_private on
  };
  // Hosts are judged after parsing. Decimal and hex-dotted forms parse to a dotted IPv4, and the
  // refusal names that dotted text. An IPv6 with an embedded IPv4 keeps its IPv6 text. Link-local
  // and metadata addresses stay refused even with private targets on. The two metadata host rows
  // differ only by a trailing dot: with private targets on, the dotted name is not matched as a
  // metadata endpoint and passes.
  const Row rows[] = {
      {"ftp://h/", ftp, ftp},
      {"HTTPS://h/", allowed, allowed},
      {"http://u@h/", creds, creds},
      {"http://:p@h/", creds, creds},
      {"http://127.0.0.1/", private_text("127.0.0.1"), allowed},
      {"http://[::1]/", private_text("::1"), allowed},
      {"http://10.1.2.3/", private_text("10.1.2.3"), allowed},
      {"http://[fd00::1]/", private_text("fd00::1"), allowed},
      {"http://[::ffff:192.168.1.1]/", private_text("::ffff:192.168.1.1"), allowed},
      {"http://2130706433/", private_text("127.0.0.1"), allowed},
      {"http://0x7f.1/", private_text("127.0.0.1"), allowed},
      {"http://169.254.169.254/", never_text("169.254.169.254"), never_text("169.254.169.254")},
      {"http://[fe80::1]/", never_text("fe80::1"), never_text("fe80::1")},
      {"http://[::ffff:169.254.169.254]/", never_text("::ffff:169.254.169.254"), never_text("::ffff:169.254.169.254")},
      {"http://[64:ff9b::a9fe:a9fe]/", never_text("64:ff9b::a9fe:a9fe"), never_text("64:ff9b::a9fe:a9fe")},
      {"http://100.100.100.200/", never_text("100.100.100.200"), never_text("100.100.100.200")},
      {"http://[64:ff9b::a00:1]/", private_text("64:ff9b::a00:1"), allowed},
      {"http://[64:ff9b::102:304]/", allowed, allowed},
      {"http://[::0.0.0.2]/", private_text("::2"), allowed},
      {"http://[::]/", private_text("::"), allowed},
      {"http://[fec0::1]/", private_text("fec0::1"), allowed},
      {"http://[ff02::1]/", private_text("ff02::1"), allowed},
      {"http://[2001:db8::1]/", private_text("2001:db8::1"), allowed},
      {"http://[2a01::1]/", allowed, allowed},
      {"http://172.15.255.255/", allowed, allowed},
      {"http://172.32.0.0/", allowed, allowed},
      {"http://100.63.255.255/", allowed, allowed},
      {"http://198.17.255.255/", allowed, allowed},
      {"http://172.16.0.0/", private_text("172.16.0.0"), allowed},
      {"http://172.31.255.255/", private_text("172.31.255.255"), allowed},
      {"http://100.64.0.0/", private_text("100.64.0.0"), allowed},
      {"http://198.19.255.255/", private_text("198.19.255.255"), allowed},
      {"http://LocalHost./", "'localhost.' is a local hostname; private targets are off", allowed},
      {"http://x.local/", "'x.local' is a local hostname; private targets are off", allowed},
      {"http://a.internal/", "'a.internal' is a local hostname; private targets are off", allowed},
      {"http://metadata/", "'metadata' is a local hostname; private targets are off", allowed},
      {"http://local/", allowed, allowed},
      {"http://mylocal/", allowed, allowed},
      {"http://METADATA.google.internal/", "'metadata.google.internal' is a local hostname; private targets are off",
       "cloud metadata endpoints are never reachable"},
      {"http://metadata.google.internal./", "'metadata.google.internal.' is a local hostname; private targets are off",
       allowed},
      {"https://example.com/", allowed, allowed},
  };
  // Each URL is checked once per setting, and each failure message names that setting.
  for (const auto& row : rows) {
    EXPECT_EQ(check(row.url, false), row.off) << row.url << " with private targets off";
    EXPECT_EQ(check(row.url, true), row.on) << row.url << " with private targets on";
  }
}

TEST(Guard, UrlWithoutHost) {
  // A parsed http(s) URL always has a host; a hand-built one may not.
  url::Url u;
  u.scheme = "https";
  // With private targets on and an https scheme, only the missing host can cause a refusal here.
  EXPECT_EQ(guard::check_url(u, true), "URL has no host");
}

// Case and trailing dots are ignored, so "LOCALHOST..." is local, while "..." and "" are not.
// Local names are localhost, metadata, or names ending in a localhost, local or internal label.
// The bare words local and internal are not, and neither is a name that merely contains one.
TEST(Guard, HostnameIsLocal) {
  const std::pair<const char*, bool> rows[] = {
      {"localhost", true},     {"LOCALHOST...", true}, {"a.localhost", true}, {".local", true},
      {"x.LOCAL", true},       {"b.internal", true},   {"metadata", true},    {"metadata.google.internal", true},
      {"...", false},          {"", false},            {"local", false},      {"mylocal", false},
      {"localhost.com", false}, {"internal", false},   {"metadata.example", false},
  };
  for (const auto& [name, local] : rows) EXPECT_EQ(guard::hostname_is_local(name), local) << '"' << name << '"';
}

// The last 32 bits are returned only under the IPv4-mapped prefix, the 64:ff9b::/96 prefix and the
// all-zero upper 96 bits. "::" and "::1" give nullopt even though their upper bits are zero.
TEST(Guard, EmbeddedV4) {
  // Inputs go through the URL parser inside brackets, so they take the same path as real URLs.
  auto v6 = [](const char* text) { return std::get<net::Ipv6>(*url::parse(fmt::format("http://[{}]/", text))->host); };
  EXPECT_EQ(guard::v6_embedded_v4(v6("::ffff:1.2.3.4")), net::Ipv4::from_octets(1, 2, 3, 4));
  EXPECT_EQ(guard::v6_embedded_v4(v6("64:ff9b::1.2.3.4")), net::Ipv4::from_octets(1, 2, 3, 4));
  EXPECT_EQ(guard::v6_embedded_v4(v6("::1.2.3.4")), net::Ipv4::from_octets(1, 2, 3, 4));
  EXPECT_EQ(guard::v6_embedded_v4(v6("::")), std::nullopt);
  EXPECT_EQ(guard::v6_embedded_v4(v6("::1")), std::nullopt);
  EXPECT_EQ(guard::v6_embedded_v4(v6("64:ff9b:1::1.2.3.4")), std::nullopt);
  EXPECT_EQ(guard::v6_embedded_v4(v6("2001:db8::1.2.3.4")), std::nullopt);
}

TEST(Guard, CheckIpRanges) {
  // First and last address of each private range, and the neighbours just outside.
  const std::pair<const char*, bool> rows[] = {
      {"0.0.0.0", true},         {"0.255.255.255", true},    {"1.0.0.0", false},       {"9.255.255.255", false},
      {"10.0.0.0", true},        {"10.255.255.255", true},   {"11.0.0.0", false},      {"100.127.255.255", true},
      {"100.128.0.0", false},    {"127.255.255.255", true},  {"128.0.0.0", false},     {"192.0.0.255", true},
      {"192.0.1.0", false},      {"192.0.2.0", true},        {"192.0.3.0", false},     {"192.168.0.0", true},
      {"192.169.0.0", false},    {"198.18.0.0", true},       {"198.51.100.255", true}, {"198.51.101.0", false},
      {"203.0.113.7", true},     {"203.0.114.0", false},     {"224.0.0.1", true},      {"223.255.255.255", false},
      {"239.255.255.255", true}, {"255.255.255.255", true},  {"8.8.8.8", false},
  };
  // Each text is parsed as a URL host, so the Ipv4 under test comes from the parser.
  for (const auto& [text, is_private] : rows) {
    const auto ip = std::get<net::Ipv4>(*url::parse(fmt::format("http://{}/", text))->host);
    EXPECT_EQ(guard::v4_is_private(ip), is_private) << text;
  }
  EXPECT_EQ(guard::check_ip(net::Ipv4::from_octets(169, 254, 0, 1), true), never_text("169.254.0.1"));
  EXPECT_EQ(guard::check_ip(net::Ipv4::from_octets(100, 100, 100, 201), false), private_text("100.100.100.201"));
}

// Blocked keeps its message verbatim in what(), and debug_text() wraps it in Blocked("...") with
// inner quotes escaped. names_refusal recognises each guard refusal text, even after a prefix such
// as "browser error: ", and rejects unrelated text.
TEST(Guard, BlockedAndRefusalWords) {
  const guard::Blocked b("say \"hi\"");
  EXPECT_STREQ(b.what(), "say \"hi\"");
  EXPECT_EQ(b.debug_text(), R"(Blocked("say \"hi\""))");
  const std::string refusals[] = {
      fmt::format(scrape::GUARD_LOCAL_HOSTNAME, "x.local"),
      std::string(scrape::GUARD_CLOUD_METADATA),
      never_text("169.254.169.254"),
      private_text("10.0.0.1"),
      "browser error: " + private_text("::1"),
  };
  for (const auto& text : refusals) EXPECT_TRUE(guard::names_refusal(text)) << text;
  EXPECT_FALSE(guard::names_refusal("the page did not finish loading in time"));
}

}  // namespace
