// The container, the File Information Block, the piece table and the text stream of binary
// Word documents, and the order in which the reader drives the other steps.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

#include "cfb/cfb.hpp"
#include "encoding/encoding.hpp"
#include "formats/doc/doc.hpp"
#include "quirewell/formats/doc.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/shared/binary.hpp"
#include "text/text.hpp"

namespace quirewell::formats::doc {

// First text index whose cp is at least `cp`, found by binary search. A cp above the 32-bit range
// maps to the end. decode_text assigns cps in non-decreasing order, which the search relies on.
std::size_t TextStream::lower_bound(std::uint64_t cp) const {
  if (cp > std::numeric_limits<std::uint32_t>::max()) return cps.size();
  return static_cast<std::size_t>(std::lower_bound(cps.begin(), cps.end(), static_cast<std::uint32_t>(cp)) - cps.begin());
}

namespace {

constexpr std::uint16_t FIB_MAGIC = 0xA5EC;

struct SinglePrm {
  std::uint8_t isprm;
  std::uint16_t code;
};
// Properties a piece descriptor can carry inline, without a Prc of its own.
constexpr SinglePrm SINGLE_PRMS[] = {{12, 0x260A}, {24, 0x2416}, {25, 0x2417}, {85, 0x0835},
                                     {86, 0x0836}, {87, 0x0837}, {120, 0x2640}};

// Compares len with the remaining size, so at + len is never computed and cannot overflow.
bool fits(std::string_view b, std::uint64_t at, std::uint64_t len) { return at <= b.size() && len <= b.size() - at; }

}  // namespace

// A PlcPcd holds n+1 cps of 4 bytes followed by n descriptors of 8 bytes, so n = (size - 4) / 12.
// For example, 40 bytes give 3 pieces. Fewer than 16 bytes cannot hold even one piece.
std::expected<std::vector<Piece>, error::ConvertError> parse_plc_pcd(std::string_view plc, PrcList& prcs) {
  if (plc.size() < 16) return std::unexpected(error::ConvertError::malformed("empty piece table"));
  const std::uint32_t n = static_cast<std::uint32_t>((static_cast<std::uint32_t>(plc.size()) - 4) / 12);
  std::vector<Piece> pieces;
  pieces.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    Piece piece;
    piece.cp_start = u32_at(plc, 4ull * i);
    piece.cp_end = u32_at(plc, 4ull * i + 4);
    const std::uint64_t pcd = 4ull * (n + 1) + 8ull * i;
    const auto raw = u32_at(plc, pcd + 2);
    // Bit 30 marks a piece of 8-bit text, and for such pieces the stored offset is halved.
    piece.compressed = (raw >> 30) & 1;
    piece.offset = raw & 0x3FFF'FFFF;
    if (piece.compressed) piece.offset /= 2;
    const auto prm = u16_at(plc, pcd + 6);
    // With an odd prm, the remaining bits index a Prc read from the Clx. An index past the list
    // still sets prc_index, but has_prc stays false, so piece_prc ignores it.
    if (prm & 1) {
      const std::uint64_t igrpprl = prm >> 1;
      piece.has_prc = igrpprl < prcs.size();
      piece.prc_index = igrpprl;
    } else if (prm != 0) {
      const std::uint8_t isprm = (prm >> 1) & 0x7F;
      const auto value = static_cast<char>(prm >> 8);
      for (const auto& single : SINGLE_PRMS) {
        if (single.isprm != isprm) continue;
        prcs.push_back(std::string{static_cast<char>(single.code & 0xFF), static_cast<char>(single.code >> 8), value});
        piece.has_prc = true;
        piece.prc_index = prcs.size() - 1;
      }
    }
    pieces.push_back(piece);
  }
  return pieces;
}

// Reads the fc/lcb pair at fib_offset in the FIB, then the PLC in the table stream. With
// item_size, count = (lcb - 4) / (item_size + 4); for example, lcb 22 with size 2 gives 3. With
// item_size 0, count = lcb / 4 - 1. A pair out of range, or an lcb below 8, gives an empty Plc.
Plc parse_plc(std::string_view word, std::string_view table, std::size_t fib_offset, std::uint32_t item_size) {
  Plc plc;
  if (!fits(word, fib_offset, 8)) return plc;
  const std::uint64_t start = u32_at(word, fib_offset);
  const std::uint64_t lcb = u32_at(word, fib_offset + 4);
  if (!fits(table, start, lcb) || lcb < 8) return plc;
  plc.count = static_cast<std::uint32_t>(item_size ? (lcb - 4) / (item_size + 4) : lcb / 4 - 1);
  plc.cps.reserve(static_cast<std::size_t>(plc.count) + 1);
  // Always yields count+1 cps. Any cp that would lie past lcb is read as 0.
  for (std::uint64_t k = 0; k <= plc.count; ++k) plc.cps.push_back(4 * k + 4 <= lcb ? u32_at(table, start + 4 * k) : 0);
  return plc;
}

namespace {

// The 8-bit code page of a document language and the lead bytes of its two-byte characters.
struct CodePage {
  encoding::Encoding encoding = encoding::Encoding::Windows1252;

  // The low 10 bits of `language` pick the code page. For the value 4, the full language value
  // chooses between Big5 and Gbk. Anything not listed falls back to Windows1252.
  static CodePage for_language(std::uint16_t language) {
    using encoding::Encoding;
    auto primary = language & 0x3FF;
    auto pick = [&]() -> Encoding {
      switch (primary) {
        case 1: case 32: case 41: return Encoding::Windows1256;
        case 2: case 25: case 34: case 35: return Encoding::Windows1251;
        case 4:
          return (language == 0x0404 || language == 0x0C04 || language == 0x1404 || language == 0x7C04) ? Encoding::Big5
                                                                                                          : Encoding::Gbk;
        case 5: case 14: case 21: case 24: case 26: case 27: case 36: return Encoding::Windows1250;
        case 8: return Encoding::Windows1253;
        case 13: return Encoding::Windows1255;
        case 17: return Encoding::ShiftJis;
        case 18: return Encoding::EucKr;
        case 30: return Encoding::Windows874;
        case 31: case 44: return Encoding::Windows1254;
        case 37: case 38: case 39: return Encoding::Windows1257;
        case 42: return Encoding::Windows1258;
        default: return Encoding::Windows1252;
      }
    };
    return {pick()};
  }

  bool lead_byte(std::uint8_t b) const {
    using encoding::Encoding;
    switch (encoding) {
      case Encoding::ShiftJis: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
      case Encoding::Gbk: case Encoding::Big5: case Encoding::EucKr: return b >= 0x81 && b <= 0xFE;
      default: return false;
    }
  }
};

std::vector<std::uint32_t> utf8_scalars(std::string_view s) {
  const auto points = ::text::code_points(s);
  return {points.begin(), points.end()};
}

// Decodes one unit of 8-bit text at a time: single bytes through a table filled once, two-byte
// characters through a map filled as they are met.
class UnitDecoder {
 public:
  // All 256 single bytes are decoded up front.
  explicit UnitDecoder(CodePage page) : page_(page) {
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      single_[b] = utf8_scalars(encoding::decode_without_bom(std::string_view(&byte, 1), page.encoding));
    }
  }
  // The key packs both bytes. Whatever the decoder returns is cached, even an empty result, and an
  // empty result then pushes no characters.
  const std::vector<std::uint32_t>& decode(std::string_view unit) {
    if (unit.size() == 1) return single_[static_cast<std::uint8_t>(unit[0])];
    const auto key = static_cast<std::uint16_t>((static_cast<std::uint8_t>(unit[0]) << 8) | static_cast<std::uint8_t>(unit[1]));
    auto [it, added] = double_.try_emplace(key);
    if (added) it->second = utf8_scalars(encoding::decode_without_bom(unit, page_.encoding));
    return it->second;
  }
  bool lead_byte(std::uint8_t b) const { return page_.lead_byte(b); }

 private:
  CodePage page_;
  std::array<std::vector<std::uint32_t>, 256> single_;
  std::unordered_map<std::uint16_t, std::vector<std::uint32_t>> double_;
};

// Character counts of each story. total() is the number of cps decode_text reads.
struct Stories {
  std::uint64_t text = 0, ftn = 0, hdd = 0, macro = 0, atn = 0, edn = 0;
  std::uint64_t total() const { return text + ftn + hdd + macro + atn + edn; }
};

std::expected<TextStream, error::ConvertError> decode_text(std::string_view word, const std::vector<Piece>& pieces,
                                                           std::uint64_t total, CodePage page) {
  // The characters the fitting pieces would give, counted before anything is decoded: pieces
  // may share bytes, so a small stream could otherwise claim billions of characters.
  struct Take {
    std::size_t piece;
    std::uint64_t length;
  };
  std::vector<Take> takes;
  std::uint64_t consumed = 0;
  // Pieces are taken in order until total cps are covered. A piece whose bytes do not fit the
  // stream is skipped and adds nothing, so the pieces after it move up.
  for (std::size_t i = 0; i < pieces.size() && consumed < total; ++i) {
    const auto& piece = pieces[i];
    std::uint64_t length = piece.cp_end > piece.cp_start ? piece.cp_end - piece.cp_start : 0;
    length = std::min(length, total - consumed);
    if (!fits(word, piece.offset, piece.compressed ? length : 2 * length)) continue;
    takes.push_back({i, length});
    consumed += length;
  }
  if (limits::MAX_TEXT_CHARS.exceeded_by(consumed)) {
    return std::unexpected(limits::MAX_TEXT_CHARS.make_error(fmt::format(limits::TEXT_CHARS_DETAIL, limits::MAX_TEXT_CHARS.value)));
  }
  TextStream text;
  text.chars.reserve(consumed);
  text.offsets.reserve(consumed);
  text.cps.reserve(consumed);
  text.pieces.reserve(consumed);
  // Records, for each decoded character, its scalar, its byte offset in the WordDocument stream
  // (property runs are looked up by this offset), its cp and its piece index.
  auto push = [&](std::uint32_t c, std::uint64_t offset, std::uint64_t cp, std::size_t piece) {
    text.chars.push_back(c);
    text.offsets.push_back(static_cast<std::uint32_t>(offset));
    text.cps.push_back(static_cast<std::uint32_t>(cp));
    text.pieces.push_back(static_cast<std::uint32_t>(piece));
  };
  std::unique_ptr<UnitDecoder> decoder;
  consumed = 0;
  for (const auto& take : takes) {
    const auto& piece = pieces[take.piece];
    if (piece.compressed) {
      // The decoder is built only when the first 8-bit piece appears.
      if (!decoder) decoder = std::make_unique<UnitDecoder>(page);
      const auto bytes = word.substr(piece.offset, take.length);
      for (std::size_t at = 0; at < bytes.size();) {
        // A lead byte with a following byte forms a two-byte unit. A lead byte at the end of the
        // piece is decoded alone.
        const std::size_t unit = decoder->lead_byte(static_cast<std::uint8_t>(bytes[at])) && at + 1 < bytes.size() ? 2 : 1;
        // Every scalar decoded from one unit shares that unit's cp and byte offset.
        for (const auto c : decoder->decode(bytes.substr(at, unit))) push(c, piece.offset + at, consumed, take.piece);
        consumed += unit;
        at += unit;
      }
    } else {
      const auto bytes = word.substr(piece.offset, 2 * take.length);
      for (std::size_t unit = 0; unit < take.length;) {
        const std::uint32_t u = u16_at(bytes, 2 * unit);
        std::uint32_t c = u;
        std::size_t units = 1;
        // A high surrogate followed by a low one forms one scalar over two units; for example,
        // D83D DE00 gives 0x1F600. A high surrogate followed by anything else becomes U+FFFD on
        // its own, and the next unit is read separately.
        if (u >= 0xD800 && u <= 0xDBFF && unit + 1 < take.length) {
          const std::uint32_t low = u16_at(bytes, 2 * unit + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            units = 2;
          } else {
            c = 0xFFFD;
          }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          c = 0xFFFD;
        }
        push(c, piece.offset + 2 * unit, consumed, take.piece);
        // A surrogate pair pushes one character but advances the cp by two, so cps can skip
        // values.
        consumed += units;
        unit += units;
      }
    }
  }
  return text;
}

std::string read_or_empty(const cfb::File& file, std::string_view name) {
  auto read = shared::binary::read_ole_stream(file, name);
  return read ? std::move(*read) : std::string{};
}

}  // namespace

ParseResult parse(std::string_view bytes) {
  auto file = cfb::File::open(bytes);
  if (!file) return std::unexpected(error::ConvertError::malformed("not an OLE2 compound file: " + file.error()));
  auto word = shared::binary::read_ole_stream(*file, "WordDocument");
  if (!word) {
    // An encrypted .docx is a compound file too, and is often named .doc.
    if (shared::binary::is_encrypted_package(*file)) return std::unexpected(error::ConvertError{error::ConvertError::Encrypted{}});
    return std::unexpected(word.error());
  }
  // The FIB itself is checked with the streams; here its flags only choose the table stream.
  const std::uint16_t flags = word->size() >= 12 ? u16_at(*word, 0x0A) : 0;
  std::string table;
  // Bit 9 of the flags picks 1Table over 0Table. If the chosen stream cannot be read, the other
  // one is tried, and an empty table is used if neither can be read.
  const bool one_first = flags & (1u << 9);
  if (auto first = shared::binary::read_ole_stream(*file, one_first ? "1Table" : "0Table")) {
    table = std::move(*first);
  } else {
    table = read_or_empty(*file, one_first ? "0Table" : "1Table");
  }
  return parse_streams(*word, table, read_or_empty(*file, "Data"));
}

// Order of the steps: FIB checks, the Clx into the piece table and Prcs, text decoding, runs,
// styles and lists, note references and ranges, then the body blocks and the note blocks.
ParseResult parse_streams(std::string_view word, std::string_view table, std::string_view data) {
  if (word.size() < 2 || u16_at(word, 0) != FIB_MAGIC) {
    return std::unexpected(error::ConvertError::malformed_part("WordDocument", "invalid FIB magic"));
  }
  const std::uint16_t flags = word.size() >= 12 ? u16_at(word, 0x0A) : 0;
  // Bit 8 of the flags marks an encrypted document.
  if (flags & (1u << 8)) return std::unexpected(error::ConvertError{error::ConvertError::Encrypted{}});
  // Without the story lengths nothing of the document can be placed: an empty result would
  // report a damaged file as a blank one.
  if (word.size() < 80) return std::unexpected(error::ConvertError::malformed_part("WordDocument", "truncated FIB"));

  // The six story lengths are read from offsets 0x4C to 0x60.
  Stories stories{u32_at(word, 0x4C), u32_at(word, 0x50), u32_at(word, 0x54),
                  u32_at(word, 0x58), u32_at(word, 0x5C), u32_at(word, 0x60)};

  PrcList prcs;
  std::vector<Piece> pieces;
  const std::uint64_t lcb_clx = u32_at(word, 0x1A6);
  // When a Clx is present, its kind-1 Prc entries are walked until the kind-2 piece table. Any
  // other kind ends the walk, and a walk that never reaches a piece table reports the Clx as
  // malformed.
  if (word.size() >= 426 && lcb_clx != 0) {
    const std::uint64_t fc_clx = u32_at(word, 0x1A2);
    if (!fits(table, fc_clx, lcb_clx)) return std::unexpected(error::ConvertError::malformed("Clx out of bounds"));
    const std::string_view clx = table.substr(fc_clx, lcb_clx);
    std::uint64_t at = 0;
    bool found = false;
    while (at < clx.size()) {
      const auto kind = u8_at(clx, at);
      if (kind == 1) {
        if (clx.size() - at < 3) return std::unexpected(error::ConvertError::malformed("bad Prc"));
        const std::uint64_t cb = u16_at(clx, at + 1);
        // A Prc that overruns the Clx is not stored. `at` still advances past the end, so the loop
        // stops without a piece table and the Clx is reported malformed.
        if (fits(clx, at + 3, cb)) prcs.emplace_back(clx.substr(at + 3, cb));
        at += 3 + cb;
      } else if (kind == 2) {
        if (clx.size() - at < 5) return std::unexpected(error::ConvertError::malformed("bad Pcdt"));
        const std::uint64_t lcb = u32_at(clx, at + 1);
        if (!fits(clx, at + 5, lcb)) return std::unexpected(error::ConvertError::malformed("PlcPcd out of bounds"));
        auto parsed = parse_plc_pcd(clx.substr(at + 5, lcb), prcs);
        if (!parsed) return std::unexpected(parsed.error());
        pieces = std::move(*parsed);
        found = true;
        break;
      } else {
        break;
      }
    }
    if (!found) return std::unexpected(error::ConvertError::malformed("malformed Clx"));
  } else {
    const std::uint64_t fc_min = u32_at(word, 0x18), fc_mac = u32_at(word, 0x1C);
    // Without a Clx, one piece is built from the span fc_min to fc_mac when that span is
    // non-empty.
    if (word.size() >= 32 && fc_mac > fc_min) pieces.push_back({false, 0, 0, fc_mac - fc_min, fc_min, true});
  }

  std::uint16_t language = 0;
  const std::uint16_t lid_fe = u16_at(word, 0x3C);
  // With bit 14 set and a nonzero value at 0x3C, that value is the language. Otherwise the value
  // at 0x06 is used.
  if ((flags & (1u << 14)) && word.size() > 61 && lid_fe != 0) {
    language = lid_fe;
  } else if (word.size() > 7) {
    language = u16_at(word, 0x06);
  }
  auto text = decode_text(word, pieces, stories.total(), CodePage::for_language(language));
  if (!text) return std::unexpected(text.error());

  const Runs chars(parse_fkps(word, table, 0x00FA, false, data));
  const Runs paras(parse_fkps(word, table, 0x0102, true, data));
  const auto styles = stsh::resolve(stsh::parse(word, table));
  const auto lists = lists::parse(word, table);

  struct NoteSource {
    model::NoteKind kind;
    std::string_view prefix;
    std::size_t refs;
    std::size_t texts;
    std::uint64_t base;
  };
  // Footnote text follows the main text. Endnote text follows all the stories before it, so its
  // base is their sum.
  const NoteSource sources[] = {
      {model::NoteKind::Footnote, "fn", 0x00AA, 0x00B2, stories.text},
      {model::NoteKind::Endnote, "en", 0x020A, 0x0212, stories.text + stories.ftn + stories.hdd + stories.macro + stories.atn},
  };
  struct NoteRange {
    std::size_t start, end;
    std::string id;
    model::NoteKind kind;
  };
  std::map<std::size_t, std::string> note_refs;
  std::vector<NoteRange> ranges;
  for (const auto& source : sources) {
    // Reference PLC items are 2 bytes each, while the text PLC holds only cps.
    const auto refs = parse_plc(word, table, source.refs, 2);
    const auto texts = parse_plc(word, table, source.texts, 0);
    for (std::uint32_t k = 0; k < refs.count; ++k) {
      std::string id = fmt::format("{}{}", source.prefix, k);
      // Reference k gets the id prefix+k, such as fn0, at the text index of its cp. Two references
      // at the same index keep the later id.
      note_refs[text->lower_bound(refs.cps[k])] = id;
      // Note k spans text cps k to k+1, offset by the story base. A reference without both bounds
      // gets an id but no note.
      if (static_cast<std::size_t>(k) + 1 < texts.cps.size()) {
        ranges.push_back({text->lower_bound(source.base + texts.cps[k]), text->lower_bound(source.base + texts.cps[k + 1]),
                          std::move(id), source.kind});
      }
    }
  }

  Counters counters;
  shared::assets::AssetSink assets;
  Assembler assembler{*text, pieces, prcs, chars, paras, styles, lists, note_refs, data, counters, assets};
  model::Document document;
  auto body = assembler.build_blocks(0, text->lower_bound(stories.text));
  if (!body) return std::unexpected(body.error());
  document.blocks = std::move(*body);
  // Each character converts at most once: a note range that overlaps text already taken (the
  // body's, or an earlier note's, as crafted bounds like 0, N, 0, N do) keeps only the parts
  // not yet taken, so the work stays linear in the text whatever the bounds say.
  std::map<std::size_t, std::size_t> taken;  // start -> end of taken ranges, apart and not touching
  // Merges [from, to] into `taken`, absorbing every range that overlaps or touches it, so the
  // entries stay apart.
  const auto take = [&taken](std::size_t from, std::size_t to) {
    auto it = taken.upper_bound(from);
    // A range that starts before `from` but ends at or after it is joined as well.
    if (it != taken.begin() && std::prev(it)->second >= from) --it;
    while (it != taken.end() && it->first <= to) {
      from = std::min(from, it->first);
      to = std::max(to, it->second);
      it = taken.erase(it);
    }
    taken.emplace(from, to);
  };
  take(0, text->lower_bound(stories.text));
  for (auto& range : ranges) {
    const auto end = std::min(range.end, text->size());
    if (range.start >= end) continue;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t cursor = range.start;
    auto next = taken.upper_bound(cursor);
    // If range.start lies inside a taken range, the cursor skips to that range's end.
    if (next != taken.begin() && std::prev(next)->second > cursor) cursor = std::prev(next)->second;
    // Collects the gaps between taken ranges inside [cursor, end). Only these gaps are converted.
    while (cursor < end) {
      const std::size_t stop = next == taken.end() ? end : std::min(end, next->first);
      if (cursor < stop) pieces.emplace_back(cursor, stop);
      if (next == taken.end() || next->first >= end) break;
      cursor = std::max(cursor, next->second);
      ++next;
    }
    if (pieces.empty()) continue;
    std::vector<model::block::Block> note_blocks;
    for (const auto& [from, to] : pieces) {
      auto blocks = assembler.build_blocks(from, to);
      if (!blocks) return std::unexpected(blocks.error());
      note_blocks.insert(note_blocks.end(), std::make_move_iterator(blocks->begin()), std::make_move_iterator(blocks->end()));
    }
    // The note is marked taken after conversion, so a later note that overlaps it converts only
    // text not yet taken.
    take(range.start, end);
    document.notes.push_back({std::move(range.id), std::move(note_blocks), range.kind});
  }
  // The assets collected from all pictures of the body and the notes go to the document.
  document.assets = std::move(assets).take_assets();
  return document;
}

}  // namespace quirewell::formats::doc
