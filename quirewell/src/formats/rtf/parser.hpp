/*
 * Declares the state that RTF body conversion threads through its handlers. A Parser keeps one
 * saved GroupState per open brace and the live one in state_. It collects inlines into paragraph
 * blocks and hands tables, list counters, destinations and assets to their own holders. Tables are
 * tracked per nesting depth in TableState, with depth 1 the outermost. table_word reports whether
 * it recognized a control word through its return value, and reports failure separately through
 * its Status argument. The Prelude from tables.hpp (encodings, styles, list overrides) must exist
 * before a Parser is built, because the constructor takes it.
 */
#pragma once
// The RTF body: one pass over the tokens with a stack of group states, building blocks,
// notes and assets.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoding.hpp"
#include "formats/rtf/lexer.hpp"
#include "formats/rtf/tables.hpp"
#include "quirewell/error.hpp"
#include "quirewell/model.hpp"
#include "quirewell/package/xml.hpp"
#include "quirewell/shared/assets.hpp"
#include "quirewell/shared/blockstyle.hpp"
#include "quirewell/shared/delta.hpp"
#include "quirewell/shared/grid.hpp"
#include "quirewell/shared/list.hpp"

namespace quirewell::formats::rtf {

using Status = std::expected<void, error::ConvertError>;

// Which destination the current group's text feeds; a fresh GroupState starts in Body.
enum class Dest : std::uint8_t { Body = 0, ListText = 1, FieldInst = 2, Bookmark = 3, Picture = 4, Math = 5 };

// Values for GroupState::legacy. LEGACY_NONE, 255, sits apart from the other two, so a fresh
// GroupState carries neither of them.
inline constexpr std::uint8_t LEGACY_NONE = 255;
inline constexpr std::uint8_t LEGACY_BULLET = 0;
inline constexpr std::uint8_t LEGACY_DECIMAL = 1;

// What every "{" saves and the matching "}" restores.
struct GroupState {
  std::optional<std::int32_t> font;
  std::optional<std::int32_t> list_override;
  // One-based nesting depth of the table the group's text belongs to. Parser::table_depth() reads
  // any value below 2 as 1, and \nestcell and \nestrow use at least 2.
  std::uint64_t table_depth = 1;
  std::uint64_t list_level = 0;
  shared::delta::StyleDelta run_style{0, 0, 0, 0};
  shared::delta::StyleDelta para_style{0, 0, 0, 0};
  std::uint32_t fallback_count = 1;
  bool outline = false;
  std::uint8_t heading_level = 1;
  bool in_table = false;
  // While set, table_word consumes table control words without acting on them; in_note has the
  // same effect.
  bool skip = false;
  // A block role from tables.hpp, such as ROLE_NONE, ROLE_QUOTE or ROLE_CODE. end_cell passes it
  // to push_cell_paragraph, where it decides between a plain paragraph and a styled run.
  std::uint8_t role = tables::ROLE_NONE;
  bool in_note = false;
  Dest dest = Dest::Body;
  std::uint8_t legacy = LEGACY_NONE;
};

// List counters per list key, nine levels each; numbering continues for the whole conversion.
class Counters {
 public:
  std::uint64_t next(std::int32_t key, std::uint64_t level, std::uint64_t start);
  // Sets level's counter (deeper levels restart), as an explicit number in a label does.
  void set(std::int32_t key, std::uint64_t level, std::uint64_t value);
  // For each key, one counter and one seen flag for each of the nine levels, all starting at zero.
  struct Entry {
    std::array<std::uint64_t, 9> counters{};
    std::array<bool, 9> seen{};
  };
  const Entry* find(std::int32_t key) const;

 private:
  // Keyed by the list key passed to next and set. A std::map keeps the Entry addresses handed out
  // by find stable while other keys are added.
  std::map<std::int32_t, Entry> entries_;
};

struct PictState {
  std::string hex;
  std::optional<std::string> binary;
  std::uint64_t depth = 0;
  std::optional<std::string> media_type;
  std::string extension;
};

// An Office Math element being built; an empty name is a group not named yet.
struct MathNode {
  std::uint64_t depth = 0;
  std::string name;
  std::vector<package::xml::Node> children;
};

struct MathState {
  std::vector<MathNode> stack;  // the root ("zone") first
  std::uint64_t depth = 0;
  void close_groups(std::uint64_t depth);
};

// A new element in the Office Math namespace, without attributes or children.
package::xml::Element math_elem(std::string_view name);

struct Destinations {
  struct FieldFrame {
    std::string instruction;
    std::uint64_t depth = 0;
    std::uint64_t start = 0;
  };
  struct NoteFrame {
    std::uint64_t depth = 0;
    std::uint64_t start = 0;
    model::NoteKind kind = model::NoteKind::Footnote;
  };
  std::vector<FieldFrame> fields;
  std::vector<NoteFrame> notes_open;
  std::vector<model::Note> notes;
  std::string bookmark;
  std::optional<std::string> list_text;
  std::optional<PictState> pict;
  std::optional<MathState> math;
};

namespace table {

// Build state for one table at one nesting depth. defs comes from the current row definition's
// \cellx words, cells fills as each \cell ends, and rows grows as each \row ends.
struct TableBuild {
  struct Cell {
    std::vector<model::block::Block> blocks;
    shared::grid::CellProp prop;
  };
  struct Row {
    std::vector<Cell> cells;
    bool header = false;
  };
  std::vector<Row> rows;
  // Cell properties in \cellx order. end_cell gives the n-th ended cell of a row defs[n], or a
  // default CellProp when the row has more cells than definitions.
  std::vector<shared::grid::CellProp> defs;
  std::vector<Cell> cells;
  shared::grid::CellProp pending;  // merge flags for the next "\cellx"
  // Index into defs for the next ended cell. end_row resets it to 0, so a following row reuses the
  // same definitions; \trowd clears defs.
  std::uint64_t next_def = 0;
  // Copied into each row that end_row stores. \trhdr sets it and only \trowd clears it.
  bool header = false;
};

// Keeps one TableBuild, one list of finished cell blocks and one styled run per nesting depth,
// each indexed by depth minus one. Apart from table_at and row_has_cells, the methods need a depth
// of at least 1.
class TableState {
 public:
  TableBuild& table_at(std::uint64_t depth);
  void ensure_cell_depth(std::uint64_t depth);
  void declare_cell(std::uint64_t depth, std::int64_t right);
  void push_cell_paragraph(std::uint64_t depth, std::uint8_t role, std::vector<model::inline_::Inline> inlines);
  bool has_pending_cell(std::uint64_t depth);
  std::expected<std::optional<model::block::Block>, error::ConvertError> take_table(std::uint64_t depth);
  Status flush_into_cell(std::uint64_t depth, std::uint64_t parent);
  void flush_cell_run(std::uint64_t depth);
  std::vector<model::block::Block> take_cell_blocks(std::uint64_t depth);
  // The deepest depth ever addressed. tables_ only grows, since take_table resets an entry instead
  // of removing it.
  std::uint64_t deepest() const { return tables_.size(); }
  bool row_has_cells(std::uint64_t depth) const;

 private:
  std::vector<TableBuild> tables_;
  std::vector<std::vector<model::block::Block>> cell_blocks_;
  std::vector<shared::blockstyle::StyledRun> cell_runs_;
  // Shared by every table this state lays out, so the expansion limit covers all tables of the
  // Parser together.
  model::table::ExpansionBudget budget_;
};

}  // namespace table

class Parser {
 public:
  Parser(std::string_view file, encoding::Encoding document_encoding, tables::Prelude prelude);

  Status run();
  // Closes open tables and lists and hands over the document.
  std::expected<model::Document, error::ConvertError> finish();

  void flush_pending();
  void push_text(std::string_view text);
  void push_char(std::string_view text);

  Status end_paragraph();
  void flush_runs();
  Status end_cell(std::uint64_t depth);
  Status end_row(std::uint64_t depth);
  Status flush_top_table();
  void pending_cell_prop(bool shared::grid::CellProp::*flag);
  void finish_math();

 private:
  Status group_end();
  Status control_word(const lexer::ControlWord& word);
  bool math_word(const lexer::ControlWord& word);
  bool table_word(const lexer::ControlWord& word, Status& status);
  bool destination_word(const lexer::ControlWord& word);
  void unicode(std::optional<std::int32_t> param);
  Status close_destinations();
  std::uint64_t depth() const { return stack_.size(); }
  // Clamps to at least 1, so table words outside any nesting address the top-level table.
  std::uint64_t table_depth() const { return state_.table_depth > 1 ? state_.table_depth : 1; }

  lexer::Lexer lexer_;
  // One saved GroupState per open brace; its size is the current group depth.
  std::vector<GroupState> stack_;
  GroupState state_;
  std::string pending_;
  encoding::Encoding document_encoding_;
  std::optional<std::uint16_t> high_surrogate_;
  std::uint32_t skip_fallback_ = 0;
  // Inline content of the paragraph being built. end_cell takes it for the cell and leaves it
  // empty.
  std::vector<model::inline_::Inline> inlines_;
  // Top-level blocks. flush_top_table flushes pending runs, then appends a finished top-level
  // table here.
  std::vector<model::block::Block> blocks_;
  shared::blockstyle::StyledRun run_;
  std::vector<shared::list::ListEntry> entries_;
  table::TableState tables_;
  Destinations dest_;
  bool display_math_ = false;
  shared::assets::AssetSink assets_;
  tables::Prelude prelude_;
  Counters counters_;
};

}  // namespace quirewell::formats::rtf
