/*
 * Text tests on one line's plain text or on a font name, each judged from the opening characters:
 * bullets and list markers, caption openings, dotted section numbers and monospace font names.
 * is_list_item builds on starts_with_bullet_marker, and is_monospace_font puts a per-thread cache
 * in front of the name test. resolve_line_struct_role instead looks up the line's items by page
 * and marked-content id in the structure roles and returns the first role that says what the line
 * is.
 */
#include "markdown/classify.hpp"

#include <string>
#include <vector>

#include "markdown/lexicon.hpp"

namespace leafmill::markdown::classify {

namespace lx = lexicon;
using Kind = structure_tree::StructRole::Kind;

bool starts_with_bullet_marker(std::string_view text) {
  const auto rest = lx::trim_start(text);
  for (const auto bullet : lx::BULLETS) {
    if (rest.starts_with(bullet) && rest.substr(bullet.size()).starts_with(' ')) return true;
  }
  // Plain "-" and "*" markers count only when a space follows, so "-5" or "*emphasis" do not.
  return rest.starts_with("- ") || rest.starts_with("* ");
}

bool is_list_item(std::string_view text) {
  const auto rest = lx::trim_start(text);
  if (starts_with_bullet_marker(rest)) return true;
  // Numbered markers need a digit and a ')' or '.' within the first five code points, with only
  // digits before that mark: "12. Intro" has its mark at 2 and passes, while "v1.2" fails on the
  // "v".
  const auto cps = text::code_points(rest);
  const std::size_t head = std::min<std::size_t>(cps.size(), 5);
  bool digit = false;
  std::optional<std::size_t> mark;
  for (std::size_t i = 0; i < head; ++i) {
    digit = digit || (cps[i] >= U'0' && cps[i] <= U'9');
    if (!mark && (cps[i] == U')' || cps[i] == U'.')) mark = i;
  }
  if (digit && mark) {
    bool digits_before = true;
    for (std::size_t i = 0; i < *mark; ++i) digits_before = digits_before && cps[i] >= U'0' && cps[i] <= U'9';
    if (digits_before) return true;
  }
  // A single ASCII letter followed by ')' or '.', as in "b) second".
  if (cps.size() >= 2 && cps[0] < 0x80 && lx::is_alphabetic(cps[0]) && (cps[1] == U')' || cps[1] == U'.')) return true;
  // Three code points wrapped in parentheses, as in "(a)"; the middle one may be any character.
  return cps.size() >= 3 && cps[0] == U'(' && cps[2] == U')';
}

namespace {

// "Figure " / "Table " (or their lower-case forms) followed by "#", "(" or a digit.
bool numbered_after(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  const auto rest = lx::trim_start(text.substr(prefix.size()));
  return !rest.empty() && (rest[0] == '#' || rest[0] == '(' || lx::is_ascii_digit(rest[0]));
}

}  // namespace

bool is_caption_line(std::string_view text) {
  const auto t = lx::trim(text);
  for (const auto prefix : lx::CAPTION_PREFIXES) {
    if (t.starts_with(prefix)) return true;
  }
  if (numbered_after(t, "Figure ") || numbered_after(t, "Table ")) return true;
  // Lower-casing catches forms such as "FIGURE 3" that the exact-case tests above miss.
  const auto low = lx::lower(t);
  return numbered_after(low, "figure ") || numbered_after(low, "table ") || low.starts_with("source:");
}

bool starts_with_section_number(std::string_view text) {
  const auto rest = lx::trim_start(text);
  std::size_t i = 0;
  std::size_t groups = 0;
  // Reads groups of one to three digits joined by '.'. "2.3 Results" gives two groups and stops at
  // the space; "2.3. Results" consumes the trailing dot, then stops on the empty group that
  // follows.
  while (true) {
    std::size_t digits = 0;
    while (i + digits < rest.size() && lx::is_ascii_digit(rest[i + digits])) ++digits;
    if (digits == 0 || digits > 3) {
      if (digits > 3) return false;  // a group of four or more digits ends the number unread
      break;
    }
    i += digits;
    ++groups;
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  // A lone number such as "3 Intro" is rejected, because at least two groups are needed.
  if (groups < 2) return false;
  // The number ends with at most one "." (consumed above); what follows must be white space.
  std::size_t length = 0;
  if (i >= rest.size()) return false;
  const char32_t space = text::decode_one(rest.substr(i), length);
  if (!lx::is_white(space)) return false;
  const auto after = lx::trim_start(rest.substr(i));
  const auto first = text_utils::chars::first_char(after);
  return first && lx::is_alphabetic(*first);
}

namespace {

bool monospace_name(std::string_view font_name) {
  const auto low = lx::lower(font_name);
  // This check runs before the parts list, so a name containing "monotype" is never taken as
  // monospace.
  if (low.find("monotype") != std::string::npos) return false;
  for (const auto part : lx::MONOSPACE_NAME_PARTS) {
    if (low.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool is_monospace_font(std::string_view font_name) {
  // Asked for every item of every line while a document has a handful of fonts: remember the
  // answers per thread, a bounded few, rather than lower-casing the same names again.
  struct Answer {
    std::string name;
    bool mono;
  };
  thread_local std::vector<Answer> answers;
  for (const auto& a : answers) {
    if (a.name == font_name) return a.mono;
  }
  const bool mono = monospace_name(font_name);
  // A full cache is emptied whole rather than trimmed, so each lookup stays a linear scan over at
  // most 32 names.
  if (answers.size() >= 32) answers.clear();
  answers.push_back({std::string(font_name), mono});
  return mono;
}

std::optional<structure_tree::StructRole> resolve_line_struct_role(const types::TextLine& line, const StructRoles& roles) {
  const auto page = roles.find(line.page);
  if (page == roles.end()) return std::nullopt;
  for (const auto& item : line.items) {
    if (!item.mcid) continue;
    const auto found = page->second.find(*item.mcid);
    if (found == page->second.end()) continue;
    // Grouping and inline kinds say nothing about the line and are passed over. The first other
    // role among the line's items wins, and items with no marked-content id or no entry are
    // skipped.
    switch (found->second.kind) {
      case Kind::Document:
      case Kind::Part:
      case Kind::Art:
      case Kind::Sect:
      case Kind::Div:
      case Kind::NonStruct:
      case Kind::Private:
      case Kind::Span:
        continue;
      default:
        return found->second;
    }
  }
  return std::nullopt;
}

}  // namespace leafmill::markdown::classify
