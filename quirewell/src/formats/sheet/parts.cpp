// Workbook part helpers shared by the XML and binary workbook readers.
#include "formats/sheet/parts.hpp"

#include <algorithm>
#include <charconv>

#include "quirewell/package/path.hpp"
#include "quirewell/shared/text.hpp"

namespace quirewell::formats::sheet::xlsx {

namespace rel = package::relationships;
using package::xml::Element;

// Reads the parts of a spreadsheet package that sit beside its sheets: it finds companion parts by
// relationship type, turns A1-style references into zero-based positions, collects shared-string
// text and per-style number formats, and gathers the checkbox controls drawn in a sheet's VML
// drawings. The small parsers trim, parse_u32 and is_true underpin the rest, and parse_u32 feeds
// parse_ref, read_styles and the anchor reader. read_styles gathers every custom code before it
// builds its FormatCache, so an "xf" can name a code declared anywhere. read_vml_checkboxes
// resolves each internal VML drawing once, in sorted order, and files each visible checkbox under
// its anchor cell.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Only one leading '+' is dropped, so "++1", "-1", " 1" and the empty string all fail here.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflowing value sets ec, and trailing characters such as "12a" or "12 " leave end short
  // of the text; both give none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_true(std::optional<std::string_view> value) {
  if (!value) return false;
  const auto v = trim(*value);
  // The match is exact and case-sensitive, so "TRUE", "yes" and a missing value are all false.
  return v == "true" || v == "1";
}

std::string sibling_part_name(const rel::Relationships& rels, std::string_view workbook_path, std::string_view rel_type,
                              std::string_view default_name) {
  // Only the first relationship of the type counts; if its target does not resolve, the default
  // name is used instead.
  if (const auto target = rels.first_of_type(rel_type)) {
    if (auto resolved = package::path::resolve(workbook_path, *target)) return resolved->path;
  }
  // Example: workbook "xl/workbook.xml" with default "styles.xml" gives "xl/styles.xml"; a
  // workbook at the package root gives the bare default name.
  const auto slash = workbook_path.rfind('/');
  if (slash == std::string_view::npos) return std::string(default_name);
  return std::string(workbook_path.substr(0, slash)) + "/" + std::string(default_name);
}

std::optional<Position> parse_ref(std::string_view reference) {
  // The letters end at the first digit, so a reference with no digit, or one that starts with a
  // digit, has no column and gives none.
  const auto digit = std::find_if(reference.begin(), reference.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digit == reference.end() || digit == reference.begin()) return std::nullopt;
  const auto split = static_cast<std::size_t>(digit - reference.begin());
  std::string_view letters = reference.substr(0, split);
  std::string_view number = reference.substr(split);
  // A "+" before the digits belongs to the row number.
  if (!letters.empty() && letters.back() == '+') {
    letters.remove_suffix(1);
    // The '+' is put back on the number so that parse_u32 accepts it: "A+5" becomes letters "A"
    // and number "+5", while a bare "+5" has no letters.
    number = reference.substr(split - 1);
    if (letters.empty()) return std::nullopt;
  }
  std::uint32_t col = 0;
  for (char c : letters) {
    // ASCII lowercase is folded by subtracting 32, so "b3" reads as "B3".
    const char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (up < 'A' || up > 'Z') return std::nullopt;
    // Bijective base 26: "A" is 1, "Z" 26, "AA" 27, and "XFD" is 24*676+6*26+4 = 16384, the last
    // column allowed; checking after each letter stops long runs before the value can overflow.
    col = col * 26 + static_cast<std::uint32_t>(up - 'A' + 1);
    if (col > 16384) return std::nullopt;
  }
  const auto row = parse_u32(number);
  // Trailing non-digits fail here as well, so "B3x" and "B3C4" give none.
  if (!row || *row < 1 || *row > 1048576) return std::nullopt;
  return Position{*row - 1, col - 1};
}

std::string rich_text(const Element& item) {
  std::string out;
  // Only direct children are read, and children other than "t" and "r" add nothing.
  for (const Element& child : item.child_elems()) {
    if (child.is(MAIN_NS, "t")) {
      out += child.text();
    } else if (child.is(MAIN_NS, "r")) {
      if (const Element* t = child.find(MAIN_NS, "t")) out += t->text();
    }
  }
  return out;
}

void read_shared_strings(const Element& document, SharedStrings& out) {
  for (const Element& top : document.child_elems()) {
    if (!top.is(MAIN_NS, "sst")) continue;
    for (const Element& si : top.child_elems()) {
      // Each "si" adds one entry in document order, even when its text is empty, so the nth item
      // stays the nth entry.
      if (si.is(MAIN_NS, "si")) out.add(shared::text::clean_text(rich_text(si)));
    }
    return;
  }
}

Styles read_styles(const Element& document) {
  std::map<std::uint32_t, std::string> custom;
  // Every "numFmts" list anywhere in the document is scanned, and a later duplicate id overwrites
  // an earlier code; entries that lack a numeric id or a formatCode are skipped.
  for (const Element* list : document.descendants(MAIN_NS, "numFmts")) {
    for (const Element& fmt : list->child_elems()) {
      if (!fmt.is(MAIN_NS, "numFmt")) continue;
      const auto id = fmt.attr("", "numFmtId");
      const auto code = fmt.attr("", "formatCode");
      const auto parsed = id ? parse_u32(*id) : std::nullopt;
      if (!parsed || !code) continue;
      custom[*parsed] = std::string(*code);
    }
  }
  Styles styles;
  const Element* xfs = document.first_descendant(MAIN_NS, "cellXfs");
  if (xfs == nullptr) return styles;
  FormatCache cache(custom);
  for (const Element& xf : xfs->child_elems()) {
    if (!xf.is(MAIN_NS, "xf")) continue;
    const auto id = xf.attr("", "numFmtId");
    // One entry per "xf" keeps each position equal to its style index; a missing or unparsable
    // numFmtId falls back to id 0.
    styles.formats.push_back(cache.get(id ? parse_u32(*id).value_or(0) : 0));
  }
  return styles;
}

}  // namespace quirewell::formats::sheet::xlsx

namespace quirewell::formats::sheet::controls {

namespace {
constexpr std::string_view VML_NS = "urn:schemas-microsoft-com:vml";
constexpr std::string_view EXCEL_NS = "urn:schemas-microsoft-com:office:excel";
constexpr std::string_view VML_DRAWING_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing";

// Adds a checkbox only for a shape whose ClientData has ObjectType "Checkbox", that is not hidden
// by its style, whose anchor starts with three numbers, and whose Checked value, if present, is
// "0" or "1".
void read_shape(const package::xml::Element& shape, CheckboxMap& out) {
  const auto* data = shape.find(EXCEL_NS, "ClientData");
  if (data == nullptr || data->attr("", "ObjectType") != std::optional<std::string_view>("Checkbox")) return;
  if (const auto style = shape.attr("", "style")) {
    // Spaces are removed so that "visibility: hidden" also matches; the match stays
    // case-sensitive.
    std::string compact;
    for (char c : *style) {
      if (c != ' ') compact.push_back(c);
    }
    if (compact.find("visibility:hidden") != std::string::npos) return;
  }
  const auto* anchor = data->find(EXCEL_NS, "Anchor");
  if (anchor == nullptr) return;
  const std::string anchor_text = anchor->text();
  std::vector<std::string_view> fields;
  std::string_view rest = anchor_text;
  // At most three comma-separated fields are split off: the first is the column and the third the
  // row, while the second must parse but is not used.
  while (fields.size() < 3) {
    const auto comma = rest.find(',');
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // An anchor such as "1, 0" has too few fields and drops the shape.
  if (fields.size() < 3) return;
  const auto col = xlsx::parse_u32(xlsx::trim(fields[0]));
  const auto second = xlsx::parse_u32(xlsx::trim(fields[1]));
  const auto row = xlsx::parse_u32(xlsx::trim(fields[2]));
  if (!col || !second || !row) return;
  Checkbox box;
  if (const auto* checked = data->find(EXCEL_NS, "Checked")) {
    const std::string text = checked->text();
    const auto state = xlsx::trim(text);
    if (state == "1") {
      box.checked = true;
    } else if (state != "0") {
      return;
    }
  }
  if (const auto* textbox = shape.find(VML_NS, "textbox")) {
    // The label is the textbox text, cleaned, with white space collapsed and trimmed.
    box.label = std::string(xlsx::trim(shared::text::collapse_ws(shared::text::clean_text(textbox->text()))));
  }
  // The anchor numbers are used as written, with no offset as in parse_ref; several boxes on one
  // cell collect in that cell's vector.
  out[{*row, *col}].push_back(std::move(box));
}
}  // namespace

std::expected<CheckboxMap, error::ConvertError> read_vml_checkboxes(package::archive::Package& package, std::string_view sheet_path) {
  CheckboxMap out;
  auto rels = package::relationships::read_rels(package, package::relationships::rels_part_for(sheet_path));
  // A failure to read the sheet's relationships part ends the whole read with that error.
  if (!rels) return std::unexpected(rels.error());
  std::vector<std::string> drawings;
  for (const auto& [id, relationship] : rels->entries) {
    // External targets and other relationship types are skipped, and targets that do not resolve
    // are dropped.
    if (relationship.external || relationship.rel_type != VML_DRAWING_REL) continue;
    if (auto resolved = package::path::resolve(sheet_path, relationship.target)) drawings.push_back(resolved->path);
  }
  // Sorting and unique drop repeated paths, so no drawing adds its shapes twice, and they also fix
  // the reading order.
  std::sort(drawings.begin(), drawings.end());
  drawings.erase(std::unique(drawings.begin(), drawings.end()), drawings.end());
  for (const auto& path : drawings) {
    auto part = package.optional_xml_part(path);
    // A read error ends the call, while a drawing part that is absent is skipped.
    if (!part) return std::unexpected(part.error());
    if (!*part) continue;
    const auto& document = **part;
    // Everything below the root element, shapes inside shapes included.
    for (const auto& root : document.child_elems()) {
      for (const auto* shape : root.descendants(VML_NS, "shape")) read_shape(*shape, out);
      // The break limits the search to the first root element.
      break;
    }
  }
  return out;
}

}  // namespace quirewell::formats::sheet::controls
