#include "crawl/scope.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UrlKeys, Canonical) {
  struct Case {
    std::string_view url;
    std::string_view key;
  };
  // The fragment goes, and one trailing slash is removed from the end of the URL unless the path
  // is the root. So "a?x=/" loses its slash, "/?x=/" keeps it and "a//" becomes "a/".
  const Case cases[] = {
      {"http://h/a/#top", "http://h/a"},
      {"http://h/", "http://h/"},
      {"http://h/#x", "http://h/"},
      {"http://h/a?x=/", "http://h/a?x="},
      {"http://h/?x=/", "http://h/?x=/"},
      {"http://h:8080/About#team", "http://h:8080/About"},
      {"http://h/a//", "http://h/a/"},
  };
  for (const auto& c : cases) EXPECT_EQ(crawl::canonical(url::parse(c.url).value()), c.key) << c.url;
}

TEST(UrlKeys, NormaliseHost) {
  struct Case {
    std::string_view host;
    std::string_view normal;
  };
  const Case cases[] = {
      {"WWW.Example.COM", "example.com"}, {"www.", ""},       {"www", "www"},
      {"wwwx.com", "wwwx.com"},           {"WwW.a", "a"},     {"sub.www.example.com", "sub.www.example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(crawl::normalise_host(c.host), c.normal) << c.host;
}

TEST(UrlKeys, RegistrableDomain) {
  struct Case {
    std::string_view host;
    std::string_view domain;
  };
  // IP addresses (with or without brackets), single labels and the empty string come back
  // unchanged, and a host that is itself a public suffix returns itself.
  const Case cases[] = {
      {"a.b.example.co.uk", "example.co.uk"},
      {"Docs.Example.COM", "example.com"},
      {"www.example.com", "example.com"},
      {"co.uk", "co.uk"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"[::1]", "[::1]"},
      {"localhost", "localhost"},
      {"", ""},
      // The list's implicit "*" rule: an unlisted suffix still yields a domain.
      {"a.b.unlisted-suffix-x", "b.unlisted-suffix-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(crawl::registrable_domain(c.host), c.domain) << c.host;
}

}  // namespace
