/*
 * Turns a ConvertError into text in two forms: a readable message built from the templates in
 * error_texts.hpp, and a debug form that names the variant and its fields. Each form is a visitor
 * with one overload per alternative of the error's variant, applied through std::visit, so every
 * alternative needs an overload in both TextWriter and DebugWriter. debug_quote escapes the
 * strings of the debug form, and PrintTo writes that form to a stream.
 */
#include "quirewell/error.hpp"

#include <climits>
#include <ostream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error_texts.hpp"

namespace quirewell::error {

namespace {

// "1-3, 7, 9-10": runs of consecutive numbers in the stored order, not sorted first.
std::string page_runs(const std::vector<std::uint32_t>& pages) {
  std::string out;
  std::size_t i = 0;
  while (i < pages.size()) {
    std::size_t last = i;
    while (last + 1 < pages.size() && pages[last] != UINT32_MAX && pages[last + 1] == pages[last] + 1) ++last;
    if (!out.empty()) out += ", ";
    if (last == i) {
      fmt::format_to(std::back_inserter(out), "{}", pages[i]);
    } else {
      fmt::format_to(std::back_inserter(out), "{}-{}", pages[i], pages[last]);
    }
    i = last + 1;
  }
  return out;
}

struct TextWriter {
  std::string operator()(const ConvertError::Unsupported& e) const { return fmt::format(texts::UNSUPPORTED, e.detail); }
  std::string operator()(const ConvertError::NeedsOcr& e) const {
    if (e.pages.size() == 1) return fmt::format(texts::ONE_PAGE_OCR, e.pages.front(), e.page_count);
    // One listed page gets the single-page text. A list shorter than page_count gets runs: pages
    // {2, 3} of 10 read "pages 2-3 of 10 need OCR". A list as long as page_count, or longer, reads
    // as all pages.
    if (e.pages.size() < e.page_count) return fmt::format(texts::SOME_PAGES_OCR, page_runs(e.pages), e.page_count);
    return fmt::format(texts::ALL_PAGES_OCR, e.page_count);
  }
  std::string operator()(const ConvertError::Malformed& e) const {
    return e.part ? fmt::format(texts::MALFORMED_PART, *e.part, e.detail) : fmt::format(texts::MALFORMED, e.detail);
  }
  std::string operator()(const ConvertError::Encrypted&) const { return texts::ENCRYPTED; }
  std::string operator()(const ConvertError::ResourceLimit& e) const {
    return fmt::format(texts::RESOURCE_LIMIT, e.limit, e.detail);
  }
  std::string operator()(const ConvertError::MissingPart& e) const { return fmt::format(texts::MISSING_PART, e.part); }
  std::string operator()(const ConvertError::Io& e) const { return fmt::format(texts::IO, e.description); }
};

// Gives Some("...") with the value quoted by debug_quote, or None.
std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some({})", debug_quote(*value)) : std::string("None");
}

struct DebugWriter {
  std::string operator()(const ConvertError::Unsupported& e) const {
    return fmt::format("Unsupported {{ detail: {} }}", debug_quote(e.detail));
  }
  std::string operator()(const ConvertError::NeedsOcr& e) const {
    return fmt::format("NeedsOcr {{ pages: [{}], page_count: {} }}", fmt::join(e.pages, ", "), e.page_count);
  }
  std::string operator()(const ConvertError::Malformed& e) const {
    return fmt::format("Malformed {{ part: {}, detail: {} }}", debug_optional(e.part), debug_quote(e.detail));
  }
  std::string operator()(const ConvertError::Encrypted&) const { return "Encrypted"; }
  std::string operator()(const ConvertError::ResourceLimit& e) const {
    return fmt::format("ResourceLimit {{ limit: {}, detail: {} }}", debug_quote(e.limit), debug_quote(e.detail));
  }
  std::string operator()(const ConvertError::MissingPart& e) const {
    return fmt::format("MissingPart {{ part: {} }}", debug_quote(e.part));
  }
  std::string operator()(const ConvertError::Io& e) const { return fmt::format("Io({})", debug_quote(e.description)); }
};

}  // namespace

std::string to_string(const ConvertError& error) { return std::visit(TextWriter{}, error.value); }

std::string to_debug_string(const ConvertError& error) { return std::visit(DebugWriter{}, error.value); }

void PrintTo(const ConvertError& error, std::ostream* out) { *out << to_debug_string(error); }

// Wraps the text in double quotes. Quote, backslash, tab, CR, LF and NUL get short escapes, so
// a\tb comes out as "a\tb".
std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\0': out += "\\0"; ++i; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
      ++i;
      continue;
    }
    // C1 controls U+0080-U+009F are the two-byte sequences C2 80 .. C2 9F.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", next);
        i += 2;
        continue;
      }
    }
    // Every other byte is copied unchanged, so valid multi-byte UTF-8 passes through as it is.
    out += text[i];
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace quirewell::error
