#pragma once
// The OpenDocument reader's inner routines: styles, text flow, lists, frames, tables and slides.
// One `text::Ctx` per conversion is passed to every routine.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quirewell/error.hpp"
#include "quirewell/model.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/xml.hpp"
#include "quirewell/shared/assets.hpp"
#include "quirewell/shared/blockstyle.hpp"
#include "quirewell/shared/delta.hpp"

namespace quirewell::formats::odf {

namespace ns {
inline constexpr std::string_view OFFICE = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr std::string_view STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0";
inline constexpr std::string_view TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
inline constexpr std::string_view TABLE = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr std::string_view DRAW = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
inline constexpr std::string_view PRESENTATION = "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0";
inline constexpr std::string_view FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0";
inline constexpr std::string_view SVG = "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0";
inline constexpr std::string_view FORM = "urn:oasis:names:tc:opendocument:xmlns:form:1.0";
inline constexpr std::string_view MANIFEST = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
inline constexpr std::string_view XLINK = "http://www.w3.org/1999/xlink";
inline constexpr std::string_view MATH = "http://www.w3.org/1998/Math/MathML";
inline constexpr std::string_view XML = "http://www.w3.org/XML/1998/namespace";
}  // namespace ns

namespace constants {
inline constexpr std::string_view CONTENT_XML = "content.xml";
inline constexpr std::string_view STYLES_XML = "styles.xml";
inline constexpr std::string_view MANIFEST_XML = "META-INF/manifest.xml";
inline constexpr char NO_BODY[] = "no office:body";
inline constexpr char NO_KNOWN_BODY[] = "no recognized office body (text, spreadsheet, or presentation)";
inline constexpr char STYLE_CYCLE[] = "style inheritance cycle at {}";
// Numbers of list and heading starts are kept within 32 bits, as office suites store them.
inline constexpr std::uint64_t MAX_START_VALUE = 4294967295u;
// text:s repeats a space at most this many times.
inline constexpr std::uint64_t MAX_SPACE_COUNT = 20;
// List and outline styles define this many levels.
inline constexpr std::size_t LEVEL_COUNT = 10;
}  // namespace constants

// Decimal digits with an optional leading "+", nothing else; none past 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

namespace styles {

// One piece of a number pattern: literal text, or the number of a level (0-based).
struct PatternPiece {
  std::string text;                   // literal text, when `level` is none
  std::optional<std::uint8_t> level;  // the level whose number is written
  bool operator==(const PatternPiece&) const = default;
};

struct ListLevel {
  std::string prefix;
  std::optional<std::string> suffix;
  std::uint64_t start = 1;
  std::uint64_t display_levels = 1;
  model::list::MarkerKind kind = model::list::MarkerKind::Bullet;

  // The pieces that write the number of the level at `index` (0 to 9).
  std::vector<PatternPiece> pattern(std::size_t index) const;
};

using Levels = std::array<ListLevel, constants::LEVEL_COUNT>;

// The number text of level `index`: its pattern with each level's number (from `number_of`)
// written in that level's marker kind.
std::string render_pattern(const Levels& levels, std::size_t index,
                           const std::function<std::uint64_t(std::size_t)>& number_of);

// Family, one NUL, name.
std::string composite_key(std::string_view family, std::string_view name);

class OdfStyles {
 public:
  struct Entry {
    const package::xml::Element* element = nullptr;
    std::optional<std::string> parent;  // the parent's composite key
  };

  // Adds the definitions under office:automatic-styles and office:styles of the given nodes;
  // later definitions replace earlier ones.
  void collect(const package::xml::Array<package::xml::Node>& nodes);
  // What a style's whole inheritance chain gives the text that uses it.
  struct Resolved {
    shared::delta::StyleDelta delta;
    bool hidden = false;  // text:display says the text is not shown
    std::optional<shared::blockstyle::BlockRole> role;  // from the nearest style name that implies one
  };

  // The resolved emphasis of a style; fails only on an inheritance cycle.
  std::expected<shared::delta::StyleDelta, error::ConvertError> delta(std::string_view family,
                                                                      std::string_view name) const;
  // The whole resolution of a style, each style of a chain resolved once and remembered: a
  // chain as long as the styles part allows costs its length once, not once per paragraph.
  std::expected<Resolved, error::ConvertError> resolve(std::string_view family, std::string_view name) const;

  std::optional<Levels> outline;
  std::unordered_map<std::string, Entry> styles;
  std::unordered_map<std::string, Levels> list_styles;
  std::unordered_map<std::string, shared::delta::StyleDelta> family_defaults;

 private:
  mutable std::unordered_map<std::string, Resolved> cache_;
};

shared::delta::StyleDelta text_properties_delta(const package::xml::Array<package::xml::Node>& children);
Levels parse_list_style(const package::xml::Array<package::xml::Node>& children);

}  // namespace styles

namespace text {

using Blocks = std::vector<model::block::Block>;
using Inlines = std::vector<model::inline_::Inline>;
using Status = std::expected<void, error::ConvertError>;

// The state of one conversion. Single-threaded: every routine reaches it in turn.
struct Ctx {
  Ctx(const styles::OdfStyles& styles, package::archive::Package& package, shared::assets::AssetSink& assets)
      : styles(styles), package(package), assets(assets) {}

  const styles::OdfStyles& styles;
  package::archive::Package& package;
  shared::assets::AssetSink& assets;
  std::vector<model::Note> notes;
  // (list style name, depth) -> the next ordinal, for text:continue-numbering.
  std::map<std::pair<std::string, std::uint64_t>, std::uint64_t> continuation;
  // xml:id of a list -> the next ordinal, for text:continue-list.
  std::unordered_map<std::string, std::uint64_t> list_ids;
  std::array<std::uint64_t, constants::LEVEL_COUNT> outline_counters{};
  std::array<bool, constants::LEVEL_COUNT> outline_started{};
  // Note ids given out so far, so that generated ids never repeat one.
  std::set<std::string, std::less<>> note_ids;
  // The expansion budget of every table of the conversion.
  model::table::ExpansionBudget budget;
  // Grid positions and duplicated text bytes that repeated rows and cells add, counted over
  // every table and sheet of the conversion.
  std::uint64_t repeat_slots = 0;
  std::uint64_t repeat_text_bytes = 0;
};

std::expected<Blocks, error::ConvertError> parse_container(const package::xml::Element& element, Ctx& ctx);
Status parse_block_elem(const package::xml::Element& element, Ctx& ctx, Blocks& blocks,
                        shared::blockstyle::StyledRun& run);
std::expected<std::pair<Inlines, Blocks>, error::ConvertError> parse_inline_content(
    const package::xml::Element& element, Ctx& ctx);
Status walk_inlines(const package::xml::Element& element, Ctx& ctx, shared::delta::StyleDelta delta, Inlines& inlines,
                    Blocks& blocks);
std::expected<shared::delta::StyleDelta, error::ConvertError> paragraph_base(const package::xml::Element& element,
                                                                             const styles::OdfStyles& styles);
std::optional<std::string> heading_label(const package::xml::Element& heading, std::uint64_t level, Ctx& ctx);
std::expected<Blocks, error::ConvertError> parse_list(const package::xml::Element& list, Ctx& ctx, std::uint64_t depth,
                                                      std::optional<std::string> style_name,
                                                      std::vector<std::uint64_t> path);
Status walk_frame(const package::xml::Element& frame, Ctx& ctx, Inlines& inlines, Blocks& blocks);
std::expected<std::optional<std::string>, error::ConvertError> formula_tex(Ctx& ctx,
                                                                          const package::xml::Element& object);

}  // namespace text

namespace table {

// One entry of a row before its repeats are expanded.
struct RowCell {
  struct Covered {
    std::uint64_t repeat = 1;
  };
  struct Content {
    model::table::CellBlocks blocks;  // shared by every copy the repeats make
    std::uint64_t repeat = 1;
    std::uint64_t weight = 0;
    std::uint32_t col_span = 1;
    std::uint32_t row_span = 1;
  };
  std::variant<Covered, Content> value;
};

using Checkboxes = std::unordered_map<std::string, text::Inlines>;

struct TableWalk;

std::expected<text::Blocks, error::ConvertError> parse_spreadsheet(const package::xml::Array<package::xml::Node>& nodes,
                                                                   text::Ctx& ctx);
std::expected<text::Blocks, error::ConvertError> parse_table(const package::xml::Element& table, text::Ctx& ctx);
Checkboxes read_checkboxes(const package::xml::Element& table);
std::uint64_t block_bytes(const text::Blocks& blocks);
std::string duration_text(std::string_view value);
// A float in the usual decimal form, also "inf", "infinity" and "nan" in any case and a leading "+".
std::optional<double> parse_float(std::string_view text);
// The shortest plain decimal text that reads back as the same value; "NaN", "inf", "-inf".
std::string float_text(double value);

}  // namespace table

std::expected<text::Blocks, error::ConvertError> parse_presentation(
    const package::xml::Array<package::xml::Node>& nodes, text::Ctx& ctx);
text::Status walk_shapes(const package::xml::Element& element, text::Ctx& ctx, text::Blocks& titles,
                         text::Blocks& body, text::Blocks& notes);
void push_title_heading(text::Blocks blocks, text::Blocks& titles);

}  // namespace quirewell::formats::odf
