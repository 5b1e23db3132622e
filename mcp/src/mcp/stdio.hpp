#pragma once
// MCP over standard input and output: one JSON-RPC message per line each way.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane_mcp::mcp {

// Longest incoming line in bytes, line feed not counted.
inline constexpr std::size_t MAX_LINE_BYTES = 16'777'216;

// Writes all of `bytes` to `fd`, repeating interrupted writes. False on any other
// failure, with errno telling which.
bool write_all(int fd, std::string_view bytes);

// One incoming line, or the mark of a line that was too long and was dropped.
struct Incoming {
  std::string text;
  bool too_large = false;
};

// Splits a descriptor's bytes at line feeds. Empty lines are skipped; a last line
// without a line feed counts; end of input or a read error ends the stream.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line, or nothing at the end of the stream.
  std::optional<Incoming> next();

 private:
  bool fill();  // false at end of input or on a read error

  int fd_;
  std::vector<char> buffer_ = std::vector<char>(65536);
  std::size_t begin_ = 0, end_ = 0;
  bool ended_ = false;
};

// Writes whole lines to a descriptor under one lock, so concurrent answers never mix.
class StdoutWriter {
 public:
  explicit StdoutWriter(int fd) : fd_(fd) {}
  // Writes `message` and a line feed. A closed reader (EPIPE) drops the line.
  void write(std::string_view message);
  // Takes the lock for good, so no line is cut short by the process ending.
  void lock_forever();

 private:
  int fd_;
  std::mutex mutex_;
};

// The standard-input transport: a line reader on the input and a writer on the output.
class StdioTransport {
 public:
  StdioTransport(int in_fd = 0, int out_fd = 1) : reader_(in_fd), writer_(out_fd) {}
  std::optional<Incoming> receive() { return reader_.next(); }
  void send(std::string_view message) { writer_.write(message); }
  StdoutWriter& writer() { return writer_; }

 private:
  LineReader reader_;
  StdoutWriter writer_;
};

// The client's "initialize" request without params.capabilities.experimental, written
// compactly again; any other message comes back as the same bytes.
std::string rewrite_initialize(std::string bytes);

// The transport the server runs on: the standard-input transport with "initialize"
// requests rewritten on the way in. Some clients send experimental capabilities that
// would otherwise make the exchange fail; everything else passes unchanged.
class CompatibleStdio {
 public:
  explicit CompatibleStdio(StdioTransport& base) : base_(base) {}
  std::optional<Incoming> receive();
  void send(std::string_view message) { base_.send(message); }
  StdoutWriter& writer() { return base_.writer(); }

 private:
  StdioTransport& base_;
};

}  // namespace lumivane_mcp::mcp
