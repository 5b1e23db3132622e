// The cloud client's mode words and labels.
#include <gtest/gtest.h>

#include "cloud/cloud.hpp"

namespace {

using cloud::CloudMode;

TEST(CloudMode, Words) {
  struct Row {
    std::string word;
    std::optional<CloudMode> mode;
  };
  const Row rows[] = {
      {" SEARCH-ONLY ", CloudMode::Search}, {"FALLBACK", CloudMode::Auto}, {"off", CloudMode::Off},
      {"Disabled", CloudMode::Off},         {"1", CloudMode::Auto},        {"", std::nullopt},
      {"sometimes", std::nullopt},          {"search only", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(cloud::parse_cloud_mode(row.word), row.mode) << row.word;
}

TEST(CloudLabel, OriginAndSurface) {
  cloud::Cloud c;
  c.origin = "cli@local-0.1.1";
  EXPECT_EQ(c.with_origin("my app \xc3\xbc/1").origin, "myapp/1");
  EXPECT_EQ(c.with_origin("  ").origin, "cli@local-0.1.1");
  EXPECT_EQ(c.with_origin(std::string(150, 'a')).origin, std::string(100, 'a'));
  EXPECT_EQ(c.with_surface(cloud::Surface::Serve).origin, "tidewrack-local@local-0.1.1");
  EXPECT_EQ(c.with_surface(cloud::Surface::Mcp).origin, "mcp-local@local-0.1.1");
}

}  // namespace
