/*
 * Decodes, validates, encodes, counts, trims and cuts UTF-8 one character at a time. Every reader
 * goes through decode_step, which takes one well-formed character or one maximal ill-formed
 * subpart and reports its length, so callers advance by that length and always progress on
 * non-empty input. Ill-formed subparts become U+FFFD wherever a code point is produced, and
 * append_utf8 is the single encoder. Trims return views into the argument and copy nothing.
 */
#include "text/text.hpp"

namespace text {

namespace {

// Bounds of the second byte for a given lead byte (Unicode Table 3-7); later
// continuation bytes are always 0x80..0xBF.
struct Lead {
  int extra;  // continuation bytes needed, -1 for an invalid lead
  // Only the second byte is checked against lo..hi; for an ASCII byte both are zero and unused.
  unsigned char lo, hi;
};

Lead classify_lead(unsigned char b) {
  if (b < 0x80) return {0, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b >= 0xE1 && b <= 0xEC) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xEE && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  // Reached by continuation bytes 0x80..0xBF and by leads C0, C1 and F5..FF, which never start a
  // well-formed sequence; each such byte is replaced alone.
  return {-1, 0, 0};
}

// Decodes one character; `valid` tells whether it was well formed.
char32_t decode_sequence(std::string_view s, std::size_t& len, bool& valid) {
  valid = false;
  if (s.empty()) {
    len = 0;
    return REPLACEMENT_CHARACTER;
  }
  auto b0 = static_cast<unsigned char>(s[0]);
  Lead lead = classify_lead(b0);
  if (lead.extra == 0) {
    len = 1;
    valid = true;
    return b0;
  }
  if (lead.extra < 0) {
    len = 1;
    return REPLACEMENT_CHARACTER;
  }
  // Keeps the payload bits of the lead: for extra 1 the mask is 0x1F, so lead 0xC3 gives 3, and
  // continuation 0xA9 then gives (3 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x3F >> lead.extra);
  std::size_t i = 1;
  for (; i <= static_cast<std::size_t>(lead.extra); ++i) {
    if (i >= s.size()) {
      len = i;  // truncated sequence: its maximal subpart is one replacement
      return REPLACEMENT_CHARACTER;
    }
    auto b = static_cast<unsigned char>(s[i]);
    unsigned char lo = i == 1 ? lead.lo : 0x80;
    unsigned char hi = i == 1 ? lead.hi : 0xBF;
    if (b < lo || b > hi) {
      // len stops before the offending byte, so it is read again as the start of the next
      // sequence: for E0 80, 0x80 is below E0's lo of 0xA0, giving one U+FFFD for E0 and another
      // for the lone 0x80.
      len = i;
      return REPLACEMENT_CHARACTER;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  len = i;
  valid = true;
  return cp;
}

// decode_sequence with the ASCII byte, by far the most frequent, decided in place.
inline char32_t decode_step(std::string_view s, std::size_t& len, bool& valid) {
  if (!s.empty() && static_cast<unsigned char>(s[0]) < 0x80) {
    len = 1;
    valid = true;
    return static_cast<unsigned char>(s[0]);
  }
  return decode_sequence(s, len, valid);
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

char32_t decode_one(std::string_view bytes, std::size_t& length_bytes) {
  bool valid = false;
  // The validity flag is dropped, so a caller cannot tell a U+FFFD present in the input from a
  // replaced subpart.
  return decode_step(bytes, length_bytes, valid);
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t len = 0;
    bool valid = false;
    decode_step(bytes, len, valid);
    if (!valid) return false;
    bytes.remove_prefix(len);
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replacing first leaves the four-byte branch only values up to 0x10FFFF. Worked: 0x1F600 gives
  // 0xF0|0, 0x80|0x1F, 0x80|0x18, 0x80|0, that is F0 9F 98 80.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT_CHARACTER;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // One invalid byte grows to three output bytes, so the reservation is only a starting size.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t len = 0;
    bool valid = false;
    char32_t cp = decode_step(bytes, len, valid);
    // Well-formed characters are copied as their own bytes rather than re-encoded; only ill-formed
    // subparts go through append_utf8.
    if (valid)
      out.append(bytes.substr(0, len));
    else
      append_utf8(out, cp);
    bytes.remove_prefix(len);
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view bytes) {
  std::vector<char32_t> out;
  // Each step consumes at least one byte, so the byte count bounds the number of code points.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t len = 0;
    bool valid = false;
    out.push_back(decode_step(bytes, len, valid));
    bytes.remove_prefix(len);
  }
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      // is_ascii_white_space covers tab through carriage return and space, the same ASCII values
      // the switch in is_white_space lists.
      if (!is_ascii_white_space(c)) break;
      s.remove_prefix(1);
      continue;
    }
    std::size_t len = 0;
    bool valid = false;
    char32_t cp = decode_step(s, len, valid);
    // An ill-formed subpart ends trimming even though it decodes to U+FFFD.
    if (!valid || !is_white_space(cp)) break;
    s.remove_prefix(len);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!is_ascii_white_space(c)) break;
      s.remove_suffix(1);
      continue;
    }
    // Step back to the start of the last character (at most 4 bytes back).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    bool valid = false;
    char32_t cp = decode_step(s.substr(start), len, valid);
    // The decoded character must end exactly at the view's end; otherwise the tail is a stray
    // continuation or a cut sequence. For x A0 the scan backs up to x, which decodes with length
    // 1, not 2, so nothing is removed.
    if (!valid || start + len != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    // ASCII bytes are counted without a decode; every other step counts one, well formed or not.
    if (static_cast<unsigned char>(s.front()) < 0x80) {
      s.remove_prefix(1);
      ++n;
      continue;
    }
    std::size_t len = 0;
    bool valid = false;
    decode_step(s, len, valid);
    s.remove_prefix(len);
    ++n;
  }
  return n;
}

std::size_t visible_char_count(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    std::size_t len = 0;
    bool valid = false;
    char32_t cp = decode_step(s, len, valid);
    // Ill-formed subparts decode to U+FFFD, which is not White_Space, so they count as visible.
    if (!is_white_space(cp)) ++n;
    s.remove_prefix(len);
  }
  return n;
}

std::string_view prefix_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t end = 0;
  while (end < s.size()) {
    std::size_t len = 0;
    bool valid = false;
    decode_step(s.substr(end), len, valid);
    // Ill-formed subparts are steps too, so the cut never lands inside one. For the 8-byte test
    // string and max 7 the steps end at 1, 2 and 4, and the next would reach 8, so 4 bytes are
    // kept.
    if (end + len > max_bytes) break;
    end += len;
  }
  return s.substr(0, end);
}

std::string_view prefix_chars(std::string_view s, std::size_t max_chars) {
  std::size_t end = 0;
  // max_chars of zero gives an empty view; fewer characters than max_chars give the whole string.
  for (std::size_t n = 0; n < max_chars && end < s.size(); ++n) {
    std::size_t len = 0;
    bool valid = false;
    decode_step(s.substr(end), len, valid);
    end += len;
  }
  return s.substr(0, end);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace text
