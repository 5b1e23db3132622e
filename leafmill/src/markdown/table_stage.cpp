/*
 * Holds the table-detection setup for the document and a per-page test of whether the layout is
 * complex. The alignment detector goes through a memo. The memo is found through a thread-local
 * pointer that each `AlignmentMemo` sets while it is alive, so memo scopes nest and restore the
 * outer one when they end. The memo's key is a 128-bit digest of every item field and every
 * detector argument. `compute_layout_complexity` groups items, rectangles and rules by page. On
 * each page it tries the rectangle, rule and alignment detectors over each side-by-side band, then
 * tests for columns. It collects both verdicts in page order.
 */
#include "markdown/table_stage.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "extractor/layout/columns.hpp"
#include "extractor/page_workers.hpp"
#include "markdown/analysis.hpp"
#include "markdown/page_index.hpp"
#include "markdown/regions.hpp"
#include "tables/detect_heuristic.hpp"
#include "tables/detect_lines.hpp"
#include "tables/detect_struct.hpp"
#include "tables/rect_guided.hpp"

namespace leafmill::markdown {

namespace {

thread_local AlignmentMemo* current_memo = nullptr;

// Two 64-bit lanes fed the same words with different multipliers and rotations.
struct Digest {
  // Two lanes with different constants give a 128-bit key. Two questions share an answer only if
  // both lanes collide.
  std::uint64_t a = 0x9E3779B97F4A7C15ull;
  std::uint64_t b = 0xC2B2AE3D27D4EB4Full;
  void add(std::uint64_t v) {
    a = std::rotl((a ^ v) * 0xFF51AFD7ED558CCDull, 31);
    b = std::rotl((b ^ v) * 0xC4CEB9FE1A85EC53ull, 27) + 0x165667B19E3779F9ull;
  }
  // The float's bit pattern is hashed, so 0.0 and -0.0 count as different questions, and so does
  // any rounding difference.
  void add(float f) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f))); }
  void add(std::string_view text) {
    // The length is added first, then 8-byte words, then a zero-padded tail. An 11-byte text adds
    // its length, one full word and a 3-byte tail. A length that is a multiple of 8 still adds a
    // zero tail.
    add(static_cast<std::uint64_t>(text.size()));
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      add(word);
    }
    std::uint64_t rest = 0;
    std::memcpy(&rest, text.data() + i, text.size() - i);
    add(rest);
  }
  template <class T>
  void add_optional(const std::optional<T>& value, auto&& word) {
    // The presence flag comes before the value, so an absent optional and a present zero give
    // different digests.
    add(static_cast<std::uint64_t>(value.has_value()));
    if (value) add(static_cast<std::uint64_t>(word(*value)));
  }
  AlignmentMemo::Key key() const {
    // A final mix of each lane, so that the last words reach every bit.
    auto mix = [](std::uint64_t x) {
      x ^= x >> 33;
      x *= 0xFF51AFD7ED558CCDull;
      x ^= x >> 33;
      x *= 0xC4CEB9FE1A85EC53ull;
      return x ^ (x >> 33);
    };
    return {mix(a), mix(b ^ a)};
  }
};

AlignmentMemo::Key alignment_question(std::span<const types::TextItem> items, bool small_type_only, float body_size,
                                      float page_width) {
  Digest d;
  d.add(static_cast<std::uint64_t>(small_type_only));
  d.add(body_size);
  d.add(page_width);
  d.add(static_cast<std::uint64_t>(items.size()));
  for (const auto& item : items) {
    d.add(std::string_view(item.text));
    for (const float f : {item.x, item.y, item.width, item.height, item.rotation, item.font_size, item.script_offset})
      d.add(f);
    d.add(static_cast<std::uint64_t>(item.page));
    d.add(std::string_view(item.font));
    d.add(std::string_view(item.font_key));
    // The kind is reduced to 0–3, and a link's URI is added only when there is one.
    const std::uint64_t kind = item.kind.is_text() ? 0 : item.kind.is_image() ? 1 : item.kind.is_form_field() ? 2 : 3;
    d.add(kind);
    if (const auto* uri = item.kind.uri()) d.add(std::string_view(*uri));
    d.add_optional(item.mcid, [](std::int64_t v) { return static_cast<std::uint64_t>(v); });
    const auto rgb = [](const types::Rgb& c) { return (std::uint64_t{c[0]} << 16) | (std::uint64_t{c[1]} << 8) | c[2]; };
    d.add_optional(item.fill_rgb, rgb);
    d.add_optional(item.stroke_rgb, rgb);
    d.add_optional(item.weight, [](std::uint16_t v) { return std::uint64_t{v}; });
    d.add_optional(item.render_mode, [](std::uint8_t v) { return std::uint64_t{v}; });
    d.add((std::uint64_t{item.monospace} << 8) | item.bold_source);
    d.add((std::uint64_t{item.bold} << 0) | (std::uint64_t{item.italic} << 1) | (std::uint64_t{item.underline} << 2) |
          (std::uint64_t{item.strikethrough} << 3) | (std::uint64_t{item.width_is_measured} << 4) |
          (std::uint64_t{item.pua_remapped} << 5));
  }
  return d.key();
}

std::vector<tables::Table> remembered_alignment_tables(std::span<const types::TextItem> items, bool small_type_only,
                                                       float body_size, float page_width) {
  AlignmentMemo* memo = current_memo;
  // Fewer than six items never make a table: nothing to remember.
  if (!memo || items.size() < 6)
    return tables::detect_heuristic::detect_tables_with_page_width(items, small_type_only, body_size, page_width);
  const auto key = alignment_question(items, small_type_only, body_size, page_width);
  // A hit returns a copy of the stored tables.
  if (const auto found = memo->answers.find(key); found != memo->answers.end()) return found->second;
  auto found = tables::detect_heuristic::detect_tables_with_page_width(items, small_type_only, body_size, page_width);
  // Once the memo holds `MAX_ANSWERS` entries, new answers are still returned but are not
  // remembered.
  if (memo->answers.size() < AlignmentMemo::MAX_ANSWERS) memo->answers.emplace(key, found);
  return found;
}

}  // namespace

// Opens a memo scope: the previous thread-local memo is saved in `outer` and this one becomes
// current. Scopes must end in reverse order on the thread that opened them, because the destructor
// restores whatever `outer` holds.
AlignmentMemo::AlignmentMemo() : outer(current_memo) { current_memo = this; }

AlignmentMemo::~AlignmentMemo() { current_memo = outer; }

const TableDetectors& library_table_detectors() {
  // Built once, on first call, as a function-local static. The alignment slot goes through the
  // memo, while the other detectors are the library functions themselves.
  static const TableDetectors detectors{
      .struct_tree = tables::detect_struct::detect_tables_from_struct_tree,
      .rects = tables::detect_rects::detect_tables_from_rects,
      .lines = tables::detect_lines::detect_tables_from_lines_inner,
      .rect_guided = tables::try_build_rect_guided_table,
      .columns = tables::try_build_table_from_columns,
      .alignment = remembered_alignment_tables,
  };
  return detectors;
}

namespace {

template <class T>
std::map<std::uint32_t, std::vector<T>> by_page(std::span<const T> records) {
  std::map<std::uint32_t, std::vector<T>> out;
  for (const auto& r : records) out[r.page].push_back(r);
  return out;
}

template <class T>
std::span<const T> page_list(const std::map<std::uint32_t, std::vector<T>>& lists, std::uint32_t page) {
  const auto it = lists.find(page);
  return it == lists.end() ? std::span<const T>{} : std::span<const T>(it->second);
}

bool has_real_table(const std::vector<tables::Table>& found) {
  // A table of contents alone does not make a page a table page.
  return std::any_of(found.begin(), found.end(), [](const tables::Table& t) { return !t.is_toc; });
}

}  // namespace

LayoutComplexity compute_layout_complexity(std::span<const types::TextItem> items, ColumnItems columns,
                                           std::span<const types::PdfRect> rects,
                                           std::span<const types::PdfLine> lines, const ChartRegionsByPage& charts,
                                           const TableDetectors& detectors, unsigned threads) {
  LayoutComplexity out;
  // No items gives an empty result that is not complex.
  if (items.empty()) return out;
  const auto stats = analysis::calculate_font_stats_from_items(items);
  const auto page_items = page_index(items);
  const auto page_rects = by_page(rects);
  const auto page_lines = by_page(lines);
  static const std::vector<ChartBox> no_boxes;
  const auto column_items = columns.items;
  PageIndex columns_by_page;
  // `columns_by_page` holds positions into `columns.items`. Items flagged in `left_out` take no
  // part in column detection.
  for (std::size_t i = 0; i < column_items.size(); ++i) {
    if (i < columns.left_out.size() && columns.left_out[i]) continue;
    columns_by_page[column_items[i].page].push_back(i);
  }

  // Each page is judged on its own; the verdicts are collected in page order.
  struct Verdict {
    std::uint32_t page = 0;
    // Points into `page_items`, which outlives every verdict. Each verdict is written only by its
    // own page's job.
    const std::vector<std::size_t>* positions = nullptr;
    bool table = false;
    bool columns = false;
  };
  std::vector<Verdict> verdicts;
  verdicts.reserve(page_items.size());
  for (const auto& [page, positions] : page_items) verdicts.push_back({page, &positions});
  const auto has_table = [&](std::uint32_t page, const std::vector<std::size_t>& positions) {
    const PageItems on_page(items, positions);
    const auto list = on_page.items();
    float least = 0.0f;
    float greatest = 0.0f;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const float left = list[i].x;
      const float right = list[i].x + list[i].width;
      // The page's width is the span from the leftmost left edge to the rightmost right edge. It
      // is clamped to at least 1 before it goes to the alignment detector.
      least = i == 0 ? left : std::min(least, left);
      greatest = i == 0 ? right : std::max(greatest, right);
    }
    const float width = std::max(greatest - least, 1.0f);
    const auto chart_it = charts.find(page);
    const auto& boxes = chart_it == charts.end() ? no_boxes : chart_it->second;
    auto bands = split_side_by_side(list);
    const bool everything = bands.empty();
    // No split gives one empty band that stands for the whole page. The `everything` flag makes
    // the filters below ignore that band's bounds.
    if (everything) bands.push_back({});

    for (const auto& band : bands) {
      // The whole page outside any chart is the page itself: only a band or a chart needs a list of its own.
      std::vector<types::TextItem> band_copy;
      std::span<const types::TextItem> band_items = list;
      if (!everything || !boxes.empty()) {
        for (const auto& item : list) {
          if (item_is_in_chart_region(item, boxes)) continue;
          // A band keeps items whose x lies within 2 points left of its left edge up to, but not
          // including, 2 points right of its right edge.
          if (!everything && !(band.left - 2.0f <= item.x && item.x < band.right + 2.0f)) continue;
          band_copy.push_back(item);
        }
        band_items = band_copy;
      }
      std::vector<types::PdfRect> band_rects;
      std::vector<types::PdfLine> band_lines;
      if (everything) {
        const auto r = page_list(page_rects, page);
        const auto l = page_list(page_lines, page);
        band_rects.assign(r.begin(), r.end());
        band_lines.assign(l.begin(), l.end());
      } else {
        // Band rectangles come from the document-wide list filtered by page and band. Rules are
        // kept when their x extent strictly overlaps the band.
        band_rects = filter_rects_to_band(rects, page, band.left, band.right);
        for (const auto& line : page_list(page_lines, page)) {
          if (std::max(line.x1, line.x2) > band.left && std::min(line.x1, line.x2) < band.right) band_lines.push_back(line);
        }
      }
      // The detectors run in order (rectangles, rules, alignment), and each runs only if the ones
      // before it found nothing. An empty detector slot is skipped.
      bool found = detectors.rects && has_real_table(detectors.rects(band_items, band_rects, page).tables);
      if (!found && detectors.lines) found = has_real_table(detectors.lines(band_items, band_lines, page, true, true));
      if (!found && detectors.alignment) {
        found = has_real_table(detectors.alignment(band_items, false, stats.body_size, width));
      }
      // The first band with a real table settles the page. Later bands are not examined.
      if (found) return true;
    }
    return false;
  };
  const auto has_columns = [&](std::uint32_t page, bool table_page) {
    const auto chart_it = charts.find(page);
    const auto& boxes = chart_it == charts.end() ? no_boxes : chart_it->second;
    extractor::layout::ItemRefs kept;
    if (const auto on_page = columns_by_page.find(page); on_page != columns_by_page.end()) {
      kept.reserve(on_page->second.size());
      for (const auto i : on_page->second) {
        if (!item_is_in_chart_region(column_items[i], boxes)) kept.push_back(&column_items[i]);
      }
    }
    // Chart items are left out. The page counts as multi-column when two or more columns are
    // found, and the table verdict is passed in so it can affect column detection.
    return extractor::layout::detect_columns(kept, page, table_page).size() >= 2;
  };
  const auto judge = [&](Verdict& verdict) {
    verdict.table = has_table(verdict.page, *verdict.positions);
    // The column test needs the table verdict, so it always runs second.
    verdict.columns = has_columns(verdict.page, verdict.table);
  };
  const unsigned workers =
      static_cast<unsigned>(std::min<std::size_t>(threads, verdicts.size() / extractor::PAGES_PER_WORKER));
  extractor::for_each_index(verdicts.size(), workers, 1, [&](std::size_t i) { judge(verdicts[i]); });
  // Pages are read back in the map's ascending order, so both output lists are sorted by page
  // whatever order the jobs ran in.
  for (const auto& verdict : verdicts) {
    if (verdict.table) out.table_pages.push_back(verdict.page);
    if (verdict.columns) out.multi_column_pages.push_back(verdict.page);
  }
  // One table page or one multi-column page is enough to make the document complex.
  out.is_complex = !out.table_pages.empty() || !out.multi_column_pages.empty();
  return out;
}

}  // namespace leafmill::markdown
