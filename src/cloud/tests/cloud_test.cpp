// The cloud client: mode words, labels, answer texts, the dot-segment test, the
// install id and credentials files, and calls to a fake cloud on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "async/runtime.hpp"
#include "cloud/cloud.hpp"
#include "fixture/server.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"
#include "tests/env_var.hpp"

namespace {

namespace fs = std::filesystem;
using cloud::CloudMode;
using json::ordered_json;

// Lower-case version 4 UUID: the third group starts with 4, and the fourth with 8, 9, a or b.
const std::regex UUID_V4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

void write_file(const fs::path& path, const std::string& content) {
  // The file is truncated, so each write replaces the whole content.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every variable the client reads, pointed at a fresh temporary folder.
class CloudEnv : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // The URL, key and mode start unset, so only what a test sets counts.
  EnvVar api_url{"TIDEWRACK_API_URL", std::nullopt};
  EnvVar api_key{"TIDEWRACK_API_KEY", std::nullopt};
  EnvVar mode{"TIDEWRACK_CLOUD", std::nullopt};
  // The install folder sits below HOME, which lets the tests tell it apart from the HOME fallback
  // folder.
  EnvVar local_home{"TIDEWRACK_LOCAL_HOME", (dir / "home" / "tw").string()};
  EnvVar credentials{"TIDEWRACK_CLI_CREDENTIALS", (dir / "credentials.json").string()};
  EnvVar home{"HOME", (dir / "home").string()};
};

TEST(CloudMode, Words) {
  struct Row {
    std::string word;
    std::optional<CloudMode> mode;
  };
  // Parsing trims and ignores case. "search-only" is Search, "fallback" and "1" are Auto, and
  // "disabled" is Off. An empty word, an unknown word and "search only" with a space give no mode.
  const Row rows[] = {
      {" SEARCH-ONLY ", CloudMode::Search}, {"FALLBACK", CloudMode::Auto}, {"off", CloudMode::Off},
      {"Disabled", CloudMode::Off},         {"1", CloudMode::Auto},        {"", std::nullopt},
      {"sometimes", std::nullopt},          {"search only", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(CloudMode::parse(row.word), row.mode) << row.word;
}

TEST(CloudLabel, OriginAndSurface) {
  cloud::Cloud c;
  c.origin = "cli@local-0.1.1";
  // Spaces and the two-byte ü are dropped from a caller's origin. A blank origin keeps the
  // client's own. A 150-character origin is cut to ORIGIN_MAX_CHARS, 100.
  EXPECT_EQ(c.with_origin("my app \xc3\xbc/1").origin, "myapp/1");
  EXPECT_EQ(c.with_origin("  ").origin, "cli@local-0.1.1");
  EXPECT_EQ(c.with_origin(std::string(150, 'a')).origin, std::string(100, 'a'));
  EXPECT_EQ(c.with_surface(cloud::Surface::Serve).origin, "tidewrack-local@local-0.1.1");
  EXPECT_EQ(c.with_surface(cloud::Surface::Mcp).origin, "mcp-local@local-0.1.1");
}

TEST_F(CloudEnv, FromEnvReadsUrlModeAndKey) {
  // The file's apiUrl is trimmed and used because the environment URL is only blanks.
  write_file(dir / "credentials.json", R"({"apiUrl":" http://saved.test/ "})");
  {
    EnvVar url("TIDEWRACK_API_URL", "   ");
    // An empty mode gives Auto in from_env, even though parse("") gives no mode.
    EnvVar cloud_mode("TIDEWRACK_CLOUD", "");
    EnvVar key("TIDEWRACK_API_KEY", " k ");
    auto c = cloud::Cloud::from_env();
    EXPECT_EQ(c.base_url, "http://saved.test");
    EXPECT_EQ(c.mode, CloudMode::Auto);
    // The environment key is returned untrimmed.
    EXPECT_EQ(c.key(), " k ");
    EXPECT_EQ(c.origin, "cli@local-0.1.1");
  }
  EnvVar url("TIDEWRACK_API_URL", "http://127.0.0.1:9///");
  EnvVar cloud_mode("TIDEWRACK_CLOUD", " search-only ");
  auto c = cloud::Cloud::from_env();
  EXPECT_EQ(c.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(c.mode, CloudMode::Search);
}

// An unknown word turns the cloud off. Two from_env calls print the warning once, with the word
// trimmed.
TEST_F(CloudEnv, UnknownModeIsOffAndWarnsOnce) {
  EnvVar cloud_mode("TIDEWRACK_CLOUD", " Sometimes ");
  ::testing::internal::CaptureStderr();
  auto first = cloud::Cloud::from_env();
  auto second = cloud::Cloud::from_env();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.mode, CloudMode::Off);
  EXPECT_EQ(second.mode, CloudMode::Off);
  EXPECT_EQ(err,
            "TIDEWRACK_CLOUD=Sometimes is not a setting Tidewrack Local knows (off, search or auto). The cloud stays "
            "off.\n");
}

TEST(CloudAnswer, ErrorTexts) {
  struct Row {
    std::uint16_t status;
    const char* body;  // JSON, or nullptr for an answer that is not JSON
    bool key_sent;
    std::string message;
  };
  // With a key sent, a 401 gives the login-rejected text. Without one, 401 and 429 give the
  // sign-in text. That text keeps only the trimmed first line of the error (" Sign in\r\nplease"
  // gives "Sign in") and adds the sign-up hint when signupUrl is set. A non-JSON body or a
  // non-string error reads as "request failed". A 403 with a key keeps its error verbatim.
  const Row rows[] = {
      {401, R"({"error":"bad key"})", true,
       "Tidewrack rejected the saved login (bad key). It may have been rotated or revoked. Run `tidewrack-local login` "
       "again, or update TIDEWRACK_API_KEY."},
      {401, R"({"error":" Sign in\r\nplease","signupUrl":"U"})", false,
       "Tidewrack cloud needs a sign-in for this (Sign in). Run `tidewrack-local login`, or set TIDEWRACK_API_KEY. Or "
       "sign up at U"},
      {429, nullptr, false,
       "Tidewrack cloud needs a sign-in for this (request failed). Run `tidewrack-local login`, or set "
       "TIDEWRACK_API_KEY."},
      {403, R"({"error":"no\nway"})", true, "Tidewrack cloud returned 403: no\nway"},
      {500, nullptr, false, "Tidewrack cloud returned 500: request failed"},
      {404, R"({"error":7})", false, "Tidewrack cloud returned 404: request failed"},
  };
  for (const Row& row : rows) {
    ordered_json body = row.body ? ordered_json::parse(row.body) : ordered_json();
    auto error = cloud::answer_error(row.status, body, row.key_sent);
    EXPECT_EQ(error.message, row.message) << row.status;
    // The error's status is always the answer's own status.
    EXPECT_EQ(error.status, row.status);
  }
}

TEST(CloudPaths, DotSegments) {
  // Dot segments count when split by / or \, and through percent-encoded dots and slashes in
  // either case. Three dots, a dot inside a name, a name that starts with a dot, and empty text do
  // not count.
  const std::pair<const char*, bool> rows[] = {
      {"/a/./b", true},    {"/%2E%2e/x", true}, {"/..", true},      {"a\\..\\b", true},
      {"/a%2f..%2fb", true}, {"/a%5C..", true},   {"./x", true},      {"/.../x", false},
      {"/a.b/", false},    {"", false},         {"/.a/b", false},   {"/%2e%2e%2e", false},
  };
  for (auto [path, expected] : rows) EXPECT_EQ(cloud::has_dot_segment(path), expected) << path;
}

TEST_F(CloudEnv, InstallIdIsMadeOnceAndReadTrimmed) {
  const fs::path file = dir / "home" / "tw" / "install-id";
  // The first call writes a new UUID with no newline, and the next call returns the same id.
  auto made = cloud::load_install_id();
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(std::regex_match(*made, UUID_V4)) << *made;
  EXPECT_EQ(read_file(file), *made);
  EXPECT_EQ(cloud::load_install_id(), made);

  // The file's content is trimmed on read.
  write_file(file, " id-1 \n");
  EXPECT_EQ(cloud::load_install_id(), "id-1");

  // An empty file is replaced by a freshly written id.
  write_file(file, "");
  auto replaced = cloud::load_install_id();
  ASSERT_TRUE(replaced.has_value());
  EXPECT_TRUE(std::regex_match(*replaced, UUID_V4));
  EXPECT_EQ(read_file(file), *replaced);

  // A folder that cannot be made gives no id.
  write_file(dir / "blocker", "");
  EnvVar blocked("TIDEWRACK_LOCAL_HOME", (dir / "blocker" / "sub").string());
  EXPECT_EQ(cloud::load_install_id(), std::nullopt);
}

TEST_F(CloudEnv, InstallFolderFallsBackToHome) {
  EnvVar local_home_unset("TIDEWRACK_LOCAL_HOME", std::nullopt);
  auto id = cloud::load_install_id();
  ASSERT_TRUE(id.has_value());
  // With TIDEWRACK_LOCAL_HOME unset, the folder is HOME/.config/tidewrack-local. With HOME unset
  // as well, there is no id.
  EXPECT_EQ(read_file(dir / "home" / ".config" / "tidewrack-local" / "install-id"), *id);
  EnvVar home_unset("HOME", std::nullopt);
  EXPECT_EQ(cloud::load_install_id(), std::nullopt);
}

TEST_F(CloudEnv, CredentialsPathAndKey) {
  // The environment path wins, then HOME, then USERPROFILE, each joined to the fixed subpath. With
  // none of them set, there is no path.
  EXPECT_EQ(cloud::cli_credentials_path(), (dir / "credentials.json").string());
  {
    EnvVar unset("TIDEWRACK_CLI_CREDENTIALS", std::nullopt);
    EXPECT_EQ(cloud::cli_credentials_path(),
              (dir / "home" / "Library/Application Support/tidewrack-cli/credentials.json").string());
    EnvVar no_home("HOME", std::nullopt);
    EnvVar profile("USERPROFILE", "/p");
    EXPECT_EQ(cloud::cli_credentials_path(), "/p/Library/Application Support/tidewrack-cli/credentials.json");
    EnvVar no_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(cloud::cli_credentials_path(), std::nullopt);
  }

  auto c = cloud::Cloud::from_env();
  EXPECT_FALSE(c.has_key());
  write_file(dir / "credentials.json", R"({"apiKey":" c1 ","apiUrl":"  "})");
  // key() reads the file again on each call. So c, built before the file existed, sees the trimmed
  // c1, then c2. A broken JSON file gives no key and no API URL, and a blank apiUrl also reads as
  // none.
  EXPECT_EQ(c.key(), "c1");
  write_file(dir / "credentials.json", R"({"apiKey":"c2"})");
  EXPECT_EQ(c.api_key(), "c2");
  write_file(dir / "credentials.json", R"({"apiKey":"c3")");
  EXPECT_FALSE(c.has_key());
  EXPECT_EQ(cloud::cli_credentials().api_url, std::nullopt);

  // An all-whitespace environment key is ignored in favour of the file's key.
  EnvVar blank_key("TIDEWRACK_API_KEY", " \t ");
  write_file(dir / "credentials.json", R"({"apiKey":"c4"})");
  EXPECT_EQ(cloud::Cloud::from_env().key(), "c4");
}

// Calls to a fake cloud on loopback.
class CloudPost : public CloudEnv {
 protected:
  // block_on runs each post to completion from the test thread on a one-worker runtime.
  std::unique_ptr<async::Runtime> runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();
  fixture::Server server;

  std::expected<ordered_json, cloud::CloudError> post(const cloud::Cloud& c, ordered_json body,
                                                      std::string path = "/v2/scrape") {
    return runtime->block_on(c.post(std::move(path), std::move(body), std::chrono::seconds(20)));
  }
  cloud::Cloud client(std::string base) {
    EnvVar url("TIDEWRACK_API_URL", std::move(base));
    return cloud::Cloud::from_env();
  }
};

TEST_F(CloudPost, SendsHeadersAndBody) {
  server.route("POST", "/v2/scrape", fixture::Response::text(R"({"success":true})", "application/json"));
  write_file(dir / "credentials.json", R"({"apiKey":" c1 "})");
  // The "///" is trimmed off the base too, so the logged target is exactly /v2/scrape.
  auto c = client(server.url("///"));

  auto answer = post(c, ordered_json{{"url", "u"}});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, (ordered_json{{"success", true}}));
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v2/scrape");
  // The client's origin is added after the object body's own fields.
  EXPECT_EQ(log[0].body, R"({"url":"u","origin":"cli@local-0.1.1"})");
  EXPECT_EQ(log[0].header("x-origin"), "cli@local-0.1.1");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("User-Agent"), "tidewrack-local/0.1.1");
  // The credentials key is trimmed to c1 and sent as a bearer token.
  EXPECT_EQ(log[0].header("Authorization"), "Bearer c1");
  const std::string id = read_file(dir / "home" / "tw" / "install-id");
  EXPECT_TRUE(std::regex_match(id, UUID_V4)) << id;
  // The install header carries the id that the post itself wrote under TIDEWRACK_LOCAL_HOME.
  EXPECT_EQ(log[0].header("x-tidewrack-install"), id);

  // A body's own origin stays; an array gets none; the environment key wins.
  EnvVar key("TIDEWRACK_API_KEY", "k");
  auto with_env_key = client(server.url("/"));
  // with_surface changes the x-origin header but not a body that already names an origin.
  ASSERT_TRUE(post(with_env_key.with_surface(cloud::Surface::Mcp), ordered_json{{"origin", "mine"}}).has_value());
  ASSERT_TRUE(post(with_env_key, ordered_json::array({1})).has_value());
  log = server.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].body, R"({"origin":"mine"})");
  EXPECT_EQ(log[1].header("x-origin"), "mcp-local@local-0.1.1");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer k");
  EXPECT_EQ(log[2].body, "[1]");
}

TEST_F(CloudPost, NoKeyNoInstallFolderNoHeaders) {
  server.route("POST", "/v2/search", fixture::Response::text("{}", "application/json"));
  EnvVar local_home_unset("TIDEWRACK_LOCAL_HOME", std::nullopt);
  // With no install folder available, the install header is left out, and with no key,
  // Authorization is too.
  EnvVar home_unset("HOME", std::nullopt);
  auto c = client(server.url("/"));
  ASSERT_TRUE(post(c, ordered_json::object(), "/v2/search").has_value());
  auto log = server.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(log[0].header("x-tidewrack-install"), std::nullopt);
}

TEST_F(CloudPost, FailuresBecomeCloudErrors) {
  server.route("POST", "/oops", fixture::Response::text("oops", "text/plain", 200));
  server.route("POST", "/signin",
               fixture::Response::text(R"({"error":"Sign in\nplease","signupUrl":"U"})", "application/json", 401));
  auto c = client(server.url("/"));

  auto not_json = post(c, ordered_json::object(), "/oops");
  ASSERT_FALSE(not_json.has_value());
  // A 200 answer that is not JSON still fails, with status 502.
  EXPECT_EQ(not_json.error(), (cloud::CloudError{"Tidewrack cloud sent an answer that is not JSON", 502}));

  auto sign_in = post(c, ordered_json::object(), "/signin");
  ASSERT_FALSE(sign_in.has_value());
  EXPECT_EQ(sign_in.error().status, 401);
  EXPECT_EQ(sign_in.error().message,
            "Tidewrack cloud needs a sign-in for this (Sign in). Run `tidewrack-local login`, or set "
            "TIDEWRACK_API_KEY. Or sign up at U");

  // A port nobody listens on: the listener of a server that has gone.
  std::string closed;
  {
    fixture::Server gone;
    // gone is destroyed at the end of the block, so nothing listens on its port when the client
    // posts.
    closed = gone.url("/");
  }
  auto unreachable = post(client(closed), ordered_json::object());
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().status, 502);
  EXPECT_TRUE(unreachable.error().message.starts_with("Could not reach Tidewrack cloud: ")) << unreachable.error().message;
  // 33 is the length of "Could not reach Tidewrack cloud: ". No second ": " after it means only
  // one failure text follows, not a chain of causes.
  EXPECT_EQ(unreachable.error().message.find(": ", 33), std::string::npos) << "causes are left out";
}

// An answer whose body is cut short is an answer with an unreadable body (read as
// null); only no answer at all is "Could not reach".
TEST_F(CloudPost, AnswersCutShort) {
  struct Row {
    std::string path;
    std::optional<unsigned> status;  // none: the connection closes without an answer
    std::string message;
    std::uint16_t error_status;
  };
  const Row rows[] = {
      {"/signin", 401,
       "Tidewrack cloud needs a sign-in for this (request failed). Run `tidewrack-local login`, or set "
       "TIDEWRACK_API_KEY.",
       401},
      {"/ok", 200, "Tidewrack cloud sent an answer that is not JSON", 502},
      {"/down", 500, "Tidewrack cloud returned 500: request failed", 500},
      {"/none", std::nullopt, "Could not reach Tidewrack cloud: ", 502},
  };
  for (const Row& row : rows) {
    // The body stops mid-string. A content_length of 400 promises more bytes than are sent, and
    // with no status the server closes without any answer.
    fixture::Response cut = fixture::Response::text(R"({"error":"Sign in","da)", "application/json", row.status.value_or(200));
    if (row.status)
      cut.content_length = 400;
    else
      cut.action = fixture::Response::Action::Close;
    server.route("POST", row.path, cut);
  }
  auto c = client(server.url("/"));
  for (const Row& row : rows) {
    auto answer = post(c, ordered_json::object(), row.path);
    ASSERT_FALSE(answer.has_value()) << row.path;
    EXPECT_TRUE(answer.error().message.starts_with(row.message)) << row.path << ": " << answer.error().message;
    // Rows with an answer must match exactly; the unreachable row's message ends in a libcurl
    // text.
    if (row.status) EXPECT_EQ(answer.error().message, row.message) << row.path;
    EXPECT_EQ(answer.error().status, row.error_status) << row.path;
  }
}

TEST_F(CloudPost, RedirectsAreFollowedWithoutTheKeyToAnotherOrigin) {
  fixture::Server other;
  other.route("POST", "/v2/scrape", fixture::Response::text(R"({"at":"other"})", "application/json"));
  fixture::Response hop;
  hop.status = 307;
  hop.headers = {{"Location", other.url("/v2/scrape")}};
  // A 307 to another server's URL keeps the POST. The key goes only to the first server, while the
  // origin header reaches both.
  server.route("POST", "/v2/scrape", hop);
  EnvVar key("TIDEWRACK_API_KEY", "k");
  auto answer = post(client(server.url("/")), ordered_json::object());
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, (ordered_json{{"at", "other"}}));
  ASSERT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].header("Authorization"), "Bearer k");
  auto log = other.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(log[0].header("x-origin"), "cli@local-0.1.1");
}

}  // namespace
