#include "extractor/document.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>

#include "extractor/links.hpp"
#include "extractor/page_box.hpp"
#include "extractor/page_workers.hpp"
#include "extractor/word_gaps.hpp"
#include "tables/detect_lines.hpp"
#include "tables/rect_page.hpp"
#include "text/text.hpp"

namespace leafmill::extractor {
namespace {

using types::ItemBox;
using types::TextItem;

struct Bounds {
  float x0, y0, x1, y1;
};

float centre_x(const TextItem& item) { return item.x + item.width * 0.5f; }

bool inside(const TextItem& item, const Bounds& b) {
  const float cx = centre_x(item);
  return cx >= b.x0 && cx <= b.x1 && item.y >= b.y0 && item.y <= b.y1;
}

bool overlaps(float x_min, float y_min, float x_max, float y_max, const Bounds& b) {
  return x_min < b.x1 && x_max > b.x0 && y_min < b.y1 && y_max > b.y0;
}

// Letters with single spaces between them: "H E A D I N G".
bool letter_spaced(std::string_view trimmed) {
  const auto cps = text::code_points(trimmed);
  if (cps.size() < 3) return false;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if ((i % 2 == 0) == (cps[i] == U' ')) return false;
  }
  return true;
}

// Cuts content painted off the page when the page plainly carries such content (crop marks,
// slugs, the other half of a spread) and none of it continues a line of the page. Returns the
// widened box when the page was cut.
std::optional<Bounds> clip_off_page(InterpretedPage& page, const std::optional<page_box::PageBox>& box) {
  if (!box) return std::nullopt;
  const auto turned = turn_box(ItemBox{box->x0, box->y0, box->x1 - box->x0, box->y1 - box->y0}, page.rotation);
  const Bounds wide{turned.x - PAGE_BOX_MARGIN, turned.y - PAGE_BOX_MARGIN, turned.x + turned.width + PAGE_BOX_MARGIN,
                    turned.y + turned.height + PAGE_BOX_MARGIN};
  std::vector<bool> in(page.items.size());
  std::size_t outside_count = 0;
  std::size_t total_chars = 0;
  std::size_t long_chars = 0;
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    in[i] = inside(page.items[i], wide);
    if (in[i]) continue;
    ++outside_count;
    const std::size_t chars = text::char_count(text::trim(page.items[i].text));
    total_chars += chars;
    if (chars > 3) long_chars += chars;
  }
  if (outside_count < MIN_OUTSIDE_ITEMS || std::max<std::size_t>(total_chars, 1) > 2 * long_chars) return std::nullopt;
  if (!(turned.width >= MIN_CLIPPED_BOX_SIDE && turned.height >= MIN_CLIPPED_BOX_SIDE)) return std::nullopt;
  if (outside_item_continues_line(page.items, in)) return std::nullopt;

  std::vector<TextItem> kept;
  kept.reserve(page.items.size() - outside_count);
  for (std::size_t i = 0; i < page.items.size(); ++i) {
    if (in[i]) kept.push_back(std::move(page.items[i]));
  }
  page.items = std::move(kept);
  std::erase_if(page.run_coverage, [&](const types::RunCoverage& c) {
    if (!c.position) return false;
    const float cx = c.position->x + c.position->width * 0.5f;
    return !(cx >= wide.x0 && cx <= wide.x1 && c.position->y >= wide.y0 && c.position->y <= wide.y1);
  });
  std::erase_if(page.rects, [&](const types::PdfRect& r) {
    const auto n = r.normalized();
    return !overlaps(n.min_x, n.min_y, n.max_x, n.max_y, wide);
  });
  std::erase_if(page.lines, [&](const types::PdfLine& l) {
    return !overlaps(std::min(l.x1, l.x2), std::min(l.y1, l.y2), std::max(l.x1, l.x2), std::max(l.y1, l.y2), wide);
  });
  return wide;
}

void set_join_threshold(ExtractionOutput& out, std::uint32_t page_number, std::vector<TextItem>& items,
                        const PageServices& services) {
  std::size_t candidates = 0;
  std::size_t spaced = 0;
  std::size_t singles = 0;
  for (const auto& item : items) {
    const auto t = text::trim(item.text);
    if (text::char_count(t) == 1) ++singles;
    if (t.size() < 3) continue;
    ++candidates;
    if (letter_spaced(t)) ++spaced;
  }
  if (candidates >= 4 && 2 * spaced >= candidates) {
    const float t = services.join_threshold(items);
    for (auto& item : items) {
      if (letter_spaced(text::trim(item.text))) std::erase(item.text, ' ');
    }
    if (t > MIN_SPACED_JOIN_THRESHOLD) out.join_thresholds[page_number] = t;
  } else if (items.size() >= MIN_GLYPH_PAGE_ITEMS && 2 * singles >= items.size()) {
    const float t = services.join_threshold(items);
    if (t > MIN_GLYPH_JOIN_THRESHOLD) out.join_thresholds[page_number] = t;
  }
}

bool accepted(const tables::Table& table) {
  std::size_t filled = 0;
  std::size_t long_cells = 0;
  for (const auto& row : table.cells) {
    for (const auto& cell : row) {
      if (text::trim(cell).empty()) continue;
      ++filled;
      if (text::char_count(cell) > LONG_CELL_CHARS) ++long_cells;
    }
  }
  return filled > 0 && static_cast<float>(long_cells) < LONG_CELL_SHARE * static_cast<float>(filled);
}

// Underline and strike marks inside a detected table are its ruling, not text decoration.
void clear_table_marks(InterpretedPage& page, std::uint32_t page_number, const TableDetectors& detectors) {
  const bool marked =
      std::any_of(page.items.begin(), page.items.end(), [](const TextItem& i) { return i.underline || i.strikethrough; });
  if (!marked) return;
  std::unordered_set<std::size_t> consumed;
  auto collect = [&](const std::vector<tables::Table>& tables) {
    for (const auto& table : tables) {
      if (accepted(table)) consumed.insert(table.item_indices.begin(), table.item_indices.end());
    }
  };
  if (!page.rects.empty() && detectors.from_rects) collect(detectors.from_rects(page.items, page.rects, page_number));
  if (!page.lines.empty() && detectors.from_lines) collect(detectors.from_lines(page.items, page.lines, page_number));
  for (const auto index : consumed) {
    if (index < page.items.size()) {
      page.items[index].underline = false;
      page.items[index].strikethrough = false;
    }
  }
}

void turn_item(TextItem& item, std::uint8_t rotation) {
  const auto box = turn_box(ItemBox{item.x, item.y, item.width, item.height}, rotation);
  item.x = box.x;
  item.y = box.y;
  item.width = box.width;
  item.height = box.height;
}

// Where the link annotations of a run of pages are read. The reader keeps every object it has
// parsed, and each annotation is read once: over a long document full of links they would stay
// to the end of the run (a third of the parsed objects of a 1,000-page manual). A long run reads
// them through a reading of its own, made afresh every LINK_READING_PAGES pages; a short one, a
// document whose readings might not see the same objects, or one that keeps objects in object
// streams (an annotation read apart would parse its whole stream, which the document reads too),
// through the document itself.
class LinkReading {
 public:
  LinkReading(pdf::Document& doc, std::size_t pages, std::size_t interval)
      : doc_(doc),
        interval_(interval),
        own_(pages > interval && !doc.has_object_streams()),
        doc_warnings_(doc.reader_warnings()) {}

  // A page's link items.
  std::vector<TextItem> page_links(pdf::ObjectId page, std::uint32_t page_number) {
    auto* reading = next();
    if (reading == nullptr) return links::page_links(doc_, page, page_number);
    auto found = links::page_links(*reading, page, page_number);
    if (!changed(*reading, reading_warnings_)) return found;
    // The reading met a damaged object and rebuilt its table: the document reads this page's
    // links itself, as it would have, and all later ones.
    stop();
    return links::page_links(doc_, page, page_number);
  }

 private:
  // Whether `reading` may have rebuilt its table since `warnings` were counted; a cheap test
  // first (a rebuild always warns), the sure one only when it fails.
  static bool changed(pdf::Document& reading, std::size_t& warnings) {
    const std::size_t now = reading.reader_warnings();
    if (now == warnings) return false;
    warnings = now;
    return !reading.unchanged_since_load();
  }

  void stop() {
    own_ = false;
    reading_.reset();
  }

  // The reading for the next page's links; none for the document itself.
  pdf::Document* next() {
    // A document that has rebuilt its table reads later objects through the new one.
    if (own_ && changed(doc_, doc_warnings_)) stop();
    if (!own_) return nullptr;
    if (!reading_ || pages_ == interval_) {
      reading_.reset();
      reading_ = doc_.another_reading();
      pages_ = 0;
      if (!reading_) {
        stop();
        return nullptr;
      }
      reading_warnings_ = reading_->reader_warnings();
    }
    ++pages_;
    return &*reading_;
  }

  pdf::Document& doc_;
  const std::size_t interval_;
  bool own_;
  std::size_t doc_warnings_;
  std::optional<pdf::Document> reading_;
  std::size_t reading_warnings_ = 0;
  std::size_t pages_ = 0;
};

void add_page(ExtractionOutput& out, pdf::Document& doc, LinkReading& link_reading, pdf::ObjectId page_id,
              std::uint32_t page_number, InterpretedPage page, const PageServices& services) {
  if (page.rotation != PAGE_UPRIGHT) out.page_rotations[page_number] = page.rotation;
  const auto clipped = clip_off_page(page, page_box::visible_page_box(doc, page_id));
  if (page.undecodable_numbered_glyphs) out.undecodable_glyph_pages.insert(page_number);
  for (const auto& coverage : page.run_coverage) {
    out.cid_decode_stats[coverage.font ? *coverage.font : std::string()] += coverage.stats;
  }
  set_join_threshold(out, page_number, page.items, services);
  clear_table_marks(page, page_number, services.tables);
  auto links = link_reading.page_links(page_id, page_number);
  std::erase_if(links, [&](TextItem& link) {
    turn_item(link, page.rotation);
    if (!clipped) return false;
    const float cx = link.x + link.width * 0.5f;
    const float cy = link.y + link.height * 0.5f;
    return !(cx >= clipped->x0 && cx <= clipped->x1 && cy >= clipped->y0 && cy <= clipped->y1);
  });
  // A page read on its own (by a worker) keeps its items in a list of their exact size until the
  // merge; a list grown by the links after the page's items would keep up to half its room unused.
  if (out.items.empty()) out.items.reserve(page.items.size() + links.size());
  out.items.insert(out.items.end(), std::make_move_iterator(page.items.begin()), std::make_move_iterator(page.items.end()));
  out.items.insert(out.items.end(), std::make_move_iterator(links.begin()), std::make_move_iterator(links.end()));
  out.rects.insert(out.rects.end(), page.rects.begin(), page.rects.end());
  out.lines.insert(out.lines.end(), page.lines.begin(), page.lines.end());
}

}  // namespace

TableDetectors library_table_detectors() {
  TableDetectors detectors;
  detectors.from_rects = [](std::span<const TextItem> items, std::span<const types::PdfRect> rects,
                            std::uint32_t page) { return tables::detect_rects::detect_tables_from_rects(items, rects, page).tables; };
  detectors.from_lines = [](std::span<const TextItem> items, std::span<const types::PdfLine> lines, std::uint32_t page) {
    return tables::detect_lines::detect_tables_from_lines_inner(items, lines, page, true, true);
  };
  return detectors;
}

namespace {

// The library's services with `bytes_left` as the document's content allowance.
PageServices page_services_with_allowance(pdf::Document& doc, const tounicode::FontCMaps& font_cmaps,
                                          content_stream::ExtractionOptions options,
                                          std::shared_ptr<std::uint64_t> bytes_left) {
  auto style_cache = std::make_shared<fonts::FontStyleCache>();
  PageServices services;
  services.interpret = [&doc, &font_cmaps, options, style_cache, bytes_left](pdf::ObjectId page,
                                                                              std::uint32_t page_number) {
    content_stream::FormExpansionBudget budget;
    budget.document_bytes_left = bytes_left.get();
    return content_stream::extract_page_text_items_with_options(doc, page, page_number, font_cmaps, options,
                                                                *style_cache, budget);
  };
  services.join_threshold = [](std::span<const TextItem> items) {
    return text_utils::compute_canva_join_threshold(items);
  };
  services.tables = library_table_detectors();
  return services;
}

}  // namespace

PageServices library_page_services(pdf::Document& doc, const tounicode::FontCMaps& font_cmaps,
                                   content_stream::ExtractionOptions options, std::uint64_t document_content_bytes) {
  return page_services_with_allowance(doc, font_cmaps, options,
                                      std::make_shared<std::uint64_t>(document_content_bytes));
}

std::expected<ExtractionOutput, PdfError> extract_positioned_text_impl(
    pdf::Document& doc, const tounicode::FontCMaps& font_cmaps, const std::optional<PageSet>& pages,
    content_stream::ExtractionOptions options, const std::optional<PageSet>& fatal_pages) {
  const auto services = library_page_services(doc, font_cmaps, options);
  return extract_document(doc, pages ? &*pages : nullptr, fatal_pages ? &*fatal_pages : nullptr, services);
}

bool outside_item_continues_line(std::span<const TextItem> items, const std::vector<bool>& in, underline::Search search) {
  auto continues = [&](const TextItem& o, const TextItem& i) {
    return std::fabs(i.y - o.y) <= CONTINUATION_DY && std::fabs(o.x - (i.x + i.width)) <= CONTINUATION_DX;
  };
  if (search == underline::Search::Pairwise) {
    for (std::size_t o = 0; o < items.size(); ++o) {
      if (in[o]) continue;
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (in[i] && continues(items[o], items[i])) return true;
      }
    }
    return false;
  }
  // Inside items by y: an outside item only looks at those within the line distance of it.
  std::vector<std::pair<float, std::size_t>> by_y;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (in[i] && !std::isnan(items[i].y)) by_y.emplace_back(items[i].y, i);
  }
  std::sort(by_y.begin(), by_y.end());
  for (std::size_t o = 0; o < items.size(); ++o) {
    if (in[o] || std::isnan(items[o].y)) continue;
    const float y = items[o].y;
    const float slack = std::fabs(y) * 1e-5f + 1e-3f;
    auto it = std::lower_bound(by_y.begin(), by_y.end(), y - CONTINUATION_DY - slack,
                               [](const auto& e, float v) { return e.first < v; });
    for (; it != by_y.end() && !(it->first > y + CONTINUATION_DY + slack); ++it) {
      if (continues(items[o], items[it->second])) return true;
    }
  }
  return false;
}

namespace {

// The page numbers `selection` keeps (all when none), ascending.
std::vector<std::uint32_t> selected_pages(std::size_t page_count, const PageSet* selection) {
  std::vector<std::uint32_t> numbers;
  for (std::size_t k = 0; k < page_count; ++k) {
    const auto page_number = static_cast<std::uint32_t>(k + 1);
    if (!selection || selection->contains(page_number)) numbers.push_back(page_number);
  }
  return numbers;
}

bool ends_extraction(const PageSet* fatal, std::uint32_t page_number) {
  return fatal == nullptr || fatal->contains(page_number);
}

// Reads the pages `numbers` one after another into `out`; the error of a page that ends the
// extraction. Each page goes straight into the joined lists: holding every page's share until
// the end would need room for the document's items twice.
std::optional<PdfError> read_pages_in_turn(ExtractionOutput& out, pdf::Document& doc,
                                           const std::vector<pdf::ObjectId>& page_ids,
                                           std::span<const std::uint32_t> numbers, const PageSet* fatal,
                                           const PageServices& services) {
  LinkReading link_reading(doc, numbers.size(), LINK_READING_PAGES);
  for (const std::uint32_t page_number : numbers) {
    const auto page_id = page_ids[page_number - 1];
    // The services keep no objects between pages, so the document may drop what it has read.
    doc.release_objects_after(pdf::RELEASE_PAGE_INTERVAL);
    auto page = services.interpret(page_id, page_number);
    if (!page) {
      if (ends_extraction(fatal, page_number)) return std::move(page.error());
      continue;
    }
    add_page(out, doc, link_reading, page_id, page_number, std::move(*page), services);
  }
  return std::nullopt;
}

void add_form_fields(ExtractionOutput& out, pdf::Document& doc, const links::PageObjectMap& page_map,
                     const PageSet* selection) {
  for (auto& field : links::form_field_items(doc, page_map)) {
    if (selection && !selection->contains(field.page)) continue;
    const auto rotation = out.page_rotations.find(field.page);
    turn_item(field, rotation == out.page_rotations.end() ? PAGE_UPRIGHT : rotation->second);
    out.items.push_back(std::move(field));
  }
}

// One page read by a worker: what it adds to the output, or how it failed, and the content
// bytes it took from the document's allowance.
struct PageShare {
  std::optional<ExtractionOutput> added;
  std::optional<PdfError> error;
  std::exception_ptr thrown;
  std::uint64_t content_bytes = 0;
};

// Items a thread moving the pages' items into the joined list gets at least.
constexpr std::size_t MERGE_ITEMS_PER_WORKER = 16384;

// The pages' shares joined in order into an empty `out`. The item list is the largest record of
// the run: it is allocated once at its full size, and up to `threads` threads move the pages'
// items into their places side by side.
void merge_shares(ExtractionOutput& out, std::vector<ExtractionOutput>& shares, unsigned threads) {
  std::vector<std::size_t> item_at(shares.size() + 1, 0);
  std::size_t rects = 0;
  std::size_t lines = 0;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    item_at[i + 1] = item_at[i] + shares[i].items.size();
    rects += shares[i].rects.size();
    lines += shares[i].lines.size();
  }
  out.rects.reserve(rects);
  out.lines.reserve(lines);
  for (auto& share : shares) {
    out.rects.insert(out.rects.end(), share.rects.begin(), share.rects.end());
    out.lines.insert(out.lines.end(), share.lines.begin(), share.lines.end());
    out.join_thresholds.merge(share.join_thresholds);
    out.undecodable_glyph_pages.merge(share.undecodable_glyph_pages);
    out.page_rotations.merge(share.page_rotations);
    for (const auto& [font, stats] : share.cid_decode_stats) out.cid_decode_stats[font] += stats;
  }
  const auto workers =
      static_cast<unsigned>(std::min<std::size_t>(threads, item_at.back() / MERGE_ITEMS_PER_WORKER));
  const auto move_share = [&](std::size_t i) {
    auto& items = shares[i].items;
    std::move(items.begin(), items.end(), out.items.begin() + static_cast<std::ptrdiff_t>(item_at[i]));
    shares[i] = ExtractionOutput{};
  };
  if (workers < 2) {
    out.items.resize(item_at.back());
    for (std::size_t i = 0; i < shares.size(); ++i) move_share(i);
    shares.clear();
    return;
  }
  // The list's memory is first written by the workers, a part each: a page of memory costs most
  // when it is first written, and the items are then built over memory already in place.
  out.items.reserve(item_at.back());
  const std::size_t bytes = item_at.back() * sizeof(types::TextItem);
  constexpr std::size_t STRETCH = std::size_t{1} << 20;
  auto* const memory = reinterpret_cast<unsigned char*>(out.items.data());
  for_each_index((bytes + STRETCH - 1) / STRETCH, workers, 1, [&](std::size_t k) {
    std::memset(memory + k * STRETCH, 0, std::min(STRETCH, bytes - k * STRETCH));
  });
  out.items.resize(item_at.back());
  for_each_index(shares.size(), workers, 1, move_share);
  shares.clear();
}

void lower_to(std::atomic<std::size_t>& bound, std::size_t value) {
  for (std::size_t now = bound.load(); value < now && !bound.compare_exchange_weak(now, value);) {
  }
}

}  // namespace

std::expected<ExtractionOutput, PdfError> extract_document(pdf::Document& doc, const PageSet* selection,
                                                           const PageSet* fatal, const PageServices& services) {
  const auto page_ids = doc.pages();
  const auto page_map = page_ids.empty() ? links::PageObjectMap{} : links::page_object_map(doc);
  const auto numbers = selected_pages(page_ids.size(), selection);
  ExtractionOutput out;
  if (auto error = read_pages_in_turn(out, doc, page_ids, numbers, fatal, services)) return std::unexpected(*error);
  if (selection && selection->empty()) return out;
  add_form_fields(out, doc, page_map, selection);
  return out;
}

std::expected<ExtractionOutput, PdfError> extract_document_on_threads(pdf::Document& doc, const PageSet* selection,
                                                                      const PageSet* fatal,
                                                                      const tounicode::FontCMaps& font_cmaps,
                                                                      content_stream::ExtractionOptions options,
                                                                      unsigned threads,
                                                                      std::uint64_t document_content_bytes) {
  const auto page_ids = doc.pages();
  const auto numbers = selected_pages(page_ids.size(), selection);
  const auto in_one_thread = [&] {
    return extract_document(doc, selection, fatal,
                            library_page_services(doc, font_cmaps, options, document_content_bytes));
  };
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, numbers.size() / PAGES_PER_WORKER));
  if (workers < 2) return in_one_thread();
  // Each worker reads through its own QPDF document over the same bytes, and opens it itself:
  // opening parses the file's cross-reference data, which for a large file is worth doing side
  // by side.
  const auto source = doc.reading_source();
  if (!source) return in_one_thread();
  std::atomic<bool> unreadable{false};
  // Set by a worker whose reading rebuilt its table on a damaged object.
  std::atomic<bool> rebuilt{false};
  const auto page_map = page_ids.empty() ? links::PageObjectMap{} : links::page_object_map(doc);

  std::vector<PageShare> shares(numbers.size());
  PageRuns runs(numbers.size(), workers, doc.has_object_streams());
  // No page after one that ends the extraction is read.
  std::atomic<std::size_t> last{numbers.size()};
  const auto read_shares = [&](pdf::Document& reading) {
    // Each page gets the whole allowance; the merge below charges the pages in order.
    auto allowance = std::make_shared<std::uint64_t>();
    const auto services = page_services_with_allowance(reading, font_cmaps, options, allowance);
    LinkReading link_reading(reading, numbers.size() / workers, LINK_READING_PAGES);
    while (const auto run = runs.next()) {
      for (std::size_t i = run->first; i < run->second && i <= last.load(); ++i) {
        auto& share = shares[i];
        const auto page_number = numbers[i];
        const auto page_id = page_ids[page_number - 1];
        *allowance = document_content_bytes;
        try {
          reading.release_objects_after(pdf::RELEASE_PAGE_INTERVAL);
          auto page = services.interpret(page_id, page_number);
          if (page) {
            ExtractionOutput added;
            add_page(added, reading, link_reading, page_id, page_number, std::move(*page), services);
            share.added = std::move(added);
          } else {
            share.error = std::move(page.error());
            if (ends_extraction(fatal, page_number)) lower_to(last, i);
          }
        } catch (...) {
          share.thrown = std::current_exception();
          lower_to(last, i);
        }
        share.content_bytes = document_content_bytes - *allowance;
      }
    }
  };
  run_page_workers(workers, [&](unsigned) {
    // The reading ends on its worker, beside the others still reading: closing one frees every
    // object it has parsed.
    auto reading = source->open();
    if (!reading) unreadable = true;
    // Every reading opens alike: when one cannot, the pages are read in turn instead.
    if (unreadable) return;
    read_shares(*reading);
    if (!reading->unchanged_since_load()) rebuilt = true;
  });
  // A reader that rebuilt its table on a damaged object read later pages unlike one reading in turn.
  if (unreadable || rebuilt) return in_one_thread();

  std::vector<ExtractionOutput> in_order;
  in_order.reserve(numbers.size());
  std::uint64_t allowance = document_content_bytes;
  // The pages from the one where the allowance runs out on: they are read in turn, as one thread reads them.
  std::optional<std::size_t> read_again;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    auto& share = shares[i];
    if (share.content_bytes >= allowance) {
      read_again = i;
      break;
    }
    allowance -= share.content_bytes;
    if (share.thrown) std::rethrow_exception(share.thrown);
    if (share.error) {
      if (ends_extraction(fatal, numbers[i])) return std::unexpected(std::move(*share.error));
      continue;
    }
    in_order.push_back(std::move(*share.added));
  }
  shares.clear();
  ExtractionOutput out;
  merge_shares(out, in_order, workers);
  if (read_again) {
    const auto services =
        page_services_with_allowance(doc, font_cmaps, options, std::make_shared<std::uint64_t>(allowance));
    const auto rest = std::span<const std::uint32_t>(numbers).subspan(*read_again);
    if (auto error = read_pages_in_turn(out, doc, page_ids, rest, fatal, services)) return std::unexpected(*error);
  }
  if (selection && selection->empty()) return out;
  add_form_fields(out, doc, page_map, selection);
  return out;
}

}  // namespace leafmill::extractor
