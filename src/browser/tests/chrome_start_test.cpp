// Chrome starts that fail, with fake Chrome scripts that log their arguments and write to
// standard error: what the pool reports, which switches it passes, and that the profile goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "browser/constants.hpp"
#include "browser/pool.hpp"
#include "browser/render.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Each test gets its own folder named after pid and test name, with TMPDIR pointing at its tmp
// subfolder, so profile_path and remove_stale_profiles work inside it. TearDown restores or unsets
// TMPDIR.
class ChromeStart : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmpdir = std::getenv("TMPDIR");
    saved_tmpdir_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    dir_ = fs::temp_directory_path() / ("tw-chrome-start-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Cleared first, so leftovers of an earlier run with the same pid cannot affect tmp_is_empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    // The profile folder is made under TMPDIR; this process is the test's alone.
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    auto built = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2});
    ASSERT_TRUE(built.has_value());
    runtime_ = std::move(*built);
  }
  void TearDown() override {
    // The runtime goes first, before the folder is deleted.
    runtime_.reset();
    fs::remove_all(dir_);
    if (saved_tmpdir_)
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  // A fake Chrome: logs each argument on its own line, then runs `body`.
  std::string fake(const std::string& name, const std::string& body) {
    fs::path script = dir_ / name;
    // The script writes its arguments to dir_/argv, one per line, then runs body. The temporary
    // ofstream is closed at the end of the statement, before the permissions change.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir_ / "argv").string()
                          << "\"\n" << body << "\n";
    // owner_all makes the script executable for this user.
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  std::string render_error(const std::string& chrome) {
    // allow_private is true, so the loopback URL passes the guard and the render reaches the
    // launch that is meant to fail.
    browser::BrowserPool pool(chrome, "agent", true);
    auto result = runtime_->block_on(pool.render("http://127.0.0.1:9/", milliseconds(0), milliseconds(30000), false));
    // After shutdown the pool must hold no browser and all six permits, however the start failed.
    runtime_->block_on(pool.shutdown());
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(pool.launched());
    EXPECT_EQ(pool.tabs().available_permits(), 6U);
    return result ? std::string() : result.error();
  }
  std::vector<std::string> logged_argv() {
    std::ifstream in(dir_ / "argv");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool tmp_is_empty() { return fs::is_empty(dir_ / "tmp"); }

  fs::path dir_;
  std::optional<std::string> saved_tmpdir_;
  std::unique_ptr<async::Runtime> runtime_;
};

TEST_F(ChromeStart, NoUsableSandboxNamesThePathAndThePolicy) {
  // The sandbox message on stderr selects the sandbox text, which names only the path.
  auto chrome = fake("chrome", "echo '[1:1:ERROR:zygote_host_impl_linux.cc] No usable sandbox! Update your kernel' >&2\nexit 1");
  std::string error = render_error(chrome);
  EXPECT_EQ(error, fmt::format(fmt::runtime(browser::CHROME_NO_SANDBOX), chrome));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ChromeStart, LongErrorIsCutAt300Characters) {
  // The script writes 1000 two-byte "é" characters. The error keeps 300 characters, that is 600
  // bytes, showing that the cut counts characters.
  auto chrome = fake("chrome", "i=0; while [ $i -lt 1000 ]; do printf 'é' >&2; i=$((i+1)); done\nexit 1");
  std::string error = render_error(chrome);
  std::string expected = "could not start Chrome at " + chrome + ": ";
  for (int i = 0; i < 300; ++i) expected += "é";
  EXPECT_EQ(error, expected);
}

TEST_F(ChromeStart, SilentExitTellsHowItEnded) {
  // With no output at all, the launch's own words about the exit status become the text.
  EXPECT_EQ(render_error(fake("chrome", "exit 3")),
            "could not start Chrome at " + (dir_ / "chrome").string() + ": it exited with status 3");
  // A path that does not exist fails at exec with errno 2.
  EXPECT_EQ(render_error((dir_ / "missing").string()),
            "could not start Chrome at " + (dir_ / "missing").string() + ": could not execute the program (errno 2)");
}

TEST_F(ChromeStart, SwitchesInOrderProfileInTmpdirAndGoneAfterwards) {
  auto chrome = fake("chrome", "echo 'failed on purpose' >&2\nexit 1");
  EXPECT_EQ(render_error(chrome), "could not start Chrome at " + chrome + ": failed on purpose");
  auto argv = logged_argv();
  // 24 = the client's own switches plus headless and window size (12), 1 profile switch, 6 extras
  // and 5 switches from the guard proxy.
  ASSERT_EQ(argv.size(), 24U);
  const std::vector<std::string> head{"--remote-debugging-pipe", "--no-first-run", "--disable-background-networking",
                                      "--disable-component-update", "--disable-sync", "--disable-default-apps",
                                      "--disable-extensions", "--disable-domain-reliability",
                                      "--metrics-recording-only", "--password-store=basic", "--headless=new",
                                      "--window-size=1366,900"};
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 12), head);
  std::smatch m;
  // The profile must lie in TMPDIR and have the pid-plus-32-hex form that remove_stale_profiles
  // accepts.
  const std::regex profile("--user-data-dir=(.*)/tidewrack-local-chrome-[0-9]+-[0-9a-f]{32}");
  ASSERT_TRUE(std::regex_match(argv[12], m, profile)) << argv[12];
  EXPECT_EQ(fs::path(m[1].str()), dir_ / "tmp");
  const std::vector<std::string> extra{"--disable-gpu", "--mute-audio", "--hide-scrollbars",
                                       "--no-default-browser-check", "--disable-notifications",
                                       "--disable-save-password-bubble"};
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 13, argv.begin() + 19), extra);
  EXPECT_TRUE(argv[19].starts_with("--proxy-server=socks5://127.0.0.1:")) << argv[19];
  EXPECT_EQ(argv[20], "--proxy-bypass-list=<-loopback>");
  EXPECT_EQ(argv[21], "--disable-quic");
  EXPECT_EQ(argv[22], "--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  EXPECT_EQ(argv[23], "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1");
  // None of these may begin any argument.
  for (const auto& a : argv)
    for (const char* forbidden : {"--no-sandbox", "--disable-setuid-sandbox", "--no-zygote", "--single-process",
                                  "--remote-debugging-port"})
      EXPECT_FALSE(a.starts_with(forbidden)) << a;
  // The failed launch has removed its own profile folder.
  EXPECT_TRUE(tmp_is_empty());
}

// Profiles of runs that died are removed at the next launch; anything that is not plainly
// such a folder of this user stays.
TEST_F(ChromeStart, LaunchRemovesProfilesOfDeadRuns) {
  // A child that exits at once and is reaped leaves a pid with no live process, so kill(pid, 0)
  // reports ESRCH.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string hex(32, 'a');
  const fs::path tmp = dir_ / "tmp";
  auto named = [&](long pid, const std::string& tail = "") {
    return tmp / fmt::format("tidewrack-local-chrome-{}-{}{}", pid, hex, tail);
  };
  struct Row {
    fs::path path;
    bool removed;
  };
  // Only the first row meets every rule: dead pid, exact name, a real folder of this user. The
  // parent is alive, this run's own pid is skipped, a 33-digit tail fails the length check, and
  // "x-" fails the name check.
  const Row rows[] = {
      {named(dead), true},
      {named(::getppid()), false},  // a live process
      {named(::getpid()), false},   // this run's own
      {named(dead, "b"), false},    // not the name this program makes
      {tmp / "tidewrack-local-chrome-x-" / hex, false},
      {tmp / "target", false},
  };
  for (const auto& row : rows) {
    fs::create_directories(row.path);
    std::ofstream(row.path / "Local State") << "{}";
  }
  // A link and a file under a dead run's name are not followed and not removed.
  const fs::path link = tmp / fmt::format("tidewrack-local-chrome-{}-{}", dead, std::string(32, 'b'));
  // A symlink under a dead run's name must survive, and so must the folder it points to.
  fs::create_directory_symlink(tmp / "target", link);
  const fs::path file = tmp / fmt::format("tidewrack-local-chrome-{}-{}", dead, std::string(32, 'c'));
  std::ofstream(file) << "x";

  // The launch fails, but remove_stale_profiles has already run inside ensure_launched.
  render_error(fake("chrome", "exit 1"));
  for (const auto& row : rows) EXPECT_EQ(fs::exists(row.path), !row.removed) << row.path;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(tmp / "target" / "Local State"));
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(ChromeStart, ProgramThatNeverAnswersIsKilledAfterTheStartTimeOut) {
  // Keeps the pipes open and says nothing; a short start time-out keeps the test quick.
  cdp::LaunchOptions options;
  options.executable = fake("chrome", "exec sleep 600");
  // start_timeout bounds the wait for Chrome's first DevTools answer, and the error gives 300 ms
  // as "0.3s".
  options.start_timeout = milliseconds(300);
  auto launched = runtime_->block_on(cdp::Browser::launch(options));
  ASSERT_FALSE(launched.has_value());
  EXPECT_EQ(launched.error(), "no answer from it within 0.3s");
}

TEST(ChromeStartError, PathShownAsTextAndCharactersCounted) {
  // Byte 0xff is invalid UTF-8 and appears as U+FFFD. The sandbox mark anywhere in the output
  // selects the sandbox text.
  EXPECT_EQ(browser::chrome_start_error("/opt/\xff/chrome", "boom"), "could not start Chrome at /opt/\uFFFD/chrome: boom");
  EXPECT_EQ(browser::chrome_start_error("/c", "x No usable sandbox y").find("Chrome at /c could not start its sandbox"),
            0U);
}

}  // namespace
