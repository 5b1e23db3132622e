#pragma once
// Embedded font programs read through FreeType: SFNT faces (TrueType, OpenType) and bare CFF
// programs, with their tables, cmap subtables, glyph names, CIDs, outlines and advances.
// Nothing is ever hinted or scaled, so no font bytecode runs on outside programs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FT_FaceRec_;

namespace leafmill::font_program {

struct CMapSubtable {
  int index = 0;  // FreeType's charmap index
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  long format = 0;
};

enum class Outline : std::uint8_t { Inked, Blank, Error };

// An opened program. Owns its bytes (FreeType reads them in place) and the face.
class Face {
 public:
  Face(Face&&) noexcept;
  Face& operator=(Face&&) noexcept;
  ~Face();

  bool is_sfnt() const noexcept { return sfnt_; }
  std::uint32_t glyph_count() const;

  // An SFNT table ("glyf", "cmap", "post", "CFF ", "OS/2", "head"): present, and its raw bytes.
  bool has_table(std::string_view tag) const;
  std::optional<std::string> table(std::string_view tag) const;
  // The face has a CFF program (an OpenType "CFF " table or a bare CFF).
  bool has_cff() const { return !sfnt_ || has_table("CFF "); }

  // The cmap subtables in table order (SFNT faces only; synthesised charmaps are left out).
  const std::vector<CMapSubtable>& cmaps() const { return cmaps_; }
  // The glyph the subtable gives a code, or none (glyph 0 counts as none).
  std::optional<std::uint16_t> glyph_of(const CMapSubtable& subtable, std::uint32_t code) const;
  // The (code, glyph) pairs of a subtable in code order.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> code_points(const CMapSubtable& subtable) const;

  // The post table's name of a glyph (formats 1 and 2).
  std::optional<std::string> post_name(std::uint16_t glyph) const;
  // The post table is present and of format 1 or 2 (names glyphs at all).
  bool post_names_glyphs() const { return post_format_ == 1 || post_format_ == 2; }
  // The CFF charset's name of a glyph (valid UTF-8 only).
  std::optional<std::string> cff_name(std::uint16_t glyph) const;
  // The CID of a glyph in a CID-keyed CFF program.
  std::optional<std::uint16_t> cid_of(std::uint16_t glyph) const;
  bool is_cid_keyed() const;

  Outline outline(std::uint16_t glyph) const;
  // The unscaled horizontal advance.
  std::optional<std::uint16_t> advance(std::uint16_t glyph) const;

  friend std::optional<Face> open_face(std::string bytes, long index);
  friend std::optional<Face> open_bare_cff(std::string bytes);

 private:
  Face() = default;
  void read_post();
  struct Owned;
  std::unique_ptr<Owned> owned_;
  FT_FaceRec_* face_ = nullptr;
  bool sfnt_ = false;
  std::vector<CMapSubtable> cmaps_;
  int post_format_ = 0;  // 0 absent or unreadable, 1, 2 or 3
  std::vector<std::string> post_names_;
};

// An SFNT face (index within a collection); every other format is refused.
std::optional<Face> open_face(std::string bytes, long index = 0);
// A bare CFF program; every other format (Type 1 included) is refused.
std::optional<Face> open_bare_cff(std::string bytes);

// Faces and bare CFF programs opened so far in this process (tests see that a cached program
// is not parsed again).
std::uint64_t opened_programs();

// The 258 standard Macintosh glyph names of the post table.
const std::vector<std::string_view>& mac_glyph_names();

}  // namespace leafmill::font_program
