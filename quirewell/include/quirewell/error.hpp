#pragma once
// The one error of the office library. Its readable text is shown to users by the
// scrape engine, which writes it from these fields.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quirewell::error {

struct ConvertError {
  struct Unsupported {
    std::string detail;
  };
  struct NeedsOcr {
    std::vector<std::uint32_t> pages;  // in the order the reader found them
    std::uint32_t page_count = 0;
  };
  struct Malformed {
    std::optional<std::string> part;  // the package part, stream or entry concerned
    std::string detail;
  };
  struct Encrypted {};
  struct ResourceLimit {
    std::string_view limit;  // one of the library's fixed limit names
    std::string detail;
  };
  struct MissingPart {
    std::string part;
  };
  struct Io {
    std::string description;  // the I/O error's own text
  };
  using Value = std::variant<Unsupported, NeedsOcr, Malformed, Encrypted, ResourceLimit, MissingPart, Io>;

  Value value;

  static ConvertError malformed(std::string detail) { return {Malformed{std::nullopt, std::move(detail)}}; }
  static ConvertError malformed_part(std::string part, std::string detail) {
    return {Malformed{std::move(part), std::move(detail)}};
  }
};

}  // namespace quirewell::error
