#pragma once
// Content streams into operations, refused up front when they hold more operators than a bound.
// A cheap scan counts operator keywords without allocating; only streams within the bound are
// parsed. The parser is our own: compact operands, an explicit stack instead of recursion, and a
// fixed meaning for "cannot parse".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "leafmill/lib.hpp"

namespace leafmill::extractor::content_decode {

// Containers nested deeper than this are a parse error.
inline constexpr std::size_t MAX_NESTING = 64;
// A stream with more operand objects than this (container members included) is refused like
// one over the operator bound.
inline constexpr std::size_t MAX_OPERANDS = 8'000'000;

struct Operand;

struct Name {
  std::string bytes;  // without the "/", #xx escapes decoded
  bool operator==(const Name&) const = default;
};
struct String {
  std::string bytes;  // escapes decoded
  bool hex = false;
  bool operator==(const String&) const = default;
};
using Array = std::vector<Operand>;
// Keys in the order they came, each with the value at the same index. (Two vectors rather than
// pairs: a pair needs the complete Operand, which this record is part of.)
struct Dictionary {
  std::vector<std::string> keys;
  std::vector<Operand> values;

  std::size_t size() const noexcept { return keys.size(); }
  // The value of the first entry named `key`; nullptr when there is none.
  const Operand* find(std::string_view key) const noexcept;
  bool operator==(const Dictionary&) const;
};

struct Operand {
  // An integer too long for 64 bits is read as a real, which may be infinite.
  std::variant<std::monostate, bool, std::int64_t, float, Name, String, Array, Dictionary> value;

  bool is_null() const noexcept { return std::holds_alternative<std::monostate>(value); }
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&value);
  }
  // An integer or a real as a number.
  std::optional<float> number() const noexcept;
  bool operator==(const Operand&) const;
};

struct Operation {
  std::string op;  // the operator bytes, e.g. "Tj"; an inline image is one "BI" with its dictionary
  std::vector<Operand> operands;
};

// An operator of at most three bytes as one number, so that an interpreter compares numbers
// rather than strings; every longer operator gives LONG_OP_CODE, which no short one gives.
inline constexpr std::uint32_t LONG_OP_CODE = 0xFFFFFFFFu;
constexpr std::uint32_t op_code(std::string_view op) noexcept {
  if (op.size() > 3) return LONG_OP_CODE;
  std::uint32_t code = static_cast<std::uint32_t>(op.size()) << 24;
  for (std::size_t i = 0; i < op.size(); ++i) {
    code |= static_cast<std::uint32_t>(static_cast<unsigned char>(op[i])) << (8 * i);
  }
  return code;
}
// "Tj"_op is op_code("Tj"), worked out while compiling.
consteval std::uint32_t operator""_op(const char* op, std::size_t size) { return op_code({op, size}); }

// Operators in `bytes`, counting stops as soon as the count passes `bound` (then bound + 1).
std::size_t count_operators(std::string_view bytes, std::size_t bound);

// The operations of `bytes`; nothing when the stream holds more than `bound` operators (or more
// than MAX_OPERANDS operands); PdfError::Parse when it cannot be parsed.
std::expected<std::optional<std::vector<Operation>>, PdfError> decode_content_bounded(std::string_view bytes,
                                                                                       std::size_t bound);

}  // namespace leafmill::extractor::content_decode
