/*
 * Turns DrawingML content into model blocks. A chart becomes an optional bold title paragraph plus
 * a table with one row per category and one column per series. A diagram becomes a list of its
 * point texts. drawing_text joins the non-blank a:p paragraphs of an element with spaces.
 */
#include "quirewell/shared/drawingml.hpp"

#include "quirewell/limits.hpp"
#include "quirewell/shared/text.hpp"
#include "text/text.hpp"

namespace quirewell::shared::drawingml {

namespace {

using model::block::Block;
using package::xml::Element;

bool blank(std::string_view text) { return ::text::trim(text).empty(); }

Block plain_paragraph(std::string text, bool bold = false) {
  std::vector<model::inline_::Inline> inlines;
  inlines.emplace_back(model::inline_::Text{std::move(text), bold});
  return model::block::Paragraph{std::move(inlines)};
}

// The cleaned texts of every c:v below the first `local` child of the series.
std::vector<std::string> values_of(const Element& series, std::string_view local) {
  std::vector<std::string> values;
  if (const Element* holder = series.find(C_NS, local)) {
    // All c:v descendants are collected in document order, each passed through clean_text.
    for (const Element* value : holder->descendants(C_NS, "v")) values.push_back(text::clean_text(value->text()));
  }
  return values;
}

}  // namespace

std::string drawing_text(const Element& container) {
  std::string joined;
  bool any = false;
  for (const Element* paragraph : container.descendants(A_NS, "p")) {
    std::string text = paragraph->text();
    if (blank(text)) continue;
    if (any) joined += ' ';
    joined += text;
    any = true;
  }
  // When no a:p holds visible text, the element's whole text is used instead.
  return any ? joined : container.text();
}

std::expected<std::vector<Block>, error::ConvertError> chart_blocks(const Element& root) {
  std::vector<Block> blocks;
  if (const Element* title = root.first_descendant(C_NS, "title")) {
    std::string text = text::clean_text(drawing_text(*title));
    if (!blank(text)) blocks.push_back(plain_paragraph(std::move(text), true));
  }
  std::vector<Series> series;
  std::vector<std::string> categories;
  for (const Element* element : root.descendants(C_NS, "ser")) {
    Series one;
    if (const Element* tx = element->find(C_NS, "tx")) {
      if (const Element* v = tx->first_descendant(C_NS, "v")) one.name = text::clean_text(v->text());
    }
    // Categories come from the first series that has any; the categories of later series are
    // ignored.
    if (categories.empty()) categories = values_of(*element, "cat");
    one.values = values_of(*element, "val");
    series.push_back(std::move(one));
  }
  // With no series or no categories, the chart yields only its title, if there is one.
  if (series.empty() || categories.empty()) return blocks;

  const auto& limit = limits::MAX_EXPANSION;
  // The check covers the header row and the label column, so 3 categories and 2 series count 4 × 3
  // = 12 positions, checked before any cell is built.
  if (limit.exceeded_by((categories.size() + 1) * (series.size() + 1))) {
    return std::unexpected(limit.make_error(limits::CHART_EXPANSION_DETAIL));
  }
  const auto cell = [](std::string text) {
    model::table::Cell cell;
    cell.blocks.push_back(plain_paragraph(std::move(text)));
    cell.col_span = 1;
    cell.row_span = 1;
    return cell;
  };
  std::vector<std::vector<model::table::Cell>> rows;
  std::string axis_title;
  if (const Element* axis = root.first_descendant(C_NS, "catAx")) {
    if (const Element* title = axis->find(C_NS, "title")) axis_title = text::clean_text(drawing_text(*title));
  }
  auto& header = rows.emplace_back();
  // The top-left cell holds the category axis title, which may be empty, and the rest of the
  // header row holds the series names.
  header.push_back(cell(std::move(axis_title)));
  for (const Series& one : series) header.push_back(cell(one.name));
  for (std::size_t i = 0; i < categories.size(); ++i) {
    auto& row = rows.emplace_back();
    row.push_back(cell(categories[i]));
    // A series with fewer values than categories is padded with empty cells.
    for (const Series& one : series) row.push_back(cell(i < one.values.size() ? one.values[i] : std::string()));
  }
  // The first row is marked as the single header row.
  blocks.emplace_back(model::table::Table::from_rows(std::move(rows), 1));
  return blocks;
}

std::vector<Block> diagram_blocks(const Element& root) {
  model::list::List list;
  for (const Element* point : root.descendants(DGM_NS, "pt")) {
    const Element* t = point->find(DGM_NS, "t");
    // Points with no dgm:t, or whose text is blank, add no item, and a diagram without items
    // yields no block.
    if (t == nullptr) continue;
    std::string text = text::clean_text(drawing_text(*t));
    if (blank(text)) continue;
    model::list::ListItem item;
    item.blocks.push_back(plain_paragraph(std::move(text)));
    list.items.push_back(std::move(item));
  }
  std::vector<Block> blocks;
  if (!list.items.empty()) blocks.emplace_back(std::move(list));
  return blocks;
}

}  // namespace quirewell::shared::drawingml
