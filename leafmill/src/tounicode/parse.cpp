// The text CMap streams: ToUnicode streams (code to Unicode) and embedded encoding CMaps
// (code to CID). Both are read item by item; an item that does not parse is dropped, and an
// unexpected character ends its section.
#include <algorithm>
#include <cctype>

#include "leafmill/tounicode.hpp"
#include "text/text.hpp"
#include "tounicode/internal.hpp"

namespace leafmill::tounicode {
namespace {

// A cursor over one section of the decoded text (byte offsets into valid UTF-8).
class Scanner {
 public:
  // Offsets are into the whole decoded text, so positions found by searching it stay valid; `end`
  // keeps every read inside one section.
  Scanner(std::string_view text, std::size_t pos, std::size_t end) : text_(text), pos_(pos), end_(end) {}
  bool done() const { return pos_ >= end_; }
  char32_t peek() const {
    std::size_t length = 0;
    return text::decode_one(text_.substr(pos_, end_ - pos_), length);
  }
  void advance() {
    std::size_t length = 0;
    text::decode_one(text_.substr(pos_, end_ - pos_), length);
    // Moves at least one byte, so a decode that reports zero length cannot stall a loop.
    pos_ += std::max<std::size_t>(length, 1);
  }
  void skip_white_space() {
    while (!done() && text::is_white_space(peek())) advance();
  }
  // After an opening character: the text up to `close` (or the section end); moves past it.
  std::string_view take_until(char close) {
    // Searching only the text before `end_` keeps the match inside the section. With no closing
    // character, the rest of the section is taken and the position is left at its end.
    const auto found = text_.substr(0, end_).find(close, pos_);
    const std::size_t stop = found == std::string_view::npos ? end_ : found;
    auto taken = text_.substr(pos_, stop - pos_);
    pos_ = found == std::string_view::npos ? end_ : stop + 1;
    return taken;
  }
  // A word up to the next white space.
  std::string_view take_word() {
    const std::size_t start = pos_;
    while (!done() && !text::is_white_space(peek())) advance();
    // Empty when the cursor already stands on white space or at the section end.
    return text_.substr(start, pos_ - start);
  }
  void skip_past(char close) { take_until(close); }

 private:
  std::string_view text_;
  std::size_t pos_;
  std::size_t end_;
};

// Calls `section(begin, end)` for every begin/end keyword pair, in order.
template <typename Section>
void for_each_section(std::string_view text, std::string_view begin_word, std::string_view end_word, Section section) {
  std::size_t from = 0;
  for (;;) {
    // Each search resumes after the previous end keyword. A begin keyword with no end keyword
    // after it stops the walk, so any later sections are not read.
    const auto begin = text.find(begin_word, from);
    if (begin == std::string_view::npos) return;
    const auto end = text.find(end_word, begin + begin_word.size());
    if (end == std::string_view::npos) return;
    section(begin + begin_word.size(), end);
    from = end + end_word.size();
  }
}

// The byte width of the high code of the last code-space range, when there is one.
std::optional<std::size_t> code_space_width(std::string_view text) {
  // Only the first code-space section is read. Its last closed hex string with digits sets the
  // width at half its digit count, rounded up. For example, "<0000> <FFFF>" has 4 digits and gives
  // 2 bytes, and "<000>" gives 2.
  const auto begin = text.find("begincodespacerange");
  if (begin == std::string_view::npos) return std::nullopt;
  const auto end = text.find("endcodespacerange", begin);
  if (end == std::string_view::npos) return std::nullopt;
  std::optional<std::size_t> width;
  bool open = false;
  std::size_t digits = 0;
  for (std::size_t i = begin + std::string_view("begincodespacerange").size(); i < end; ++i) {
    const char c = text[i];
    if (c == '<') {
      open = true;
      digits = 0;
    } else if (c == '>' && open) {
      open = false;
      if (digits > 0) width = (digits + 1) / 2;
    } else if (open && std::isxdigit(static_cast<unsigned char>(c))) {
      ++digits;
    }
  }
  return width;
}

// The next hex string of an item ("<...>", after white space); none when something else stands
// there, which ends the section.
std::optional<std::string_view> next_hex(Scanner& scan) {
  scan.skip_white_space();
  // A missing "<" is reported as none; the caller takes that as the end of the section.
  if (scan.done() || scan.peek() != '<') return std::nullopt;
  scan.advance();
  return scan.take_until('>');
}

// An item's source code: a hex string whose trimmed length (in hex digits) is noted.
std::optional<std::string_view> next_source(Scanner& scan, std::vector<std::size_t>& lengths) {
  auto source = next_hex(scan);
  if (source) {
    const auto trimmed = text::trim(*source);
    // Empty or all-blank source strings are not counted, so they do not pull the inferred code
    // width down.
    if (!trimmed.empty()) lengths.push_back(trimmed.size());
  }
  return source;
}

// Goes line by line, splitting CR-LF. The first line where a "/"-prefixed word stands just before
// "usecmap" gives that word without the slash; for example, "/Adobe-Japan1-UCS2 usecmap" gives
// "Adobe-Japan1-UCS2".
std::optional<std::string> base_cmap_name(std::string_view text) {
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("usecmap") == std::string_view::npos) continue;
    std::vector<std::string_view> words;
    Scanner scan(line, 0, line.size());
    for (scan.skip_white_space(); !scan.done(); scan.skip_white_space()) words.push_back(scan.take_word());
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i] != "usecmap") continue;
      const auto before = text::trim(words[i - 1]);
      if (before.starts_with('/')) return std::string(before.substr(1));
    }
  }
  return std::nullopt;
}

// The CID text of an encoding CMap item: decimal, an optional "+", at most 65535.
std::optional<std::uint16_t> parse_cid_text(std::string_view cid) {
  if (cid.starts_with('+')) cid.remove_prefix(1);
  if (cid.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : cid) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so the 32-bit value never goes above 655359 and cannot overflow.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint8_t code_bytes_without_width(const std::vector<std::size_t>& lengths) {
  // Uses the longest source seen: at most 2 hex digits means one-byte codes. When no source was
  // noted, the width defaults to two bytes.
  if (lengths.empty()) return 2;
  return *std::max_element(lengths.begin(), lengths.end()) <= 2 ? 1 : 2;
}

}  // namespace

std::optional<ToUnicodeCMap> parse_tounicode(const CMapSource& source, std::string_view bytes) {
  // The lossy decode gives the Scanner valid UTF-8 to step through.
  const std::string decoded = text::decode_utf8_lossy(bytes);
  const std::string_view text = decoded;
  ToUnicodeCMap map;
  std::vector<std::size_t> source_lengths;

  for_each_section(text, "beginbfchar", "endbfchar", [&](std::size_t begin, std::size_t end) {
    Scanner scan(text, begin, end);
    for (;;) {
      const auto src = next_source(scan, source_lengths);
      if (!src) return;
      const auto dst = next_hex(scan);
      if (!dst) return;  // the stray character ends the section
      auto code = parse_hex_u16(*src);
      auto value = hex_to_unicode_string(*dst);
      // A pair whose code or destination fails to parse is dropped, but the scan goes on. A later
      // pair for the same code replaces an earlier one.
      if (code && value) map.entries[*code] = std::move(*value);
    }
  });

  for_each_section(text, "beginbfrange", "endbfrange", [&](std::size_t begin, std::size_t end) {
    Scanner scan(text, begin, end);
    for (;;) {
      const auto low_text = next_source(scan, source_lengths);
      if (!low_text) return;
      const auto high_text = next_hex(scan);
      if (!high_text) return;
      scan.skip_white_space();
      // The section ended after the high code, so this item is incomplete and is dropped.
      if (scan.done()) return;
      const auto low = parse_hex_u16(*low_text);
      const auto high = parse_hex_u16(*high_text);
      if (scan.peek() == '<') {
        scan.advance();
        auto value = hex_to_unicode_string(scan.take_until('>'));
        if (low && high && value) {
          const auto chars = text::code_points(*value);
          // A range never maps ligature destinations.
          if (chars.size() == 1) map.ranges.push_back({*low, *high, chars[0]});
        }
      } else if (scan.peek() == '[') {
        scan.advance();
        // With a bad bound the whole array is skipped, and reading goes on with the next item.
        if (!low || !high) {
          scan.skip_past(']');
          continue;
        }
        // Array destinations go to consecutive codes from the low code. For example, <0010> <0012>
        // [<0041> <0042> <0043>] maps 0x10, 0x11 and 0x12. A destination that fails to parse still
        // uses up its code.
        std::uint32_t counter = *low;
        for (;;) {
          scan.skip_white_space();
          if (scan.done()) return;
          const char32_t c = scan.peek();
          if (c == ']') {
            scan.advance();
            break;
          }
          // Anything other than a hex string or "]" inside the array ends the whole section.
          if (c != '<') return;
          scan.advance();
          if (auto value = hex_to_unicode_string(scan.take_until('>'))) {
            map.entries[static_cast<std::uint16_t>(counter)] = std::move(*value);
          }
          // Once the high code is filled, any extra destinations are skipped up to "]". An array
          // with fewer destinations ends at its "]".
          if (counter >= *high) {
            scan.skip_past(']');
            break;
          }
          ++counter;
        }
      } else {
        return;
      }
    }
  });

  // A stream with no mappings gives nothing, even when it names a base CMap.
  if (map.entries.empty() && map.ranges.empty()) return std::nullopt;

  const auto width = code_space_width(text);
  // A two-byte code space whose sources all have at most 2 hex digits reads one-byte codes. For
  // example, "<0000> <FFFF>" with "<41>" sources gives 1 byte.
  if (width && *width == 2) {
    const bool short_sources = !source_lengths.empty() &&
        std::all_of(source_lengths.begin(), source_lengths.end(), [](std::size_t n) { return n <= 2; });
    map.code_bytes = short_sources ? 1 : 2;
  } else if (width) {
    // Any other declared width is used as it stands.
    map.code_bytes = static_cast<std::uint8_t>(*width);
  } else {
    map.code_bytes = code_bytes_without_width(source_lengths);
  }
  sort_ranges(map.ranges);
  if (auto base_name = base_cmap_name(text)) {
    // Base CMap names are looked up at depth 1; when the base does not load, the stream's own map
    // is kept unmerged.
    if (auto base = load_cmap_by_name(source, *base_name, 1)) map = merge_cmaps(std::move(*base), std::move(map));
  }
  // Run last, after sorting and any merge, so it sees the final map.
  map.refresh_gap_fills();
  return map;
}

std::optional<std::string> tounicode_base_name(std::string_view bytes) {
  return base_cmap_name(text::decode_utf8_lossy(bytes));
}

std::optional<ToUnicodeCMap> ToUnicodeCMap::parse(std::string_view bytes) {
  // The source is built again on each call, so a changed override folder takes effect on the next
  // parse.
  return parse_tounicode(CMapSource::from_environment(), bytes);
}

std::optional<EncodingCMap> parse_encoding_cmap_stream(std::string_view bytes) {
  const std::string decoded = text::decode_utf8_lossy(bytes);
  const std::string_view text = decoded;
  EncodingCMap map;
  std::vector<std::size_t> source_lengths;
  std::size_t taken = 0;
  // `taken` counts pairs across both section kinds and `full` stops at the cap. Character items
  // are read first, so once they reach the cap no range section is read.
  bool full = false;

  for_each_section(text, "begincidchar", "endcidchar", [&](std::size_t begin, std::size_t end) {
    Scanner scan(text, begin, end);
    while (!full) {
      const auto src = next_source(scan, source_lengths);
      if (!src) return;
      scan.skip_white_space();
      const auto cid_text = scan.take_word();
      auto code = parse_hex_u16(*src);
      auto cid = parse_cid_text(cid_text);
      if (code && cid) {
        // A repeated code replaces its earlier CID but still counts toward the cap.
        map.cids[*code] = *cid;
        full = ++taken >= constants::MAX_STREAM_CID_PAIRS;
      }
    }
  });

  if (!full) {
    for_each_section(text, "begincidrange", "endcidrange", [&](std::size_t begin, std::size_t end) {
      Scanner scan(text, begin, end);
      while (!full) {
        const auto low_text = next_source(scan, source_lengths);
        if (!low_text) return;
        const auto high_text = next_hex(scan);
        if (!high_text) return;
        scan.skip_white_space();
        const auto cid_text = scan.take_word();
        const auto low = parse_hex_u16(*low_text);
        const auto high = parse_hex_u16(*high_text);
        const auto cid = parse_cid_text(cid_text);
        // An item with a bad field, or with a high code below its low code, is dropped and reading
        // goes on.
        if (!low || !high || !cid || *high < *low) continue;
        // CIDs rise with the codes and stop rising at 0xFFFF. For example, <0020> <0022> 1 maps
        // 0x20, 0x21 and 0x22 to 1, 2 and 3.
        std::uint16_t next = *cid;
        // A 32-bit counter lets the loop end when the high code is 0xFFFF.
        for (std::uint32_t code = *low; code <= *high; ++code) {
          map.cids[static_cast<std::uint16_t>(code)] = next;
          if (next < 0xFFFF) ++next;
          if (++taken >= constants::MAX_STREAM_CID_PAIRS) {
            full = true;
            return;
          }
        }
      }
    });
  }

  // A stream that gave no pairs gives no map.
  if (taken == 0) return std::nullopt;
  // Unlike the ToUnicode reader, a declared width is used directly, with no check for short
  // sources.
  if (auto width = code_space_width(text)) {
    map.code_bytes = static_cast<std::uint8_t>(*width);
  } else {
    map.code_bytes = code_bytes_without_width(source_lengths);
  }
  map.identity = false;
  return map;
}

}  // namespace leafmill::tounicode
