#pragma once
// Helpers the fuzz harnesses share.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Takes the input apart: a line at a time from the front, the rest at the end.
class Input {
 public:
  explicit Input(std::string_view bytes) : rest_(bytes) {}
  // Up to the first line feed (dropped), or everything when there is none.
  std::string_view line() {
    auto nl = rest_.find('\n');
    auto out = rest_.substr(0, nl);
    rest_ = nl == std::string_view::npos ? std::string_view() : rest_.substr(nl + 1);
    return out;
  }
  // One byte from the front (0 when empty).
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A broken promise of the code under test: abort, so libFuzzer keeps the input and
// the replay test fails.
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzz
