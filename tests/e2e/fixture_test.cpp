// The test support itself: child processes and the fixture HTTP server, in
// process and as the fixture-server program, reached with the curl CLI.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fixture/script.hpp"
#include "fixture/server.hpp"
#include "support/process.hpp"

namespace {

using testsupport::run_program;

TEST(RunProgram, CollectsStatusOutputsAndControlsTheEnvironment) {
  // The script writes one line to each stream, reads stdin through cat and then prints X,
  // TIDEWRACK_PROBE and HOME with fallbacks. The expected "1 unset none" shows that X was added,
  // that TIDEWRACK_PROBE is absent in the child and that the nullopt override removed HOME.
  auto r = run_program({"sh", "-c", "echo out; echo err >&2; cat; echo \"$X ${TIDEWRACK_PROBE-unset} ${HOME-none}\"; exit 3"},
                       {{"X", "1"}, {"HOME", std::nullopt}});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n1 unset none\n");  // stdin is /dev/null: cat ends at once
  EXPECT_EQ(r.err, "err\n");
  // A child ended by a signal is reported the way shells report it, as 128 plus the signal number,
  // so SIGTERM (15) gives 143.
  auto killed = run_program({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.status, 128 + SIGTERM);
}

TEST(FixtureServer, AnswersRoutesAndLogsRequestsInOrder) {
  fixture::Server server;
  // The text body stays empty and chunks are set instead; the checks below show that the server
  // then answers with Transfer-Encoding: chunked and that curl joins "hello " and "world".
  fixture::Response chunked = fixture::Response::text("");
  chunked.chunks = {"hello ", "world"};
  chunked.headers.emplace_back("X-Two", "2");
  server.route("GET", "/chunks", chunked);
  // The handler echoes the method, the full target with its query and the body, and answers 201,
  // so one curl call shows what the server parsed from a POST.
  server.route_prefix("POST", "/echo/", [](fixture::Request req) -> boost::asio::awaitable<fixture::Response> {
    co_return fixture::Response::text(req.method + " " + req.target + " " + req.body, "text/plain", 201);
  });

  // Two custom headers are sent so that their order in the request log can be compared with their
  // order on the wire.
  auto got = run_program({"curl", "-sS", "-i", "-H", "X-First: a", "-H", "X-Second: b", server.url("/chunks")});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(got.out.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(got.out.find("X-Two: 2\r\n"), std::string::npos);
  // Checking the end after the blank line shows that the joined chunks are the whole body, with
  // nothing after them.
  EXPECT_TRUE(got.out.ends_with("\r\n\r\nhello world")) << got.out;

  auto posted = run_program({"curl", "-sS", "-d", "payload", server.url("/echo/x?y=1")});
  EXPECT_EQ(posted.out, "POST /echo/x?y=1 payload");
  // A path with no route answers 404; -o drops the body and -w prints only the status code.
  auto missing = run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", server.url("/nowhere")});
  EXPECT_EQ(missing.out, "404");

  // Waits until three requests are in the log before reading it.
  ASSERT_TRUE(server.wait_for_requests(3));
  auto log = server.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/chunks");
  EXPECT_EQ(log[1].path(), "/echo/x");
  EXPECT_EQ(log[1].body, "payload");
  // Each curl run opens its own connection, so connection numbers rise in request order.
  EXPECT_LT(log[0].connection, log[1].connection);
  std::vector<std::string> names;
  // The logged header names keep their wire spelling and order, while header() looks names up
  // without regard to case: "x-second" finds "X-Second".
  for (const auto& [k, v] : log[0].headers) names.push_back(k);
  auto first = std::find(names.begin(), names.end(), "X-First");
  auto second = std::find(names.begin(), names.end(), "X-Second");
  ASSERT_NE(first, names.end());
  EXPECT_LT(first, second);
  EXPECT_EQ(log[0].header("x-second"), "b");
}

TEST(FixtureServer, MisbehavesOnRequest) {
  fixture::Server server;
  // Builds a response whose only setting is the misbehaviour action.
  auto with = [](fixture::Response::Action a) {
    fixture::Response r;
    r.action = a;
    return r;
  };
  server.route("GET", "/close", with(fixture::Response::Action::Close));
  server.route("GET", "/reset", with(fixture::Response::Action::Reset));
  server.route("GET", "/stall", with(fixture::Response::Action::Stall));
  fixture::Response short_body = fixture::Response::text("abc");
  // A Content-Length of ten with a three-byte body sends less than was promised.
  short_body.content_length = 10;
  server.route("GET", "/short", short_body);
  // curl's exit codes: 52 empty reply, 56 receive failure, 28 time-out, 18 partial file.
  const std::pair<std::string, int> cases[] = {{"/close", 52}, {"/reset", 56}, {"/stall", 28}, {"/short", 18}};
  for (const auto& [path, code] : cases) {
    // --max-time 1 limits the Stall case to about one second, so curl gives its time-out code
    // instead of waiting on the server.
    auto r = run_program({"curl", "-sS", "--max-time", "1", server.url(path)});
    EXPECT_EQ(r.status, code) << path << ": " << r.err;
  }
}

TEST(FixtureServerProgram, ServesItsScriptAndLogsAsJsonLines) {
  // The process id in the directory name keeps separate test runs from sharing a script file.
  auto dir = std::filesystem::temp_directory_path() / ("fixture-script-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto script = dir / "routes.json";
  std::ofstream(script) << R"({"routes":[{"method":"GET","path":"/hello","status":203,)"
                           R"("headers":{"Content-Type":"text/plain","X-Script":"yes"},"body":"scripted"}]})";
  testsupport::ChildProcess server({TW_FIXTURE_SERVER, script.string()});
  // The program announces its port as a "port N" line on stdout, and substr(5) drops the five
  // characters of "port ".
  auto port_line = server.wait_for_stdout_line("port ");
  ASSERT_TRUE(port_line) << server.stderr_so_far();
  const std::string url = "http://127.0.0.1:" + port_line->substr(5) + "/hello";
  auto got = run_program({"curl", "-sS", "-i", url});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("HTTP/1.1 203 "), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("X-Script: yes\r\n"), std::string::npos);
  EXPECT_TRUE(got.out.ends_with("scripted"));
  // The next stdout line with "{" is the logged request. The expected fragment fixes the key order
  // (connection, method, target, headers) and shows that headers are written as name/value pairs.
  auto log = server.wait_for_stdout_line("{");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(R"("connection":1,"method":"GET","target":"/hello","headers":[["Host",)"), std::string::npos)
      << *log;
  // An exit status of 0 after SIGTERM shows that the program treats the signal as a normal
  // shutdown.
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait().status, 0);
  std::filesystem::remove_all(dir);
}

TEST(FixtureScript, RejectsBadScripts) {
  fixture::Server server;
  // Broken JSON and an unknown action are refused.
  EXPECT_FALSE(fixture::load_script(server, "{").has_value());
  EXPECT_FALSE(fixture::load_script(server, R"({"routes":[{"path":"/a","action":"explode"}]})").has_value());
  // A route without a path is refused, while the next line shows that a missing method is
  // accepted.
  EXPECT_FALSE(fixture::load_script(server, R"({"routes":[{"status":200}]})").has_value());
  // A bare array of routes is taken as the route list, and headers given as pairs may repeat a
  // name.
  EXPECT_TRUE(fixture::load_script(server, R"([{"path":"/a","headers":[["A","1"],["A","2"]]}])").has_value());
}

}  // namespace
