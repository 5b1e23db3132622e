// Is it a PDF at all? The header search and the sniffing refusals.
#include <algorithm>

#include "leafmill/lib.hpp"
#include "objects/loading_constants.hpp"

namespace leafmill {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_eol(unsigned char c) { return c == '\n' || c == '\r'; }
// Validation's white space: space, TAB, LF, FF, CR (not VT).
bool is_ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Only s is folded to lower case, so prefix must already be lower-case ASCII.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(s[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (a != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

bool starts_with_bytes(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Looks for "%PDF-" at the first HEADER_POSITIONS offsets of a window of up to HEADER_WINDOW
// bytes. A header at a line start, with digit, dot, digit, and ending at an end-of-line or the
// window's end, is returned at once. Otherwise the earliest "%PDF-" followed by a digit wins, then
// the earliest bare "%PDF-", then nothing.
std::optional<std::size_t> pdf_header_offset(std::string_view data) {
  const std::string_view window = data.substr(0, std::min(data.size(), constants::HEADER_WINDOW));
  std::optional<std::size_t> best;
  int best_rank = 3;
  for (std::size_t pos = 0; pos < constants::HEADER_POSITIONS && pos + 5 <= window.size(); ++pos) {
    if (window.compare(pos, 5, "%PDF-") != 0) continue;
    const std::size_t e = pos + 5;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(window[i]); };
    const bool line_start = pos == 0 || is_eol(at(pos - 1));
    const bool version = e + 3 <= window.size() && is_digit(at(e)) && at(e + 1) == '.' && is_digit(at(e + 2));
    if (line_start && version && (e + 3 == window.size() || is_eol(at(e + 3)))) return pos;
    // Strict < keeps the first position seen of each rank; the starting rank of 3 means no
    // candidate yet.
    const int rank = e < window.size() && is_digit(at(e)) ? 1 : 2;
    if (rank < best_rank) {
      best_rank = rank;
      best = pos;
    }
  }
  return best;
}

std::optional<std::size_t> pdf_header_offset(std::span<const std::uint8_t> data) {
  return pdf_header_offset(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::expected<void, PdfError> validate_pdf_bytes(std::string_view data) {
  using namespace constants;
  auto refuse = [](std::string_view text) { return std::unexpected(PdfError::not_a_pdf(std::string(text))); };
  // Any header, even a loose one, accepts the data. The refusals below only name what the data
  // looks like instead.
  if (pdf_header_offset(data)) return {};
  if (data.empty()) return refuse(NOT_PDF_EMPTY);

  std::string_view rest = data;
  // A UTF-8 byte order mark and leading white space are skipped for the markup checks; the binary
  // signatures further down still test the raw start.
  if (starts_with_bytes(rest, "\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (!rest.empty() && is_ascii_space(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);

  if (rest.size() >= 14 && starts_with_ci(rest, "<!doctype html")) return refuse(NOT_PDF_HTML);
  if (rest.size() >= 5 && (starts_with_ci(rest, "<html") || starts_with_ci(rest, "<head") ||
                           starts_with_ci(rest, "<body"))) {
    return refuse(NOT_PDF_HTML);
  }
  // Any other leading '<' is taken as XML, except "<%".
  if (!rest.empty() && rest.front() == '<' && !starts_with_bytes(rest, "<%")) return refuse(NOT_PDF_XML);
  if (!rest.empty() && (rest.front() == '{' || rest.front() == '[')) return refuse(NOT_PDF_JSON);

  if (starts_with_bytes(data, "\x89PNG")) return refuse(NOT_PDF_PNG);
  if (starts_with_bytes(data, "\xFF\xD8\xFF")) return refuse(NOT_PDF_JPEG);
  if (starts_with_bytes(data, std::string_view("PK\x03\x04", 4))) return refuse(NOT_PDF_ZIP);

  const std::size_t n = std::min(data.size(), TEXT_SNIFF_BYTES);
  std::size_t text_bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if ((c >= 0x21 && c <= 0x7E) || is_ascii_space(c)) ++text_bytes;
  }
  // Counts as text when more than three quarters of the first TEXT_SNIFF_BYTES bytes are printable
  // ASCII or white space: of 100 bytes, 76 qualify, 75 do not.
  if (text_bytes > 3 * n / 4) return refuse(NOT_PDF_TEXT);
  return refuse(NOT_PDF_OTHER);
}

}  // namespace leafmill
