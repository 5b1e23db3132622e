// The request-level pieces of the API server that need no socket: gate, error
// answers, body reading, route matching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.hpp"
#include "scrape/errors.hpp"
#include "serve/answers.hpp"
#include "serve/handlers.hpp"
#include "serve/http.hpp"

namespace {

using serve::AppState;
using serve::Headers;

Headers with(std::vector<serve::Header> items) { return Headers(std::move(items)); }

// The body is assumed to parse and to hold an error string; the parse result is dereferenced
// without a check.
std::string error_text(const serve::Answer& a) { return json::parse(a.body)->at("error").get<std::string>(); }

TEST(ServeGate, HostNames) {
  AppState state;
  state.allowed_hosts = {"fe80::1", "Example.TEST", "127.0.0.2"};
  struct Row {
    std::optional<std::string> host;
    bool pass;
  };
  const Row rows[] = {
      {"LOCALHOST", true},      {"localhost:3002", true}, {"127.0.0.1:80", true}, {"[::1]", true},
      {"[::1]:3002", true},     {"[fe80::1", true},       {"example.test:9", true}, {"127.0.0.2:4000", true},
      {"evil.test", false},     {"::1", false},           {std::nullopt, false},    {"", false},
      {"localhost\x01", false}, {"0.0.0.0", false},       {"localhost.", false},
  };
  for (const auto& row : rows) {
    Headers h;
    if (row.host) h.add("Host", *row.host);
    auto refused = serve::gate(state, h);
    EXPECT_EQ(!refused.has_value(), row.pass) << row.host.value_or("(none)");
    if (refused) {
      // Every refusal carries the same status and body, whatever the reason.
      EXPECT_EQ(refused->status, 403u);
      EXPECT_EQ(refused->body,
                R"({"success":false,"code":"HOST_NOT_ALLOWED","error":"Tidewrack Local only answers requests addressed to this machine. Start it with --allowed-host to accept another name."})");
    }
  }
}

TEST(ServeGate, Token) {
  AppState state;
  state.token = "s3cret";
  struct Row {
    std::optional<std::string> authorization;
    bool pass;
  };
  // Bearer and bearer pass but BEARER does not; a second space, a trailing space, a prefix of the
  // token, a missing scheme or a non-ASCII byte all fail.
  const Row rows[] = {
      {"Bearer s3cret", true},  {"bearer s3cret", true},   {std::nullopt, false},    {"BEARER s3cret", false},
      {"Bearer  s3cret", false}, {"Bearer s3cre", false},  {"Bearer s3cret ", false}, {"Bearer ", false},
      {"s3cret", false},         {"Bearer s3cr\xc3\xa9", false},
  };
  for (const auto& row : rows) {
    Headers h = with({{"Host", "localhost"}});
    if (row.authorization) h.add("Authorization", *row.authorization);
    auto refused = serve::gate(state, h);
    EXPECT_EQ(!refused.has_value(), row.pass) << row.authorization.value_or("(none)");
    if (refused) {
      EXPECT_EQ(refused->status, 401u);
      EXPECT_EQ(refused->body,
                R"({"success":false,"code":"UNAUTHORIZED","error":"Missing or wrong token. Send 'Authorization: Bearer <token>'."})");
    }
  }
  // The Host check comes first.
  auto refused = serve::gate(state, with({{"Host", "evil.test"}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403u);
  // Without a token any Authorization passes.
  AppState open;
  EXPECT_FALSE(serve::gate(open, with({{"Host", "localhost"}, {"Authorization", "Basic x"}})));
}

TEST(ServeAnswers, ErrorResponseShape) {
  auto a = serve::error_response(404, "JOB_NOT_FOUND", "Job not found.");
  EXPECT_EQ(a.status, 404u);
  EXPECT_EQ(a.content_type, "application/json");
  // The members come in the order success, code, error; in the next check the invalid byte 0xFF
  // comes back as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(a.body, R"({"success":false,"code":"JOB_NOT_FOUND","error":"Job not found."})");
  // Bad bytes in a message never make the answer fail.
  EXPECT_EQ(error_text(serve::error_response(400, "X", "a\xff")), "a\xef\xbf\xbd");
}

TEST(ServeAnswers, IsJson) {
  struct Row {
    std::optional<std::string> type;
    bool json;
  };
  // The type matches on its prefix and in any letter case, so parameters and even
  // application/jsonp pass; a leading space, another type or a non-ASCII byte fail, and the header
  // name also matches in any case.
  const Row rows[] = {
      {"application/json", true},  {"Application/JSON; charset=utf-8", true}, {"application/jsonp", true},
      {"text/json", false},        {std::nullopt, false},                     {" application/json", false},
      {"application/json\x80", false},
  };
  for (const auto& row : rows) {
    Headers h;
    if (row.type) h.add("content-TYPE", *row.type);
    EXPECT_EQ(serve::is_json(h), row.json) << row.type.value_or("(none)");
  }
}

TEST(ServeAnswers, JsonBody) {
  Headers json_type = with({{"Content-Type", "application/json"}});
  // The content type is checked before parsing, so a wrong type gives 415 even for a valid body.
  auto not_json = serve::json_body(with({{"Content-Type", "text/plain"}}), "{}");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().status, 415u);
  EXPECT_EQ(not_json.error().body,
            R"({"success":false,"code":"BAD_REQUEST","error":"Send the request body as application/json."})");
  // Empty text, 100000 nested open brackets and a trailing comma each give 400 with the parser's
  // message after the Invalid JSON prefix.
  for (std::string bad : {std::string(), std::string(100000, '['), std::string("{\"a\":1,}")}) {
    auto r = serve::json_body(json_type, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 400u);
    EXPECT_TRUE(error_text(r.error()).starts_with("Invalid JSON: ")) << error_text(r.error());
  }
  // Any JSON value passes, not only objects.
  for (std::string good : {"[1]", "null", "\"x\"", "{\"url\":\"u\"}"}) EXPECT_TRUE(serve::json_body(json_type, good)) << good;
}

TEST(ServeAnswers, RequiredUrl) {
  struct Row {
    std::string body;
    std::optional<std::string> url;
  };
  // The URL comes back untrimmed; a string of only whitespace, U+3000 and newline included, a
  // non-string, a missing member and a non-object body all give the same 400.
  const Row rows[] = {
      {R"({"url":" http://a.test/ "})", " http://a.test/ "},
      {R"({"url":"u"})", "u"},
      {R"({"url":"   "})", std::nullopt},
      {"{\"url\":\"\\u3000\\n\"}", std::nullopt},
      {R"({"url":5})", std::nullopt},
      {R"({"timeout":"x"})", std::nullopt},
      {R"(["url"])", std::nullopt},
      {R"("u")", std::nullopt},
  };
  for (const auto& row : rows) {
    auto r = serve::required_url(*json::parse(row.body));
    if (row.url) {
      ASSERT_TRUE(r) << row.body;
      EXPECT_EQ(*r, *row.url);
    } else {
      ASSERT_FALSE(r) << row.body;
      EXPECT_EQ(r.error().status, 400u);
      EXPECT_EQ(error_text(r.error()), "The 'url' field is required.");
    }
  }
}

TEST(ServeAnswers, RepeatedMember) {
  // Only the members of the top-level object are checked; repeats inside nested objects or arrays,
  // or under a top-level array, are not reported.
  EXPECT_EQ(serve::first_repeated_member(R"({"url":"u","timeout":1,"timeout":2})"), "timeout");
  EXPECT_EQ(serve::first_repeated_member(R"({"a":{"b":1,"b":2},"c":[{"d":1,"d":1}]})"), std::nullopt);
  EXPECT_EQ(serve::first_repeated_member(R"([{"a":1,"a":2}])"), std::nullopt);
  // Each repeated name appears once, in the order its first repeat is met: url repeats before
  // limit does.
  EXPECT_EQ(serve::repeated_members(R"({"url":1,"url":2,"limit":1,"url":3,"limit":2})"),
            (std::vector<std::string>{"url", "limit"}));
}

TEST(ServeAnswers, ScrapeErrorStatus) {
  struct Row {
    std::uint16_t status;
    unsigned sent;
  };
  // Statuses from 100 to 999 are kept; 0, 99 and 1000 fall outside and become 500.
  for (auto [status, sent] : {Row{403, 403}, Row{0, 500}, Row{1000, 500}, Row{99, 500}, Row{100, 100}, Row{999, 999}}) {
    auto a = serve::scrape_error(scrape::ScrapeError{"m", "BLOCKED_TARGET", status});
    EXPECT_EQ(a.status, sent) << status;
    EXPECT_EQ(a.body, R"({"success":false,"code":"BLOCKED_TARGET","error":"m"})");
  }
}

TEST(ServeAnswers, BodyOptions) {
  struct Row {
    std::string body;
    std::optional<std::string> error;
  };
  // A repeated timeout is refused, but a repeated url and a repeated unknown field x are not; the
  // third row shows a type error worded with u64.
  const Row rows[] = {
      {R"({"url":"u","timeout":1,"timeout":2})", "Invalid options: duplicate field `timeout`"},
      {R"({"url":"u","url":"v","x":1,"x":2,"timeout":5})", std::nullopt},
      {R"({"url":"u","timeout":"x"})", "Invalid options: invalid type: string \"x\", expected u64"},
  };
  for (const auto& row : rows) {
    auto parsed = *json::parse(row.body);
    auto options = serve::body_options(parsed, row.body);
    if (!row.error) {
      ASSERT_TRUE(options) << row.body;
      // In the passing row the single timeout of 5 is the one read.
      EXPECT_EQ(options->timeout, 5u);
      continue;
    }
    ASSERT_FALSE(options) << row.body;
    EXPECT_EQ(options.error().status, 400u);
    EXPECT_EQ(error_text(options.error()), *row.error);
  }
}

TEST(ServeAnswers, ClientOrigin) {
  Headers tool = with({{"x-origin", "tool-x"}});
  // An origin other than api or empty wins; api, empty or none give way to the x-origin header,
  // and an empty or non-ASCII header, or no header, yields nothing.
  EXPECT_EQ(serve::client_origin("mine", tool), "mine");
  EXPECT_EQ(serve::client_origin("api", tool), "tool-x");
  EXPECT_EQ(serve::client_origin("", tool), "tool-x");
  EXPECT_EQ(serve::client_origin(std::nullopt, tool), "tool-x");
  EXPECT_EQ(serve::client_origin(std::nullopt, with({{"x-origin", ""}})), std::nullopt);
  EXPECT_EQ(serve::client_origin(std::nullopt, with({{"x-origin", "t\xc3\xa9"}})), std::nullopt);
  EXPECT_EQ(serve::client_origin(std::nullopt, Headers()), std::nullopt);
}

TEST(ServeRoutes, Table) {
  using K = serve::RouteMatch::Kind;
  using R = serve::Route;
  struct Row {
    std::string method, path;
    K kind;
    R route;
    std::string allow_or_id;
  };
  // Method names are case-sensitive, and a wrong method lists the allowed ones as the Allow text;
  // a trailing slash, an extra segment or an unknown path falls back.
  const Row rows[] = {
      {"POST", "/v2/scrape", K::Found, R::Scrape, ""},
      {"GET", "/v2/scrape", K::WrongMethod, R::Health, "POST"},
      {"POST", "/v2/map", K::Found, R::Map, ""},
      {"POST", "/v2/crawl", K::Found, R::Crawl, ""},
      {"POST", "/v2/batch/scrape", K::Found, R::Batch, ""},
      {"GET", "/health", K::Found, R::Health, ""},
      {"HEAD", "/health", K::Found, R::Health, ""},
      {"DELETE", "/health", K::WrongMethod, R::Health, "GET, HEAD"},
      {"get", "/health", K::WrongMethod, R::Health, "GET, HEAD"},
      {"GET", "/v2/crawl/ab%20c", K::Found, R::CrawlStatus, "ab%20c"},
      {"DELETE", "/v2/crawl/x", K::Found, R::CrawlCancel, "x"},
      {"PUT", "/v2/crawl/x", K::WrongMethod, R::Health, "GET, HEAD, DELETE"},
      {"GET", "/v2/batch/scrape/x", K::Found, R::BatchStatus, "x"},
      {"DELETE", "/v2/batch/scrape/x", K::Found, R::BatchCancel, "x"},
      {"POST", "/v2/scrape/", K::Fallback, R::Health, ""},
      {"GET", "/v2/crawl/", K::Fallback, R::Health, ""},
      {"GET", "/v2/crawl/x/y", K::Fallback, R::Health, ""},
      {"GET", "/health/", K::Fallback, R::Health, ""},
      {"POST", "/v2/search", K::Fallback, R::Health, ""},
      {"OPTIONS", "*", K::Fallback, R::Health, ""},
  };
  for (const auto& row : rows) {
    auto m = serve::match_route(row.method, row.path);
    EXPECT_EQ(m.kind, row.kind) << row.method << " " << row.path;
    // Route and id are compared only on Found and allow only on WrongMethod, so the route given
    // for the other rows is never read.
    if (m.kind == K::Found) {
      EXPECT_EQ(m.route, row.route) << row.path;
      // The id stays percent-encoded in the match; decoding is decode_segment's task.
      EXPECT_EQ(m.id, row.allow_or_id) << row.path;
    }
    if (m.kind == K::WrongMethod) {
      EXPECT_EQ(m.allow, row.allow_or_id) << row.path;
    }
  }
}

TEST(ServeRoutes, Targets) {
  struct Row {
    std::string target, path;
    std::optional<std::string> query;
  };
  // An absolute-form target loses scheme and authority, with / as the path when nothing follows; a
  // bare ? gives an empty query, distinct from none, and * passes through.
  const Row rows[] = {
      {"/v2/scrape", "/v2/scrape", std::nullopt},
      {"/v2/search?q=a%20b", "/v2/search", "q=a%20b"},
      {"/v2/search?", "/v2/search", ""},
      {"http://other.test/v2/search?q=1", "/v2/search", "q=1"},
      {"http://other.test", "/", std::nullopt},
      {"http://other.test?x", "/", "x"},
      {"*", "*", std::nullopt},
  };
  for (const auto& row : rows) {
    auto t = serve::split_target(row.target);
    EXPECT_EQ(t.path, row.path) << row.target;
    EXPECT_EQ(t.query, row.query) << row.target;
  }
  // Incomplete or non-hex escapes stay literal and %C3%A9 decodes to é, while %FF alone would give
  // invalid UTF-8 and yields nothing.
  EXPECT_EQ(serve::decode_segment("a%20b%2"), "a b%2");
  EXPECT_EQ(serve::decode_segment("%zz%C3%A9"), "%zz\xc3\xa9");
  EXPECT_EQ(serve::decode_segment("%FF"), std::nullopt);
}

}  // namespace
