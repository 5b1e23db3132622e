/*
 * Opens embedded font programs from memory with FreeType and answers questions about them, always
 * in font units with hinting and bitmaps off. open_face and open_bare_cff move the bytes into a
 * heap-held Owned block before FreeType opens them, because FreeType reads that buffer in place
 * for as long as the face lives; moving a Face moves only the pointer, so the address stays fixed.
 * A per-thread FreeType library backs every face opened on that thread. glyph_of and code_points
 * select their charmap on the face before each lookup, so the active charmap changes as a side
 * effect.
 */
#include "font_program.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_CID_H
#include FT_FONT_FORMATS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <atomic>
#include <cstring>

#include "embedded_files.hpp"
#include "text/text.hpp"

namespace leafmill::glyph_names {
std::span<const embed::File> embedded_glyph_tables();
}

namespace leafmill::font_program {
namespace {

// One library per thread: FreeType libraries are not shared between threads.
FT_Library library() {
  // A failed FT_Init_FreeType leaves lib null, which open_face and open_bare_cff treat as no
  // library; the destructor frees the library when the thread ends.
  struct Holder {
    FT_Library lib = nullptr;
    Holder() {
      if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~Holder() {
      if (lib) FT_Done_FreeType(lib);
    }
  };
  thread_local Holder holder;
  return holder.lib;
}

// Pads short tags with spaces and cuts long ones to four bytes, so "CFF" and "CFF " give the same
// tag.
FT_ULong tag_of(std::string_view tag) {
  char t[4] = {' ', ' ', ' ', ' '};
  std::memcpy(t, tag.data(), std::min<std::size_t>(tag.size(), 4));
  return FT_MAKE_TAG(t[0], t[1], t[2], t[3]);
}

// Big-endian reads with no bounds check: callers must make sure at + 1 (at + 3 for be32) lies
// inside b.
std::uint16_t be16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}
std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{be16(b, at)} << 16) | be16(b, at + 2);
}

}  // namespace

struct Face::Owned {
  std::string bytes;
};

// The source's face_ is nulled so only one destructor calls FT_Done_Face, and owned_ moves with
// it, keeping the bytes FreeType reads at the same address.
Face::Face(Face&& other) noexcept
    : owned_(std::move(other.owned_)),
      face_(std::exchange(other.face_, nullptr)),
      sfnt_(other.sfnt_),
      cmaps_(std::move(other.cmaps_)),
      post_format_(other.post_format_),
      post_names_(std::move(other.post_names_)) {}

Face& Face::operator=(Face&& other) noexcept {
  if (this != &other) {
    // The old face is released before owned_ is overwritten, because overwriting owned_ frees the
    // bytes that face still reads.
    if (face_) FT_Done_Face(face_);
    owned_ = std::move(other.owned_);
    face_ = std::exchange(other.face_, nullptr);
    sfnt_ = other.sfnt_;
    cmaps_ = std::move(other.cmaps_);
    post_format_ = other.post_format_;
    post_names_ = std::move(other.post_names_);
  }
  return *this;
}

Face::~Face() {
  if (face_) FT_Done_Face(face_);
}

namespace {
// Relaxed ordering is enough: the value is only a tally, never used to order other memory.
std::atomic<std::uint64_t> opened{0};
}  // namespace

std::uint64_t opened_programs() { return opened.load(std::memory_order_relaxed); }

std::optional<Face> open_face(std::string bytes, long index) {
  FT_Library lib = library();
  // FreeType treats a negative face index as a probe rather than a face, so such indices are
  // refused.
  if (!lib || bytes.empty() || index < 0) return std::nullopt;
  Face face;
  face.owned_ = std::make_unique<Face::Owned>(Face::Owned{std::move(bytes)});
  const auto& data = face.owned_->bytes;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()), index,
                         &face.face_) != 0) {
    // Clearing the handle keeps the destructor from releasing a face that was never opened.
    face.face_ = nullptr;
    return std::nullopt;
  }
  // A non-SFNT face is released by the local Face's destructor and is not counted.
  if (!FT_IS_SFNT(face.face_)) return std::nullopt;
  opened.fetch_add(1, std::memory_order_relaxed);
  face.sfnt_ = true;
  for (int i = 0; i < face.face_->num_charmaps; ++i) {
    FT_CharMap map = face.face_->charmaps[i];
    const long format = FT_Get_CMap_Format(map);
    // Platform 7 marks charmaps FreeType builds itself, and a negative format means FreeType gives
    // no cmap format; neither is a subtable of the cmap table.
    if (map->platform_id == 7 || format < 0) continue;  // synthesised by FreeType
    // index stays FreeType's charmap index, so it can differ from the entry's position in cmaps_
    // once charmaps are skipped.
    face.cmaps_.push_back({i, map->platform_id, map->encoding_id, format});
  }
  face.read_post();
  return face;
}

std::optional<Face> open_bare_cff(std::string bytes) {
  FT_Library lib = library();
  if (!lib || bytes.empty()) return std::nullopt;
  Face face;
  face.owned_ = std::make_unique<Face::Owned>(Face::Owned{std::move(bytes)});
  const auto& data = face.owned_->bytes;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()), 0,
                         &face.face_) != 0) {
    face.face_ = nullptr;
    return std::nullopt;
  }
  const char* format = FT_Get_Font_Format(face.face_);
  // sfnt_ stays false here, so has_table and table answer none and has_cff answers true. Only a
  // program FreeType names "CFF" is kept.
  if (FT_IS_SFNT(face.face_) || !format || std::strcmp(format, "CFF") != 0) return std::nullopt;
  opened.fetch_add(1, std::memory_order_relaxed);
  return face;
}

std::uint32_t Face::glyph_count() const { return face_ ? static_cast<std::uint32_t>(face_->num_glyphs) : 0; }

bool Face::has_table(std::string_view tag) const {
  if (!sfnt_) return false;
  FT_ULong length = 0;
  // A null buffer makes FreeType report only the length, so the table is found without being
  // copied.
  return FT_Load_Sfnt_Table(face_, tag_of(tag), 0, nullptr, &length) == 0;
}

std::optional<std::string> Face::table(std::string_view tag) const {
  if (!sfnt_) return std::nullopt;
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face_, tag_of(tag), 0, nullptr, &length) != 0) return std::nullopt;
  std::string out(length, '\0');
  // A second call fills the sized buffer; a zero-length table skips it and yields an empty string.
  if (length > 0 && FT_Load_Sfnt_Table(face_, tag_of(tag), 0, reinterpret_cast<FT_Byte*>(out.data()), &length) != 0) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::uint16_t> Face::glyph_of(const CMapSubtable& subtable, std::uint32_t code) const {
  if (!sfnt_ || subtable.index < 0 || subtable.index >= face_->num_charmaps) return std::nullopt;
  if (FT_Set_Charmap(face_, face_->charmaps[subtable.index]) != 0) return std::nullopt;
  const FT_UInt glyph = FT_Get_Char_Index(face_, code);
  // Glyph 0 is FreeType's answer for an unmapped code, and glyphs above 0xFFFF do not fit the
  // return type.
  if (glyph == 0 || glyph > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(glyph);
}

std::vector<std::pair<std::uint32_t, std::uint16_t>> Face::code_points(const CMapSubtable& subtable) const {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
  if (!sfnt_ || subtable.index < 0 || subtable.index >= face_->num_charmaps) return out;
  if (FT_Set_Charmap(face_, face_->charmaps[subtable.index]) != 0) return out;
  FT_UInt glyph = 0;
  FT_ULong code = FT_Get_First_Char(face_, &glyph);
  // FreeType signals the end of the subtable with glyph 0. Glyphs above 0xFFFF are skipped, but
  // iteration goes on past them.
  while (glyph != 0) {
    if (glyph <= 0xFFFF) out.emplace_back(static_cast<std::uint32_t>(code), static_cast<std::uint16_t>(glyph));
    const FT_ULong next = FT_Get_Next_Char(face_, code, &glyph);
    if (glyph != 0 && next <= code) break;  // a damaged subtable must not loop
    code = next;
  }
  return out;
}

void Face::read_post() {
  auto post = table("post");
  // Anything shorter than the 32-byte header, or any version other than 1.0, 2.0 or 3.0, leaves
  // post_format_ at 0.
  if (!post || post->size() < 32) return;
  const std::uint32_t version = be32(*post, 0);
  if (version == 0x00010000) {
    post_format_ = 1;
  } else if (version == 0x00030000) {
    post_format_ = 3;
  } else if (version == 0x00020000 && post->size() >= 34) {
    // Format 2 keeps its glyph count at offset 32 and one 16-bit name index per glyph from offset
    // 34.
    const std::uint16_t count = be16(*post, 32);
    std::size_t at = 34;
    // If the index array does not fit, the table counts as unreadable.
    if (post->size() < at + 2u * count) return;
    std::vector<std::uint16_t> indices(count);
    for (auto& index : indices) {
      index = be16(*post, at);
      at += 2;
    }
    std::vector<std::string> strings;
    // Pascal strings follow the indices: a length byte, then that many bytes. A string running
    // past the end stops the reading.
    while (at < post->size()) {
      const std::size_t length = static_cast<unsigned char>((*post)[at]);
      if (at + 1 + length > post->size()) break;
      strings.push_back(post->substr(at + 1, length));
      at += 1 + length;
    }
    const auto& mac = mac_glyph_names();
    post_names_.resize(count);
    for (std::size_t g = 0; g < count; ++g) {
      const std::uint16_t index = indices[g];
      // Indices below 258 name a standard Macintosh glyph; higher ones count into the strings,
      // e.g. index 260 gives strings[2]. An index past the strings leaves an empty name, which
      // post_name reports as none.
      if (index < 258) {
        post_names_[g] = std::string(mac[index]);
      } else if (index - 258u < strings.size()) {
        post_names_[g] = strings[index - 258u];
      }
    }
    // The format is set only after the names are built, so a truncated format 2 table reads as
    // absent.
    post_format_ = 2;
  }
}

std::optional<std::string> Face::post_name(std::uint16_t glyph) const {
  if (post_format_ == 1) {
    // Format 1 names glyph g with the g-th standard Macintosh name, which needs g below both 258
    // and the glyph count.
    if (glyph < 258 && glyph < glyph_count()) return std::string(mac_glyph_names()[glyph]);
    return std::nullopt;
  }
  if (post_format_ == 2 && glyph < post_names_.size() && !post_names_[glyph].empty()) return post_names_[glyph];
  return std::nullopt;
}

std::optional<std::string> Face::cff_name(std::uint16_t glyph) const {
  // CID-keyed programs have no glyph names; the 256-byte buffer caps name length, and FreeType's
  // call fails for faces without names.
  if (!has_cff() || is_cid_keyed() || glyph >= glyph_count()) return std::nullopt;
  char buffer[256] = {};
  if (FT_Get_Glyph_Name(face_, glyph, buffer, sizeof buffer) != 0 || buffer[0] == '\0') return std::nullopt;
  std::string name(buffer);
  if (!text::is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool Face::is_cid_keyed() const {
  FT_Bool cid = 0;
  // True only when FreeType answers and sets the flag; faces FreeType cannot ask about count as
  // not CID-keyed.
  return FT_Get_CID_Is_Internally_CID_Keyed(face_, &cid) == 0 && cid;
}

std::optional<std::uint16_t> Face::cid_of(std::uint16_t glyph) const {
  if (!is_cid_keyed()) return std::nullopt;
  FT_UInt cid = 0;
  if (FT_Get_CID_From_Glyph_Index(face_, glyph, &cid) != 0 || cid > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(cid);
}

Outline Face::outline(std::uint16_t glyph) const {
  if (glyph >= glyph_count()) return Outline::Error;
  // The glyph is loaded unscaled; a glyph that loads with no outline points (a space, for
  // instance) is Blank, and any load failure is Error.
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return Outline::Error;
  return face_->glyph->outline.n_points > 0 ? Outline::Inked : Outline::Blank;
}

std::optional<std::uint16_t> Face::advance(std::uint16_t glyph) const {
  if (glyph >= glyph_count()) return std::nullopt;
  FT_Fixed value = 0;
  // A negative advance is refused, and one above 0xFFFF is clamped to fit the return type.
  if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &value) != 0 || value < 0) return std::nullopt;
  return static_cast<std::uint16_t>(std::min<FT_Fixed>(value, 0xFFFF));
}

const std::vector<std::string_view>& mac_glyph_names() {
  // Built once from the embedded order file, skipping blank lines and '#' comments. Resizing to
  // 258 keeps indexes 0 to 257 in range: a missing file gives 258 empty names, and a longer file
  // is cut.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    const auto* file = embed::find(glyph_names::embedded_glyph_tables(), "mac-glyph-order.txt");
    std::string_view bytes = file ? file->bytes : std::string_view{};
    while (!bytes.empty()) {
      auto end = bytes.find('\n');
      auto line = bytes.substr(0, end);
      bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
      if (!line.empty() && line.front() != '#') out.push_back(line);
    }
    out.resize(258);
    return out;
  }();
  return names;
}

}  // namespace leafmill::font_program
