#include "markdown/convert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "extractor/layout/geometry.hpp"
#include "extractor/page_workers.hpp"
#include "markdown/analysis.hpp"
#include "markdown/heading.hpp"
#include "markdown/lexicon.hpp"
#include "markdown/postprocess.hpp"
#include "markdown/preprocess.hpp"

namespace leafmill::markdown::convert {

namespace lx = lexicon;
using Kind = structure_tree::StructRole::Kind;
using extractor::layout::total_less;

namespace {

constexpr float NO_PREVIOUS_Y = std::numeric_limits<float>::max();
// Lines of a document per worker that works out the lines' own answers ahead of the walk.
constexpr std::size_t LINES_PER_WORKER = 256;

struct ZoneColumn {
  int zone = 0;
  int column = 0;
  auto operator<=>(const ZoneColumn&) const = default;
};

ZoneColumn zone_column(const BlockBand& band, float y, float x) {
  const float top = std::max(band.y0, band.y1) + 8.0f;
  const float bottom = std::min(band.y0, band.y1) - 8.0f;
  const int zone = y > top ? 0 : y < bottom ? 2 : 1;
  return {zone, zone != 1 && x >= band.split_x ? 1 : 0};
}

std::weak_ordering kind_then_index(const PositionedBlock& a, const PositionedBlock& b) {
  if (const auto c = a.kind <=> b.kind; c != 0) return c;
  return a.index <=> b.index;
}

}  // namespace

std::weak_ordering compare_positioned_blocks(const PositionedBlock& a, const PositionedBlock& b) {
  if (!a.block->band || !b.block->band) return kind_then_index(a, b);
  const auto za = zone_column(*a.block->band, a.block->anchor_y, a.block->anchor_x);
  const auto zb = zone_column(*b.block->band, b.block->anchor_y, b.block->anchor_x);
  if (const auto c = za <=> zb; c != 0) return c;
  if (const auto c = std::strong_order(b.block->anchor_y, a.block->anchor_y); c != 0) return c;  // higher first
  if (const auto c = std::strong_order(a.block->anchor_x, b.block->anchor_x); c != 0) return c;
  return kind_then_index(a, b);
}

// A bullet glyph ("•", "◦", ...) and a space open the text; "-" and "*" do not count.
bool opens_with_bullet_glyph(std::string_view text) {
  const auto rest = lx::trim_start(text);
  return std::any_of(lx::BULLETS.begin(), lx::BULLETS.end(), [&](std::string_view bullet) {
    return rest.starts_with(bullet) && rest.substr(bullet.size()).starts_with(' ');
  });
}

void flush_code_block(std::string& output, std::string& code) {
  const auto trimmed = lx::trim(code);
  const std::size_t n = text::char_count(trimmed);
  if (n > 2) {
    output += "```\n";
    output += code;
    output += "```\n";
  } else if (n > 0) {
    output += trimmed;
    output += "\n\n";
  }
  code.clear();
}

void flush_page_tables_and_images(std::uint32_t page, const PageBlockLists& blocks, WrittenBlocks& written_tables,
                                  WrittenBlocks& written_images, std::string& output, bool& paragraph_open) {
  const auto found = blocks.find(page);
  if (found == blocks.end()) return;
  for (const auto& block : found->second) {
    auto& written = block.kind == PositionedBlockKind::Table ? written_tables : written_images;
    if (written.contains({page, block.index})) continue;
    if (paragraph_open) {
      output += "\n\n";
      paragraph_open = false;
    }
    output += "\n";
    output += block.block->markdown;
    output += "\n";
    written.insert({page, block.index});
  }
}

namespace {

std::optional<std::size_t> structure_level(const std::optional<structure_tree::StructRole>& role) {
  return role ? preprocess::structure_heading_level(*role) : std::nullopt;
}

bool excluded_from_headings(const structure_tree::StructRole& role) {
  switch (role.kind) {
    case Kind::BlockQuote: case Kind::Caption: case Kind::TOC: case Kind::TOCI: case Kind::Index: case Kind::L:
    case Kind::LI: case Kind::Lbl: case Kind::LBody: case Kind::Table: case Kind::TR: case Kind::TH: case Kind::TD:
    case Kind::THead: case Kind::TBody: case Kind::TFoot: case Kind::Quote: case Kind::Note: case Kind::Reference:
    case Kind::BibEntry: case Kind::Code: case Kind::Formula: case Kind::Form:
      return true;
    default:
      return false;
  }
}

bool is_role(const std::optional<structure_tree::StructRole>& role, Kind kind) { return role && role->kind == kind; }

// Reference "(12)" or "[3, 4–6]" at `i`; returns the index after it.
std::optional<std::size_t> reference_at(const std::vector<char32_t>& cps, std::size_t i) {
  const char32_t open = cps[i];
  const char32_t close = open == U'(' ? U')' : U']';
  const bool list = open == U'[';
  std::size_t j = i + 1;
  bool digits = false;
  bool need_digits = true;
  while (j < cps.size() && cps[j] != close) {
    const char32_t c = cps[j];
    if (c >= U'0' && c <= U'9') {
      digits = true;
      need_digits = false;
    } else if (lx::is_white(c)) {
    } else if (list && (c == U',' || c == U'-' || c == U'\u2013') && !need_digits) {
      need_digits = true;
    } else {
      return std::nullopt;
    }
    ++j;
  }
  if (j >= cps.size() || !digits || need_digits) return std::nullopt;
  // Digit groups are separated by a separator, not by white space alone.
  bool in_group = false;
  bool gap = false;
  for (std::size_t k = i + 1; k < j; ++k) {
    const bool digit = cps[k] >= U'0' && cps[k] <= U'9';
    if (digit && in_group && gap) return std::nullopt;
    if (digit) {
      in_group = true;
      gap = false;
    } else if (lx::is_white(cps[k])) {
      gap = in_group;
    } else {
      in_group = false;
      gap = false;
    }
  }
  return j + 1;
}

bool allowed_tail_char(char32_t c) {
  switch (c) {
    case U'!': case U'*': case U',': case U'.': case U':': case U';': case U'?': case U'\u00B2': case U'\u00B3':
    case U'\u00B9': case U'\u2070': case U'\u2020': case U'\u2021': case U'\u2026':
      return true;
    default:
      return lx::is_white(c) || (c >= U'\u2074' && c <= U'\u2079');
  }
}

bool is_quotation(std::string_view text) {
  const auto cps = text::code_points(text);
  for (const auto& [open, close] : {std::pair{U'\u201C', U'\u201D'}, std::pair{U'"', U'"'}}) {
    if (cps.empty() || cps.front() != open) continue;
    std::size_t end = 1;
    bool nested = false;
    while (end < cps.size() && cps[end] != close) {
      nested = nested || (open == U'\u201C' && cps[end] == open);
      ++end;
    }
    if (end >= cps.size() || nested) continue;
    bool ok = true;
    for (std::size_t i = end + 1; ok && i < cps.size();) {
      if (allowed_tail_char(cps[i])) {
        ++i;
      } else if (cps[i] == U'(' || cps[i] == U'[') {
        const auto after = reference_at(cps, i);
        ok = after.has_value();
        i = after.value_or(i);
      } else {
        ok = false;
      }
    }
    if (ok) return true;
  }
  return false;
}

bool is_code_line_by_fonts(const types::TextLine& line) {
  std::size_t total = 0;
  std::size_t mono = 0;
  for (const auto& item : line.items) {
    const auto t = lx::trim(item.text);
    const std::size_t n = text::char_count(t);
    total += n;
    if (!item.underline && !item.kind.is_link() && t.find("://") == std::string_view::npos && !t.starts_with("www.") &&
        classify::is_monospace_font(item.font)) {
      mono += n;
    }
  }
  return total > 0 && 10 * mono >= 9 * total;
}

// Type that sets a title apart: clearly larger than the body, or a little larger and bold (the
// way LibreOffice prints an HTML h3 over 12 pt text).
bool in_title_type(const types::TextLine& line, float body) {
  if (line.items.empty()) return false;
  const float size = line.items.front().font_size;
  return size >= 1.2f * body || (size >= 1.05f * body && lx::bold_count(line).majority());
}

// A first word such as os.EOL, path.join() or xsltDebug names an identifier, which may start in
// lower case: a larger-type title led by one is no sentence fragment.
bool starts_with_identifier(std::string_view text) {
  const auto ws = lx::words(text);
  if (ws.empty()) return false;
  const auto w = ws.front();
  bool lower_seen = false;
  for (std::size_t k = 0; k < w.size(); ++k) {
    const char c = w[k];
    if ((c == '.' || c == '_' || c == '(') && k > 0 && k + 1 < w.size()) return true;
    if (c >= 'A' && c <= 'Z' && lower_seen) return true;
    lower_seen = lower_seen || (c >= 'a' && c <= 'z');
  }
  return false;
}

// "Note", "Warning:" and the like label the remark that follows them.
bool is_remark_label(std::string_view text) {
  auto t = lx::trim(text);
  if (t.ends_with(':')) t.remove_suffix(1);
  return lx::contains(lx::REMARK_LABELS, lx::lower(lx::trim(t)));
}

// A colon that leads into what follows, or a full stop after a word in lower case ("Cancels the
// timeout."): a sentence, not a title.
bool ends_like_a_sentence(std::string_view text) {
  const auto t = lx::trim(text);
  if (t.ends_with(':')) return true;
  if (!t.ends_with('.') || t.ends_with("..")) return false;
  const auto ws = lx::words(t);
  if (ws.size() < 2) return false;
  const auto last = ws.back();
  return std::any_of(last.begin(), last.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
         std::none_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A body-size line that is something other than a title although it stands alone:
// - a link of its own ("Skip to content"): every item underlined or a link;
// - a row of table cells ("Constant   Description"): a gap of more than twice the type size
//   between two items, unless the line opens with a section number set off by a tab;
// - a list entry whose bullet a symbol font maps to a private-use code point.
bool is_link_line(const types::TextLine& line) {
  return !line.items.empty() && std::all_of(line.items.begin(), line.items.end(), [](const types::TextItem& item) {
           return item.underline || item.kind.is_link() || lx::trim(item.text).empty();
         });
}

bool is_cell_row(const types::TextLine& line) {
  std::size_t wide = 0;
  std::size_t gap_at = 0;  // index of the item after the last wide gap
  for (std::size_t k = 1; k < line.items.size(); ++k) {
    const auto& a = line.items[k - 1];
    const auto& b = line.items[k];
    if (lx::trim(b.text).empty()) continue;
    if (b.x - (a.x + a.width) > 2.0f * std::max(a.font_size, b.font_size)) {
      ++wide;
      gap_at = k;
    }
  }
  if (wide == 0) return false;
  // A section number set off by a tab: the one wide gap follows the number itself. A contents
  // line ("1 Version Identification 39") has its gap before the page number and stays a row.
  if (wide != 1) return true;
  // A page number before a running title ("4   3. DISPLAYED EQUATIONS", "2   THE AMSCD PACKAGE")
  // is no such number: the title after the gap has to open with a letter, and the number must
  // not be the page's own.
  std::string head;
  for (std::size_t k = 0; k < gap_at; ++k) head += line.items[k].text;
  const auto number = lx::trim(head);
  const auto number_char = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  if (number.empty() || !std::all_of(number.begin(), number.end(), number_char)) return true;
  if (number == std::to_string(line.page)) return true;
  const auto opens = text_utils::chars::first_char(lx::trim(line.items[gap_at].text));
  return !opens || !text_utils::chars::is_letter(*opens);
}

bool starts_with_symbol_bullet(std::string_view text) {
  const auto cps = text::code_points(lx::trim_start(text));
  return cps.size() >= 2 && cps[0] >= 0xE000 && cps[0] <= 0xF8FF && lx::is_white(cps[1]);
}

// What the walk asks of each line on its own, whatever came before it: worked out ahead on the
// page workers when there are some, else asked as the walk goes.
struct LineFacts {
  std::string formatted;
  bool caption = false;
  bool list_item = false;
  bool dot_leaders = false;
  bool code_fonts = false;
  bool stands_alone = false;
};

// A short line in body type or larger, apart from the lines of its page around it, that reads
// like no sentence, list item or caption (`list_or_caption` tells the last two).
template <class ListOrCaption>
bool stands_alone(const std::vector<types::TextLine>& lines, const std::string& t, std::size_t i, float body,
                  float threshold, ListOrCaption list_or_caption) {
  const auto& line = lines[i];
  const std::size_t n = lines.size();
  const auto ws = lx::words(t);
  const float size = line.items.empty() ? 0.0f : line.items.front().font_size;
  if (ws.empty() || ws.size() > 6 || t.size() < 4 || !(size >= 0.95f * body)) return false;
  if (list_or_caption()) return false;
  if (t.ends_with(',') || t.ends_with('-') || t.ends_with(';')) return false;
  if (lx::contains(lx::STANDALONE_TAIL_WORDS, lx::lower(ws.back()))) return false;
  if (i > 0 && lines[i - 1].page == line.page && !(std::fabs(lines[i - 1].y - line.y) > threshold)) return false;
  if (i + 1 < n && lines[i + 1].page == line.page && !(std::fabs(lines[i + 1].y - line.y) > threshold)) return false;
  return true;
}

struct LineAnswers {
  const MarkdownOptions& options;
  const std::vector<types::TextLine>& lines;
  const std::vector<std::string>& plain;
  float body = 12.0f;
  float threshold = 0.0f;
  std::vector<LineFacts>* facts = nullptr;

  std::string formatted(std::size_t i) const {
    if (facts) return std::move((*facts)[i].formatted);
    return lines[i].text_with_formatting(options.bold_markup, options.italic_markup, options.decoration_markup);
  }
  bool caption(std::size_t i) const { return facts ? (*facts)[i].caption : classify::is_caption_line(plain[i]); }
  bool list_item(std::size_t i) const { return facts ? (*facts)[i].list_item : classify::is_list_item(plain[i]); }
  bool dot_leaders(std::size_t i) const {
    return facts ? (*facts)[i].dot_leaders : analysis::has_dot_leaders(plain[i]);
  }
  bool code_fonts(std::size_t i) const { return facts ? (*facts)[i].code_fonts : is_code_line_by_fonts(lines[i]); }
  bool stands_alone(std::size_t i) const {
    if (facts) return (*facts)[i].stands_alone;
    return convert::stands_alone(lines, plain[i], i, body, threshold, [&] { return list_item(i) || caption(i); });
  }
};

// The sets the heading decision reads, built once before the walk.
struct HeadingEvidence {
  std::vector<bool> standalone;
  std::vector<bool> bold_block;
  std::vector<bool> quote_block;
  heading::LevelMap sequence_levels;
  std::vector<std::optional<structure_tree::StructRole>> roles;
  std::vector<std::optional<std::size_t>> trusted_level;
};

HeadingEvidence gather_evidence(const std::vector<types::TextLine>& lines, const std::vector<std::string>& plain,
                                const LineAnswers& answers, float body, float threshold,
                                std::span<const float> tiers_in_use, const ChartRegionsByPage& chart_boxes,
                                const StructRoles* struct_roles) {
  const std::size_t n = lines.size();
  HeadingEvidence ev;
  ev.standalone.assign(n, false);
  ev.bold_block.assign(n, false);
  ev.quote_block.assign(n, false);
  ev.roles.resize(n);
  ev.trusted_level.resize(n);

  std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>> per_page;  // lines, standalone lines
  for (std::size_t i = 0; i < n; ++i) {
    const auto& line = lines[i];
    ++per_page[line.page].first;
    if (!answers.stands_alone(i)) continue;
    ev.standalone[i] = true;
    ++per_page[line.page].second;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto [count, alone] = per_page[lines[i].page];
    if (count >= 10 && static_cast<double>(alone) / static_cast<double>(count) > 0.25) ev.standalone[i] = false;
  }

  for (const auto& run : preprocess::bold_runs(lines, body, threshold)) {
    const std::size_t size = run.last - run.first + 1;
    if (size < 2) continue;
    std::size_t n_words = 0;
    std::string joined;
    for (std::size_t i = run.first; i <= run.last; ++i) {
      n_words += lx::word_count(plain[i]);
      if (!joined.empty()) joined += ' ';
      joined += plain[i];
    }
    if (n_words < 21) continue;
    const bool quote = is_quotation(lx::trim(joined));
    if (!quote && size < 3) continue;
    for (std::size_t i = run.first; i <= run.last; ++i) {
      ev.bold_block[i] = true;
      ev.quote_block[i] = quote;
    }
  }

  heading::LineSet excluded;
  for (std::size_t i = 0; i < n; ++i) {
    if (struct_roles) ev.roles[i] = classify::resolve_line_struct_role(lines[i], *struct_roles);
    bool out = ev.bold_block[i] || (ev.roles[i] && excluded_from_headings(*ev.roles[i]));
    if (!out) {
      if (const auto boxes = chart_boxes.find(lines[i].page); boxes != chart_boxes.end()) {
        for (const auto& item : lines[i].items) out = out || item_is_in_chart_region(item, boxes->second);
      }
    }
    if (out) excluded.insert(i);
  }
  ev.sequence_levels = heading::classify_heading_sequences(lines, plain, tiers_in_use, excluded, body);

  if (struct_roles) {
    std::size_t with_role = 0;
    std::array<std::size_t, 7> per_level{};
    for (std::size_t i = 0; i < n; ++i) {
      if (!ev.roles[i]) continue;
      ++with_role;
      if (const auto level = structure_level(ev.roles[i])) ++per_level[*level];
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto level = structure_level(ev.roles[i]);
      if (!level) continue;
      const bool overused =
          with_role >= 20 && static_cast<double>(per_level[*level]) / static_cast<double>(with_role) > 0.15;
      if (!overused) ev.trusted_level[i] = level;
    }
  }
  return ev;
}

struct Walk {
  const MarkdownOptions& options;
  const std::vector<types::TextLine>& lines;
  const std::vector<std::string>& plain;
  const LineAnswers& answers;
  const HeadingEvidence& ev;
  const PageBlockLists& blocks;
  const std::set<std::uint32_t>& split_pages;
  const preprocess::SizeHistogram& histogram;
  float body = 12.0f;
  float threshold = 0.0f;
  std::span<const float> tiers_in_use;
  std::size_t heading_tier_total = 0;  // all tiers, not only those in use

  Walk(const MarkdownOptions& options, const std::vector<types::TextLine>& lines, const std::vector<std::string>& plain,
       const LineAnswers& answers, const HeadingEvidence& ev, const PageBlockLists& blocks, const std::set<std::uint32_t>& split_pages,
       const preprocess::SizeHistogram& histogram, float body, float threshold, std::span<const float> tiers_in_use,
       std::size_t heading_tier_total)
      : options(options), lines(lines), plain(plain), answers(answers), ev(ev), blocks(blocks), split_pages(split_pages),
        histogram(histogram), body(body), threshold(threshold), tiers_in_use(tiers_in_use),
        heading_tier_total(heading_tier_total) {}

  std::string out;
  std::uint32_t page = 0;
  float prev_y = NO_PREVIOUS_Y;
  float prev_x = 0.0f;
  bool paragraph = false;
  bool bold_block = false;
  bool prev_dot_leaders = false;
  std::string code;
  bool in_code = false;
  bool list_mode = false;
  float list_x = 0.0f;
  bool list_x_known = false;
  std::uint32_t contents_page = 0;
  bool contents_mode = false;
  WrittenBlocks written_tables;
  WrittenBlocks written_images;

  void separate() {
    if (paragraph) {
      out += "\n\n";
      paragraph = false;
      bold_block = false;
    }
  }

  void flush_code() {
    flush_code_block(out, code);
    in_code = false;
  }

  void flush_page(std::uint32_t p) { flush_page_tables_and_images(p, blocks, written_tables, written_images, out, paragraph); }

  void close_page_blocks(std::uint32_t p) {
    flush_page(p);
    if (paragraph) {
      out += "\n\n";
      paragraph = false;
    }
    out += "\n\n";
  }

  void change_page(std::uint32_t next) {
    if (page != 0) {
      if (in_code) flush_code();
      close_page_blocks(page);
    }
    for (auto it = blocks.upper_bound(page); it != blocks.end() && it->first < next; ++it) close_page_blocks(it->first);
    page = next;
    if (options.page_markers) out += fmt::format("<!-- Page {} -->\n\n", next);
    bold_block = false;
    prev_y = NO_PREVIOUS_Y;
  }

  void blocks_before(const types::TextLine& line) {
    const auto found = blocks.find(page);
    if (found == blocks.end()) return;
    for (const auto& block : found->second) {
      auto& written = block.kind == PositionedBlockKind::Table ? written_tables : written_images;
      if (written.contains({page, block.index})) continue;
      const auto& b = *block.block;
      bool first = false;
      if (!b.band) {
        first = b.anchor_y > line.y;
      } else {
        ZoneColumn key;
        const std::vector<ChartBox> box = {{b.band->x0, b.band->y0, b.band->x1, b.band->y1}};
        const bool in_chart = std::any_of(line.items.begin(), line.items.end(),
                                          [&](const auto& item) { return item_is_in_chart_region(item, box); });
        key = in_chart ? ZoneColumn{1, 0}
                       : zone_column(*b.band, line.y, line.items.empty() ? 0.0f : line.items.front().x);
        const auto own = zone_column(*b.band, b.anchor_y, b.anchor_x);
        first = own < key || (own == key && b.anchor_y > line.y);
      }
      if (!first) continue;
      if (in_code) flush_code();
      separate();
      out += "\n";
      out += b.markdown;
      out += "\n";
      written.insert({page, block.index});
    }
  }

  // Folds a line of dots into the contents entry written last; false when it does not apply.
  bool fold_dot_line(std::string_view line_plain) {
    if (out.ends_with("\n\n")) return false;
    const std::size_t end = out.ends_with('\n') ? out.size() - 1 : out.size();
    const std::size_t newline = end == 0 ? std::string::npos : out.rfind('\n', end - 1);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    std::string_view r(out.data() + start, end - start);
    for (bool stripped = true; stripped;) {
      stripped = false;
      for (const auto mark : lx::CLOSING_MARKS) {
        if (r.ends_with(mark)) {
          r.remove_suffix(mark.size());
          stripped = true;
        }
      }
    }
    std::string s(r);
    for (const auto mark : lx::ALL_MARKS) {
      for (auto pos = s.find(mark); pos != std::string::npos; pos = s.find(mark, pos)) s.erase(pos, mark.size());
    }
    std::size_t run_start = s.size();
    while (run_start > 0 && (s[run_start - 1] == '.' || s[run_start - 1] == ' ')) --run_start;
    const std::string_view run = std::string_view(s).substr(run_start);
    if (std::count(run.begin(), run.end(), '.') < 4 || !analysis::has_dot_leaders(s)) return false;
    if (!text_utils::chars::any_char(s, [](char32_t c) { return lx::is_alphabetic(c) || lx::is_numeric(c); })) return false;
    const std::string_view unit = lx::trim(run).find(' ') != std::string_view::npos ? " ." : ".";
    const auto dots = static_cast<std::size_t>(std::count(line_plain.begin(), line_plain.end(), '.'));
    std::string insert;
    for (std::size_t i = 0; i < dots; ++i) insert += unit;
    out.insert(start + r.size(), insert);
    return true;
  }

  std::optional<std::size_t> heading_level(std::size_t i, bool is_code, bool continuation_candidate) {
    const auto& line = lines[i];
    const auto& t = plain[i];
    const auto& role = ev.roles[i];
    // A heading names something: a line of only digits, punctuation, symbols or private-use
    // glyphs ("% & (-.45)") is never one, whatever its size or tag.
    if (!text_utils::chars::any_char(t, [](char32_t c) { return text_utils::chars::is_letter(c); })) return std::nullopt;
    const std::size_t n_words = lx::word_count(t);
    // The costliest test, so it runs last and only when everything else lets the line be tried.
    const auto fragment = [&] {
      return analysis::is_heading_fragment(t) && !(in_title_type(line, body) && starts_with_identifier(t));
    };
    // A short name in large type ("OS", "TTY") is a title like a longer one.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const bool short_title = !line.items.empty() && line.items.front().font_size >= 1.2f * body && t.size() >= 2 &&
                             std::all_of(t.begin(), t.end(), letter);
    const bool tried = (!role || !excluded_from_headings(*role)) && options.detect_headings && !ev.quote_block[i] &&
                       !is_code && !continuation_candidate && (t.size() >= 4 || short_title) && n_words <= 15 &&
                       !classify::starts_with_bullet_marker(t) && !analysis::is_toc_entry_line(t) &&
                       (!contents_mode || line.page != contents_page) && !fragment();
    const auto trusted = ev.trusted_level[i];
    if (!tried) return trusted;
    if (auto level = visual_level(i, n_words)) return trusted ? trusted : level;
    if (const auto seq = ev.sequence_levels.find(i); seq != ev.sequence_levels.end()) return trusted ? trusted : seq->second;
    return trusted;
  }

  std::optional<std::size_t> tier_of(float size) const {
    for (std::size_t k = 0; k < tiers_in_use.size(); ++k) {
      if (std::fabs(size - tiers_in_use[k]) < 0.5f) return k + 1;
    }
    return std::nullopt;
  }

  // A plain line over a block set further right (the term of a definition list): the next line
  // of the page starts at least 15 points right of it, and is no first-line indent.
  bool is_definition_term(std::size_t i) const {
    if (lines[i].items.empty() || lx::all_bold(lines[i]) || i + 1 >= lines.size()) return false;
    const float x = lines[i].items.front().x;
    const auto indented = [&](std::size_t k) {
      return lines[k].page == lines[i].page && !lines[k].items.empty() && lines[k].items.front().x >= x + 15.0f;
    };
    if (!indented(i + 1)) return false;
    // A first-line indent: the next line of the same paragraph follows at line spacing, back at
    // the left edge.
    if (i + 2 < lines.size() && lines[i + 2].page == lines[i].page && !indented(i + 2)) {
      const float size = lines[i + 1].items.front().font_size;
      return !(lines[i + 1].y - lines[i + 2].y <= 1.5f * size);
    }
    return true;
  }

  // A plain line right over a table, with no text between them and at most two lines of type
  // above its first row, is the table's caption (a title row whose borders were not drawn), not
  // a heading.
  bool captions_table(std::size_t i, float size) const {
    const auto& line = lines[i];
    const auto found = blocks.find(line.page);
    if (found == blocks.end()) return false;
    const float below = i + 1 < lines.size() && lines[i + 1].page == line.page ? lines[i + 1].y : -INFINITY;
    return std::any_of(found->second.begin(), found->second.end(), [&](const PositionedBlock& block) {
      const float top = block.block->anchor_y;
      return block.kind == PositionedBlockKind::Table && !block.block->band && top < line.y &&
             line.y - top <= 3.0f * size && top > below;
    });
  }

  std::optional<std::size_t> visual_level(std::size_t i, std::size_t n_words) const {
    const auto& line = lines[i];
    const float size = line.items.empty() ? body : line.items.front().font_size;
    const float r = line.items.empty() ? 1.0f : size / body;
    const std::size_t tier_count = tiers_in_use.size();
    if (tier_count > 0 && r >= 1.05f && r < 1.2f && lx::bold_count(line).majority()) {
      if (const auto level = tier_of(size)) return level;
    } else if (r >= 1.2f) {
      if (tier_count == 0) return r >= 2.0f ? 1 : r >= 1.5f ? 2 : r >= 1.25f ? 3 : 4;
      if (const auto level = tier_of(size)) return level;
      if (r >= 1.5f) return std::min<std::size_t>(heading_tier_total, 3) + 1;
    }
    // (c) a body-size title
    if (!(size >= 0.95f * body) || n_words < 1 || n_words > 15 || ev.bold_block[i]) return std::nullopt;
    // In body type, a remark label and a plain line that ends in a colon lead into what follows, and
    // a plain line that ends a sentence is none either.
    if (is_remark_label(plain[i]) || (!lx::all_bold(line) && ends_like_a_sentence(plain[i]))) return std::nullopt;
    if (is_link_line(line) || is_cell_row(line) || starts_with_symbol_bullet(plain[i]) || is_definition_term(i)) {
      return std::nullopt;
    }
    if (!lx::all_bold(line) && captions_table(i, size)) return std::nullopt;
    double rarity = 1.0;
    if (histogram.total == 0) {
      rarity = 0.0;
    } else if (const auto found = histogram.counts.find(lx::trunc_i32(size * 10.0f)); found != histogram.counts.end()) {
      rarity = 1.0 - static_cast<double>(found->second) / static_cast<double>(histogram.total);
    }
    const bool b = lx::all_bold(line);
    const bool s = ev.standalone[i];
    const double score = 0.5 * rarity + (b ? 0.3 : 0.0) + (paragraph ? 0.0 : 0.2) + (s ? 0.3 : 0.0);
    const bool heading = (b && classify::starts_with_section_number(plain[i])) || (b && score >= 0.5 && !paragraph) ||
                         (!b && s && n_words >= 2 && score >= 0.5 && !paragraph) ||
                         (!b && !s && n_words >= 2 && n_words <= 8 && rarity >= 0.97 && score >= 0.5 && !paragraph);
    if (!heading) return std::nullopt;
    return std::max<std::size_t>(tier_count, 1) + 1;
  }

  void write_heading(std::size_t i, std::size_t level) {
    separate();
    const auto& line = lines[i];
    const std::string text(options.decoration_markup ? lx::trim(line.text_with_formatting(false, false, true))
                                                     : std::string_view(plain[i]));
    out += fmt::format("{} {}\n\n", std::string(level, '#'), lx::trim(text));
    list_mode = false;
    auto key = lx::trim(plain[i]);
    if (key.ends_with(':')) key.remove_suffix(1);
    const auto lowered = lx::lower(lx::trim(key));
    if (lowered == "contents" || lowered == "table of contents") {
      contents_page = line.page;
      contents_mode = true;
    }
  }

  bool opens_code_block(std::size_t i) const {
    const auto code_font = [&](std::size_t k) {
      const auto& ln = lines[k];
      return !ln.items.empty() && ln.items.front().font_size < 1.2f * body && answers.code_fonts(k);
    };
    return options.detect_code_blocks && i + 1 < lines.size() && lines[i + 1].page == lines[i].page &&
           code_font(i) && code_font(i + 1);
  }

  void line(std::size_t i) {
    const auto& ln = lines[i];
    if (ln.page != page) change_page(ln.page);
    blocks_before(ln);
    const float x = ln.items.empty() ? 0.0f : ln.items.front().x;
    const float gap = std::fabs(prev_y - ln.y);
    const float step = prev_y - ln.y;
    const bool jump = split_pages.contains(ln.page) && gap <= threshold && prev_y < NO_PREVIOUS_Y &&
                      std::fabs(x - prev_x) > 50.0f;
    const bool not_all_bold = !lx::all_bold(ln);
    const bool in_bold_block = ev.bold_block[i];
    bool brk = false;
    if (in_bold_block || !(not_all_bold && bold_block && paragraph)) {
      brk = paragraph && (gap > threshold || jump);
    } else {
      brk = step > 1.2f * body || gap > threshold || jump;
    }
    // A whole line in title type under a line of body type ends the paragraph, however close it
    // stands: where paragraphs are spaced like table rows the gap alone does not tell.
    if (!brk && paragraph && i > 0 && lines[i - 1].page == ln.page && in_title_type(ln, body) &&
        !in_title_type(lines[i - 1], body)) {
      brk = true;
    }
    if (brk) separate();
    // Prose that runs straight into two lines set wholly in code font ends there: the lines open
    // a code block instead of joining the paragraph. A single such line may be a wrapped
    // identifier and stays with its paragraph.
    if (paragraph && !in_code && opens_code_block(i)) separate();
    const auto finish = [&] {
      prev_y = ln.y;
      prev_x = x;
    };
    std::string formatted = answers.formatted(i);
    if (const auto trimmed = lx::trim(formatted); trimmed.size() != formatted.size()) formatted = std::string(trimmed);
    if (formatted.empty()) return finish();
    const auto& t = plain[i];
    // Asked up to four times below; the answer depends on the text alone.
    std::optional<bool> list_item_answer;
    const auto list_item = [&] {
      if (!list_item_answer) list_item_answer = answers.list_item(i);
      return *list_item_answer;
    };
    const auto& role = ev.roles[i];
    // A line in title type is a title even when set in code font, like a module name.
    const bool large_type = in_title_type(ln, body);
    const bool is_code = is_role(role, Kind::Code) || (options.detect_code_blocks && !(paragraph && !in_code) &&
                                                       !large_type && answers.code_fonts(i));
    const bool dot_only = std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '.'; }) &&
                          std::count(t.begin(), t.end(), '.') >= 2;
    if (dot_only && gap <= threshold && !jump && !in_code && !is_code && fold_dot_line(t)) return finish();
    if (in_code && !is_code) flush_code();
    if (is_role(role, Kind::Caption) || answers.caption(i)) {
      separate();
      out += formatted;
      out += "\n\n";
      return finish();
    }
    const bool continuation_candidate = list_mode && list_x_known && !ln.items.empty() && x >= list_x - 5.0f &&
                                        x <= list_x + 50.0f && step >= 0.0f && step <= threshold &&
                                        !list_item();
    if (const auto level = heading_level(i, is_code, continuation_candidate)) {
      write_heading(i, *level);
      return finish();
    }
    if (is_role(role, Kind::LI) && !list_item() && !list_mode) {
      separate();
      out += fmt::format("- {}", formatted);
      out += "\n";
      start_list(ln);
      return finish();
    }
    // Inside a code block a line of code that happens to open like a list item ("295.82/Minstr),"
    // wrapped from the line above, "* 3 Thread") stays in the block: taken for a list item it was
    // written out ahead of the block's first lines, and its followers with it as the item's
    // continuation. A bullet glyph still opens a list item, after the block.
    const bool code_goes_on = in_code && is_code && !opens_with_bullet_glyph(t);
    if (options.detect_lists && list_item() && !code_goes_on) {
      if (in_code) flush_code();
      separate();
      write_list_item(formatted);
      start_list(ln);
      return finish();
    }
    if (list_mode && !code_goes_on && list_x_known && !ln.items.empty() && x >= list_x - 5.0f &&
        x <= list_x + 50.0f && step < 7.0f * body && !list_item() && !answers.dot_leaders(i)) {
      if (out.ends_with('\n')) out.back() = ' ';
      out += formatted;
      out += "\n";
      return finish();
    }
    if (is_role(role, Kind::BlockQuote)) {
      separate();
      out += fmt::format("> {}\n", formatted);
      list_mode = false;
      return finish();
    }
    if (is_code) {
      separate();
      code += t;
      code += "\n";
      in_code = true;
      list_mode = false;
      return finish();
    }
    const bool dots = answers.dot_leaders(i);
    const bool was_open = paragraph;
    if (paragraph) out += prev_dot_leaders || dots ? "\n" : " ";
    out += formatted;
    paragraph = true;
    list_mode = false;
    bold_block = (bold_block && was_open) || in_bold_block;
    prev_dot_leaders = dots;
    finish();
  }

  void start_list(const types::TextLine& ln) {
    list_mode = true;
    list_x_known = !ln.items.empty();
    if (list_x_known) list_x = ln.items.front().x;
  }

  void write_list_item(const std::string& s) {
    for (const auto bullet : lx::BULLETS_WRITE_ORDER) {
      if (s.starts_with(bullet)) {
        out += fmt::format("- {}", lx::trim_start(std::string_view(s).substr(bullet.size())));
        out += "\n";
        return;
      }
      for (const std::string_view marker : {"**", "*", "<u>"}) {
        if (s.starts_with(marker) && std::string_view(s).substr(marker.size()).starts_with(bullet)) {
          out += fmt::format("- {}{}", marker, lx::trim_start(std::string_view(s).substr(marker.size() + bullet.size())));
          out += "\n";
          return;
        }
      }
    }
    out += s;
    out += "\n";
  }

  void finish_document() {
    if (in_code) flush_code();
    flush_page(page);
    for (auto it = blocks.upper_bound(page); it != blocks.end(); ++it) flush_page(it->first);
    if (paragraph) out += "\n";
  }
};

}  // namespace

std::string to_markdown_from_lines_with_tables_and_images(std::vector<types::TextLine> lines,
                                                          const MarkdownOptions& options, BlocksByPage table_blocks,
                                                          BlocksByPage image_blocks, const ChartRegionsByPage& chart_boxes,
                                                          const std::set<std::uint32_t>& split_pages,
                                                          const StructRoles* struct_roles, unsigned threads) {
  if (lines.empty() && table_blocks.empty() && image_blocks.empty()) return {};
  const bool no_bold_run_merge = preprocess::bold_run_merge_disabled();

  auto measure = preprocess::measure_body_size(lines, options.body_font_size);
  const float body = preprocess::correct_body_size(lines, measure.body_size);
  lines = preprocess::merge_drop_caps(std::move(lines), body);
  const auto tiers = preprocess::compute_heading_tiers(lines, body);
  const std::span<const float> tiers_in_use(tiers.data(), std::min<std::size_t>(tiers.size(), 4));
  lines = preprocess::merge_heading_lines(std::move(lines), tiers_in_use, struct_roles, body);
  const float threshold = preprocess::compute_paragraph_threshold(lines, body);
  if (!no_bold_run_merge) lines = preprocess::merge_bold_runs(std::move(lines), body, threshold);

  std::vector<std::string> plain(lines.size());
  std::vector<LineFacts> facts;
  LineAnswers answers{options, lines, plain, body, threshold, nullptr};
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, lines.size() / LINES_PER_WORKER));
  if (workers < 2) {
    for (std::size_t i = 0; i < lines.size(); ++i) plain[i] = lx::plain_text(lines[i]);
  } else {
    facts.resize(lines.size());
    constexpr std::size_t STRIDE = 64;
    extractor::for_each_index(lines.size(), workers, STRIDE, [&](std::size_t i) {
      const auto& line = lines[i];
      plain[i] = lx::plain_text(line);
      const auto& t = plain[i];
      auto& f = facts[i];
      f = {line.text_with_formatting(options.bold_markup, options.italic_markup, options.decoration_markup),
           classify::is_caption_line(t), classify::is_list_item(t), analysis::has_dot_leaders(t),
           is_code_line_by_fonts(line)};
      f.stands_alone = stands_alone(lines, t, i, body, threshold, [&] { return f.list_item || f.caption; });
    });
    answers.facts = &facts;
  }
  const auto evidence =
      gather_evidence(lines, plain, answers, body, threshold, tiers_in_use, chart_boxes, struct_roles);

  // Each page's blocks in writing order.
  PageBlockLists page_blocks;
  for (const auto* source : {&table_blocks, &image_blocks}) {
    const auto kind = source == &table_blocks ? PositionedBlockKind::Table : PositionedBlockKind::Image;
    for (const auto& [page, list] : *source) {
      for (std::size_t i = 0; i < list.size(); ++i) page_blocks[page].push_back({kind, i, &list[i]});
    }
  }
  for (auto& [page, list] : page_blocks) {
    // A list that mixes banded and unbanded blocks has no consistent position order: kind and index decide.
    const bool all_banded = std::all_of(list.begin(), list.end(), [](const auto& b) { return b.block->band.has_value(); });
    if (all_banded) {
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return compare_positioned_blocks(a, b) < 0; });
    } else {
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return kind_then_index(a, b) < 0; });
    }
  }

  Walk walk(options, lines, plain, answers, evidence, page_blocks, split_pages, measure.histogram, body, threshold,
            tiers_in_use, tiers.size());
  for (std::size_t i = 0; i < lines.size(); ++i) walk.line(i);
  walk.finish_document();
  return postprocess::clean_markdown(std::move(walk.out), options, threads);
}

}  // namespace leafmill::markdown::convert
