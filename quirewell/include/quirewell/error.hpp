#pragma once
// The one error of the office library. Its readable text (to_string) is what the scrape
// engine shows its callers when an office document cannot be converted.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quirewell::error {

struct ConvertError {
  struct Unsupported {
    std::string detail;
    bool operator==(const Unsupported&) const = default;
  };
  struct NeedsOcr {
    std::vector<std::uint32_t> pages;  // in the order the reader found them
    std::uint32_t page_count = 0;
    bool operator==(const NeedsOcr&) const = default;
  };
  struct Malformed {
    std::optional<std::string> part;  // the package part, stream or entry concerned
    std::string detail;
    bool operator==(const Malformed&) const = default;
  };
  struct Encrypted {
    bool operator==(const Encrypted&) const = default;
  };
  struct ResourceLimit {
    std::string_view limit;  // one of the library's fixed limit names
    std::string detail;
    bool operator==(const ResourceLimit&) const = default;
  };
  struct MissingPart {
    std::string part;
    bool operator==(const MissingPart&) const = default;
  };
  struct Io {
    std::string description;  // the I/O error's own text
    bool operator==(const Io&) const = default;
  };
  using Value = std::variant<Unsupported, NeedsOcr, Malformed, Encrypted, ResourceLimit, MissingPart, Io>;

  Value value;

  static ConvertError malformed(std::string detail) { return {Malformed{std::nullopt, std::move(detail)}}; }
  static ConvertError malformed_part(std::string part, std::string detail) {
    return {Malformed{std::move(part), std::move(detail)}};
  }

  bool operator==(const ConvertError&) const = default;
};

// The readable text, e.g. "pages 2-4, 8 of 9 need OCR".
std::string to_string(const ConvertError& error);

// The debug form: the alternative's name and its named fields, strings quoted with debug_quote,
// e.g. Malformed { part: Some("word/document.xml"), detail: "no body" }.
std::string to_debug_string(const ConvertError& error);

// GoogleTest prints errors in their debug form.
void PrintTo(const ConvertError& error, std::ostream* out);

// The debug form of a string used throughout the library: double quotes around it, a backslash
// before '"' and '\\', \t \r \n \0 for those controls and \u{hex} for the other C0 and C1 controls.
std::string debug_quote(std::string_view text);

}  // namespace quirewell::error
