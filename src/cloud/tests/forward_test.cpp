// The cloud client's pass-through: the sign-in hint rules, and how methods and
// bodies reach a fake cloud on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "async/runtime.hpp"
#include "cloud/cloud.hpp"
#include "fixture/server.hpp"
#include "support/temp_dir.hpp"
#include "tests/env_var.hpp"

namespace {

// sign_in_hint returns the rewritten body when an answer qualifies, otherwise std::nullopt.
TEST(SignInHint, WhichAnswersAreRewritten) {
  // The sentence appended after a qualifying error text.
  const std::string run = " Run `tidewrack-local login` to create one or sign in. It is one step in the browser and "
                          "the key is saved for you, then the same call works.";
  struct Row {
    unsigned status;
    std::string body;
    std::optional<std::string> hinted;
  };
  const Row rows[] = {
      // A sign-up member, or one of the phrases, makes a 402, 403 or 429 qualify.
      {429, R"({"error":" Keyless use is over ","signup_url":1})", R"({"error":"Keyless use is over)" + run + R"(","signup_url":1})"},
      {403, R"({"error":"UNAUTHORIZED caller"})", R"({"error":"UNAUTHORIZED caller)" + run + R"("})"},
      {402, R"({"error":"Pay first"})", std::nullopt},
      {429, R"({"error":"slow down, then authenticate"})", std::nullopt},
      // A text that already names the command stays as it is, trimmed.
      {401, R"({"error":"Run tidewrack-local login. Then authenticate with a key"})",
       R"({"error":"Run tidewrack-local login."})"},
      // Other statuses, non-objects and non-string errors go on unchanged.
      {400, R"({"error":"api key"})", std::nullopt},
      {401, R"(["error"])", std::nullopt},
      {401, R"({"error":{"message":"x"}})", std::nullopt},
      {401, R"({"message":"x"})", std::nullopt},
  };
  // The body is streamed on failure so the failing row can be told apart.
  for (const auto& row : rows) EXPECT_EQ(cloud::sign_in_hint(row.status, row.body), row.hinted) << row.body;
}

class CloudForward : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  EnvVar api_key{"TIDEWRACK_API_KEY", std::nullopt};
  EnvVar local_home{"TIDEWRACK_LOCAL_HOME", (dir / "home").string()};
  EnvVar credentials{"TIDEWRACK_CLI_CREDENTIALS", (dir / "credentials.json").string()};
  std::unique_ptr<async::Runtime> runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();
  fixture::Server server;

  // The base is server.url(""), not the root with a slash, and it counts only for this from_env
  // call.
  cloud::Cloud client() {
    EnvVar url("TIDEWRACK_API_URL", server.url(""));
    return cloud::Cloud::from_env();
  }
};

TEST_F(CloudForward, MethodsAndBodiesGoOnAsReceived) {
  // The catch-all route answers any method on any path with 200 "ok".
  server.route_prefix("*", "/", [](fixture::Request) -> boost::asio::awaitable<fixture::Response> {
    co_return fixture::Response::text("ok");
  });
  auto c = client();
  struct Row {
    std::string method;
    std::string body;
  };
  // The rows include a non-standard method and HEAD, each with its own body.
  const Row rows[] = {{"DELETE", ""}, {"GET", "{}"}, {"PURGE", "x"}, {"HEAD", ""}, {"POST", ""}};
  for (const auto& row : rows) {
    server.clear_log();
    // The method, the path with its query and the body are passed as given, with the three
    // optional arguments left empty.
    auto answer = runtime->block_on(c.forward(row.method, "/v2/x?y=1", std::nullopt, std::nullopt, std::nullopt, row.body));
    ASSERT_TRUE(answer.has_value()) << row.method << " " << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    ASSERT_EQ(server.log().size(), 1u);
    const auto got = server.log()[0];
    EXPECT_EQ(got.method, row.method);
    EXPECT_EQ(got.target, "/v2/x?y=1");
    EXPECT_EQ(got.body, row.body);
    // No content type, and no Expect or length the caller did not send.
    EXPECT_EQ(got.header("Content-Type"), std::nullopt) << row.method;
    EXPECT_EQ(got.header("Expect"), std::nullopt) << row.method;
    // Content-Length is expected only when there is a body, or for POST even with an empty one.
    const bool has_length = !row.body.empty() || row.method == "POST";
    EXPECT_EQ(got.header("Content-Length").has_value(), has_length) << row.method;
  }
}

TEST_F(CloudForward, AnAnswerCutShortAfterARedirectIsCutShort) {
  fixture::Response hop;
  hop.status = 307;
  // A 307 to an absolute URL on the same server, so the POST is repeated at /there.
  hop.headers = {{"Location", server.url("/there")}};
  server.route("POST", "/here", hop);
  fixture::Response cut = fixture::Response::text("0123456789", "application/json");
  // The header announces 100 bytes but only 10 are sent, so the answer after the redirect ends
  // early.
  cut.content_length = 100;
  server.route("POST", "/there", cut);
  auto answer = runtime->block_on(client().forward("POST", "/here", "application/json", std::nullopt, std::nullopt, "{}"));
  ASSERT_FALSE(answer.has_value());
  // A cut-short answer becomes a 502 error on the client side.
  EXPECT_EQ(answer.error().status, 502);
  EXPECT_TRUE(answer.error().message.starts_with("Tidewrack cloud's answer was cut short: ")) << answer.error().message;
}

}  // namespace
