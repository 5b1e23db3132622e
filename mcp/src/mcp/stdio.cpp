/*
 * Carries MCP messages over two file descriptors, one line each. LineReader keeps a growable
 * buffer whose unread bytes lie in [begin_, end_); next() searches that window for a line feed and
 * calls fill() for more bytes. StdoutWriter writes each whole line under one mutex, because
 * answers come from several threads. CompatibleStdio passes every received line through
 * rewrite_initialize before the server sees it.
 */
#include "mcp/stdio.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json_util.hpp"
#include "mcp/log.hpp"
#include "texts.hpp"

namespace lumivane_mcp::mcp {

// Empty input writes nothing and returns true.
bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LineReader::fill() {
  if (ended_) return false;
  // Sliding the unread bytes to the front keeps offsets measured from begin_ valid, so next()'s
  // scanned count survives the move.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Grows only when the unread window fills the whole buffer, doubling from 64 KiB.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    // A read error is logged and then ends the stream like end of input; ended_ makes every later
    // call return false without reading.
    if (n < 0) log_failure(std::string(texts::READ_FAILED) + std::strerror(errno));
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

std::optional<Incoming> LineReader::next() {
  std::size_t scanned = 0;  // bytes of the current line already searched for a line feed
  bool dropping = false;    // the current line passed the limit and is being skipped
  for (;;) {
    const char* start = buffer_.data() + begin_ + scanned;
    // Only bytes not yet searched are searched: with "ab" already scanned and "c\n" just read, the
    // search starts at offset 2.
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_ - scanned));
    if (lf != nullptr) {
      const std::size_t length = static_cast<std::size_t>(lf - (buffer_.data() + begin_));
      std::string line(buffer_.data() + begin_, length);
      begin_ += length + 1;
      scanned = 0;
      // A line of exactly MAX_LINE_BYTES bytes is still accepted; the final piece of a dropped
      // line yields only the mark, however short it is.
      if (dropping || length > MAX_LINE_BYTES) return Incoming{{}, true};
      if (line.empty()) continue;
      return Incoming{std::move(line), false};
    }
    scanned = end_ - begin_;
    if (scanned > MAX_LINE_BYTES) {
      // Keep memory bounded: forget the bytes of an oversized line as they come.
      dropping = true;
      // Emptying the window lets fill() compact to nothing, so the buffer stops growing while the
      // rest of the line streams past.
      begin_ = end_;
      scanned = 0;
    }
    // At end of input an unterminated last line still counts; an empty remainder means the stream
    // is over.
    if (!fill()) {
      const std::size_t length = end_ - begin_;
      std::string line(buffer_.data() + begin_, length);
      begin_ = end_;
      if (dropping) return Incoming{{}, true};
      if (line.empty()) return std::nullopt;
      return Incoming{std::move(line), false};
    }
  }
}

void StdoutWriter::write(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  // The line is built before locking, so the lock covers only the write.
  std::lock_guard lock(mutex_);
  // A client that closed its end gets nothing more; SIGPIPE is ignored, so this is an
  // error here, not the end of the process.
  if (!write_all(fd_, line) && errno != EPIPE) log_failure(std::string(texts::WRITE_FAILED) + std::strerror(errno));
}

void StdoutWriter::lock_forever() { mutex_.lock(); }

std::string rewrite_initialize(std::string bytes) {
  auto message = parse_json_capped(bytes);
  if (!message || !message->is_object()) return bytes;
  auto method = message->find("method");
  if (method == message->end() || !method->is_string() || *method != "initialize") return bytes;
  auto params = message->find("params");
  if (params == message->end() || !params->is_object()) return bytes;
  auto capabilities = params->find("capabilities");
  if (capabilities == params->end() || !capabilities->is_object()) return bytes;
  // Erasing an absent key changes nothing, yet the message is still dumped again compactly.
  capabilities->erase("experimental");
  return dump_compact(*message);
}

std::optional<Incoming> CompatibleStdio::receive() {
  auto incoming = base_.receive();
  // Too-large marks carry no text and are passed on unchanged.
  if (incoming && !incoming->too_large) incoming->text = rewrite_initialize(std::move(incoming->text));
  return incoming;
}

}  // namespace lumivane_mcp::mcp
