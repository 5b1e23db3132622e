// Blocks from a range of the text stream: styled text runs, fields, note references and
// pictures, and at each paragraph mark a heading, list item, table cell or paragraph.
#include <fmt/format.h>

#include <tuple>

#include "formats/doc/doc.hpp"
#include "quirewell/shared/blockstyle.hpp"
#include "quirewell/shared/delta.hpp"
#include "quirewell/shared/fields.hpp"
#include "quirewell/shared/list.hpp"
#include "quirewell/shared/officeart.hpp"
#include "text/text.hpp"

namespace quirewell::formats::doc {

namespace {

using model::block::Block;
using model::inline_::Inline;
using Inlines = std::vector<Inline>;

// An ilfo equal to NO_LIST counts as unlisted, the same as an ilfo of 0 (see the `listed` test in
// build_blocks).
constexpr std::uint16_t NO_LIST = 0xF801;
constexpr std::uint16_t CHARACTER_STYLE = 0x4A30;
constexpr std::uint16_t PICTURE_LOCATION = 0x6A03;
// Caps on the picture record walk: records read for one picture, and ranges nested on the stack.
// Past either cap the walk stops and no image is returned.
constexpr std::size_t MAX_PICTURE_RECORDS = 10'000;
constexpr std::size_t MAX_PICTURE_RANGES = 16;
// Deepest field nesting ParaBuilder opens. Deeper field marks are only counted in ignored_fields_.
constexpr std::size_t MAX_OPEN_FIELDS = 256;

// Returned by Assembler::style for an istd with no resolved style. It is a namespace-scope object,
// so the returned reference stays valid.
const stsh::ResolvedStyle DEFAULT_STYLE{};

// The paragraph being built.
class ParaBuilder {
 public:
  // Appends one code point to the pending text. A change of character state first flushes the text
  // built so far, so each Text inline carries a single state, and consecutive characters with an
  // equal state merge into one inline.
  void styled_text(std::uint32_t c, const sprm::CharState& state) {
    if (state != style_) {
      flush_text();
      style_ = state;
    }
    ::text::append_utf8(text_, static_cast<char32_t>(c));
  }

  // Sends the pending text to its destination. Inside an open field it goes to the innermost
  // field: before the separator it is appended to the instruction string, after it the text
  // becomes a Text in the field result. Outside any field it becomes a paragraph inline.
  void flush_text() {
    if (text_.empty()) return;
    std::string taken = std::exchange(text_, {});
    if (!fields_.empty()) {
      auto& field = fields_.back();
      if (field.separated) {
        field.result.push_back(make_text(std::move(taken)));
      } else {
        field.instruction += taken;
      }
      return;
    }
    inlines_.push_back(make_text(std::move(taken)));
  }

  // Flushes first, so the inline lands after the text that precedes it.
  void push_inline(Inline inline_) {
    flush_text();
    place(std::move(inline_));
  }

  void field_begin() {
    flush_text();
    // Past the nesting cap fields are no longer opened: their marks are ignored and their
    // text stays in the enclosing field or paragraph.
    if (fields_.size() >= MAX_OPEN_FIELDS) {
      ++ignored_fields_;
      return;
    }
    fields_.emplace_back();
  }

  // While ignored fields are open, a separator belongs to the innermost one, so the open real
  // field is left unseparated.
  void field_separator() {
    flush_text();
    if (ignored_fields_ == 0 && !fields_.empty()) fields_.back().separated = true;
  }

  // Closes the innermost field. An ignored field only lowers the count. A real field is popped,
  // and the inlines field_result builds from its instruction and result are placed into the
  // enclosing field or paragraph. An end mark with nothing open is dropped.
  void field_end() {
    flush_text();
    if (ignored_fields_ > 0) {
      --ignored_fields_;
      return;
    }
    if (fields_.empty()) return;
    auto field = std::move(fields_.back());
    fields_.pop_back();
    for (auto& inline_ : shared::fields::field_result(field.instruction, std::move(field.result))) place(std::move(inline_));
  }

  // At a paragraph mark any fields still open are closed, so their content is not lost. The
  // ignored count is cleared first so that every remaining field_end pops a real frame.
  Inlines finish() {
    flush_text();
    ignored_fields_ = 0;
    while (!fields_.empty()) field_end();
    return std::move(inlines_);
  }

 private:
  Inline make_text(std::string text) const {
    // Any nonzero value in the first four CharState slots sets the matching Text flag.
    return model::inline_::Text{std::move(text), style_[0] != 0, style_[1] != 0, style_[2] != 0, style_[3] != 0};
  }
  // Inside a field before its separator, a non-text inline is dropped, because the instruction
  // only keeps strings.
  void place(Inline inline_) {
    if (fields_.empty()) {
      inlines_.push_back(std::move(inline_));
    } else if (fields_.back().separated) {
      fields_.back().result.push_back(std::move(inline_));
    }
  }

  Inlines inlines_;
  std::vector<shared::fields::FieldFrame> fields_;
  // Fields opened past MAX_OPEN_FIELDS are always the innermost ones, so their separators and ends
  // are consumed first.
  std::size_t ignored_fields_ = 0;
  std::string text_;
  sprm::CharState style_{};
};

// A table row's cell contents, and the row's table properties when it was closed by a row mark.
// Rows that flush_table closes without a mark have no tap.
struct DocRow {
  std::vector<std::vector<Block>> cells;
  std::optional<sprm::Tap> tap;
};

shared::delta::StyleDelta as_delta(const sprm::CharState& s) { return {s[0], s[1], s[2], s[3]}; }

}  // namespace

const stsh::ResolvedStyle& Assembler::style(std::uint16_t istd) const {
  auto found = styles.find(istd);
  return found == styles.end() ? DEFAULT_STYLE : found->second;
}

// The Prc of the piece that supplied text character `index`. Returns null when the piece index is
// out of range or the piece has no Prc.
const std::string* Assembler::piece_prc(std::size_t index) const {
  const auto piece_index = text.pieces[index];
  if (piece_index >= pieces.size()) return nullptr;
  const auto& piece = pieces[piece_index];
  return piece.has_prc && piece.prc_index < prcs.size() ? &prcs[piece.prc_index] : nullptr;
}

// Character state in three layers. The base is the style named by a CHARACTER_STYLE sprm in the
// run, or else the paragraph's style, or else istd 0. The run's chpx is applied over the base, and
// the piece's Prc is applied last.
sprm::CharState Assembler::char_style(std::uint32_t pos, std::size_t index) const {
  std::uint16_t istd = 0;
  if (const auto* para = paras.at(pos)) istd = para->istd;
  const auto* run = chars.at(pos);
  if (run) {
    // When several CHARACTER_STYLE sprms carry at least two operand bytes, the last one wins.
    sprm::walk(run->chpx, [&](std::uint16_t code, std::string_view operand) {
      if (code == CHARACTER_STYLE && operand.size() >= 2) istd = u16_at(operand, 0);
    });
  }
  const auto base = style(istd).chars;
  auto s = run ? sprm::apply_chpx(run->chpx, base, base) : base;
  if (const auto* prc = piece_prc(index)) s = sprm::apply_chpx(*prc, s, base);
  return s;
}

// Maps a picture character to an asset. The run's PICTURE_LOCATION sprm gives an offset into the
// Data stream; there a 4-byte length and a 2-byte header size precede the records that are
// searched for a blip. Returns nullopt when there is no run, no offset, an out-of-range bound or
// no blip. Only a failure of the asset sink is an error.
std::expected<std::optional<model::asset::AssetId>, error::ConvertError> Assembler::picture(std::uint32_t pos) {
  const auto* run = chars.at(pos);
  if (!run || run->chpx.size() < 2) return std::nullopt;
  std::optional<std::uint32_t> offset;
  sprm::walk(run->chpx, [&](std::uint16_t code, std::string_view operand) {
    if (code == PICTURE_LOCATION && operand.size() >= 4) offset = u32_at(operand, 0);
  });
  if (!offset) return std::nullopt;
  // Many picture characters may share one offset: the image is decoded once.
  if (auto known = pictures.find(*offset); known != pictures.end()) return known->second;
  // The cache entry is created before decoding, so an offset that yields no image stays nullopt
  // and later characters get that result without a retry.
  auto& cached = pictures[*offset];
  const std::uint64_t at = *offset;
  // Tests `at` against the size before subtracting, so the subtraction cannot underflow.
  if (at > data.size() || data.size() - at < 6) return std::nullopt;
  const std::uint64_t lcb = u32_at(data, at);
  const std::uint64_t header = u16_at(data, at + 4);
  if (data.size() - at < lcb) return std::nullopt;
  // The header size is clamped to lcb. For example, a header of 100 with an lcb of 60 gives an
  // empty range instead of reading out of bounds.
  std::vector<std::string_view> stack{data.substr(at + std::min(header, lcb), lcb - std::min(header, lcb))};
  std::size_t records = 0;
  std::optional<shared::officeart::Blip> blip;
  // Depth-first walk. Each stack entry is a byte range of consecutive records. The top range's
  // next record is consumed, and a record whose body is walked pushes that body, so its children
  // are read before the rest of the parent.
  while (!stack.empty() && !blip) {
    auto& top = stack.back();
    // The 8-byte record header and the full stated length must both fit, or else that range is
    // abandoned.
    if (top.size() < 8 || top.size() - 8 < u32_at(top, 4)) {
      stack.pop_back();
      continue;
    }
    const auto ver_instance = u16_at(top, 0);
    const auto type = u16_at(top, 2);
    const std::size_t len = u32_at(top, 4);
    const auto record = top.substr(0, 8 + len);
    top.remove_prefix(8 + len);
    // Records are counted after being consumed, so the 10,001st record stops the walk before it is
    // decoded.
    if (++records > MAX_PICTURE_RECORDS || stack.size() > MAX_PICTURE_RANGES) break;
    blip = shared::officeart::decode_blip(ver_instance, type, record.substr(8));
    if (blip) break;
    if (type == 0xF007) {
      // For type 0xF007 the nested records start after 8 + 36 bytes plus a count read from byte
      // 41. When len is below 34, nothing is pushed.
      const std::size_t start = len >= 34 ? 8 + 36 + u8_at(record, 41) : record.size();
      if (start < record.size()) stack.push_back(record.substr(start));
    } else if ((ver_instance & 0xF) == 0xF) {
      stack.push_back(record.substr(8));
    }
  }
  if (!blip) return std::nullopt;
  // The asset path is built from the offset and the blip extension. For example, offset 512 with
  // extension png gives data/pic512.png.
  auto id = assets.add(std::string(blip->media_type), fmt::format("data/pic{}.{}", *offset, blip->extension), blip->bytes);
  if (!id) return std::unexpected(id.error());
  cached = *id;
  return cached;
}

// Converts the text indices [first, end) into blocks, with end clamped to the text size. Styled
// paragraph runs collect in run and cell_run, list items in pending, and cells and rows in
// cell_blocks, row_cells and rows. Each flush helper must therefore run before a block of another
// kind is appended, or the order of the blocks breaks.
std::expected<std::vector<Block>, error::ConvertError> Assembler::build_blocks(std::size_t first, std::size_t end) {
  end = std::min(end, text.size());
  std::vector<Block> blocks;
  shared::blockstyle::StyledRun run, cell_run;
  std::vector<shared::list::ListEntry> pending;
  std::vector<DocRow> rows;
  std::vector<std::vector<Block>> row_cells;
  std::vector<Block> cell_blocks;
  ParaBuilder para;

  auto flush_run = [&] { run.flush(blocks); };
  auto flush_list = [&] {
    if (pending.empty()) return;
    for (auto& block : shared::list::build_lists(std::exchange(pending, {}))) blocks.push_back(std::move(block));
  };
  // Closes any open cell and row, then turns all rows into one grid. Without a tap, cell k's right
  // edge is 1000*(k+1), giving 1000, 2000, 3000 and so on. With a tap, edge k+1 and the tap's cell
  // properties are used, and the edge is kept over the properties' own right value.
  auto flush_table = [&]() -> std::expected<void, error::ConvertError> {
    if (!cell_blocks.empty()) row_cells.push_back(std::exchange(cell_blocks, {}));
    if (!row_cells.empty()) rows.push_back({std::exchange(row_cells, {}), std::nullopt});
    if (rows.empty()) return {};
    std::vector<shared::grid::GridRow> grid;
    for (auto& row : std::exchange(rows, {})) {
      shared::grid::GridRow out;
      out.header = row.tap && row.tap->header;
      for (std::size_t k = 0; k < row.cells.size(); ++k) {
        shared::grid::CellProp prop;
        prop.right = 1000 * static_cast<std::int64_t>(k + 1);
        if (row.tap) {
          if (k + 1 < row.tap->edges.size()) prop.right = row.tap->edges[k + 1];
          if (k < row.tap->cells.size()) {
            const auto right = prop.right;
            prop = row.tap->cells[k];
            prop.right = right;
          }
        }
        out.cells.emplace_back(std::move(row.cells[k]), prop);
      }
      grid.push_back(std::move(out));
    }
    auto table = shared::grid::build_edge_table(std::move(grid), budget);
    if (!table) return std::unexpected(table.error());
    // A table build that yields nothing pushes nothing. Only an error from the build fails the
    // call.
    if (*table) blocks.push_back(std::move(**table));
    return {};
  };
  // Inside a cell, a style whose role is not 2 joins cell_run. Role 2 flushes cell_run and adds
  // the inlines as a Paragraph unless they are empty.
  auto emit_cell_paragraph = [&](std::uint16_t istd, Inlines inlines) {
    const auto& st = style(istd);
    if (st.role != 2) {
      cell_run.push(st.role == 1, std::move(inlines), cell_blocks);
      return;
    }
    cell_run.flush(cell_blocks);
    if (!model::inline_::inlines_are_empty(inlines)) cell_blocks.push_back(model::block::Paragraph{std::move(inlines)});
  };

  for (std::size_t i = first; i < end; ++i) {
    const auto c = text.chars[i];
    const auto pos = text.offsets[i];
    // A note reference replaces whatever character sits at its index.
    if (auto ref = note_refs.find(i); ref != note_refs.end()) {
      para.push_inline(model::inline_::NoteRef{ref->second});
      continue;
    }
    switch (c) {
      case 0x01: {
        auto image = picture(pos);
        if (!image) return std::unexpected(image.error());
        if (*image) para.push_inline(model::inline_::Image{{}, {model::inline_::ImageSource::Asset{**image}}});
        continue;
      }
      // Mapped to a plain space in the current character style.
      case 0x09: para.styled_text(' ', char_style(pos, i)); continue;
      case 0x0B: para.push_inline(model::inline_::LineBreak{}); continue;
      case 0x13: para.field_begin(); continue;
      case 0x14: para.field_separator(); continue;
      case 0x15: para.field_end(); continue;
      case 0x1E: para.styled_text('-', char_style(pos, i)); continue;
      // These four characters end a paragraph. 0x07 also ends a cell or a row.
      case 0x07: case 0x0C: case 0x0D: case 0x0E: break;
      default:
        // All other C0 and C1 control characters are dropped.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        para.styled_text(c, char_style(pos, i));
        continue;
    }

    // A paragraph ends here.
    const Run* prun = paras.at(pos);
    const std::uint16_t istd = prun ? prun->istd : 0;
    const auto& st = style(istd);
    // Effective paragraph properties: the style's pap with the paragraph run's delta merged over
    // it, and then the piece's Prc merged over that.
    EffectivePap eff = sprm::PapDelta::merge(st.pap, prun ? prun->pap : sprm::PapDelta{});
    if (const auto* prc = piece_prc(i)) {
      sprm::PapDelta d;
      sprm::apply_pap_sprms(*prc, {}, d);
      eff = sprm::PapDelta::merge(eff, d);
    }
    // The builder is swapped for a fresh one before finishing, so the next paragraph starts empty.
    Inlines inlines = std::exchange(para, ParaBuilder{}).finish();

    if (c == 0x07 || eff.in_table == 1) {
      flush_run();
      flush_list();
      // A nested depth, an inner cell or row flag, or any mark other than 0x07 makes this
      // paragraph content of the current cell. A 0x07 with ttp closes the row and takes its tap.
      // Any other 0x07 ends a cell.
      if ((eff.depth_set && eff.depth > 1) || eff.inner_cell == 1 || eff.inner_ttp == 1 || c != 0x07) {
        emit_cell_paragraph(istd, std::move(inlines));
      } else if (eff.ttp == 1) {
        cell_run.flush(cell_blocks);
        if (!row_cells.empty()) rows.push_back({std::exchange(row_cells, {}), eff.tap});
      } else {
        emit_cell_paragraph(istd, std::move(inlines));
        cell_run.flush(cell_blocks);
        row_cells.push_back(std::exchange(cell_blocks, {}));
      }
      continue;
    }

    // Any paragraph outside a table first closes the pending table.
    if (auto done = flush_table(); !done) return std::unexpected(done.error());
    if (st.role != 2) {
      flush_list();
      run.push(st.role == 1, std::move(inlines), blocks);
      continue;
    }
    // An empty role-2 paragraph emits nothing but still breaks the pending runs and lists.
    if (model::inline_::inlines_are_empty(inlines)) {
      flush_run();
      flush_list();
      continue;
    }
    const bool listed = eff.ilfo_set && eff.ilfo != 0 && eff.ilfo != NO_LIST;
    const std::uint8_t ilvl = eff.ilvl_set ? eff.ilvl : 0;
    // The level is clamped to 8 only to index levels. ilvl itself goes to the counters unclamped.
    const std::size_t level = std::min<std::size_t>(ilvl, 8);
    // A heading comes from the style or from an outline flag of 1. A listed heading with a marker
    // kind from 1 to 254 gets its number prepended as text, using the counter's label when one is
    // given.
    if (st.heading || eff.outline == 1) {
      const std::uint8_t heading_level = st.heading ? st.heading_level : eff.outline_level;
      flush_run();
      flush_list();
      shared::delta::rebase_emphasis(inlines, as_delta(st.chars));
      if (listed) {
        if (auto list = lists.find(eff.ilfo); list != lists.end()) {
          const auto kind = list->second.levels[level].kind;
          if (kind >= 1 && kind <= 254) {
            auto [n, label] = counters.next(eff.ilfo, list->second, ilvl);
            std::string number = label ? *label : model::list::label(static_cast<model::list::MarkerKind>(kind), n);
            inlines.insert(inlines.begin(), model::inline_::Text{number + " "});
          }
        }
      }
      blocks.push_back(model::block::Heading{std::move(inlines), std::nullopt, heading_level});
      continue;
    }
    if (listed) {
      auto found = lists.find(eff.ilfo);
      // An ilfo with no parsed list uses lists::fallback, so a listed paragraph still becomes an
      // item.
      const lists::ListDef list = found != lists.end() ? found->second : lists::fallback(eff.ilfo);
      const auto kind = list.levels[level].kind;
      if (kind != lists::KIND_NONE) {
        std::uint64_t n = 0;
        std::optional<std::string> label;
        // Kind 0 items do not advance a counter; they keep n = 0 and no label.
        if (kind != 0) std::tie(n, label) = counters.next(eff.ilfo, list, ilvl);
        flush_run();
        std::vector<Block> item;
        item.push_back(model::block::Paragraph{std::move(inlines)});
        // The item is queued, and build_lists groups all pending entries when flush_list runs.
        pending.push_back({std::move(item), std::move(label), static_cast<std::int64_t>(list.key),
                           static_cast<model::list::MarkerKind>(kind), ilvl, n});
        continue;
      }
    }
    flush_run();
    flush_list();
    blocks.push_back(model::block::Paragraph{std::move(inlines)});
  }

  // Text after the last paragraph mark becomes a final paragraph, placed after the table is
  // closed.
  Inlines rest = para.finish();
  cell_run.flush(cell_blocks);
  if (auto done = flush_table(); !done) return std::unexpected(done.error());
  if (!model::inline_::inlines_are_empty(rest)) {
    flush_run();
    flush_list();
    blocks.push_back(model::block::Paragraph{std::move(rest)});
  }
  flush_run();
  flush_list();
  return blocks;
}

}  // namespace quirewell::formats::doc
