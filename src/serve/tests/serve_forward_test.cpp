// pass_on under the mcp setting: the caller's own key never reaches the cloud.
#include <gtest/gtest.h>

#include <memory>

#include "async/runtime.hpp"
#include "fixture/server.hpp"
#include "serve/handlers.hpp"
#include "support/temp_dir.hpp"
#include "tests/env_var.hpp"

namespace {

TEST(PassOn, ClientKeyStaysHomeWhenForwardingItIsOff) {
  testsupport::TempDir dir;
  // With no API key and a fresh home and credentials file, the only key in play is the caller's
  // Bearer ck.
  EnvVar api_key("TIDEWRACK_API_KEY", std::nullopt);
  EnvVar local_home("TIDEWRACK_LOCAL_HOME", (dir / "home").string());
  EnvVar credentials("TIDEWRACK_CLI_CREDENTIALS", (dir / "credentials.json").string());
  fixture::Server cloud;
  cloud.route("POST", "/v2/search", fixture::Response::text("{}", "application/json"));
  auto runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();

  for (bool forward_key : {true, false}) {
    cloud.clear_log();
    auto state = std::make_shared<serve::AppState>();
    {
      EnvVar url("TIDEWRACK_API_URL", cloud.url(""));
      EnvVar mode("TIDEWRACK_CLOUD", "auto");
      // Cloud::from_env reads the URL and mode while these variables are set; they are restored
      // when the block ends.
      state->cloud = cloud::Cloud::from_env();
    }
    state->forward_client_key = forward_key;
    serve::Headers headers;
    headers.add("Content-Type", "application/json");
    headers.add("Authorization", "Bearer ck");
    auto answer = runtime->block_on(serve::pass_on(state, "POST", "/v2/search", headers, "{}"));
    EXPECT_EQ(answer.status, 200u);
    ASSERT_EQ(cloud.log().size(), 1u);
    // With forwarding on, the caller's header reaches the fixture; with it off, no Authorization
    // header is sent at all.
    EXPECT_EQ(cloud.log()[0].header("Authorization"),
              forward_key ? std::optional<std::string>("Bearer ck") : std::nullopt);
  }
}

}  // namespace
