#include "mcp/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "texts.hpp"

namespace lumivane_mcp::mcp {

void log_failure(std::string_view text) {
  std::string line;
  line.reserve(texts::LOG_LABEL.size() + text.size() + 3);
  line.append(texts::LOG_LABEL).append(": ").append(text).push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace lumivane_mcp::mcp
