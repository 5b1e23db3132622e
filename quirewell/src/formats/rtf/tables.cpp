/*
 * Reads the document prelude ahead of the body: the code page, a text encoding per font, resolved
 * paragraph styles, and list level definitions with their overrides merged in. Each parser lexes
 * the groups that lx::destination_groups finds for one destination word. It tracks brace depth
 * itself to tell the entries apart. read_prelude fixes the order. The code page comes first
 * because font fallbacks and all name and label decoding use it. parse_lists runs before
 * parse_overrides because overrides start from the referenced list's levels.
 */
#include "formats/rtf/tables.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "formats/rtf/lexer.hpp"
#include "quirewell/shared/blockstyle.hpp"

namespace quirewell::formats::rtf::tables {

namespace {

using encoding::Encoding;
namespace lx = lexer;

// "\ansicpg" values with an encoding of their own; every other code page reads as windows-1252.
constexpr std::pair<std::int32_t, Encoding> CODE_PAGES[] = {
    {874, Encoding::Windows874},   {932, Encoding::ShiftJis},     {936, Encoding::Gbk},
    {949, Encoding::EucKr},        {950, Encoding::Big5},         {1250, Encoding::Windows1250},
    {1251, Encoding::Windows1251}, {1252, Encoding::Windows1252}, {1253, Encoding::Windows1253},
    {1254, Encoding::Windows1254}, {1255, Encoding::Windows1255}, {1256, Encoding::Windows1256},
    {1257, Encoding::Windows1257}, {1258, Encoding::Windows1258},
};

// "\fcharset" values with an encoding of their own; the others (ANSI, default, symbol, Mac,
// OEM, ...) use the document's.
constexpr std::pair<std::int32_t, Encoding> CHARSETS[] = {
    {128, Encoding::ShiftJis},    {129, Encoding::EucKr},       {134, Encoding::Gbk},
    {136, Encoding::Big5},        {161, Encoding::Windows1253}, {162, Encoding::Windows1254},
    {163, Encoding::Windows1258}, {177, Encoding::Windows1255}, {178, Encoding::Windows1256},
    {179, Encoding::Windows1256}, {180, Encoding::Windows1256}, {186, Encoding::Windows1257},
    {204, Encoding::Windows1251}, {222, Encoding::Windows874},  {238, Encoding::Windows1250},
};

// "\levelnfc" values to MarkerKind bytes; other values are decimal.
constexpr std::pair<std::int32_t, std::uint8_t> LEVEL_KINDS[] = {
    {0, 1}, {1, 5}, {2, 4}, {3, 3}, {4, 2}, {23, 0}, {255, KIND_NONE},
};

// A "\sbasedon" chain is followed this far at most, as if it ended in a cycle.
constexpr std::size_t MAX_BASE_LINKS = 256;

// The byte a Text or Hex token carries.
std::optional<char> byte_of(const lx::Token& token) {
  if (const auto* text = std::get_if<lx::Text>(&token)) return text->byte;
  if (const auto* hex = std::get_if<lx::Hex>(&token)) return static_cast<char>(hex->byte);
  return std::nullopt;
}

// A toggle word is on when it has no parameter or a nonzero one: \b is on, \b0 is off.
bool on(const lx::ControlWord& word) { return !word.param || *word.param != 0; }

// Decodes the raw name bytes, then trims trailing semicolons, so 'Quote;' becomes 'Quote'.
std::string decode_name(std::string_view bytes, Encoding enc) {
  std::string name = encoding::decode(bytes, enc);
  while (!name.empty() && name.back() == ';') name.pop_back();
  return name;
}

Levels default_levels() { return Levels{}; }

// Kinds 0 and KIND_NONE get no number pattern; both callers run build_pattern only for the other
// kinds.
bool numbered(std::uint8_t kind) { return kind != 0 && kind != KIND_NONE; }

}  // namespace

// Linear lookup; any code page not in the table falls back to windows-1252.
Encoding ansi_code_page(std::int32_t code_page) {
  for (const auto& [value, enc] : CODE_PAGES) {
    if (value == code_page) return enc;
  }
  return Encoding::Windows1252;
}

// Unlisted charsets give nullopt, so the caller can substitute the document encoding.
std::optional<Encoding> font_charset(std::int32_t charset) {
  for (const auto& [value, enc] : CHARSETS) {
    if (value == charset) return enc;
  }
  return std::nullopt;
}

// A missing parameter maps to kind 1, just like an unlisted value.
std::uint8_t level_kind(std::optional<std::int32_t> nfc) {
  if (!nfc) return 1;
  for (const auto& [value, kind] : LEVEL_KINDS) {
    if (value == *nfc) return kind;
  }
  return 1;
}

NumberPattern build_pattern(std::string_view level_text, std::string_view level_numbers, Encoding enc) {
  NumberPattern pattern;
  // The first byte of the level text holds its length; an empty text yields a pattern with no
  // pieces.
  if (level_text.empty()) return pattern;
  // The length is clamped to the bytes actually present, so a length byte larger than the text
  // reads only what follows it.
  const std::size_t length =
      std::min<std::size_t>(static_cast<unsigned char>(level_text[0]), level_text.size() - 1);
  const std::string_view body = level_text.substr(1, length);
  std::string literal;
  // Consecutive literal bytes are decoded together, so a multi-byte character in enc is not split
  // across pieces. Text that decodes to nothing adds no piece.
  auto close = [&] {
    if (literal.empty()) return;
    std::string text = encoding::decode(literal, enc);
    literal.clear();
    if (!text.empty()) pattern.pieces.push_back({std::move(text), std::nullopt});
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto b = static_cast<unsigned char>(body[i]);
    const auto k = static_cast<unsigned char>(i + 1);
    // levelnumbers lists 1-based positions in the body, each stored as a byte. The i + 1 <= 255
    // check keeps k representable in one byte.
    const bool listed = i + 1 <= 255 && level_numbers.find(static_cast<char>(k)) != std::string_view::npos;
    // A byte of 0 to 8 at a listed position becomes a placeholder for that level's number. For
    // example, text bytes 2, 0, '.' with numbers byte 1 give the body {0, '.'}. Position 1 is
    // listed and holds 0, so the pattern is a level-0 number followed by the literal '.'.
    if (b <= 8 && listed) {
      close();
      pattern.pieces.push_back({{}, static_cast<std::uint8_t>(b)});
    } else {
      // Bytes above 8, or bytes at unlisted positions, stay literal text.
      literal.push_back(body[i]);
    }
  }
  close();
  return pattern;
}

std::map<std::int32_t, StyleDef> parse_styles(std::string_view file, Encoding enc) {
  struct Stored {
    StyleDef def;
    std::optional<std::int32_t> base;
  };
  std::map<std::int32_t, Stored> stored;
  for (const std::string_view group : lx::destination_groups(file, "stylesheet")) {
    lx::Lexer lexer(group);
    std::size_t depth = 0;
    // The style being read: its \s number and the settings collected so far. Words that come
    // before a \s in an entry are ignored.
    std::optional<std::pair<std::int32_t, Stored>> current;
    std::string name;
    while (auto token = lexer.next_token()) {
      if (std::holds_alternative<lx::GroupStart>(*token)) {
        ++depth;
        // Each group at depth 1 inside the stylesheet is one style entry, so opening one drops any
        // unfinished entry.
        if (depth == 1) current.reset();
        continue;
      }
      if (std::holds_alternative<lx::GroupEnd>(*token)) {
        // Closing an entry derives its role from the decoded name and stores it. A later entry
        // with the same number replaces an earlier one, and an entry with no \s is never stored.
        if (depth == 1 && current) {
          Stored& style = current->second;
          const auto role = shared::blockstyle::from_style_name(decode_name(name, enc));
          // A name that from_style_name maps to Quote gives ROLE_QUOTE, any other match gives
          // ROLE_CODE, and no match gives ROLE_NONE.
          style.def.role = !role ? ROLE_NONE : *role == shared::blockstyle::BlockRole::Quote ? ROLE_QUOTE : ROLE_CODE;
          stored.insert_or_assign(current->first, std::move(style));
          current.reset();
        }
        if (depth > 0) --depth;
        continue;
      }
      if (const auto* word = std::get_if<lx::ControlWord>(&*token)) {
        if (depth == 0) continue;
        if (word->name == "s") {
          // A \s without a parameter numbers the style 0; the name starts over.
          current.emplace(word->param.value_or(0), Stored{});
          name.clear();
        } else if (!current) {
          continue;
        } else if (word->name == "b") {
          current->second.def.emphasis.bold = on(*word) ? shared::delta::ON : shared::delta::OFF;
        } else if (word->name == "i") {
          current->second.def.emphasis.italic = on(*word) ? shared::delta::ON : shared::delta::OFF;
        } else if (word->name == "sbasedon" && word->param) {
          // A base of 222 is read as no base at all.
          current->second.base = *word->param == 222 ? std::nullopt : std::optional(*word->param);
        } else if (word->name == "outlinelevel" && word->param && *word->param >= 0 && *word->param <= 8) {
          current->second.def.outline = true;
          current->second.def.heading_level = static_cast<std::uint8_t>(*word->param + 1);
        }
        continue;
      }
      // Only bytes directly inside the entry's group count toward its name; text in nested groups
      // is skipped.
      if (const auto byte = byte_of(*token); byte && depth == 1 && current) name.push_back(*byte);
    }
  }

  // Bases resolved to entries once, and a visit mark per entry, keep each chain walk linear.
  struct Link {
    const Stored* style;
    // SIZE_MAX means no base, or a base number that names no stored style.
    std::size_t base = SIZE_MAX;  // index into `links`
    // Index of the walk that last reached this link. Each walk starts from a different index, so
    // marks left by earlier walks never match and need no reset.
    std::size_t visited_by = SIZE_MAX;
  };
  std::vector<Link> links;
  links.reserve(stored.size());
  std::map<std::int32_t, std::size_t> index;
  // links follows map order, so the values in index match positions. The pointers stay valid
  // because std::map nodes do not move.
  for (const auto& [number, style] : stored) {
    index.emplace(number, links.size());
    links.push_back(Link{&style});
  }
  for (Link& link : links) {
    if (!link.style->base) continue;
    if (const auto found = index.find(*link.style->base); found != index.end()) link.base = found->second;
  }
  std::map<std::int32_t, StyleDef> resolved;
  std::vector<const Stored*> chain;
  for (const auto& [number, first] : index) {
    chain.clear();
    std::size_t at = first;
    // The walk stops at a missing base, after MAX_BASE_LINKS links, or when it revisits a link in
    // this walk, which ends a cycle. For 1 based on 2 based on 1, the walk from 1 collects 1 and 2
    // and then stops.
    while (at != SIZE_MAX && chain.size() < MAX_BASE_LINKS && links[at].visited_by != first) {
      links[at].visited_by = first;
      chain.push_back(links[at].style);
      at = links[at].base;
    }
    StyleDef result;
    // Every emphasis field starts as INHERIT, so a field that no style in the chain sets keeps
    // inheriting.
    result.emphasis = {shared::delta::INHERIT, shared::delta::INHERIT, shared::delta::INHERIT, shared::delta::INHERIT};
    // Settings are applied from the root of the chain toward the style itself, so nearer settings
    // win. If style 1 sets bold on, and style 2, based on 1, sets italic on and \b0, then style 2
    // resolves to bold off and italic on.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const StyleDef& def = (*it)->def;
      if (def.outline) {
        result.outline = true;
        result.heading_level = def.heading_level;
      }
      if (def.emphasis.bold != shared::delta::INHERIT) result.emphasis.bold = def.emphasis.bold;
      if (def.emphasis.italic != shared::delta::INHERIT) result.emphasis.italic = def.emphasis.italic;
      if (def.emphasis.strikethrough != shared::delta::INHERIT) result.emphasis.strikethrough = def.emphasis.strikethrough;
      if (def.emphasis.code != shared::delta::INHERIT) result.emphasis.code = def.emphasis.code;
      if (def.role != ROLE_NONE) result.role = def.role;
    }
    resolved.emplace(number, result);
  }
  return resolved;
}

std::map<std::int32_t, ListDef> parse_lists(std::string_view file, Encoding enc) {
  std::map<std::int32_t, ListDef> lists;
  for (const std::string_view group : lx::destination_groups(file, "listtable")) {
    lx::Lexer lexer(group);
    std::size_t depth = 0;
    struct Open {
      std::size_t depth;
      ListDef def;
      std::optional<std::int32_t> id;
      std::size_t level = 0;
      bool in_level = false;
    };
    std::optional<Open> list;
    ListLevelDef level;
    std::string text, numbers;
    // Where loose bytes go: into the level text or level numbers group just opened, or nowhere.
    enum { NONE, TEXT, NUMBERS } target = NONE;
    while (auto token = lexer.next_token()) {
      if (std::holds_alternative<lx::GroupStart>(*token)) {
        ++depth;
        continue;
      }
      if (std::holds_alternative<lx::GroupEnd>(*token)) {
        // Any group end stops byte collection, so only bytes inside the \leveltext or
        // \levelnumbers group are kept.
        target = NONE;
        // A level group sits one deeper than its list. Closing it builds the pattern for numbered
        // kinds and fills the next slot in order. Levels past the ninth are counted but dropped.
        if (list && list->in_level && depth == list->depth + 1) {
          if (numbered(level.kind)) level.pattern = build_pattern(text, numbers, enc);
          if (list->level < 9) list->def.levels[list->level] = std::move(level);
          ++list->level;
          list->in_level = false;
        }
        // A list without \listid is discarded, and a repeated id replaces the earlier list.
        if (list && depth == list->depth) {
          if (list->id) lists.insert_or_assign(*list->id, std::move(list->def));
          list.reset();
        }
        if (depth > 0) --depth;
        continue;
      }
      if (const auto* word = std::get_if<lx::ControlWord>(&*token)) {
        if (word->name == "list") {
          // Levels that no \listlevel reaches keep their default_levels() values.
          list.emplace(Open{depth, ListDef{default_levels()}, std::nullopt});
        } else if (!list) {
          continue;
        } else if (word->name == "listid") {
          if (word->param) list->id = *word->param;
        } else if (word->name == "listlevel") {
          list->in_level = true;
          // Each level starts from a default ListLevelDef, so no setting leaks over from the
          // previous level.
          level = ListLevelDef{};
          text.clear();
          numbers.clear();
        } else if (!list->in_level) {
          continue;
        } else if (word->name == "levelnfc" || word->name == "levelnfcn") {
          level.kind = level_kind(word->param);
        } else if (word->name == "levelstartat") {
          // Negative start values clamp to 0.
          if (word->param) level.start = static_cast<std::uint64_t>(std::max(*word->param, 0));
        } else if (word->name == "levellegal") {
          level.legal = on(*word);
        } else if (word->name == "leveltext") {
          target = TEXT;
        } else if (word->name == "levelnumbers") {
          target = NUMBERS;
        }
        continue;
      }
      if (const auto byte = byte_of(*token)) {
        if (target == TEXT) text.push_back(*byte);
        if (target == NUMBERS) numbers.push_back(*byte);
      }
    }
  }
  return lists;
}

std::map<std::int32_t, Levels> parse_overrides(std::string_view file, const std::map<std::int32_t, ListDef>& lists,
                                               Encoding enc) {
  struct LevelOverride {
    std::optional<std::uint8_t> kind;
    std::optional<std::uint64_t> start;
    std::string text, numbers;
    bool legal = false;
    bool has_text = false;
  };
  struct Override {
    std::size_t depth = 0;
    std::optional<std::int32_t> number, list_id;
    // Override settings per level, filled in \lfolevel order, the same way list levels are.
    std::array<LevelOverride, 9> levels;
    std::size_t level = 0;
    bool in_level = false;
    LevelOverride current;
  };
  std::map<std::int32_t, Levels> overrides;
  // Merges a finished override into its list's levels and stores the result under its \ls number.
  // An override lacking \ls or \listid is dropped. An unknown list id starts from default levels.
  auto complete = [&](std::optional<Override>& open) {
    if (!open) return;
    if (open->number && open->list_id) {
      const auto list = lists.find(*open->list_id);
      Levels levels = list == lists.end() ? default_levels() : list->second.levels;
      for (std::size_t i = 0; i < 9; ++i) {
        const LevelOverride& change = open->levels[i];
        if (change.kind) levels[i].kind = *change.kind;
        if (change.start) levels[i].start = *change.start;
        // A new pattern needs override level text and a numbered resulting kind, and that kind may
        // come from the list itself. The legal flag is taken only together with new text.
        if (change.has_text && numbered(levels[i].kind)) {
          levels[i].pattern = build_pattern(change.text, change.numbers, enc);
          levels[i].legal = change.legal;
        }
      }
      overrides.insert_or_assign(*open->number, std::move(levels));
    }
    open.reset();
  };
  for (const std::string_view group : lx::destination_groups(file, "listoverridetable")) {
    lx::Lexer lexer(group);
    std::size_t depth = 0;
    std::optional<Override> open;
    enum { NONE, TEXT, NUMBERS } target = NONE;
    while (auto token = lexer.next_token()) {
      if (std::holds_alternative<lx::GroupStart>(*token)) {
        ++depth;
        continue;
      }
      if (std::holds_alternative<lx::GroupEnd>(*token)) {
        target = NONE;
        if (open && open->in_level && depth == open->depth + 1) {
          LevelOverride& done = open->current;
          if (open->level < 9) {
            LevelOverride& slot = open->levels[open->level];
            slot.kind = done.kind;
            slot.start = done.start;
            // An empty level text leaves has_text unset, so the list's own pattern stays in place.
            if (!done.text.empty()) {
              slot.has_text = true;
              slot.text = std::move(done.text);
              slot.numbers = std::move(done.numbers);
              slot.legal = done.legal;
            }
          }
          ++open->level;
          open->in_level = false;
        }
        // The group that contained \listoverride has closed.
        if (open && depth == open->depth) complete(open);
        if (depth > 0) --depth;
        continue;
      }
      if (const auto* word = std::get_if<lx::ControlWord>(&*token)) {
        if (word->name == "listoverride") {
          // A new \listoverride completes any open one first, so an entry is kept even if its
          // group was never closed.
          complete(open);
          open.emplace();
          open->depth = depth;
        } else if (!open) {
          continue;
        } else if (word->name == "ls") {
          if (word->param) open->number = *word->param;
        } else if (word->name == "listid") {
          if (word->param) open->list_id = *word->param;
        } else if (word->name == "lfolevel") {
          open->in_level = true;
          open->current = LevelOverride{};
        } else if (!open->in_level) {
          continue;
        } else if (word->name == "levelnfc" || word->name == "levelnfcn") {
          open->current.kind = level_kind(word->param);
        } else if (word->name == "levelstartat") {
          if (word->param) open->current.start = static_cast<std::uint64_t>(std::max(*word->param, 0));
        } else if (word->name == "levellegal") {
          open->current.legal = on(*word);
        } else if (word->name == "leveltext") {
          target = TEXT;
        } else if (word->name == "levelnumbers") {
          target = NUMBERS;
        }
        continue;
      }
      // Bytes count only inside a level override; anywhere else in the entry they are ignored.
      if (const auto byte = byte_of(*token); byte && open && open->in_level) {
        if (target == TEXT) open->current.text.push_back(*byte);
        if (target == NUMBERS) open->current.numbers.push_back(*byte);
      }
    }
    // Completes an override still open when the group's tokens run out.
    complete(open);
  }
  return overrides;
}

Prelude read_prelude(std::string_view file, Encoding& document_encoding) {
  // windows-1252 applies when no \ansicpg appears.
  document_encoding = Encoding::Windows1252;
  {
    lx::Lexer lexer(file);
    // Scans the whole file's tokens and stops at the first \ansicpg that has a parameter.
    while (auto token = lexer.next_token()) {
      const auto* word = std::get_if<lx::ControlWord>(&*token);
      if (word != nullptr && word->name == "ansicpg" && word->param) {
        document_encoding = ansi_code_page(*word->param);
        break;
      }
    }
  }
  Prelude prelude;
  for (const std::string_view group : lx::destination_groups(file, "fonttbl")) {
    lx::Lexer lexer(group);
    std::optional<std::int32_t> font;
    while (auto token = lexer.next_token()) {
      const auto* word = std::get_if<lx::ControlWord>(&*token);
      if (word == nullptr) continue;
      // \f sets the font that later \fcharset words describe. An \f without a parameter clears it,
      // so a following \fcharset is ignored.
      if (word->name == "f") {
        font = word->param;
      } else if (word->name == "fcharset" && word->param && font) {
        // Charsets outside the table use the document encoding. A font number seen again takes its
        // last charset.
        prelude.fonts.insert_or_assign(*font, font_charset(*word->param).value_or(document_encoding));
      }
    }
  }
  prelude.styles = parse_styles(file, document_encoding);
  // The list table is used only to seed overrides; lists reach the prelude through
  // prelude.overrides alone.
  const auto lists = parse_lists(file, document_encoding);
  prelude.overrides = parse_overrides(file, lists, document_encoding);
  return prelude;
}

}  // namespace quirewell::formats::rtf::tables
