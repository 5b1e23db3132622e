/*
 * Decides, character by character, where document text needs a backslash or other escaping so that
 * it stays literal markdown. partner_slot sorts runs of identical characters by the construct they
 * could close. append_escaped first records, for each slot, the last such closer in its own text.
 * It then escapes an opener only when a closer lies ahead in that text, in the later pieces named
 * by EscapeCtx::later, or in markup that follows. Line-start rules for headings, quotes, list
 * markers, setext lines and thematic lines apply only in Block mode, and the remaining functions
 * build fences, list labels and link destinations from the same helpers.
 */
#include "render/markdown/escape.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "render/markdown/texts.hpp"
#include "text/text.hpp"

namespace quirewell::render::markdown::escape {

namespace {

// The four ranges together are every printable ASCII character that is neither a letter, a digit
// nor a space.
bool is_ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The rest of the line from `from` holds only `mark`, spaces and tabs.
bool rest_of_line_only(const std::vector<char32_t>& chars, std::size_t from, char32_t mark) {
  for (std::size_t i = from; i < chars.size() && chars[i] != '\n'; ++i) {
    if (chars[i] != mark && chars[i] != ' ' && chars[i] != '\t') return false;
  }
  return true;
}

}  // namespace

bool is_white_space(char32_t c) { return text::is_white_space(c); }

bool is_alphanumeric(char32_t c) {
  // ASCII is answered without ICU; above it, any code point with the Alphabetic property or in a
  // Number general category counts.
  if (c < 0x80) return is_ascii_alnum(c);
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

std::optional<std::size_t> partner_slot(const std::vector<char32_t>& chars, std::size_t start, std::size_t end) {
  const char32_t c = chars[start];
  // The neighbours are the character before the run and the one after its last character; at
  // either end of the text they are absent and read as 0.
  const bool has_p = start > 0;
  const char32_t p = has_p ? chars[start - 1] : 0;
  const bool has_n = end < chars.size();
  const char32_t n = has_n ? chars[end] : 0;
  switch (c) {
    case '`': return SLOT_BACKTICK;
    case ']': return SLOT_BRACKET;
    case '$':
      // A '$' after white space or before a digit gets no slot; in "a $5" the run has a space
      // before it and a digit after it.
      if ((has_p && is_white_space(p)) || (has_n && is_ascii_digit(n))) return std::nullopt;
      return SLOT_DOLLAR;
    case '*':
    case '_':
    case '~': {
      const std::size_t slot = c == '*' ? SLOT_STAR : c == '_' ? SLOT_UNDERSCORE : SLOT_TILDE;
      // With nothing before the run inside this text, the earlier piece is unknown, so the run is
      // assumed able to close.
      if (!has_p) return slot;
      if (is_white_space(p)) return std::nullopt;
      // A run after punctuation and before a letter or digit, as in "(*a", is not taken as a
      // closer, and neither is '_' between two alphanumerics, as in "snake_case".
      if (is_ascii_punctuation(p) && has_n && is_alphanumeric(n)) return std::nullopt;
      if (c == '_' && is_alphanumeric(p) && has_n && is_alphanumeric(n)) return std::nullopt;
      return slot;
    }
    default: return std::nullopt;
  }
}

void Delims::insert_closers(std::string_view text) {
  const auto chars = text::code_points(text);
  std::size_t start = 0;
  // Each iteration covers one maximal run of equal code points, so "**" is judged once, from its
  // first character.
  while (start < chars.size()) {
    std::size_t end = start + 1;
    while (end < chars.size() && chars[end] == chars[start]) ++end;
    if (auto slot = partner_slot(chars, start, end)) slots[*slot] = true;
    start = end;
  }
}

void append_escaped(std::string& out, std::string_view text, InlineMode mode, const EscapeCtx& ctx) {
  const auto chars = text::code_points(text);
  const std::size_t n = chars.size();

  // The last character of the last run that could close each slot.
  std::array<std::optional<std::size_t>, 6> closer_at{};
  // Later runs overwrite earlier ones, so the last closer wins; in "a*b*" the run at index 3
  // follows 'b', which sets closer_at[SLOT_STAR] to 3.
  for (std::size_t start = 0; start < n;) {
    std::size_t end = start + 1;
    while (end < n && chars[end] == chars[start]) ++end;
    if (auto slot = partner_slot(chars, start, end)) closer_at[*slot] = end - 1;
    start = end;
  }
  // In "a*b*" the '*' at index 1 sees 1 < 3 and is escaped, while the one at index 3 is escaped
  // only if the context asks for it, which gives "a\*b*".
  auto closer_ahead = [&](std::size_t slot, std::size_t i) {
    return (closer_at[slot] && i < *closer_at[slot]) || ctx.later.slots[slot] || ctx.before_markup;
  };
  // An opener needs a non-space character after it; at the end of the text, the caller's context
  // decides.
  auto non_space_follower = [&](std::size_t i) {
    if (i + 1 < n) return !is_white_space(chars[i + 1]);
    return ctx.before_non_space || ctx.before_markup;
  };

  // Outside Block mode this starts true and never resets, so no line-start rule below fires in
  // headings or cells.
  bool line_has_content = mode != InlineMode::Block || !ctx.at_line_start;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = chars[i];
    if (c == '\n') {
      out += '\n';
      if (mode == InlineMode::Block) line_has_content = false;
      continue;
    }
    const bool at_line_start = mode == InlineMode::Block && !line_has_content;
    bool escape = false;
    // Digits followed by '.' or ')' and then white space or the end would start an ordered list,
    // so the backslash goes before the punctuation: "12. x" becomes "12\. x".
    if (at_line_start && is_ascii_digit(c)) {
      std::size_t end = i;
      while (end < n && is_ascii_digit(chars[end])) ++end;
      if (end < n && (chars[end] == '.' || chars[end] == ')') && (end + 1 == n || is_white_space(chars[end + 1]))) {
        for (std::size_t k = i; k < end; ++k) out += static_cast<char>(chars[k]);
        out += '\\';
        out += static_cast<char>(chars[end]);
        i = end;
        line_has_content = true;
        continue;
      }
    }
    switch (c) {
      case '\\': escape = true; break;
      case '*':
        // A '*' at a line start is always escaped, since it could begin a bullet or a thematic
        // break.
        escape = ctx.escape_emphasis || at_line_start || (non_space_follower(i) && closer_ahead(SLOT_STAR, i));
        break;
      case '_':
        if (ctx.escape_emphasis) {
          escape = true;
        } else if (!non_space_follower(i)) {
          escape = false;
        } else if (i > 0 && i + 1 < n && is_alphanumeric(chars[i - 1]) && is_alphanumeric(chars[i + 1])) {
          escape = false;
        } else {
          escape = closer_ahead(SLOT_UNDERSCORE, i);
        }
        break;
      case '~':
        escape = ctx.escape_emphasis || (non_space_follower(i) && closer_ahead(SLOT_TILDE, i));
        break;
      // A backtick needs no following character to open a code span, so only a closer ahead
      // matters.
      case '`': escape = ctx.escape_emphasis || closer_ahead(SLOT_BACKTICK, i); break;
      case '$': escape = non_space_follower(i) && closer_ahead(SLOT_DOLLAR, i); break;
      // Inside link text both brackets are escaped, because they would nest or end the label.
      case '[': escape = closer_ahead(SLOT_BRACKET, i) || ctx.in_link_text; break;
      case ']': escape = ctx.in_link_text; break;
      case '!': escape = i + 1 == n && ctx.before_markup; break;
      case '<':
        // A '<' before a letter, '!', '/' or '?' could begin an HTML tag or an autolink.
        escape = i + 1 < n && (is_ascii_letter(chars[i + 1]) || chars[i + 1] == '!' || chars[i + 1] == '/' ||
                               chars[i + 1] == '?');
        break;
      // An '&' that starts something shaped like an entity ("&#", or letters and digits ending in
      // ';') is written as "&amp;" instead: "&copy;" becomes "&amp;copy;".
      case '&': {
        bool entity = false;
        if (i + 1 < n && chars[i + 1] == '#') {
          entity = true;
        } else {
          std::size_t end = i + 1;
          while (end < n && is_ascii_alnum(chars[end])) ++end;
          entity = end > i + 1 && end < n && chars[end] == ';';
        }
        if (entity) {
          out += "&amp;";
          line_has_content = true;
          continue;
        }
        break;
      }
      case '|': escape = mode == InlineMode::Cell; break;
      case '#':
        // A run of '#' at a line start, followed by white space or the end, would form an ATX
        // heading; "#tag" is left alone.
        if (at_line_start) {
          std::size_t end = i;
          while (end < n && chars[end] == '#') ++end;
          escape = end == n || is_white_space(chars[end]);
        }
        break;
      case '>': escape = at_line_start; break;
      // At a line start, '+' or '-' with white space or nothing after it is a bullet marker, and a
      // line of only '-' or only '=' (spaces allowed) would be a setext underline or a thematic
      // break.
      case '+': escape = at_line_start && !non_space_follower(i); break;
      case '-': escape = at_line_start && (!non_space_follower(i) || rest_of_line_only(chars, i, '-')); break;
      case '=': escape = at_line_start && rest_of_line_only(chars, i, '='); break;
      default: break;
    }
    if (escape) out += '\\';
    text::append_utf8(out, c);
    // Leading white space keeps the line at its start, so the '#' in "  # x" is still escaped.
    if (!is_white_space(c)) line_has_content = true;
  }
}

std::string escape_text(std::string_view text, InlineMode mode, const EscapeCtx& ctx) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, mode, ctx);
  return out;
}

// Control characters become spaces first, and the label counts as followed by markup, so any
// opener in it is escaped as though a closer came later; in Block mode the label also starts a
// line.
std::string escape_marker_label(std::string_view label, InlineMode mode) {
  std::string clean;
  clean.reserve(label.size());
  for (char32_t c : text::code_points(label)) text::append_utf8(clean, is_control(c) ? U' ' : c);
  EscapeCtx ctx;
  ctx.at_line_start = mode == InlineMode::Block;
  ctx.before_markup = true;
  return escape_text(clean, mode, ctx);
}

// Scanning bytes is enough because '`' is ASCII; "a``b" with a minimum of 1 gives a fence of three
// backticks.
std::string backtick_fence(std::string_view text, std::size_t minimum) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max(minimum, longest + 1), '`');
}

// '<', '>', '|' and control characters are percent-encoded, each control byte by byte in UTF-8
// (U+0085 becomes "%C2%85"); white space or a parenthesis sends the whole destination through
// texts::ANGLE_URL.
std::string format_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  bool wrap = false;
  for (char32_t c : text::code_points(url)) {
    if (c == '<') {
      out += "%3C";
    } else if (c == '>') {
      out += "%3E";
    } else if (c == '|') {
      out += "%7C";
    } else if (is_control(c)) {
      for (unsigned char byte : text::encode_utf8(c)) fmt::format_to(std::back_inserter(out), "%{:02X}", byte);
    } else {
      if (is_white_space(c) || c == '(' || c == ')') wrap = true;
      text::append_utf8(out, c);
    }
  }
  return wrap ? fmt::format(texts::ANGLE_URL, out) : out;
}

}  // namespace quirewell::render::markdown::escape
