#include "markdown/driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "extractor/layout/folio.hpp"
#include "extractor/page_workers.hpp"
#include "markdown/analysis.hpp"
#include "markdown/furniture.hpp"
#include "markdown/lexicon.hpp"
#include "markdown/page_index.hpp"
#include "markdown/regions.hpp"
#include "markdown/table_filters.hpp"
#include "tables/detect_rects.hpp"
#include "tables/rect_clusters.hpp"

namespace leafmill::markdown {

namespace {

namespace lx = lexicon;
using convert::TableDetectionOutput;

// The state of the table search that outlives one page.
struct TableSearch {
  const TableDetectors& detectors;
  std::span<const structure_tree::StructTable> struct_tables;
  const FurnitureKeys& furniture;
  float body_size = 12.0f;
  TableDetectionOutput output;
  std::unordered_set<std::size_t> consumed;
};

// What the page loop knows about the page being searched.
struct PageView {
  std::uint32_t page = 0;
  std::span<const types::TextItem> items;
  std::span<const std::size_t> to_document;
  std::span<const types::PdfRect> rects;
  const std::vector<ChartBox>& boxes;
  float width = 1.0f;
  const PageRegions& regions;
};

bool within_grown(const types::TextItem& item, const tables::detect_rects::RectHintRegion& hint) {
  return hint.bottom - 15.0f <= item.y && item.y <= hint.top + 15.0f && hint.left - 15.0f <= item.x &&
         item.x <= hint.right + 15.0f;
}

bool in_band_of(const types::TextItem& item, const tables::detect_rects::RectHintRegion& hint) {
  return hint.bottom - 15.0f <= item.y && item.y <= hint.top + 15.0f;
}

// The marked-content ids of the tagged table cells on `page`.
std::unordered_set<std::int64_t> tagged_cell_ids(std::span<const structure_tree::StructTable> tables,
                                                 std::uint32_t page) {
  std::unordered_set<std::int64_t> out;
  for (const auto& table : tables) {
    for (const auto& row : table.rows) {
      for (const auto& cell : row.cells) {
        for (const auto& [mcid, mcid_page] : cell.mcids) {
          if (mcid_page == page) out.insert(mcid);
        }
      }
    }
  }
  return out;
}

// Whether the tags alone account for a tagged table: every item of it comes from a tagged cell
// (no titles recovered from untagged text above it), and no other item of the region lies within
// its bounds (nothing printed inside the table that the tags leave out).
bool tags_account_for(const tables::Table& table, std::span<const types::TextItem> items,
                      const std::unordered_set<std::int64_t>& cell_ids) {
  if (table.item_indices.empty()) return false;
  float left = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
  float top = 0.0f;
  bool first = true;
  for (const auto i : table.item_indices) {
    if (i >= items.size()) return false;
    const auto& item = items[i];
    if (!item.mcid || !cell_ids.contains(*item.mcid)) return false;
    left = first ? item.x : std::min(left, item.x);
    right = first ? item.x + item.width : std::max(right, item.x + item.width);
    bottom = first ? item.y : std::min(bottom, item.y);
    top = first ? item.y : std::max(top, item.y);
    first = false;
  }
  const std::unordered_set<std::size_t> own(table.item_indices.begin(), table.item_indices.end());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (own.contains(i)) continue;
    const auto& item = items[i];
    const bool inside = item.y >= bottom && item.y <= top && item.x < right && item.x + item.width > left;
    if (inside) return false;
  }
  return true;
}

// Segments drawn from the page's thin, long rectangles. A browser paints a cell's side border one
// row at a time, so a column rule arrives as pieces laid end to end, each shorter than a rule
// must be: vertical pieces at the same x (within 0.5 pt) that meet or overlap (gap up to 1 pt)
// become one segment, which takes the place of the chain's first piece.
std::vector<types::PdfLine> thin_rule_segments(std::span<const types::PdfRect> rects, std::uint32_t page) {
  std::vector<types::PdfLine> out;
  std::vector<std::size_t> vertical;
  for (const auto& rect : rects) {
    const auto r = tables::detect_rects::normalized_rect(rect);
    if (r.width >= 10.0f && r.height < 2.0f) {
      out.push_back({r.x, r.y + r.height / 2.0f, r.x + r.width, r.y + r.height / 2.0f, page});
    } else if (r.width < 2.0f && r.height >= 10.0f) {
      vertical.push_back(out.size());
      out.push_back({r.x + r.width / 2.0f, r.y, r.x + r.width / 2.0f, r.y + r.height, page});
    }
  }
  std::stable_sort(vertical.begin(), vertical.end(), [&](std::size_t a, std::size_t b) {
    if (out[a].x1 != out[b].x1) return out[a].x1 < out[b].x1;
    return out[a].y1 < out[b].y1;
  });
  std::vector<bool> joined(out.size(), false);
  for (std::size_t k = 0; k < vertical.size();) {
    std::size_t head = vertical[k];
    float top = out[head].y2;
    std::size_t next = k + 1;
    for (; next < vertical.size(); ++next) {
      const auto& piece = out[vertical[next]];
      if (std::fabs(piece.x1 - out[head].x1) > 0.5f || piece.y1 > top + 1.0f) break;
      top = std::max(top, piece.y2);
      head = std::min(head, vertical[next]);
    }
    if (next > k + 1) {
      const float bottom = out[vertical[k]].y1;
      const float x = out[vertical[k]].x1;
      for (std::size_t j = k; j < next; ++j) joined[vertical[j]] = vertical[j] != head;
      out[head] = {x, bottom, x, top, page};
    }
    k = next;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!joined[i]) out[kept++] = out[i];
  }
  out.resize(kept);
  return out;
}

// The segments grouped into grids: segments whose boxes, grown by 2 pt, meet belong to one grid.
// Grids of fewer than four segments (two rules across, two down) are dropped. Pages with more
// segments than a table could use are left whole.
std::vector<std::vector<types::PdfLine>> ruled_grids(std::span<const types::PdfLine> segments) {
  constexpr std::size_t MOST_SEGMENTS = 2000;
  if (segments.size() > MOST_SEGMENTS) return {};
  const auto meet = [](const types::PdfLine& a, const types::PdfLine& b) {
    return std::min(a.x1, a.x2) - 2.0f <= std::max(b.x1, b.x2) + 2.0f &&
           std::min(b.x1, b.x2) - 2.0f <= std::max(a.x1, a.x2) + 2.0f &&
           std::min(a.y1, a.y2) - 2.0f <= std::max(b.y1, b.y2) + 2.0f &&
           std::min(b.y1, b.y2) - 2.0f <= std::max(a.y1, a.y2) + 2.0f;
  };
  tables::detect_rects::UnionFind sets(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    for (std::size_t j = i + 1; j < segments.size(); ++j) {
      if (meet(segments[i], segments[j])) sets.unite(i, j);
    }
  }
  // A column of empty cells draws no borders: the grids on either side of it stand level, top
  // and bottom, a narrow gap apart, and are one table.
  struct Box {
    float left, bottom, right, top;
  };
  std::map<std::size_t, Box> boxes;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    const Box b{std::min(s.x1, s.x2), std::min(s.y1, s.y2), std::max(s.x1, s.x2), std::max(s.y1, s.y2)};
    const auto [at, fresh] = boxes.try_emplace(sets.find(i), b);
    if (!fresh) {
      at->second = {std::min(at->second.left, b.left), std::min(at->second.bottom, b.bottom),
                    std::max(at->second.right, b.right), std::max(at->second.top, b.top)};
    }
  }
  for (auto a = boxes.begin(); a != boxes.end(); ++a) {
    for (auto b = std::next(a); b != boxes.end(); ++b) {
      const auto& p = a->second;
      const auto& q = b->second;
      const float gap = std::max(q.left - p.right, p.left - q.right);
      if (std::fabs(p.top - q.top) <= 2.0f && std::fabs(p.bottom - q.bottom) <= 2.0f && gap > 0.0f && gap <= 12.0f) {
        sets.unite(a->first, b->first);
      }
    }
  }
  // Grids in the order of their first segment.
  std::map<std::size_t, std::size_t> grid_of_root;
  std::vector<std::vector<types::PdfLine>> grids;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto [at, fresh] = grid_of_root.try_emplace(sets.find(i), grids.size());
    if (fresh) grids.emplace_back();
    grids[at->second].push_back(segments[i]);
  }
  std::erase_if(grids, [](const auto& grid) { return grid.size() < 4; });
  return grids;
}

// The tables of a page's thin-rule segments over `list`, item indices into `list`. Ruled tables
// stacked on one page with prose between them are read grid by grid, each with the text over it
// (and the line or two above it, where a header may stand outside the frame), so that one grid's
// rows do not cut through another's.
std::vector<tables::Table> ruled_grid_tables(const TableDetectors& d, std::span<const types::TextItem> list,
                                             std::span<const types::PdfLine> segments, std::uint32_t page) {
  const auto grids = ruled_grids(segments);
  if (grids.size() < 2) return d.lines(list, segments, page, true, true);
  std::vector<tables::Table> out;
  std::unordered_set<std::size_t> claimed;
  for (const auto& grid : grids) {
    float left = grid.front().x1, right = left, bottom = grid.front().y1, top = bottom;
    for (const auto& s : grid) {
      left = std::min({left, s.x1, s.x2});
      right = std::max({right, s.x1, s.x2});
      bottom = std::min({bottom, s.y1, s.y2});
      top = std::max({top, s.y1, s.y2});
    }
    std::vector<types::TextItem> sub;
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& item = list[i];
      const float centre = item.x + std::max(item.width, 0.0f) * 0.5f;
      if (left - 6.0f <= centre && centre <= right + 6.0f && bottom - 2.0f <= item.y && item.y <= top + 32.0f) {
        sub.push_back(item);
        picked.push_back(i);
      }
    }
    if (sub.empty()) continue;
    for (auto& table : d.lines(sub, grid, page, true, true)) {
      for (auto& i : table.item_indices) i = picked[i];
      if (std::any_of(table.item_indices.begin(), table.item_indices.end(),
                      [&](std::size_t i) { return claimed.contains(i); })) {
        continue;
      }
      claimed.insert(table.item_indices.begin(), table.item_indices.end());
      out.push_back(std::move(table));
    }
  }
  return out;
}

void search_region(TableSearch& search, const PageView& view, const PageRegion& region) {
  const auto& items = region.text.items;
  const std::span<const std::size_t> to_page = region.text.page_indices;
  const auto& d = search.detectors;
  std::unordered_set<std::size_t> taken;
  const auto to_document = [&](std::size_t i) { return document_item_index(i, to_page, view.to_document); };
  const auto consume = [&](std::size_t i) {
    taken.insert(i);
    if (const auto doc = to_document(i)) search.consumed.insert(*doc);
  };
  const auto record = [&](const tables::Table& table) { search.output.record(view.page, table, view.regions.band); };

  if (!view.boxes.empty()) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (item_is_in_chart_region(items[i], view.boxes)) taken.insert(i);
    }
  }
  if (!search.struct_tables.empty() && d.struct_tree) {
    std::optional<std::unordered_set<std::int64_t>> cell_ids;
    for (const auto& table : d.struct_tree(items, search.struct_tables, view.page)) {
      // A tagged table that covers less than half of its region is kept only when the tags
      // account for all of it.
      if (2 * table.item_indices.size() < std::max<std::size_t>(items.size(), 1)) {
        if (!cell_ids) cell_ids = tagged_cell_ids(search.struct_tables, view.page);
        if (!tags_account_for(table, items, *cell_ids)) continue;
      }
      for (const auto i : table.item_indices) consume(i);
      record(table);
    }
  }
  std::vector<tables::detect_rects::RectHintRegion> hints;
  if (d.rects) {
    auto found = d.rects(items, region.rects, view.page);
    hints = std::move(found.hints);
    for (const auto& table : found.tables) {
      if (std::any_of(table.item_indices.begin(), table.item_indices.end(),
                      [&](std::size_t i) { return taken.contains(i); })) {
        continue;
      }
      for (const auto i : table.item_indices) consume(i);
      record(table);
    }
  }
  if (taken.empty() && d.lines) {
    for (const auto& table : d.lines(items, region.lines, view.page, true, true)) {
      for (const auto i : table.item_indices) consume(i);
      record(table);
    }
  }
  if (taken.empty() && d.lines) {
    // A browser draws cell borders as thin filled rectangles, not strokes.
    if (const auto segments = thin_rule_segments(region.rects, view.page); segments.size() >= 10) {
      for (const auto& table : ruled_grid_tables(d, items, segments, view.page)) {
        for (const auto i : table.item_indices) consume(i);
        record(table);
      }
    }
  }
  if (taken.empty() && d.rect_guided) {
    for (const auto& hint : hints) {
      if (hint.rects.empty()) continue;
      std::vector<std::size_t> sub;
      std::vector<types::TextItem> sub_items;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (within_grown(items[i], hint)) {
          sub.push_back(i);
          sub_items.push_back(items[i]);
        }
      }
      if (sub.empty()) continue;
      const auto table = d.rect_guided(sub_items, hint.rects);
      if (!table) continue;
      for (const auto i : table->item_indices) {
        if (i >= sub.size()) continue;
        if (const auto doc = to_document(sub[i])) search.consumed.insert(*doc);
      }
      record(*table);
      taken.insert(sub.begin(), sub.end());
    }
  }

  const AlignmentContext context{d.alignment,      view.regions.split, search.body_size,  view.width,
                                 view.page,        search.furniture,   to_page,           view.to_document,
                                 search.consumed,  search.output,      view.regions.band};
  const auto align_over = [&](auto keep) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (keep(i)) indices.push_back(i);
    }
    // Every item kept: the region's own list serves.
    if (indices.size() == items.size()) {
      record_alignment_tables(items, indices, context);
    } else {
      std::vector<types::TextItem> list;
      list.reserve(indices.size());
      for (const auto i : indices) list.push_back(items[i]);
      record_alignment_tables(list, indices, context);
    }
    return indices;
  };
  const auto not_taken = [&](std::size_t i) { return !taken.contains(i); };
  if (!taken.empty() || hints.empty()) {
    align_over(not_taken);
  } else {
    for (const auto& hint : hints) {
      const auto band = align_over([&](std::size_t i) { return in_band_of(items[i], hint); });
      taken.insert(band.begin(), band.end());
    }
    align_over(not_taken);
  }

  if (d.columns && region.rects.size() <= 5 && region.lines.size() <= 3) {
    bool touched = false;
    for (std::size_t i = 0; i < items.size() && !touched; ++i) {
      const auto doc = to_document(i);
      touched = doc && search.consumed.contains(*doc);
    }
    if (!touched) {
      if (const auto table = d.columns(items, view.page)) {
        for (const auto i : table->item_indices) {
          if (const auto doc = to_document(i)) search.consumed.insert(*doc);
        }
        record(*table);
      }
    }
  }
}

// A table too small for the alignment search: a header line of two to six bold labels set
// columns apart, over one to three lines whose items each start under a label (the first one
// under the first label) and end before the next label's column. Larger tables are the other
// searches' to find; more such lines make none here.
void search_header_tables(TableSearch& search, const PageView& view) {
  constexpr std::size_t MAX_ROWS = 3;
  struct Line {
    float y;
    std::vector<std::size_t> items;  // view indices, left to right
  };
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < view.items.size(); ++i) {
    const auto& item = view.items[i];
    if (i >= view.to_document.size() || search.consumed.contains(view.to_document[i])) continue;
    if (lx::trim(item.text).empty() || item_is_in_chart_region(item, view.boxes)) continue;
    if (search.furniture.contains(furniture_key(item))) continue;
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& p = view.items[a];
    const auto& q = view.items[b];
    return std::fabs(p.y - q.y) > 2.0f ? p.y > q.y : p.x < q.x;
  });
  std::vector<Line> lines;
  for (const auto i : order) {
    if (lines.empty() || std::fabs(lines.back().y - view.items[i].y) > 2.0f) lines.push_back({view.items[i].y, {}});
    lines.back().items.push_back(i);
  }
  for (auto& line : lines) {
    std::stable_sort(line.items.begin(), line.items.end(),
                     [&](std::size_t a, std::size_t b) { return view.items[a].x < view.items[b].x; });
  }
  const auto is_header = [&](const Line& line) {
    const auto& items = line.items;
    if (items.size() < 2 || items.size() > 6) return false;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const auto& item = view.items[items[k]];
      if (!item.bold || lx::words(lx::trim(item.text)).size() > 3) return false;
      if (k > 0) {
        const auto& before = view.items[items[k - 1]];
        if (!(item.x - (before.x + before.width) >= 1.2f * item.font_size)) return false;
        if (std::fabs(item.font_size - before.font_size) > 0.5f) return false;
      }
    }
    return true;
  };
  // The column of a row item: the first label it starts no later than, past the label before
  // it (labels may be centred over their cells); the first column reaches four sizes left.
  const auto column_of = [&](const Line& header, const types::TextItem& item) -> std::optional<std::size_t> {
    for (std::size_t c = 0; c < header.items.size(); ++c) {
      const auto& label = view.items[header.items[c]];
      const bool after = c == 0 ? item.x >= label.x - 4.0f * label.font_size
                                : item.x > view.items[header.items[c - 1]].x + view.items[header.items[c - 1]].width;
      if (after && item.x <= label.x + 2.0f) return c;
    }
    return std::nullopt;
  };
  const auto fits = [&](const Line& header, const Line& line) {
    std::vector<bool> used(header.items.size(), false);
    for (std::size_t k = 0; k < line.items.size(); ++k) {
      const auto& item = view.items[line.items[k]];
      if (item.bold) return false;
      const auto column = column_of(header, item);
      if (!column || used[*column] || (k == 0 && *column != 0)) return false;
      if (*column + 1 < header.items.size() && !(item.x + item.width < view.items[header.items[*column + 1]].x - 2.0f)) {
        return false;
      }
      used[*column] = true;
    }
    return !line.items.empty();
  };
  for (std::size_t h = 0; h < lines.size(); ++h) {
    if (!is_header(lines[h])) continue;
    const float size = view.items[lines[h].items.front()].font_size;
    std::size_t end = h + 1;
    while (end < lines.size() && end - h <= MAX_ROWS + 1 && lines[end - 1].y - lines[end].y <= 4.0f * size &&
           fits(lines[h], lines[end])) {
      ++end;
    }
    const std::size_t rows = end - h - 1;
    if (rows == 0 || rows > MAX_ROWS) continue;
    // A line right under the rows that starts under a later label carries the table on in a
    // shape not read here (wrapped cells, names centred beside them): no table rather than a
    // piece.
    if (end < lines.size() && lines[end - 1].y - lines[end].y <= 4.0f * size) {
      const auto& next = view.items[lines[end].items.front()];
      const auto column = column_of(lines[h], next);
      if (column && *column > 0) continue;
      // Nor does a line that opens in the first cells' own type (a row run into one item).
      if (column && next.font == view.items[lines[end - 1].items.front()].font) continue;
    }
    const std::size_t columns = lines[h].items.size();
    std::vector<float> column_positions;
    for (const auto i : lines[h].items) column_positions.push_back(view.items[i].x);
    std::vector<float> row_positions;
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> indices;
    for (std::size_t r = h; r < end; ++r) {
      row_positions.push_back(lines[r].y);
      std::vector<std::string> row(columns);
      for (std::size_t k = 0; k < lines[r].items.size(); ++k) {
        const std::size_t i = lines[r].items[k];
        const std::size_t c = r == h ? k : column_of(lines[h], view.items[i]).value_or(0);
        row[c] = std::string(lx::trim(view.items[i].text));
        indices.push_back(i);
      }
      cells.push_back(std::move(row));
    }
    const tables::Table table(std::move(column_positions), std::move(row_positions), std::move(cells), indices);
    search.output.record(view.page, table, view.regions.band);
    for (const auto i : indices) search.consumed.insert(view.to_document[i]);
    h = end - 1;
  }
}

void search_page(TableSearch& search, const PageView& view) {
  for (const auto& region : view.regions.regions) search_region(search, view, region);
  const auto& d = search.detectors;

  if (!search.output.table_pages.contains(view.page) && d.lines) {
    const auto segments = thin_rule_segments(view.rects, view.page);
    if (segments.size() >= 10) {
      std::vector<types::TextItem> list;
      std::vector<std::size_t> docs;
      for (std::size_t i = 0; i < view.items.size(); ++i) {
        if (item_is_in_chart_region(view.items[i], view.boxes)) continue;
        list.push_back(view.items[i]);
        docs.push_back(view.to_document[i]);
      }
      for (const auto& table : ruled_grid_tables(d, list, segments, view.page)) {
        search.output.record(view.page, table, view.regions.band);
        for (const auto i : table.item_indices) {
          if (i < docs.size()) search.consumed.insert(docs[i]);
        }
      }
    }
  }

  if (view.regions.split && !search.output.claimed_pages.contains(view.page) && d.alignment &&
      view.regions.whole_page) {
    const auto& whole = *view.regions.whole_page;
    std::vector<types::TextItem> list;
    std::vector<std::size_t> page_indices;
    for (std::size_t i = 0; i < whole.items.size(); ++i) {
      if (item_is_in_chart_region(whole.items[i], view.boxes)) continue;
      list.push_back(whole.items[i]);
      page_indices.push_back(i < whole.page_indices.size() ? whole.page_indices[i] : view.to_document.size());
    }
    const bool small_type_only = view.boxes.empty() && view.regions.column_count > 1;
    for (const auto& table : d.alignment(list, small_type_only, search.body_size, view.width)) {
      if (!view.boxes.empty() && is_parallel_prose_table(table)) continue;
      if (is_running_furniture_table(list, table.item_indices, search.furniture)) continue;
      search.output.record(view.page, table, view.regions.band);
      for (const auto i : table.item_indices) {
        if (i >= page_indices.size()) continue;
        if (page_indices[i] < view.to_document.size()) search.consumed.insert(view.to_document[page_indices[i]]);
      }
    }
  }

  if (d.alignment) search_header_tables(search, view);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    auto line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// Repeated edge texts: keys in the top or bottom fifth of their page's text span on 3+ pages.
FurnitureKeys repeated_edge_texts(std::span<const types::TextItem> text) {
  std::map<std::uint32_t, std::pair<float, float>> spans;
  for (const auto& item : text) {
    if (lx::trim(item.text).empty()) continue;
    auto [it, fresh] = spans.try_emplace(item.page, item.y, item.y);
    if (!fresh) {
      it->second.first = std::min(it->second.first, item.y);
      it->second.second = std::max(it->second.second, item.y);
    }
  }
  std::unordered_map<FurnitureKey, std::set<std::uint32_t>, FurnitureKeyHash> pages;
  for (const auto& item : text) {
    if (lx::trim(item.text).empty()) continue;
    const auto [smallest, largest] = spans.at(item.page);
    const float span = largest - smallest;
    if (!(span > 0.0f)) continue;
    const float y = item.y;
    if (smallest + 0.2f * span < y && y < largest - 0.2f * span) continue;
    pages[furniture_key(item)].insert(item.page);
  }
  FurnitureKeys out;
  for (auto& [key, on] : pages) {
    if (on.size() >= 3) out.insert(key);
  }
  return out;
}

}  // namespace

std::string image_name(std::string_view text) {
  if (text.size() > 8 && text.starts_with("[Image: ") && text.ends_with(']')) {
    return std::string(text.substr(8, text.size() - 9));
  }
  return std::string(text);
}

namespace {

// "7", "2/14", "Page 3 of 9": a page number printed at a page's edge.
bool is_page_number_text(std::string_view text) {
  // It needs a digit, and lowering makes none: most texts are settled without lowering them.
  if (std::none_of(text.begin(), text.end(), [](char c) { return lx::is_ascii_digit(c); })) return false;
  // The words view the lowered text, which must outlive them.
  const std::string lowered = lx::lower(lx::trim(text));
  const auto ws = lx::words(lowered);
  if (ws.empty() || ws.size() > 4) return false;
  bool digits = false;
  for (const auto w : ws) {
    if (w == "page" || w == "of") continue;
    for (const char c : w) {
      if (c == '/') continue;
      if (!lx::is_ascii_digit(c)) return false;
      digits = true;
    }
  }
  return digits;
}

// The block of a page's list that stands lowest (`lowest`) or highest on the page.
std::size_t edge_block(const std::vector<convert::PositionedMarkdown>& list, bool lowest) {
  std::size_t at = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (lowest ? list[i].anchor_y < list[at].anchor_y : list[i].anchor_y > list[at].anchor_y) at = i;
  }
  return at;
}

// The cells of a markdown table row "|a|b|c|" (an escaped "\\|" stays inside its cell).
std::vector<std::string> row_cells(std::string_view line) {
  line = lx::trim(line);
  if (line.starts_with('|')) line.remove_prefix(1);
  if (line.ends_with('|') && !line.ends_with("\\|")) line.remove_suffix(1);
  std::vector<std::string> cells(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      cells.back().append(line.substr(i, 2));
      ++i;
    } else if (line[i] == '|') {
      cells.emplace_back();
    } else {
      cells.back().push_back(line[i]);
    }
  }
  return cells;
}

// A row cut by a page turn: the first row that continues a table on the next page has an empty
// first cell under a last row whose first cell is filled. Its cells carry on the last row's
// cells; false when `row` is not such a tail or `last` is no row of the same width.
bool join_cut_row(std::string& last, std::string_view row) {
  const auto above = row_cells(last);
  const auto below = row_cells(row);
  if (above.size() != below.size() || above.size() < 2) return false;
  if (!lx::trim(below.front()).empty() || lx::trim(above.front()).empty()) return false;
  if (std::all_of(below.begin(), below.end(), [](const std::string& c) { return lx::trim(c).empty(); })) return false;
  std::string joined = "|";
  for (std::size_t c = 0; c < above.size(); ++c) {
    const auto a = lx::trim(above[c]);
    const auto b = lx::trim(below[c]);
    joined.append(a);
    if (!a.empty() && !b.empty()) joined.push_back(' ');
    joined.append(b).push_back('|');
  }
  last = std::move(joined);
  return true;
}

}  // namespace

void merge_continued_tables(convert::BlocksByPage& blocks, const std::set<std::uint32_t>& exclusion,
                            const TableEdgesByPage& edges) {
  std::vector<std::uint32_t> table_pages;
  for (const auto& [page, list] : blocks) {
    if (!list.empty()) table_pages.push_back(page);
  }
  std::set<std::uint32_t> table_only;
  for (const auto p : table_pages) {
    if (!exclusion.contains(p)) table_only.insert(p);
  }
  if (table_only.empty() && edges.empty()) return;
  const auto single = [&](std::uint32_t p) { return blocks[p].size() == 1; };
  const auto edge = [&](std::uint32_t p) {
    const auto found = edges.find(p);
    return found == edges.end() ? TableEdges{} : found->second;
  };
  // A table-only page of one table passes its table on whole; otherwise a page passes on its
  // lowest table when that ends the page, and takes one in at its highest when that starts it.
  const auto passes_on = [&](std::uint32_t p) -> std::optional<std::size_t> {
    if (table_only.contains(p) && single(p)) return 0;
    if (edge(p).foot) return edge_block(blocks[p], true);
    return std::nullopt;
  };
  const auto takes_in = [&](std::uint32_t q) -> std::optional<std::size_t> {
    if (table_only.contains(q) && single(q)) return 0;
    if (edge(q).head) return edge_block(blocks[q], false);
    return std::nullopt;
  };
  std::size_t k = 0;
  while (k < table_pages.size()) {
    const auto p = table_pages[k];
    const auto from = passes_on(p);
    const std::size_t n = from ? convert::count_table_columns(blocks[p][*from].markdown) : 0;
    if (n == 0) {
      ++k;
      continue;
    }
    std::vector<std::pair<std::uint32_t, std::size_t>> collected;
    std::size_t next = k + 1;
    for (; next < table_pages.size(); ++next) {
      const auto q = table_pages[next];
      const auto last = collected.empty() ? p : collected.back().first;
      if (!collected.empty() && !(single(last) && passes_on(last))) break;
      const auto into = q == last + 1 ? takes_in(q) : std::nullopt;
      if (!into || convert::count_table_columns(blocks[q][*into].markdown) != n) break;
      collected.emplace_back(q, *into);
    }
    if (collected.empty()) {
      ++k;
      continue;
    }
    auto& target = blocks[p][*from].markdown;
    const auto own = lines_of(target);
    std::size_t grid_end = 0;
    while (grid_end < own.size() && lx::trim_start(own[grid_end]).starts_with('|')) ++grid_end;
    const auto header = own.empty() ? std::string_view{} : lx::trim(own.front());
    std::vector<std::string> grid_rows(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(grid_end));
    std::string notes;
    for (const auto& [q, at] : collected) {
      const auto theirs = lines_of(blocks[q][at].markdown);
      bool first_row = true;
      for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (i == 0 && lx::trim(theirs[0]) == header) continue;
        if (i == 1) continue;
        if (!lx::trim_start(theirs[i]).starts_with('|')) {
          notes.append(theirs[i]).push_back('\n');
          continue;
        }
        const bool tail = first_row && grid_rows.size() > 2 && join_cut_row(grid_rows.back(), theirs[i]);
        first_row = false;
        if (!tail) grid_rows.emplace_back(theirs[i]);
      }
    }
    std::string merged;
    for (const auto& row : grid_rows) merged.append(row).push_back('\n');
    for (std::size_t i = grid_end; i < own.size(); ++i) merged.append(own[i]).push_back('\n');
    merged += notes;
    target = std::move(merged);
    for (const auto& [q, at] : collected) {
      auto& list = blocks[q];
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      if (list.empty()) blocks.erase(q);
    }
    // A last page that keeps other tables may pass its lowest one on in turn.
    k = blocks.contains(collected.back().first) ? next - 1 : next;
  }
}

std::string convert_items_with_detectors(std::vector<types::TextItem> items, const MarkdownOptions& options,
                                         std::span<const types::PdfRect> rects, std::span<const types::PdfLine> lines,
                                         const MarkdownInputs& inputs, const TableDetectors& detectors) {
  if (items.empty()) return {};

  // Text and form-field items keep their order in place: the document's item list is held
  // once, whichever stage works on it. `page_number` runs beside `text`.
  std::vector<std::uint8_t> page_number;
  ChartRegionsByPage image_boxes;
  std::vector<types::TextItem> images;
  std::size_t text_count = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto& item = items[i];
    if (item.kind.is_text() || item.kind.is_form_field()) {
      const bool flagged =
          inputs.page_number_flags && i < inputs.page_number_flags->size() && (*inputs.page_number_flags)[i] != 0;
      page_number.push_back(flagged ? 1 : 0);
      if (text_count != i) items[text_count] = std::move(item);
      ++text_count;
    } else if (item.kind.is_image()) {
      image_boxes[item.page].push_back({item.x, item.y, item.x + item.width, item.y + item.height});
      if (options.image_placeholders) images.push_back(std::move(item));
    }
  }
  items.resize(text_count);
  std::vector<types::TextItem> text = std::move(items);
  // A browser's print header and footer go before the table search: a table or a grid that
  // reaches the page's edge would otherwise take them in as a row, out of the later line pass's
  // reach.
  if (options.strip_furniture && !text.empty()) {
    std::uint32_t last_page = 0;
    for (const auto& item : text) last_page = std::max(last_page, item.page);
    const auto stamps = inputs.page_count >= 3 ? furniture::print_stamp_items(text, inputs.page_count, inputs.page_count)
                                               : furniture::print_stamp_items(text, last_page, 2);
    // Stamps alone make no document: then they stay as its text.
    if (!stamps.empty() && std::count(stamps.begin(), stamps.end(), 0) > 0) {
      std::size_t kept_stamps = 0;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (stamps[i] != 0) continue;
        if (kept_stamps != i) {
          text[kept_stamps] = std::move(text[i]);
          page_number[kept_stamps] = page_number[i];
        }
        ++kept_stamps;
      }
      text.resize(kept_stamps);
      page_number.resize(kept_stamps);
    }
  }

  const float body_size = options.body_font_size.value_or(analysis::calculate_font_stats_from_items(text).body_size);
  const auto furniture = repeated_edge_texts(text);

  const auto page_map = page_index(text);
  const ChartRegionsByPage charts = inputs.chart_regions ? *inputs.chart_regions : chart_regions_by_page(text, rects, lines);

  std::map<std::uint32_t, std::vector<types::PdfRect>> page_rects;
  for (const auto& r : rects) page_rects[r.page].push_back(r);
  std::map<std::uint32_t, std::vector<types::PdfLine>> page_lines;
  for (const auto& l : lines) page_lines[l.page].push_back(l);

  TableSearch search{detectors, inputs.struct_tables, furniture, body_size, {}, {}};
  PageRegionsByPage layouts;
  std::set<std::uint32_t> split_pages;
  static const std::vector<ChartBox> no_boxes;
  static const std::vector<types::PdfRect> no_rects;
  static const std::vector<types::PdfLine> no_lines;
  // The page's layout and its tables, recorded in `into`; a page's search reads and writes only
  // that page's share of the search state.
  const auto search_one = [&](std::uint32_t page, const std::vector<std::size_t>& indices, TableSearch& into) {
    const PageItems on_page(text, indices);
    const auto page_items = on_page.items();
    float least = 0.0f;
    float greatest = 0.0f;
    for (std::size_t k = 0; k < page_items.size(); ++k) {
      const auto& item = page_items[k];
      least = k == 0 ? item.x : std::min(least, item.x);
      greatest = k == 0 ? item.x + item.width : std::max(greatest, item.x + item.width);
    }
    const float width = std::max(greatest - least, 1.0f);
    const auto chart_it = charts.find(page);
    const auto& boxes = chart_it == charts.end() ? no_boxes : chart_it->second;
    const auto rect_it = page_rects.find(page);
    const auto& on_rects = rect_it == page_rects.end() ? no_rects : rect_it->second;
    const auto line_it = page_lines.find(page);
    const auto& on_lines = line_it == page_lines.end() ? no_lines : line_it->second;
    auto regions = page_regions(page, page_items, on_rects, on_lines, boxes);
    const PageView view{page, page_items, indices, on_rects, boxes, width, regions};
    search_page(into, view);
    // Only the page's layout decision is needed from here on, not its copies of the items.
    regions.regions = {};
    regions.whole_page.reset();
    return regions;
  };
  const auto keep_layout = [&](std::uint32_t page, PageRegions regions) {
    if (!regions.split_ranges.empty() || regions.chart_prose_split) split_pages.insert(page);
    layouts.emplace(page, std::move(regions));
  };
  const unsigned workers = static_cast<unsigned>(
      std::min<std::size_t>(inputs.threads, page_map.size() / extractor::PAGES_PER_WORKER));
  if (workers < 2) {
    for (const auto& [page, indices] : page_map) keep_layout(page, search_one(page, indices, search));
  } else {
    struct PageFinding {
      std::uint32_t page = 0;
      const std::vector<std::size_t>* indices = nullptr;
      std::optional<TableSearch> search;
      std::optional<PageRegions> regions;
    };
    std::vector<PageFinding> findings;
    findings.reserve(page_map.size());
    for (const auto& [page, indices] : page_map) findings.push_back({page, &indices, std::nullopt, std::nullopt});
    extractor::for_each_index(findings.size(), workers, 1, [&](std::size_t i) {
      auto& finding = findings[i];
      finding.search.emplace(TableSearch{detectors, inputs.struct_tables, furniture, body_size, {}, {}});
      finding.regions = search_one(finding.page, *finding.indices, *finding.search);
    });
    // Merged in page order, as one pass over the pages records them.
    for (auto& finding : findings) {
      auto& found = *finding.search;
      search.consumed.merge(found.consumed);
      search.output.table_pages.merge(found.output.table_pages);
      search.output.claimed_pages.merge(found.output.claimed_pages);
      for (auto& [page, list] : found.output.blocks) {
        auto& into = search.output.blocks[page];
        into.insert(into.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
      }
      keep_layout(finding.page, std::move(*finding.regions));
      finding.search.reset();
      finding.regions.reset();
    }
  }

  convert::BlocksByPage image_blocks;
  for (const auto& image : images) {
    const auto layout = layouts.find(image.page);
    const auto band = layout == layouts.end() ? std::nullopt : layout->second.band;
    image_blocks[image.page].push_back(
        {"![Image: " + image_name(image.text) + "](image)\n", band, image.y, image.x});
  }

  const classify::StructRoles* roles = nullptr;
  if (inputs.struct_roles && !text.empty()) {
    std::size_t found = 0;
    for (const auto& item : text) {
      if (!item.mcid) continue;
      const auto page = inputs.struct_roles->find(item.page);
      if (page != inputs.struct_roles->end() && page->second.contains(*item.mcid)) ++found;
    }
    if (2 * found >= text.size()) roles = inputs.struct_roles;
  }

  // A header row left alone at the foot of a page, its table starting the next page: the header
  // line goes to that table (a browser's print breaks the page after a table's header). Its
  // items leave the text but count for no table's extent on their page.
  std::unordered_set<std::size_t> moved;
  {
    const auto kept_item = [&](std::size_t i) {
      const auto& item = text[i];
      return !lx::trim(item.text).empty() && !search.consumed.contains(i) &&
             !(inputs.page_number_flags && page_number[i] != 0) && !is_page_number_text(item.text) &&
             !furniture.contains(furniture_key(item));
    };
    std::map<std::uint32_t, std::vector<std::size_t>> kept_on;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (kept_item(i)) kept_on[text[i].page].push_back(i);
    }
    for (auto& [q, list] : search.output.blocks) {
      if (q == 0 || list.empty()) continue;
      auto& block = list[edge_block(list, false)];
      const std::size_t n = convert::count_table_columns(block.markdown);
      const auto foot = kept_on.find(q - 1);
      if (n < 2 || foot == kept_on.end() || foot->second.empty()) continue;
      const auto& on_q = kept_on[q];
      if (std::any_of(on_q.begin(), on_q.end(), [&](std::size_t i) { return text[i].y > block.anchor_y + 2.0f; })) {
        continue;
      }
      float lowest = std::numeric_limits<float>::infinity();
      for (const auto i : foot->second) lowest = std::min(lowest, text[i].y);
      std::vector<std::size_t> line;
      for (const auto i : foot->second) {
        if (std::fabs(text[i].y - lowest) <= 2.0f) line.push_back(i);
      }
      if (line.size() != n) continue;
      std::stable_sort(line.begin(), line.end(), [&](std::size_t a, std::size_t b) { return text[a].x < text[b].x; });
      const bool header = std::all_of(line.begin(), line.end(), [&](std::size_t i) {
        return text[i].bold && lx::words(lx::trim(text[i].text)).size() <= 3;
      });
      if (!header || std::fabs(text[line.front()].x - block.anchor_x) > 20.0f) continue;
      std::string row = "|";
      for (const auto i : line) row.append(lx::trim(text[i].text)).push_back('|');
      const auto first_end = block.markdown.find('\n');
      const auto separator_end = first_end == std::string::npos ? first_end : block.markdown.find('\n', first_end + 1);
      if (separator_end == std::string::npos) continue;
      const std::string_view first_row = lx::trim(std::string_view(block.markdown).substr(0, first_end));
      if (first_row != row) {
        const std::string separator = block.markdown.substr(first_end + 1, separator_end - first_end);
        block.markdown = row + "\n" + separator + std::string(first_row) + "\n" + block.markdown.substr(separator_end + 1);
      }
      moved.insert(line.begin(), line.end());
    }
  }

  // How far each page's kept text reaches past its tables, page furniture aside.
  TableEdgesByPage edges;
  {
    std::map<std::uint32_t, std::pair<float, float>> table_span;
    std::map<std::uint32_t, std::pair<float, float>> text_span;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto& item = text[i];
      if (lx::trim(item.text).empty() || moved.contains(i)) continue;
      const bool consumed = search.consumed.contains(i);
      if (!consumed && ((inputs.page_number_flags && page_number[i] != 0) || is_page_number_text(item.text) ||
                        furniture.contains(furniture_key(item)))) {
        continue;
      }
      auto& spans = consumed ? table_span : text_span;
      auto [it, fresh] = spans.try_emplace(item.page, item.y, item.y);
      if (!fresh) {
        it->second.first = std::min(it->second.first, item.y);
        it->second.second = std::max(it->second.second, item.y);
      }
    }
    for (const auto& [page, span] : table_span) {
      const auto found = text_span.find(page);
      if (found == text_span.end()) {
        edges[page] = {true, true};
      } else {
        edges[page] = {found->second.first > span.first, found->second.second < span.second};
      }
    }
  }

  std::set<std::uint32_t> exclusion;
  if (inputs.folio_removed_pages) exclusion = *inputs.folio_removed_pages;
  // The items no table took stay, in order; page-number items leave them when the caller flagged them.
  std::size_t kept_count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (search.consumed.contains(i) || moved.contains(i)) continue;
    exclusion.insert(text[i].page);
    if (inputs.page_number_flags && page_number[i] != 0) continue;
    if (kept_count != i) text[kept_count] = std::move(text[i]);
    ++kept_count;
  }
  text.resize(kept_count);
  std::vector<types::TextItem> kept = std::move(text);
  page_number = {};

  auto blocks = std::move(search.output.blocks);
  merge_continued_tables(blocks, exclusion, edges);
  std::set<std::uint32_t> table_pages;
  for (const auto& [page, list] : blocks) {
    if (!list.empty()) table_pages.insert(page);
  }

  if (!inputs.page_number_flags) {
    kept = extractor::layout::filter_markdown_page_numbers_with_removed_pages(std::move(kept), inputs.page_count).items;
  }

  auto text_lines = assemble_lines(std::move(kept), layouts, charts, table_pages, image_boxes, inputs.join_thresholds,
                                   inputs.threads);
  if (options.strip_furniture && !text_lines.empty()) {
    text_lines = inputs.page_count >= 3 ? furniture::strip_repeated_lines(std::move(text_lines), inputs.page_count, inputs.threads)
                                        : furniture::strip_edge_furniture(std::move(text_lines));
  }
  return convert::to_markdown_from_lines_with_tables_and_images(std::move(text_lines), options, std::move(blocks),
                                                                std::move(image_blocks), charts, split_pages, roles,
                                                                inputs.threads);
}

std::string convert_items_with_rects_lines_and_table_output(std::vector<types::TextItem> items,
                                                            const MarkdownOptions& options,
                                                            std::span<const types::PdfRect> rects,
                                                            std::span<const types::PdfLine> lines,
                                                            const MarkdownInputs& inputs) {
  return convert_items_with_detectors(std::move(items), options, rects, lines, inputs, library_table_detectors());
}

}  // namespace leafmill::markdown
