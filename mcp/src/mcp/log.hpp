#pragma once
// Failure lines on standard error, one write each. Never given a request body or a key.
#include <string_view>

namespace lumivane_mcp::mcp {

void log_failure(std::string_view text);

}  // namespace lumivane_mcp::mcp
