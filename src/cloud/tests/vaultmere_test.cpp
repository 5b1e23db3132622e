// The Vaultmere calls of the cloud client: what they refuse without sending and
// the bodies they send to a fake cloud.
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "cloud/cloud.hpp"
#include "fixture/server.hpp"
#include "json/json.hpp"
#include "support/temp_dir.hpp"
#include "tests/env_var.hpp"

namespace {

using cloud::CloudMode;
using json::ordered_json;

// The server is declared before api_url because members initialise in declaration order, and
// api_url reads server.url("/") for the whole fixture.
class Vaultmere : public testing::Test {
 protected:
  testsupport::TempDir dir;
  fixture::Server server;
  std::unique_ptr<async::Runtime> runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();
  EnvVar api_url{"TIDEWRACK_API_URL", server.url("/")};
  EnvVar api_key{"TIDEWRACK_API_KEY", std::nullopt};
  EnvVar mode{"TIDEWRACK_CLOUD", std::nullopt};
  EnvVar local_home{"TIDEWRACK_LOCAL_HOME", (dir / "tw").string()};
  EnvVar credentials{"TIDEWRACK_CLI_CREDENTIALS", (dir / "credentials.json").string()};

  Vaultmere() {
    // Every POST to /v2/scrape succeeds, so a refusal can only come from the client itself.
    server.route("POST", "/v2/scrape", fixture::Response::text(R"({"success":true})", "application/json"));
  }
  // The mode and the key are overwritten after from_env, so each case picks them whatever the
  // environment holds.
  static cloud::Cloud client(CloudMode m, std::optional<std::string> key) {
    cloud::Cloud c = cloud::Cloud::from_env();
    c.mode = m;
    c.env_key = std::move(key);
    return c;
  }
};

TEST_F(Vaultmere, RefusesWithoutSending) {
  const std::string account =
      "Vaultmere data providers need a free Tidewrack account. Run `tidewrack-local login`, or set "
      "TIDEWRACK_API_KEY. The same call works after that.";
  const std::string bad_calls = "'vaultmere' must be a call object or an array of them: {provider, capability, options}.";
  const struct {
    bool catalogue;
    CloudMode mode;
    std::optional<std::string> key;
    ordered_json calls;
    std::string message;
    std::uint16_t status;
  } cases[] = {
      {true, CloudMode::Off, "k", ordered_json::object(),
       "The Vaultmere catalogue lives on Tidewrack cloud, and the cloud is turned off (TIDEWRACK_CLOUD=off).", 403},
      {false, CloudMode::Off, "k", ordered_json::object(),
       "Vaultmere data providers run on Tidewrack cloud, and the cloud is turned off (TIDEWRACK_CLOUD=off).", 403},
      {false, CloudMode::Auto, std::nullopt, ordered_json::object(), account, 401},
      {false, CloudMode::Search, "k", "call", bad_calls, 400},
      {false, CloudMode::Auto, "k", nullptr, bad_calls, 400},
  };
  for (const auto& c : cases) {
    cloud::Cloud cl = client(c.mode, c.key);
    // The catalogue flag chooses between find_tools and vaultmere, given the same calls.
    auto answer = runtime->block_on(c.catalogue ? cl.find_tools(c.calls) : cl.vaultmere(c.calls));
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error(), (cloud::CloudError{c.message, c.status}));
  }
  // None of the refusals sent a request.
  EXPECT_TRUE(server.log().empty());
}

TEST_F(Vaultmere, SendsTheCallsWithTheOriginAfterThem) {
  const ordered_json calls = ordered_json::parse(
      R"([{"provider":"a","capability":"b","options":{}},{"provider":"c","capability":"d","options":[1]}])");
  // Search mode with a key is enough for the data providers.
  auto answer = runtime->block_on(client(CloudMode::Search, "k").vaultmere(calls));
  ASSERT_TRUE(answer) << answer.error().message;
  // The catalogue needs no key: this call succeeds without one and, as checked below, sends no
  // Authorization header.
  auto catalogue = runtime->block_on(client(CloudMode::Search, std::nullopt).find_tools(ordered_json{{"query", "q"}}));
  ASSERT_TRUE(catalogue) << catalogue.error().message;

  auto log = server.log();
  ASSERT_EQ(log.size(), 2u);
  // The calls go out as given, followed by the origin label.
  EXPECT_EQ(log[0].body, R"({"vaultmere":)" + calls.dump() + R"(,"origin":"cli@local-0.1.1"})");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer k");
  // find_tools wraps its options into one call to the catalogue's own provider and capability.
  EXPECT_EQ(log[1].body,
            R"({"vaultmere":[{"provider":"tidewrack","capability":"find-tools","options":{"query":"q"}}],)"
            R"("origin":"cli@local-0.1.1"})");
  EXPECT_EQ(log[1].header("Authorization"), std::nullopt);
}

}  // namespace
