// `login` as a user runs it, against a fake web site on loopback and a fake
// link opener: the lines it prints, the status requests and the saved file.
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "fixture/sequence.hpp"
#include "fixture/server.hpp"
#include "json/json.hpp"
#include "login/login.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::EnvOverrides;
using testsupport::ProgramResult;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Runs `login` as a child process with HOME, PATH, the web address and the credentials path
// pointed at per-test places, then checks its exit status, output, status requests and saved file.
// script loads the answers the fake site gives on the status route, fake_opener puts a recording
// opener first on PATH, and login starts the program. expect_link_matches_requests ties the
// printed link to the request bodies. Each test scripts its answers before calling login, because
// the status route answers only from that script.
class LoginCommand : public testing::Test {
 protected:
  fixture::Server web;
  TempDir home;
  TempDir bin;
  // Its parent folders do not exist at the start, so a successful save has to create them;
  // ASaveThatFailsIsReported blocks them with a file.
  const fs::path credentials = home / "not/yet/credentials.json";

  fixture::Sequence status_route{web, "POST", "/api/auth/cli/status"};

  // The status answers in turn, the last one again and again.
  void script(std::vector<std::string> bodies, std::vector<unsigned> statuses = {}) {
    // A missing status falls back to 200: bodies {"", "{...}"} with statuses {503} give an empty
    // 503 answer, then a 200.
    std::vector<fixture::Response> answers;
    for (std::size_t i = 0; i < bodies.size(); ++i)
      answers.push_back(
          fixture::Response::text(bodies[i], "application/json", i < statuses.size() ? statuses[i] : 200));
    status_route.set(std::move(answers));
  }
  // A fake opener first on PATH that logs its arguments and ends with `status`.
  void fake_opener(int status) {
    // Each argument is appended on its own line to bin/args, so that file exists only once the
    // opener has run.
    write_file(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + (bin / "args").string() +
                                     "\"; done\nexit " + std::to_string(status) + "\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
  }
  ProgramResult login(std::vector<std::string> args) {
    args.insert(args.begin(), {TW_PROGRAM, "login"});
    // PATH puts bin first, so the fake xdg-open is found before any other.
    return testsupport::run_program(args, {{"HOME", home.path().string()},
                                           {"PATH", bin.path().string() + ":/usr/bin:/bin"},
                                           {"TIDEWRACK_WEB_URL", web.url("/")},
                                           {"TIDEWRACK_CLI_CREDENTIALS", credentials.string()}});
  }
  // The link printed on the second line, checked against the requests made.
  void expect_link_matches_requests(const std::string& out) {
    std::smatch m;
    // The leading ^ pins the sign-in line to the start of the output and the link to the line
    // after it; group 1 is the 43-character URL-safe challenge, group 2 the 64-digit hex session
    // id.
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("^Sign in to Tidewrack:\n  " + web.url("/") +
                                             "cli-auth\\?code_challenge=([A-Za-z0-9_-]{43})#session_id=([0-9a-f]{64})\n")))
        << out;
    auto log = web.log();
    ASSERT_FALSE(log.empty());
    // Every status request must hold two members, session_id first, with the id from the link
    // fragment and a code_verifier whose code_challenge is the challenge from the query; the
    // verifier itself is never in the link.
    for (const auto& request : log) {
      EXPECT_EQ(request.target, "/api/auth/cli/status");
      auto body = json::parse(request.body);
      ASSERT_TRUE(body && body->is_object()) << request.body;
      ASSERT_EQ(body->size(), 2u);
      EXPECT_EQ(body->begin().key(), "session_id");
      EXPECT_EQ((*body)["session_id"], m[2].str());
      EXPECT_EQ(login::code_challenge((*body)["code_verifier"].get<std::string>()), m[1].str());
    }
  }
};

TEST_F(LoginCommand, WaitsForTheSignInAndSavesTheKey) {
  fake_opener(0);
  // The empty 503 answer does not end the wait; the second answer completes it, which is why the
  // log holds exactly two requests.
  script({"", R"({"status":"complete","apiKey":"k","teamName":"Team"})"}, {503});
  auto r = login({"--no-browser"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_link_matches_requests(r.out);
  EXPECT_TRUE(r.out.ends_with("\nOpen that link in your browser. Waiting for you to finish...\n"
                              "Signed in to Team. Login saved to " + credentials.string() + ".\n"))
      << r.out;
  EXPECT_EQ(web.log().size(), 2u);
  // Only apiKey is written; teamName appears in the printed line, not in the file.
  EXPECT_EQ(read_file(credentials), "{\n  \"apiKey\": \"k\"\n}");
  // The file holding the key must be readable and writable by its owner only.
  EXPECT_EQ(fs::status(credentials).permissions(), fs::perms(0600));
  EXPECT_FALSE(fs::exists(bin / "args"));  // the opener never ran
}

TEST_F(LoginCommand, KeepsAnEmptyApiUrlAndNamesNoTeamWhenThereIsNone) {
  script({R"({"status":"complete","apiKey":"k","apiUrl":""})"});
  auto r = login({"--no-browser"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With no teamName, the line drops the team and reads just "Signed in."
  EXPECT_TRUE(r.out.ends_with("\nSigned in. Login saved to " + credentials.string() + ".\n")) << r.out;
  // An empty apiUrl is still written, after apiKey.
  EXPECT_EQ(read_file(credentials), "{\n  \"apiKey\": \"k\",\n  \"apiUrl\": \"\"\n}");
}

TEST_F(LoginCommand, RefusedAtOnceWithTheCloudOff) {
  script({R"({"status":"complete","apiKey":"k"})"});
  // Called directly so TIDEWRACK_CLOUD can be set; with it off, the command stops before any
  // request and writes no file.
  auto r = testsupport::run_program({TW_PROGRAM, "login", "--no-browser"},
                                    {{"HOME", home.path().string()},
                                     {"TIDEWRACK_CLOUD", "off"},
                                     {"TIDEWRACK_WEB_URL", web.url("/")},
                                     {"TIDEWRACK_CLI_CREDENTIALS", credentials.string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "`login` signs in to Tidewrack cloud, and the cloud is turned off (TIDEWRACK_CLOUD=off).\n");
  EXPECT_TRUE(web.log().empty());
  EXPECT_FALSE(fs::exists(credentials));
}

TEST_F(LoginCommand, ARefusalEndsTheCommand) {
  // Unlike the 503 above, a 404 ends the wait after its first request.
  script({"{}"}, {404});
  auto r = login({"--no-browser"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "sign-in was refused: server answered 404\n");
  EXPECT_EQ(web.log().size(), 1u);
  EXPECT_FALSE(fs::exists(credentials));
}

TEST_F(LoginCommand, OpensTheLinkWithTheSystemOpener) {
  script({R"({"status":"complete","apiKey":"k"})"});
  // Both opener exits leave login succeeding; only the line after the link changes.
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    // Reset between passes so the args file and the request log hold only this run.
    fs::remove(bin / "args");
    web.clear_log();
    fake_opener(status);
    auto r = login({});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_link_matches_requests(r.out);
    // The link runs from just after the first line feed and two spaces up to the next line feed.
    const std::string link = r.out.substr(r.out.find("\n  ") + 3, r.out.find('\n', r.out.find("\n  ") + 3) -
                                                                    (r.out.find("\n  ") + 3));
    // The opener got one argument, the exact printed link.
    EXPECT_EQ(read_file(bin / "args"), link + "\n");
    EXPECT_NE(r.out.find(status == 0 ? "\nYour browser should open now. Waiting for you to finish...\n"
                                     : "\nOpen that link in your browser. Waiting for you to finish...\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(LoginCommand, ASaveThatFailsIsReported) {
  script({R"({"status":"complete","apiKey":"secret-key"})"});
  // A plain file named not stops the program from making home/not/yet, the folder the credentials
  // go in.
  write_file(home / "not", "a file where a folder should be");
  auto r = login({"--no-browser"});
  EXPECT_EQ(r.status, 1);
  // rfind at position 0 tests for a prefix; the system's reason follows the folder path.
  EXPECT_EQ(r.err.rfind("Signed in, but could not save the login: " + (home / "not/yet").string() + ": ", 0), 0u)
      << r.err;
  // The key must not be echoed in the error.
  EXPECT_EQ(r.err.find("secret-key"), std::string::npos);
}

}  // namespace
