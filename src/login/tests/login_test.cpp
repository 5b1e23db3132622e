// The sign-in session: its random values and link, the status requests against
// a fake web site, the credentials file and the link opener.
#include "login/login.hpp"

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "fixture/sequence.hpp"
#include "fixture/server.hpp"
#include "http/http.hpp"
#include "support/temp_dir.hpp"
#include "tests/env_var.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Views the string's bytes as unsigned without copying; the span is valid only as long as `s` is.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Login, Base64urlHasNoPaddingAndTheUrlAlphabet) {
  // One input byte gives two characters, two give three and three give four, with no "=" padding;
  // the last two cases reach '-' and '_'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg"},         {"fo", "Zm8"},      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"\xfb\xff", "-_8"}, {"\xfb\xef\xbe", "----"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(login::base64url(bytes_of(in)), out) << in;
  // A fixed verifier must give a fixed challenge, so a change of hash or alphabet shows up here.
  EXPECT_EQ(login::code_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(Login, EachSessionHasItsOwnValuesAndLink) {
  // The trailing slashes check that they are all stripped; start makes no request, so nothing
  // needs to listen on this port.
  EnvVar web("TIDEWRACK_WEB_URL", "http://127.0.0.1:9/base///");
  auto a = login::LoginSession::start();
  auto b = login::LoginSession::start();
  ASSERT_TRUE(a && b);
  // 32 random bytes give 64 hex digits and 43 base64url characters.
  EXPECT_TRUE(std::regex_match(a->session_id(), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(a->code_verifier(), std::regex("[A-Za-z0-9_-]{43}")));
  // Two starts draw separately, so no value or link repeats.
  EXPECT_NE(a->session_id(), b->session_id());
  EXPECT_NE(a->code_verifier(), b->code_verifier());
  EXPECT_EQ(a->web_base(), "http://127.0.0.1:9/base");
  EXPECT_EQ(a->link(), "http://127.0.0.1:9/base/cli-auth?code_challenge=" + login::code_challenge(a->code_verifier()) +
                           "#session_id=" + a->session_id());
  EXPECT_NE(a->link(), b->link());
}

TEST(Login, WithoutAUsableWebUrlTheBuiltInSiteIsUsed) {
  // Unset, blank and not-UTF-8 values each fall back to the built-in site.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(" \t"),
                                           std::optional<std::string>("http://x/\xff")}) {
    EnvVar web("TIDEWRACK_WEB_URL", value);
    auto session = login::LoginSession::start();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->web_base(), login::DEFAULT_WEB_URL);
  }
}

class LoginWait : public testing::Test {
 protected:
  std::unique_ptr<async::Runtime> runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();
  fixture::Server web;

  fixture::Sequence status_route{web, "POST", "/api/auth/cli/status"};

  // Sets the answers the status route gives in turn, one per request.
  void script(std::vector<fixture::Response> answers) { status_route.set(std::move(answers)); }
  static fixture::Response json(std::string body, unsigned status = 200) {
    return fixture::Response::text(std::move(body), "application/json", status);
  }
  // The URL only has to hold while start runs, since the session keeps its base; the 1 ms interval
  // keeps the retries quick.
  std::expected<login::SignedIn, std::string> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    EnvVar url("TIDEWRACK_WEB_URL", web.url("/"));
    auto session = login::LoginSession::start().value();
    verifier = session.code_verifier();
    session_id = session.session_id();
    return runtime->block_on(session.wait(timeout, std::chrono::milliseconds(1)));
  }
  std::string verifier, session_id;
};

TEST_F(LoginWait, WaitsOutPassingTroubleUntilTheSignInIsComplete) {
  // Eight answers that do not finish: 503, a capitalized "Complete", an empty key, a numeric key,
  // a body that is not JSON, an array, 429 and pending; the ninth completes.
  script({json("", 503), json(R"({"status":"Complete","apiKey":"k"})"), json(R"({"status":"complete","apiKey":""})"),
          json(R"({"status":"complete","apiKey":7})"), json("not json"), json("[]"), json("{}", 429),
          json(R"({"status":"pending"})"),
          json(R"({"status":"complete","apiKey":"k1","apiUrl":"","teamName":"Team","other":1})")});
  auto signed_in = wait();
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(signed_in->api_key, "k1");
  // An empty apiUrl is still kept as a string, and the unknown member is ignored.
  EXPECT_EQ(signed_in->api_url, "");
  EXPECT_EQ(signed_in->team_name, "Team");

  auto log = web.log();
  // Nine answers mean nine requests: none was skipped and none was extra.
  ASSERT_EQ(log.size(), 9u);
  for (const auto& request : log) {
    EXPECT_EQ(request.target, "/api/auth/cli/status");
    // The body is compared byte for byte, so member order and the absence of spaces matter.
    EXPECT_EQ(request.body, R"({"session_id":")" + session_id + R"(","code_verifier":")" + verifier + R"("})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
}

TEST_F(LoginWait, OptionalMembersCountOnlyAsStrings) {
  // Optional members of the wrong type become nullopt without stopping the sign-in.
  script({json(R"({"status":"complete","apiKey":"k","apiUrl":5,"teamName":null})")});
  auto signed_in = wait();
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(signed_in->api_url, std::nullopt);
  EXPECT_EQ(signed_in->team_name, std::nullopt);
}

TEST_F(LoginWait, ARefusalEndsTheWaitAtOnce) {
  // 404, 401 and the redirect 302 are all outside 2xx and are neither 429 nor 5xx, so each ends
  // the wait after one request.
  for (unsigned status : {404u, 401u, 302u}) {
    web.clear_log();
    script({json("{}", status)});
    auto signed_in = wait();
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error(), "sign-in was refused: server answered " + std::to_string(status));
    EXPECT_EQ(web.log().size(), 1u);
  }
}

TEST_F(LoginWait, GivesUpWhenTheTimeIsUp) {
  script({json(R"({"status":"pending"})")});
  // A zero timeout still allows the first request; the wait ends before a second one.
  auto signed_in = wait(std::chrono::milliseconds(0));
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error(), "sign-in was not finished in time");
  EXPECT_EQ(web.log().size(), 1u);
}

TEST_F(LoginWait, AnUnreachableSiteIsWaitedOut) {
  login::LoginSession session = [] {
    // Nothing is expected to listen on port 1; the lambda keeps the variable set only while start
    // runs.
    EnvVar url("TIDEWRACK_WEB_URL", "http://127.0.0.1:1");
    return login::LoginSession::start().value();
  }();
  auto client = http::Client::create().value();
  auto poll = runtime->block_on(session.poll(client));
  EXPECT_EQ(poll.kind, login::Poll::Kind::Passing);
  EXPECT_EQ(poll.text.rfind("could not reach http://127.0.0.1:1: ", 0), 0u) << poll.text;
  // An unreachable site only ever gives Passing, so the wait ends on time, not with the
  // UNREACHABLE text.
  auto signed_in = runtime->block_on(session.wait(std::chrono::milliseconds(0)));
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error(), "sign-in was not finished in time");
}

class LoginSave : public testing::Test {
 protected:
  TempDir dir;
  // HOME points at the temp folder and USERPROFILE is unset, so the default credentials path lands
  // in that folder.
  EnvVar home{"HOME", dir.path().string()};
  EnvVar profile{"USERPROFILE", std::nullopt};
};

TEST_F(LoginSave, WritesAnOwnerOnlyFileInAFolderItMakes) {
  const fs::path file = dir / "new/folder/credentials.json";
  EnvVar path("TIDEWRACK_CLI_CREDENTIALS", file.string());
  // No apiUrl member is written for nullopt, and the team name is never written.
  auto saved = login::save({"k", std::nullopt, "Team"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, file.string());
  // The file has a two-space indent and no final line feed.
  EXPECT_EQ(read_file(file), "{\n  \"apiKey\": \"k\"\n}");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));

  // An old file is replaced whole, and made owner-only too.
  write_file(file, R"({"apiKey":"old","apiUrl":"x","extra":1})");
  fs::permissions(file, fs::perms(0644));
  // An empty apiUrl is present, so it is written as "".
  ASSERT_TRUE(login::save({"k2", "", std::nullopt}));
  EXPECT_EQ(read_file(file), "{\n  \"apiKey\": \"k2\",\n  \"apiUrl\": \"\"\n}");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  // Only the credentials file remains in the folder, so no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "new/folder"), fs::directory_iterator()), 1);
}

TEST_F(LoginSave, FindsItsPlaceUnderHomeAndSaysWhenThereIsNone) {
  EnvVar path("TIDEWRACK_CLI_CREDENTIALS", std::nullopt);
  auto saved = login::save({"k", std::nullopt, std::nullopt});
  ASSERT_TRUE(saved) << saved.error();
  // Without TIDEWRACK_CLI_CREDENTIALS the file goes to this default place under HOME.
  EXPECT_EQ(*saved, (dir / "Library/Application Support/tidewrack-cli/credentials.json").string());
  EXPECT_EQ(read_file(*saved), "{\n  \"apiKey\": \"k\"\n}");

  EnvVar no_home("HOME", std::nullopt);
  // Without HOME there is no default path at all, which gives the NO_HOME text.
  EXPECT_EQ(login::save({"k", std::nullopt, std::nullopt}), std::unexpected(std::string("no home directory to save the login in")));
}

TEST_F(LoginSave, NamesThePathThatFailed) {
  // A file where the folder should be makes create_directories fail, and the error starts with the
  // folder path.
  write_file(dir / "blocker", "");
  EnvVar path("TIDEWRACK_CLI_CREDENTIALS", (dir / "blocker/credentials.json").string());
  auto saved = login::save({"k", std::nullopt, std::nullopt});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind((dir / "blocker").string() + ": ", 0), 0u) << saved.error();
}

class OpenBrowser : public testing::Test {
 protected:
  std::unique_ptr<async::Runtime> runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2}).value();
  TempDir bin;

  // A fake opener that logs its arguments, one per line, and ends with `status`.
  void fake_opener(int status) {
    // The fake writes each argument it receives on its own line of `args` and exits with `status`.
    write_file(bin / "xdg-open",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + (bin / "args").string() + "\"; done\nexit " +
                   std::to_string(status) + "\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
  }
  bool open(std::string link) { return runtime->block_on(login::open_browser(std::move(link))); }
};

TEST_F(OpenBrowser, PassesTheLinkAsItsOnlyArgument) {
  // bin comes first on PATH, so posix_spawnp finds the fake before any real opener.
  EnvVar path("PATH", bin.path().string() + ":/usr/bin:/bin");
  fake_opener(0);
  // Shell characters in the link reach the opener unchanged and as a single argument, which shows
  // that no shell is involved.
  const std::string link = "http://127.0.0.1/cli-auth?code_challenge=a;b c$(x)#session_id=1";
  EXPECT_TRUE(open(link));
  EXPECT_EQ(read_file(bin / "args"), link + "\n");
}

TEST_F(OpenBrowser, FailsWhenTheOpenerFailsOrIsMissing) {
  EnvVar path("PATH", bin.path().string() + ":/usr/bin:/bin");
  fake_opener(1);
  EXPECT_FALSE(open("http://x/"));
  // No opener can be found on this PATH, so the spawn fails and the result is false.
  EnvVar none("PATH", bin.path().string() + "/nothing-here");
  EXPECT_FALSE(open("http://x/"));
}

}  // namespace
