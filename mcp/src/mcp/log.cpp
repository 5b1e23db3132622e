/*
 * Builds the labeled failure line in full, then passes it to write_all on standard error in one
 * call.
 */
#include "mcp/log.hpp"

#include <string>

#include "mcp/stdio.hpp"
#include "texts.hpp"

namespace lumivane_mcp::mcp {

void log_failure(std::string_view text) {
  std::string line;
  line.reserve(texts::LOG_LABEL.size() + text.size() + 3);
  line.append(texts::LOG_LABEL).append(": ").append(text).push_back('\n');
  write_all(2, line);
}

}  // namespace lumivane_mcp::mcp
