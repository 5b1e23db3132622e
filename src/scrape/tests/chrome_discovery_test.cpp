/*
 * Tests find_chrome against a fresh temporary directory per test, named by process id and test
 * name. PATH and TIDEWRACK_CHROME_PATH are set or cleared through scoped EnvVar guards. The tests
 * show the lookup order: the variable's path when it exists, then the fixed list in order, then
 * the PATH directories in order, where an earlier directory wins over any name in a later one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/env_var.hpp"
#include "scrape/chrome.hpp"

namespace {

namespace fs = std::filesystem;

class ChromeDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tw-chrome-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    a_ = (root_ / "Google Chrome").string();
    b_ = (root_ / "Chromium").string();
    // fixed_ holds views into a_ and b_, which stay valid because all three are members.
    fixed_ = {a_, b_};
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string touch(const fs::path& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    return path.string();
  }

  std::optional<std::string> find() { return scrape::find_chrome(fixed_); }

  fs::path root_;
  std::string a_, b_;
  std::vector<std::string_view> fixed_;
};

TEST_F(ChromeDiscovery, VariableThenFixedPathsInOrder) {
  // With PATH cleared, only the variable and the fixed list can answer.
  EnvVar path("PATH", std::nullopt);
  touch("Google Chrome");
  touch("Chromium");
  {
    // A path that does not exist falls through to the fixed list.
    EnvVar chrome("TIDEWRACK_CHROME_PATH", (root_ / "missing").string());
    EXPECT_EQ(find(), a_);
  }
  {
    // Only existence is checked, so a directory is taken as it is.
    EnvVar chrome("TIDEWRACK_CHROME_PATH", root_.string());
    EXPECT_EQ(find(), root_.string());
  }
  {
    EnvVar chrome("TIDEWRACK_CHROME_PATH", std::nullopt);
    EXPECT_EQ(find(), a_);
    fs::remove(a_);
    EXPECT_EQ(find(), b_);
  }
}

TEST_F(ChromeDiscovery, PathDirectoriesBeforeNamesWithin) {
  EnvVar chrome("TIDEWRACK_CHROME_PATH", std::nullopt);
  const auto d1 = root_ / "d1";
  const auto d2 = root_ / "d2";
  const auto first = touch("d1/chrome");
  touch("d2/google-chrome");
  {
    EnvVar path("PATH", d1.string() + ":" + d2.string());
    EXPECT_EQ(find(), first);
  }
  touch("d2/chromium");
  {
    // With a trailing slash and two names present, google-chrome is chosen over chromium.
    EnvVar path("PATH", d2.string() + "/");
    EXPECT_EQ(find(), (d2 / "google-chrome").string());
  }
}

TEST_F(ChromeDiscovery, EmptyPathEntryIsTheBareName) {
  EnvVar chrome("TIDEWRACK_CHROME_PATH", std::nullopt);
  // The empty entries give the bare name, which resolves against the working directory, hence the
  // switch to root_.
  EnvVar path("PATH", ":");
  touch("chromium");
  const auto previous = fs::current_path();
  fs::current_path(root_);
  const auto found = find();
  // Restored before TearDown removes root_.
  fs::current_path(previous);
  EXPECT_EQ(found, "chromium");
}

TEST_F(ChromeDiscovery, NothingFound) {
  EnvVar chrome("TIDEWRACK_CHROME_PATH", (root_ / "missing").string());
  EnvVar path("PATH", (root_ / "empty").string() + ":" + (root_ / "nowhere").string());
  EXPECT_EQ(find(), std::nullopt);
  // Unsets PATH while the outer guard is still in scope.
  EnvVar no_path("PATH", std::nullopt);
  EXPECT_EQ(find(), std::nullopt);
}

}  // namespace
