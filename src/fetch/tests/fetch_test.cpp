// The fetcher's pure parts: reading a response, error classification, proxy
// choice and the guarded resolver with an injected look-up.
#include "fetch/fetch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fetch/guard.hpp"

namespace {

namespace asio = boost::asio;
using fetch::FetchError;

// Drives one coroutine to completion on io and returns its value; the tests call it several times
// in a row on the same context.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  // run() leaves the context stopped once its work runs out; without restart() the next call's
  // run() would return at once and that future would never become ready.
  io.restart();
  // get() rethrows any exception the coroutine ended with, so a throw inside the task surfaces in
  // the test body.
  return future.get();
}

// Sets only the two fields these tests vary; every other field of the result keeps its default.
fetch::FetchResult result_with(std::optional<std::string> content_type, std::string body) {
  fetch::FetchResult r;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

// Each row names the rule it exercises. Together they pin the order in the test's name: a
// byte-order mark beats the header label, the header's first charset parameter beats a sniffed
// meta tag, and UTF-8 with replacement characters is the fallback. An unknown label also falls
// back to UTF-8. An empty charset parameter gives UTF-8 without sniffing.
TEST(FetchResultText, DecodesByCharsetThenSniffThenUtf8) {
  struct Row {
    const char* what;
    std::optional<std::string> content_type;
    std::string body;
    std::string expected;
  };
  // The same declaration is reused by three rows. Preceded by 4096 spaces it falls outside the
  // sniffed prefix, so the body decodes as UTF-8 instead.
  const std::string meta = "<meta charset=\"shift_jis\">";
  const Row rows[] = {
      {"label in quotes, any case", "Text/HTML; Charset='ISO-8859-1'", "caf\xE9 \x80", "caf\u00E9 \u20AC"},
      {"meta sniffed", "text/html", meta + "\x82\xA0", meta + "\u3042"},
      {"meta after byte 4096 not seen", "text/html", std::string(4096, ' ') + meta + "\x82\xA0",
       std::string(4096, ' ') + meta + "\uFFFD\uFFFD"},
      {"empty charset: UTF-8, no sniff", "text/html; charset=", meta + "\x82\xA0", meta + "\uFFFD\uFFFD"},
      {"BOM overrides the label", "text/html; charset=utf-16le", "\xEF\xBB\xBFh\xC3\xA9", "h\u00E9"},
      {"UTF-8 BOM without label stays", std::nullopt, "\xEF\xBB\xBFx", "\uFEFFx"},
      {"unmapped byte", "text/plain; charset=Shift_JIS", "a\xA0" "b", "a\uFFFDb"},
      {"replacement encoding", "text/plain; charset=iso-2022-kr", "abc", "\uFFFD"},
      {"x-user-defined", "text/plain; charset=x-user-defined", "\x80", "\uF780"},
      {"iso-8859-16", "text/plain; charset=iso-8859-16", "\xA4", "\u20AC"},
      {"no label, invalid UTF-8", std::nullopt, "a\xC0\x80" "b", "a\uFFFD\uFFFDb"},
      {"unknown label means UTF-8", "text/html; charset=nonsense", "caf\xC3\xA9", "caf\u00E9"},
      {"first charset part wins", "text/html; q=1; charset=\"koi8-r\"; charset=utf-8", "\xC1", "\u0430"},
      {"sniff skips quotes and spaces", std::nullopt, "<meta content='text/html; charset= \"windows-1251\"'>\xE0",
       "<meta content='text/html; charset= \"windows-1251\"'>\u0430"},
  };
  // The row's label is streamed into the failure message so a mismatch names the broken rule.
  for (const Row& row : rows) {
    EXPECT_EQ(result_with(row.content_type, row.body).text(), row.expected) << row.what;
  }
}

// mime() lowercases and trims the media type and drops everything from the first ';'. A header
// that is empty or holds only parameters gives an empty string, while no header at all gives
// nullopt.
TEST(FetchResultMime, MediaTypeWithoutParameters) {
  EXPECT_EQ(result_with("Text/HTML; charset=x", "").mime(), "text/html");
  EXPECT_EQ(result_with(" application/JSON ", "").mime(), "application/json");
  EXPECT_EQ(result_with(";", "").mime(), "");
  EXPECT_EQ(result_with("", "").mime(), "");
  EXPECT_EQ(result_with(std::nullopt, "").mime(), std::nullopt);
}

// A Timeout cause beneath an Other error still classifies as Timeout. A Blocked cause yields its
// own message, not the outer one. The body_too_large flag gives TooLarge. Otherwise the messages
// are joined with ": ", so outer, cause1, cause2 becomes "outer: cause1: cause2".
TEST(FetchClassify, TimeoutThenBlockedThenJoinedText) {
  using Kind = http::Error::Kind;
  http::Error timeout = http::Error::make(Kind::Other, "outer");
  timeout.caused_by(Kind::Timeout, "Timeout was reached");
  EXPECT_EQ(fetch::classify(timeout), FetchError(FetchError::Timeout{}));

  http::Error blocked = http::Error::make(Kind::Other, "redirect refused");
  // The third argument carries the guard's Blocked value, whose text the test expects to come out
  // unchanged.
  blocked.caused_by(Kind::Blocked, "more than 10 redirects", guard::Blocked("more than 10 redirects"));
  EXPECT_EQ(fetch::classify(blocked), FetchError(FetchError::Blocked{"more than 10 redirects"}));

  http::Error plain = http::Error::make(Kind::Other, "outer");
  plain.caused_by(Kind::Other, "cause1").caused_by(Kind::Other, "cause2");
  EXPECT_EQ(fetch::classify(plain), FetchError(FetchError::Failed{"outer: cause1: cause2"}));

  http::Error large = http::Error::make(Kind::Other, "too large");
  // The flag alone decides TooLarge here; the error's kind stays Other.
  large.body_too_large = true;
  EXPECT_EQ(fetch::classify(large), FetchError(FetchError::TooLarge{}));
}

// Only Failed errors may be retried, and not all of them. A refused connection is retried, while a
// certificate failure and an unsupported protocol are treated as final.
TEST(FetchRetry, OnlyPlainFailuresAreTriedAgain) {
  EXPECT_TRUE(fetch::should_retry(FetchError::Failed{"Couldn't connect to server"}));
  EXPECT_FALSE(fetch::should_retry(FetchError::Failed{"SSL peer Certificate or SSH remote key was not OK"}));
  EXPECT_FALSE(fetch::should_retry(FetchError::Failed{"Unsupported Protocol: gopher"}));
  EXPECT_FALSE(fetch::should_retry(FetchError::Blocked{"more than 10 redirects"}));
  EXPECT_FALSE(fetch::should_retry(FetchError::Timeout{}));
  EXPECT_FALSE(fetch::should_retry(FetchError::TooLarge{}));
}

// from_environment takes a look-up function instead of reading the process environment, so each
// row supplies its own variables.
TEST(FetchProxies, ChoiceFollowsVariablesAndExclusions) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string target;
    std::optional<std::string> proxy_href;
  };
  // HTTP_PROXY alone covers only http targets; in the second row an https target goes direct.
  const std::map<std::string, std::string> http_only = {{"HTTP_PROXY", "http://127.0.0.1:3128"}};
  const Row rows[] = {
      {http_only, "http://a.test/", "http://127.0.0.1:3128/"},
      {http_only, "https://a.test/", std::nullopt},
      {{{"http_proxy", "127.0.0.1:3128"}}, "http://a.test/", "http://127.0.0.1:3128/"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://p.test:1"}}, "http://a.test/", "http://p.test:1/"},
      {{{"HTTP_PROXY", "http://p.test:1"}, {"REQUEST_METHOD", "GET"}}, "http://a.test/", std::nullopt},
      {{{"HTTPS_PROXY", "http://p.test:1"}}, "https://a.test/", "http://p.test:1/"},
      {{{"ALL_PROXY", "http://p.test:2"}}, "http://a.test/", "http://p.test:2/"},
      {{{"all_proxy", "http://p.test:2"}}, "https://a.test/", "http://p.test:2/"},
      {{{"ALL_PROXY", "http://p.test:2"}, {"REQUEST_METHOD", "GET"}}, "http://a.test/", "http://p.test:2/"},
      {{{"ALL_PROXY", "http://p.test:2"}, {"NO_PROXY", "*"}}, "http://a.test/", std::nullopt},
      {{{"ALL_PROXY", "http://p.test:2"}, {"NO_PROXY", "x.test, .a.test"}}, "http://a.test/", std::nullopt},
      {{{"ALL_PROXY", "http://p.test:2"}, {"NO_PROXY", "a.test"}}, "http://deep.A.test/", std::nullopt},
      {{{"ALL_PROXY", "http://p.test:2"}, {"NO_PROXY", "a.test"}}, "http://xa.test/", "http://p.test:2/"},
      {{{"ALL_PROXY", "http://p.test:2"}, {"no_proxy", "10.0.0.0/8"}}, "http://10.9.8.7/", std::nullopt},
      {{{"ALL_PROXY", "http://p.test:2"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.0.0.1/", "http://p.test:2/"},
      {{{"ALL_PROXY", "http://p.test:2"}, {"NO_PROXY", "::1"}}, "http://[::1]/", std::nullopt},
      {{{"ALL_PROXY", "http://p.test:2"}, {"NO_PROXY", "192.168.1.1"}}, "http://192.168.1.1/", std::nullopt},
      {{{"ALL_PROXY", "ftp://p.test:2"}}, "http://a.test/", std::nullopt},  // not a proxy scheme
  };
  for (const Row& row : rows) {
    auto proxies = fetch::Proxies::from_environment([&](const char* name) -> std::optional<std::string> {
      auto it = row.env.find(name);
      return it == row.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    auto target = url::parse(row.target);
    ASSERT_TRUE(target);
    auto chosen = proxies.for_target(*target);
    // Comparing href text also checks the scheme and trailing "/" the proxy URL gains when parsed.
    std::optional<std::string> href = chosen ? std::optional<std::string>(chosen->href()) : std::nullopt;
    // std::map sorts its keys, so the name logged is the alphabetically first variable, not the
    // row's first.
    EXPECT_EQ(href, row.proxy_href) << row.target << " with " << row.env.begin()->first;
  }
}

// The injected look-up answers in four ways: a mixed list, a loopback-only list, an empty list, or
// an error for any other name.
TEST(FetchResolver, KeepsOnlyAddressesTheGuardAllows) {
  asio::io_context io;
  auto lookup = [](const std::string& host) -> std::expected<std::vector<net::IpAddress>, std::string> {
    if (host == "mixed.test") return std::vector<net::IpAddress>{net::Ipv4::from_octets(169, 254, 1, 1),
                                                                  net::Ipv4::from_octets(127, 0, 0, 1)};
    if (host == "loopback-only.test") return std::vector<net::IpAddress>{net::Ipv4::from_octets(127, 0, 0, 1)};
    if (host == "none.test") return std::vector<net::IpAddress>{};
    return std::unexpected(std::string("Name or service not known"));
  };
  // With true, private addresses such as loopback are kept; with false they are refused, as the
  // second case shows.
  fetch::GuardedResolver on(true, lookup);
  fetch::GuardedResolver off(false, lookup);

  // The link-local entry is dropped even with private targets allowed, leaving only the loopback
  // address.
  auto mixed = run(io, on.resolve("mixed.test"));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (std::vector<net::IpAddress>{net::Ipv4::from_octets(127, 0, 0, 1)}));

  auto refused = run(io, off.resolve("loopback-only.test"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(fetch::classify(refused.error()),
            FetchError(FetchError::Blocked{"loopback-only.test does not resolve to an address Tidewrack Local may reach"}));

  // An empty answer is reported as Blocked, the same as an answer whose every address was filtered
  // out, not as a look-up failure.
  auto none = run(io, on.resolve("none.test"));
  ASSERT_FALSE(none);
  EXPECT_EQ(fetch::classify(none.error()),
            FetchError(FetchError::Blocked{"none.test does not resolve to an address Tidewrack Local may reach"}));

  // A failing look-up becomes Failed, with the host quoted and the look-up's own message appended.
  auto failed = run(io, on.resolve("error.test"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(fetch::classify(failed.error()),
            FetchError(FetchError::Failed{"could not resolve 'error.test': Name or service not known"}));
}

// create reports failure as error text rather than by throwing. A newline cannot appear in a
// header value, so building the client fails, and its reason follows the fixed prefix.
TEST(FetchCreate, RefusesAUserAgentThatIsNotAHeaderValue) {
  auto fetcher = fetch::Fetcher::create("bad\nagent", false);
  ASSERT_FALSE(fetcher);
  EXPECT_TRUE(fetcher.error().starts_with("could not build HTTP client: ")) << fetcher.error();
}

}  // namespace
