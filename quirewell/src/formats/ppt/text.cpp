// The text of binary presentations: text atoms with their paragraph and character style runs,
// resolved against the master's text styles into headings, paragraphs and bullet lists, grouped
// per slide and notes page.
#include <unordered_map>

#include "formats/ppt/constants.hpp"
#include "formats/ppt/ppt.hpp"
#include "quirewell/shared/delta.hpp"
#include "quirewell/shared/text.hpp"
#include "text/text.hpp"

namespace quirewell::formats::ppt {

namespace c = constants;
using model::block::Block;
using model::inline_::Inline;

namespace styletext {

namespace {

// Tests bit n of a mask word; every call here passes n below 32.
bool bit(std::uint32_t masks, unsigned n) { return ((masks >> n) & 1U) != 0; }

}  // namespace

// Reads a 32-bit mask at position, then steps over the optional fields the mask announces to find
// where the exception ends. Only the bullet switch is kept: when any of the low four mask bits is
// set a 16-bit flags word follows, and mask bit 0 takes its bit 0. Returns none when the mask,
// flags word or tab count is cut short, or the end lies past the payload.
std::optional<PfException> parse_pf_exception(std::string_view payload, std::size_t position) {
  if (position > payload.size() || payload.size() - position < 4) return std::nullopt;
  const std::uint32_t masks = u32_at(payload, position);
  std::size_t pos = position + 4;
  PfException out;
  if ((masks & 0xFU) != 0) {
    if (payload.size() - pos < 2) return std::nullopt;
    const std::uint16_t flags = u16_at(payload, pos);
    pos += 2;
    if (bit(masks, 0)) out.bullet = static_cast<std::uint8_t>(flags & 1U);
  }
  // The optional fields in their stored order; only the tab stops carry a count.
  for (unsigned n : {7U, 4U, 6U}) pos += bit(masks, n) ? 2 : 0;
  // With only mask bits 7 and 5 set, these fields take 2 and 4 bytes, so next is position + 4 + 6.
  pos += bit(masks, 5) ? 4 : 0;
  for (unsigned n : {11U, 12U, 13U, 14U, 8U, 10U, 15U}) pos += bit(masks, n) ? 2 : 0;
  if (bit(masks, 20)) {
    if (pos > payload.size() || payload.size() - pos < 2) return std::nullopt;
    const std::size_t stops = u16_at(payload, pos);
    // The count is followed by 4 bytes per stop, so 3 stops advance 14 bytes.
    pos += 2 + 4 * stops;
  }
  pos += bit(masks, 16) ? 2 : 0;
  // Mask bits 17 to 19 share one 2-byte field.
  pos += (masks & (7U << 17)) != 0 ? 2 : 0;
  pos += bit(masks, 21) ? 2 : 0;
  // The steps are summed without checks between them, so this one test catches any earlier
  // overrun; the tab count is tested on its own because it has to be read.
  if (pos > payload.size()) return std::nullopt;
  out.next = pos;
  return out;
}

// Uses the same layout scheme for character exceptions: a 16-bit style word follows the mask when
// any of its low 16 bits is set. Mask bit 0 takes bold from style bit 0, and mask bit 1 takes
// italic from style bit 1.
std::optional<CfException> parse_cf_exception(std::string_view payload, std::size_t position) {
  if (position > payload.size() || payload.size() - position < 4) return std::nullopt;
  const std::uint32_t masks = u32_at(payload, position);
  std::size_t pos = position + 4;
  CfException out;
  if ((masks & 0xFFFFU) != 0) {
    if (payload.size() - pos < 2) return std::nullopt;
    const std::uint16_t style = u16_at(payload, pos);
    pos += 2;
    if (bit(masks, 0)) out.bold = static_cast<std::uint8_t>(style & 1U);
    if (bit(masks, 1)) out.italic = static_cast<std::uint8_t>((style >> 1) & 1U);
  }
  // Only bit 18's field is 4 bytes. With the low 16 bits clear and only bits 16 and 18 set, next
  // is position + 4 + 6.
  for (unsigned n : {16U, 21U, 22U, 23U, 17U, 19U}) pos += bit(masks, n) ? 2 : 0;
  pos += bit(masks, 18) ? 4 : 0;
  if (pos > payload.size()) return std::nullopt;
  out.next = pos;
  return out;
}

}  // namespace styletext

// Each TEXT_MASTER_STYLE_ATOM is keyed by its instance as the text type, and only the first atom
// per type counts. Its payload starts with a level count capped at MAX_MASTER_LEVELS, followed by
// a paragraph exception and then a character exception per level. A level that fails to parse ends
// that type's list, and the levels read before it are kept.
MasterStyles master_styles(std::string_view payload) {
  MasterStyles styles;
  std::size_t at = 0;
  while (const auto record = next_record(payload, at)) {
    if (record->type != c::TEXT_MASTER_STYLE_ATOM) continue;
    const std::uint16_t text_type = record->instance();
    if (styles.contains(text_type)) continue;
    // The entry is created before the size check, so an atom too short to read still claims its
    // text type with no levels and blocks later atoms of that type.
    auto& levels = styles[text_type];
    const std::string_view body = record->payload;
    if (body.size() < 2) continue;
    const std::uint16_t count = std::min(u16_at(body, 0), c::MAX_MASTER_LEVELS);
    std::size_t pos = 2;
    for (std::uint16_t i = 0; i < count; ++i) {
      if (text_type >= 5) pos += 2;  // these text types store their level number first
      const auto pf = styletext::parse_pf_exception(body, pos);
      if (!pf) break;
      const auto cf = styletext::parse_cf_exception(body, pf->next);
      if (!cf) break;
      levels.push_back({pf->bullet, cf->bold, cf->italic});
      pos = cf->next;
    }
  }
  return styles;
}

namespace {

// Code points from U+10000 take a surrogate pair, so they count as two of the UTF-16 units that
// style runs are measured in.
std::uint64_t utf16_units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

std::uint64_t utf16_length(const std::u32string& text) {
  std::uint64_t units = 0;
  for (char32_t cp : text) units += utf16_units(cp);
  return units;
}

// A high surrogate followed by a low one combines into one code point: D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate becomes U+FFFD, and an odd trailing byte
// is dropped.
std::u32string decode_utf16le(std::string_view bytes) {
  std::u32string out;
  const std::size_t units = bytes.size() / 2;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t unit = u16_at(bytes, 2 * i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const char32_t low = u16_at(bytes, 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    out.push_back(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return out;
}

// A position in a list of counted runs, moved forward by UTF-16 code units.
template <class Run>
class RunCursor {
 public:
  // used_ is the offset into the run at index_. settle steps past every run whose count is already
  // used up, which skips zero-count runs at once: with runs of 3 and 2, advancing 4 leaves index 1
  // with 1 used. Past the last run, or with no runs, current is null.
  explicit RunCursor(const std::vector<Run>* runs) : runs_(runs) { settle(); }
  const Run* current() const { return runs_ && index_ < runs_->size() ? &(*runs_)[index_] : nullptr; }
  void advance(std::uint64_t units) {
    used_ += units;
    settle();
  }

 private:
  void settle() {
    while (runs_ && index_ < runs_->size() && used_ >= (*runs_)[index_].count) {
      used_ -= (*runs_)[index_].count;
      ++index_;
    }
  }
  const std::vector<Run>* runs_;
  std::size_t index_ = 0;
  std::uint64_t used_ = 0;
};

struct Paragraph {
  std::vector<Inline> inlines;
  std::uint16_t level = 0;
  std::uint8_t bullet = styletext::UNSET;
};

// The shape's own value wins unless it is unset, in which case the master's value is used;
// anything other than ON, including unset on both sides, resolves to OFF.
std::uint8_t resolve(std::uint8_t own, std::uint8_t master) {
  const std::uint8_t value = own == styletext::UNSET ? master : own;
  return value == styletext::ON ? styletext::ON : styletext::OFF;
}

}  // namespace

// Text with no preceding TEXT_HEADER_ATOM starts a body-text shape; later character and byte atoms
// append to the same shape until the next header flushes it.
void Extractor::append_text(std::u32string text) {
  if (!shape) {
    shape.emplace();
    text_type = c::BODY_TEXT;
  }
  shape->text += text;
}

// Runs are checked against the UTF-16 length of the text already in the shape. Each paragraph run
// is a 32-bit count, a 16-bit level and a paragraph exception. The paragraph runs stop at a zero
// count, at a sum past the text length, or when the bytes run out.
void Extractor::read_style_runs(std::string_view payload) {
  const std::uint64_t total = utf16_length(shape->text);
  StyleRuns runs;
  std::size_t pos = 0;
  std::uint64_t sum = 0;
  bool paragraphs_whole = true;
  while (payload.size() - pos >= 6) {
    const std::uint32_t count = u32_at(payload, pos);
    const std::uint16_t level = u16_at(payload, pos + 4);
    const auto pf = styletext::parse_pf_exception(payload, pos + 6);
    if (!pf) {
      paragraphs_whole = false;
      break;
    }
    pos = pf->next;
    runs.paragraphs.push_back({count, level, pf->bullet});
    if (count == 0) break;
    sum += count;
    if (sum > total) break;
  }
  // If a paragraph exception failed, the character runs' start is unknown, so none are read.
  if (paragraphs_whole) {
    sum = 0;
    // Each character run needs 8 bytes: its 32-bit count and at least the exception's mask word.
    while (sum <= total && payload.size() - pos >= 8) {
      const std::uint32_t count = u32_at(payload, pos);
      const auto cf = styletext::parse_cf_exception(payload, pos + 4);
      if (!cf) break;
      pos = cf->next;
      runs.characters.push_back({count, cf->bold, cf->italic});
      if (count == 0) break;
      sum += count;
    }
  }
  shape->runs = std::move(runs);
}

void Extractor::atom(std::uint16_t type, std::string_view payload) {
  switch (type) {
    case c::TEXT_HEADER_ATOM:
      flush_shape();
      // The header's first byte gives the text type; an empty header falls back to body text.
      text_type = payload.empty() ? c::BODY_TEXT : static_cast<std::uint8_t>(payload[0]);
      shape.emplace();
      break;
    case c::TEXT_CHARS_ATOM: append_text(decode_utf16le(payload)); break;
    case c::TEXT_BYTES_ATOM: {
      std::u32string text;
      text.reserve(payload.size());
      // Each byte becomes the code point of the same value, 0 to 255.
      for (char byte : payload) text.push_back(static_cast<unsigned char>(byte));
      append_text(std::move(text));
      break;
    }
    case c::STYLE_TEXT_PROP_ATOM:
      // A style atom with no open shape is ignored.
      if (shape) read_style_runs(payload);
      break;
    default: break;
  }
}

// Turns the gathered bullet entries into list blocks; it is called whenever a heading, a plain
// paragraph, an empty paragraph or a segment end interrupts the list.
void Extractor::flush_list() {
  if (pending_list.empty()) return;
  for (Block& block : shared::list::build_lists(std::move(pending_list))) blocks.push_back(std::move(block));
  pending_list.clear();
}

// Splits the shape's text into paragraphs at carriage returns and into line breaks at vertical
// tabs, moving the paragraph and character runs along with the text. Each stretch of code points
// with the same resolved bold and italic becomes one Text inline after clean_text. Title text
// types then become level-2 headings, paragraphs whose bullet resolves to ON become list entries,
// and the rest become plain paragraphs.
void Extractor::flush_shape() {
  if (!shape) return;
  PendingShape taken = std::move(*shape);
  shape.reset();
  if (taken.text.empty()) return;
  // Each non-empty shape takes the next number as its list id for the bullet entries it adds.
  const std::uint64_t list_id = ++shape_count;

  static const std::vector<styletext::MasterLevel> NO_LEVELS;
  const std::vector<styletext::MasterLevel>* levels = &NO_LEVELS;
  // With no masters, an index past them, or no styles for this text type, NO_LEVELS leaves every
  // master value unset.
  if (master_index < masters.size() && masters[master_index].styles) {
    const auto& styles = *masters[master_index].styles;
    if (const auto found = styles.find(text_type); found != styles.end()) levels = &found->second;
  }
  const auto master_level = [&](std::uint16_t level) -> styletext::MasterLevel {
    return level < levels->size() ? (*levels)[level] : styletext::MasterLevel{};
  };

  RunCursor<ParaRun> para(taken.runs ? &taken.runs->paragraphs : nullptr);
  RunCursor<CharRun> chars(taken.runs ? &taken.runs->characters : nullptr);
  std::vector<Paragraph> done;
  Paragraph current;
  std::string pending;
  bool pending_bold = false;
  bool pending_italic = false;
  const auto close_pending = [&] {
    std::string cleaned = shared::text::clean_text(pending);
    pending.clear();
    if (cleaned.empty()) return;
    current.inlines.emplace_back(model::inline_::Text{std::move(cleaned), pending_bold, pending_italic, false, false});
  };

  for (char32_t cp : taken.text) {
    const ParaRun* pr = para.current();
    const CharRun* cr = chars.current();
    const std::uint16_t level = pr ? pr->level : 0;
    // Level and bullet are overwritten for each code point, so a paragraph takes them from the run
    // covering its last code point, which is the carriage return when there is one.
    current.level = level;
    current.bullet = pr ? pr->bullet : styletext::UNSET;
    const styletext::MasterLevel master = master_level(level);
    const bool bold = resolve(cr ? cr->bold : styletext::UNSET, master.bold) == styletext::ON;
    const bool italic = resolve(cr ? cr->italic : styletext::UNSET, master.italic) == styletext::ON;
    if (cp == U'\r') {
      close_pending();
      done.push_back(std::move(current));
      current = Paragraph{};
    } else if (cp == U'\v') {
      close_pending();
      current.inlines.emplace_back(model::inline_::LineBreak{});
    } else {
      // A change in resolved emphasis closes the text gathered so far, so each inline carries one
      // style.
      if (bold != pending_bold || italic != pending_italic) close_pending();
      ::text::append_utf8(pending, cp);
      pending_bold = bold;
      pending_italic = italic;
    }
    // Both cursors advance by the code point's UTF-16 width, which keeps them aligned with the
    // units the runs count.
    para.advance(utf16_units(cp));
    chars.advance(utf16_units(cp));
  }
  close_pending();
  // A trailing paragraph with no carriage return is kept only when it has inlines.
  if (!current.inlines.empty()) done.push_back(std::move(current));

  const bool title = text_type == c::TITLE_TEXT || text_type == c::CENTER_TITLE_TEXT;
  for (Paragraph& paragraph : done) {
    // An empty paragraph ends any open bullet list.
    if (model::inline_::inlines_are_empty(paragraph.inlines)) {
      flush_list();
      continue;
    }
    const styletext::MasterLevel master = master_level(paragraph.level);
    if (title) {
      flush_list();
      shared::delta::StyleDelta delta;
      // The master's bold and italic for the paragraph's level, with unset counted as OFF, are
      // given to rebase_emphasis as the delta.
      delta.bold = master.bold == styletext::ON ? shared::delta::ON : shared::delta::OFF;
      delta.italic = master.italic == styletext::ON ? shared::delta::ON : shared::delta::OFF;
      shared::delta::rebase_emphasis(paragraph.inlines, delta);
      std::string anchor;
      model::inline_::collect_plain_text(paragraph.inlines, anchor);
      blocks.emplace_back(model::block::Heading{std::move(paragraph.inlines), std::move(anchor), 2});
      continue;
    }
    // The paragraph's own bullet switch wins over the master's; unset on both sides gives no
    // bullet.
    const std::uint8_t bullet = paragraph.bullet == styletext::UNSET ? master.bullet : paragraph.bullet;
    if (bullet == styletext::ON) {
      shared::list::ListEntry entry;
      entry.blocks.emplace_back(model::block::Paragraph{std::move(paragraph.inlines)});
      entry.list_id = static_cast<std::int64_t>(list_id);
      entry.kind = model::list::MarkerKind::Bullet;
      entry.level = paragraph.level;
      entry.ordinal = 0;
      pending_list.push_back(std::move(entry));
    } else {
      flush_list();
      blocks.emplace_back(model::block::Paragraph{std::move(paragraph.inlines)});
    }
  }
}

// Closes the open shape and list into blocks and moves them into a segment tagged with slide_id
// and the current notes_mode; nothing is stored when no blocks came out.
void Extractor::end_segment(std::optional<std::uint32_t> slide_id) {
  flush_shape();
  flush_list();
  if (blocks.empty()) return;
  segments.push_back({std::move(blocks), slide_id, notes_mode});
  blocks.clear();
}

// Emits slide segments in order, each followed by its notes segments, matched by slide id and
// wrapped in quotes. A notes segment is used only once, even when several slide segments share its
// id. Notes with no id or no matching slide follow at the end as quotes, in their stored order.
std::vector<Block> Extractor::into_blocks() {
  end_segment(std::nullopt);
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> notes_by_slide;
  std::vector<bool> used(segments.size(), false);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].notes && segments[i].slide_id) notes_by_slide[*segments[i].slide_id].push_back(i);
  }
  std::vector<Block> out;
  for (Segment& segment : segments) {
    if (segment.notes) continue;
    for (Block& block : segment.blocks) out.push_back(std::move(block));
    if (!segment.slide_id) continue;
    const auto found = notes_by_slide.find(*segment.slide_id);
    if (found == notes_by_slide.end()) continue;
    for (std::size_t index : found->second) {
      if (used[index]) continue;
      used[index] = true;
      out.emplace_back(model::block::Quote{std::move(segments[index].blocks)});
    }
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!segments[i].notes || used[i] || segments[i].blocks.empty()) continue;
    out.emplace_back(model::block::Quote{std::move(segments[i].blocks)});
  }
  segments.clear();
  return out;
}

}  // namespace quirewell::formats::ppt
