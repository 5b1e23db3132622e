// The cloud fallback after a local scrape, against a fake cloud on loopback.
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "cloud/fallback.hpp"
#include "fetch/fetch.hpp"
#include "scrape/engine.hpp"
#include "support/socket.hpp"
#include "fixture/server.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"
#include "scrape/constants.hpp"
#include "tests/env_var.hpp"

namespace {

using cloud::CloudMode;
using json::ordered_json;

// The URL handed to fallback_after_local in every call below; it comes back unchanged as "url" in
// the body the fake cloud logs.
const std::string PAGE = "http://site.test/p";
// Each refused-page warning begins with this sentence, so the tests compare only what follows it.
// Its status 403 matches the local_page(403) used with it.
const std::string BASE =
    "This site did not serve the page to this machine (status 403), so the content is missing or is a bot check.";

// Builds a local scrape document with markdown first and metadata second. statusCode is written
// only when a status is given, so std::nullopt leaves metadata as an empty object.
ordered_json local_page(std::optional<int> status, std::string markdown = "# Page") {
  ordered_json doc = ordered_json::object();
  doc["markdown"] = std::move(markdown);
  doc["metadata"] = ordered_json::object();
  if (status) doc["metadata"]["statusCode"] = *status;
  return doc;
}

// Every error made here carries the same message, so two errors built from one kind are built the
// same way and can be compared with EXPECT_EQ.
scrape::ScrapeError error_of(const scrape::ErrorKind& kind) { return scrape::ScrapeError::of(kind, "local failure"); }

// The EnvVar members point the local home, the credentials file and HOME at the temporary folder,
// and clear the API key and the cloud mode for the fixture's lifetime.
class Fallback : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  EnvVar api_key{"TIDEWRACK_API_KEY", std::nullopt};
  EnvVar mode{"TIDEWRACK_CLOUD", std::nullopt};
  EnvVar local_home{"TIDEWRACK_LOCAL_HOME", dir.path().string()};
  EnvVar credentials{"TIDEWRACK_CLI_CREDENTIALS", (dir / "credentials.json").string()};
  EnvVar home{"HOME", dir.path().string()};
  // block_on drives one coroutine to its end on this runtime, which lets each test call the async
  // fallback as a plain function.
  std::unique_ptr<async::Runtime> runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();
  fixture::Server fake;

  // The TIDEWRACK_API_URL override lives only until this method returns, so it counts only for the
  // from_env call. An empty base means the fake's root. The mode is set on the client afterwards,
  // so the cleared TIDEWRACK_CLOUD does not decide it.
  cloud::Cloud client(CloudMode mode, std::string base = "") {
    EnvVar url("TIDEWRACK_API_URL", base.empty() ? fake.url("/") : base);
    auto c = cloud::Cloud::from_env();
    c.mode = mode;
    return c;
  }
  // only_main_content is sent to the cloud as "onlyMainContent". It defaults to true; the first
  // test passes false so that the logged body shows it.
  cloud::ScrapeOutcome after(const cloud::Cloud& c, cloud::ScrapeOutcome local, bool only_main_content = true) {
    return runtime->block_on(cloud::fallback_after_local(c, std::move(local), PAGE, only_main_content));
  }
  // Every POST to /v2/scrape on the fake cloud gets this fixed status, body and content type.
  void answer(unsigned status, std::string body, std::string type = "application/json") {
    fake.route("POST", "/v2/scrape", fixture::Response::text(std::move(body), std::move(type), status));
  }
};

// In Auto mode a local page with status 403 is swapped for the cloud's data object. Its "source"
// is overwritten in place to tidewrack-cloud, and its other members, such as "n", stay as sent.
TEST_F(Fallback, CloudDocumentReplacesARefusedPage) {
  answer(200, R"({"success":true,"data":{"markdown":"cloud","source":"x","n":1}})");
  auto result = after(client(CloudMode::Auto), local_page(403), false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(json::dump(*result), R"({"markdown":"cloud","source":"tidewrack-cloud","n":1})");
  auto log = fake.log();
  // Exactly one request reaches the cloud. Its body lists formats, onlyMainContent, url and origin
  // in that order.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v2/scrape");
  EXPECT_EQ(log[0].body,
            R"({"formats":["markdown"],"onlyMainContent":false,"url":"http://site.test/p","origin":"cli@local-0.1.1"})");

  // A local fetch failure is replaced the same way.
  auto replaced = after(client(CloudMode::Auto), std::unexpected(error_of(scrape::FETCH_FAILED)));
  // This call uses the default only_main_content of true and the same routed answer.
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ((*replaced)["markdown"], "cloud");
}

// Each row gets its own fake cloud. In every row the local page is kept and marked blocked, and
// only the text after BASE changes.
TEST_F(Fallback, WarningsOfARefusedLocalPage) {
  std::string closed;
  {
    // The server is destroyed at the end of this block, so `closed` names a port nothing listens
    // on. The "unreachable" row uses it.
    fixture::Server gone;
    closed = gone.url("/");
  }
  struct Row {
    const char* what;
    CloudMode mode;
    unsigned status;
    std::string body;
    std::string warning;  // what follows the base sentence
    bool cloud_base = false;  // the client points at a closed port
  };
  // The three rows with a bad data member expect an empty suffix, meaning the warning is BASE
  // alone. A non-JSON answer and an unreachable cloud each add their own sentence.
  const Row rows[] = {
      {"search mode asks nobody", CloudMode::Search, 200, "{}",
       " Tidewrack cloud can fetch pages like this when TIDEWRACK_CLOUD is auto."},
      {"sign-in needed", CloudMode::Auto, 401, R"({"error":"Sign in\nplease","signupUrl":"U"})",
       " Tidewrack cloud did not fetch it either. Tidewrack cloud needs a sign-in for this (Sign in). Run "
       "`tidewrack-local login`, or set TIDEWRACK_API_KEY. Or sign up at U"},
      {"null data", CloudMode::Auto, 200, R"({"success":true,"data":null})", ""},
      {"data not an object", CloudMode::Auto, 200, R"({"data":"text"})", ""},
      {"no data", CloudMode::Auto, 200, R"([1])", ""},
      {"not JSON", CloudMode::Auto, 200, "oops",
       " Tidewrack cloud did not fetch it either. Tidewrack cloud sent an answer that is not JSON"},
      {"unreachable", CloudMode::Auto, 200, "{}", " Tidewrack cloud did not fetch it either. Could not reach Tidewrack cloud: ",
       true},
  };
  for (const Row& row : rows) {
    fixture::Server cloud_side;
    cloud_side.route("POST", "/v2/scrape", fixture::Response::text(row.body, "application/json", row.status));
    // Only the unreachable row points the client at the closed port. Every other row points it at
    // this row's server.
    EnvVar url("TIDEWRACK_API_URL", row.cloud_base ? closed : cloud_side.url("/"));
    auto c = cloud::Cloud::from_env();
    c.mode = row.mode;
    auto result = after(c, local_page(403));
    ASSERT_TRUE(result.has_value()) << row.what;
    // The first 71 characters show the member order: the local members first, then
    // "source":"local", then the start of "blocked".
    EXPECT_EQ(json::dump(*result).substr(0, 71),
              R"({"markdown":"# Page","metadata":{"statusCode":403},"source":"local","bl)")
        << row.what;
    EXPECT_EQ((*result)["blocked"], true) << row.what;
    const std::string warning = (*result)["warning"].get<std::string>();
    // Every row is checked as a prefix. The exact comparison below skips the unreachable row,
    // whose warning ends in a connection error text.
    EXPECT_TRUE(warning.starts_with(BASE + row.warning)) << row.what << ": " << warning;
    if (!row.cloud_base) {
      EXPECT_EQ(warning, BASE + row.warning) << row.what;
    }
    // A request is logged only in Auto mode against a reachable server. Search mode sends nothing,
    // and the closed port logs on no server.
    EXPECT_EQ(cloud_side.log().size(), row.mode == CloudMode::Auto && !row.cloud_base ? 1u : 0u) << row.what;
  }
}

TEST_F(Fallback, PagesThatAreNotRefused) {
  // The cloud would answer here, so any replacement in this test would show up as "cloud" markdown
  // and as a logged request.
  answer(200, R"({"data":{"markdown":"cloud"}})");
  const auto c = client(CloudMode::Auto);

  // A 200 page with ordinary text comes back with only "source":"local" added: no "blocked" and no
  // "warning".
  auto fine = after(c, local_page(200, "A long enough page about robots"));
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(json::dump(*fine), R"({"markdown":"A long enough page about robots","metadata":{"statusCode":200},"source":"local"})");

  // Errors other than a failed or timed-out fetch pass through untouched.
  auto blocked = after(c, std::unexpected(error_of(scrape::BLOCKED_TARGET)));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), error_of(scrape::BLOCKED_TARGET));
  // None of the calls so far reached the fake cloud.
  EXPECT_TRUE(fake.log().empty());

  // Off: a timed-out fetch stays as it was, and a refused page keeps the status
  // it showed (200 when it named none) with an earlier warning extended.
  const auto off = client(CloudMode::Off);
  auto timeout = after(off, std::unexpected(error_of(scrape::SCRAPE_TIMEOUT)));
  ASSERT_FALSE(timeout.has_value());
  EXPECT_EQ(timeout.error(), error_of(scrape::SCRAPE_TIMEOUT));

  // The text of a bot check, judged refused even though the local status does not say so.
  ordered_json bot_check = local_page(std::nullopt, "Please verify you are human");
  bot_check["warning"] = "earlier";
  // With -1 as the status, the expected warning reports status 200.
  bot_check["metadata"]["statusCode"] = -1;
  auto judged = after(off, bot_check);
  ASSERT_TRUE(judged.has_value());
  // The earlier warning is kept, and a space and the refusal sentence with the Search-style cloud
  // hint are appended. "blocked" comes after "source".
  EXPECT_EQ(json::dump(*judged),
            R"({"markdown":"Please verify you are human","metadata":{"statusCode":-1},"warning":"earlier This site did not )"
            R"(serve the page to this machine (status 200), so the content is missing or is a bot check. Tidewrack cloud )"
            R"(can fetch pages like this when TIDEWRACK_CLOUD is auto.","source":"local","blocked":true})");
  EXPECT_TRUE(fake.log().empty());

  // A cloud failure after a failed fetch leaves the local error.
  fixture::Server failing;
  failing.route("POST", "/v2/scrape", fixture::Response::text("down", "text/plain", 500));
  // This client points at a server that answers 500 with plain text. The local error is returned
  // as it was.
  auto failed = after(client(CloudMode::Auto, failing.url("/")), std::unexpected(error_of(scrape::FETCH_FAILED)));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), error_of(scrape::FETCH_FAILED));
  // The cloud was still asked once before its failure was dropped.
  EXPECT_EQ(failing.log().size(), 1u);
}

// Targets on this machine or its network never go to the cloud: it cannot reach them,
// and their URLs may carry secrets. A name's look-up goes through the engine's own
// resolver (here a seam, so no connection leaves loopback).
TEST_F(Fallback, PrivateTargetsStayLocal) {
  answer(200, R"({"success":true,"data":{"markdown":"cloud"}})");
  // A real site on loopback that answers /refused with 403, so the local scrape of that path gets
  // a refused page.
  fixture::Server site;
  site.route("GET", "/refused", fixture::Response::text("<html><body>Forbidden</body></html>", "text/html", 403));
  // Ports on IPv4 and IPv6 loopback that the test serves nothing on, for targets whose fetch
  // cannot connect.
  const std::string closed_v4 = std::to_string(testsupport::free_loopback_port());
  const std::string closed_v6 = std::to_string(testsupport::free_loopback_port(true));
  const std::string site_port = std::to_string(site.port());
  auto lookup = [](const std::string& host) -> std::expected<std::vector<net::IpAddress>, std::string> {
    if (host == "intranet.test") return std::vector<net::IpAddress>{net::Ipv4::from_octets(127, 0, 0, 1)};
    return std::unexpected(std::string("Name or service not known"));
  };
  // The fetcher is given the seam as its resolver, so the engine resolves names through it.
  auto fetcher = fetch::Fetcher::create("agent", true, std::nullopt, lookup);
  ASSERT_TRUE(fetcher.has_value()) << fetcher.error();
  auto engine = std::make_shared<scrape::Engine>(std::move(*fetcher), nullptr, 2, BrowserMode::Never);
  struct Row {
    std::string url;
    bool offered;
  };
  // Loopback by IPv4 and IPv6 address, the loopback site by address and by a name resolving to it,
  // and .local and .localhost names are never offered. Only public.test, whose look-up fails, is.
  const Row rows[] = {
      {"http://127.0.0.1:" + closed_v4 + "/secret?token=abc", false},
      {"http://[::1]:" + closed_v6 + "/secret?token=abc", false},
      {"http://127.0.0.1:" + site_port + "/refused", false},
      {"http://intranet.test:" + site_port + "/refused", false},  // resolves to loopback
      {"http://printer.local/secret?token=abc", false},
      {"http://box.localhost/secret?token=abc", false},
      {"http://public.test/page", true},  // its look-up fails: the cloud may reach it
  };
  const auto c = client(CloudMode::Auto);
  for (const Row& row : rows) {
    // The log is cleared per row, so the count below belongs to this URL alone.
    fake.clear_log();
    auto options = scrape::ScrapeOptions::defaults();
    options.timeout = 20000;
    auto result = runtime->block_on(cloud::scrape_with_fallback(c, engine, row.url, options));
    EXPECT_EQ(fake.log().size(), row.offered ? 1u : 0u) << row.url;
    if (row.offered) {
      ASSERT_TRUE(result.has_value()) << row.url;
      EXPECT_EQ((*result)["markdown"], "cloud");
    } else if (result) {
      // The refused page stays as this machine saw it, without a word about the cloud.
      EXPECT_EQ((*result)["source"], "local") << row.url;
      EXPECT_EQ((*result)["blocked"], true) << row.url;
      EXPECT_EQ((*result)["warning"], BASE) << row.url;
    } else {
      EXPECT_NE(result.error().code, "BLOCKED_TARGET") << row.url;
    }
  }
  // The engine is shut down on the runtime before the fixture, and with it the runtime, is
  // destroyed.
  runtime->block_on(engine->shutdown());
}

// annotate rewrites "source" in an object, keeping its position, and leaves an array as it was.
TEST(Annotate, OnlyObjects) {
  ordered_json object = {{"source", "x"}, {"a", 1}};
  cloud::annotate(object);
  EXPECT_EQ(json::dump(object), R"({"source":"tidewrack-cloud","a":1})");
  ordered_json array = ordered_json::array({1});
  cloud::annotate(array);
  EXPECT_EQ(json::dump(array), "[1]");
}

}  // namespace
