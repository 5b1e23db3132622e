// The markdown of a print in leafmill/tests/data/structure, as the probe program gives it.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.hpp"

inline std::string printed_markdown(const std::string& name) {
  const auto result = testsupport::run_program(
      {LEAFMILL_PROBE, "pdf", "--result", std::string(TW_SOURCE_DIR) + "/leafmill/tests/data/structure/" + name});
  EXPECT_EQ(result.status, 0) << result.err;
  return nlohmann::json::parse(result.out, nullptr, false).value("markdown", std::string{});
}
