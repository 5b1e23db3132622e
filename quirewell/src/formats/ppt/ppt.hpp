#pragma once
// The binary presentation reader's record machinery and text extractor, shared by its
// source files and its tests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfb/cfb.hpp"
#include "formats/ppt/constants.hpp"
#include "quirewell/error.hpp"
#include "quirewell/model.hpp"
#include "quirewell/shared/delta.hpp"
#include "quirewell/shared/list.hpp"

namespace quirewell::formats::ppt {

using Status = std::expected<void, error::ConvertError>;

// One record: header word (version in the low 4 bits, instance above), type and payload.
struct Record {
  std::uint16_t ver_instance = 0;
  std::uint16_t type = 0;
  std::string_view payload;

  bool is_container() const;
  std::uint16_t instance() const { return static_cast<std::uint16_t>(ver_instance >> 4); }
};

// The record at `pos` of `payload` when its header and payload fit, advancing `pos` past it.
std::optional<Record> next_record(std::string_view payload, std::size_t& pos);
// The complete record at `offset` of a stream.
std::optional<Record> record_at(std::string_view stream, std::uint64_t offset);
// The records of a container payload, up to the first that does not fit.
std::vector<Record> children(std::string_view payload);

// Little-endian reads; callers check the size first.
std::uint16_t u16_at(std::string_view bytes, std::size_t pos);
std::uint32_t u32_at(std::string_view bytes, std::size_t pos);

namespace styletext {

// Values of a tri-state switch: those of the style deltas, the third one meaning unspecified.
using shared::delta::OFF;
using shared::delta::ON;
inline constexpr std::uint8_t UNSET = shared::delta::INHERIT;

// One indent level of a master text style.
struct MasterLevel {
  std::uint8_t bullet = UNSET;
  std::uint8_t bold = UNSET;
  std::uint8_t italic = UNSET;
};

struct PfException {
  std::uint8_t bullet = UNSET;
  std::size_t next = 0;  // the position after the exception
};
struct CfException {
  std::uint8_t bold = UNSET;
  std::uint8_t italic = UNSET;
  std::size_t next = 0;
};

// A paragraph exception at `position`: its bullet switch, or none when it is cut short.
std::optional<PfException> parse_pf_exception(std::string_view payload, std::size_t position);
// A character exception at `position`: its bold and italic switches, or none when cut short.
std::optional<CfException> parse_cf_exception(std::string_view payload, std::size_t position);

}  // namespace styletext

// Master text styles: the levels of each text type, at most ten each.
using MasterStyles = std::map<std::uint16_t, std::vector<styletext::MasterLevel>>;

// The text styles of a MainMaster container's payload.
MasterStyles master_styles(std::string_view payload);

struct ParaRun {
  std::uint64_t count = 0;  // UTF-16 code units
  std::uint16_t level = 0;
  std::uint8_t bullet = styletext::UNSET;
};
struct CharRun {
  std::uint64_t count = 0;
  std::uint8_t bold = styletext::UNSET;
  std::uint8_t italic = styletext::UNSET;
};
struct StyleRuns {
  std::vector<ParaRun> paragraphs;
  std::vector<CharRun> characters;
};

// The text of the shape being read, as code points, with its style runs.
struct PendingShape {
  std::u32string text;
  std::optional<StyleRuns> runs;
};

struct Master {
  std::uint32_t id = 0;
  std::shared_ptr<const MasterStyles> styles;  // masters that share a record share these
};

struct Segment {
  std::vector<model::block::Block> blocks;
  std::optional<std::uint32_t> slide_id;
  bool notes = false;
};

// Persist id -> offset in the document stream; ids are small, so a flat table.
class PersistMap {
 public:
  std::optional<std::uint64_t> get(std::uint32_t id) const;
  // Keeps an offset already known for the id (the newer edit was read first).
  void insert_if_absent(std::uint32_t id, std::uint64_t offset);
  bool empty() const { return size_ == 0; }
  // The distinct offsets, ascending.
  std::vector<std::uint64_t> distinct_offsets() const;

 private:
  static constexpr std::uint64_t NONE = ~std::uint64_t{0};
  std::vector<std::uint64_t> offsets_;
  std::size_t size_ = 0;
};

// The current document as the edit chain and persist directory give it.
struct Located {
  PersistMap persist;
  std::string_view slides;                 // the slide list's payload
  std::optional<std::string_view> notes;   // the notes list's payload
  std::optional<std::string_view> masters; // the master list's payload
  std::uint64_t directory_reads = 0;       // persist directories read (each offset once)
};

// None when any step fails; the caller then walks the whole stream.
std::optional<Located> locate(std::string_view stream, std::string_view current_user);

// The masters of the located document: from its master list, else every distinct MainMaster
// offset of the persist map with id 0.
std::vector<Master> load_masters(const Located& located, std::string_view stream);

// One entry of a slide list: the slide or notes page being read.
struct SlideEntry {
  bool present = false;
  std::uint32_t persist_id = 0;
  std::uint32_t slide_id = 0;
};

struct Extractor {
  std::vector<Segment> segments;
  std::vector<model::block::Block> blocks;
  std::vector<shared::list::ListEntry> pending_list;
  std::vector<Master> masters;
  std::optional<PendingShape> shape;
  std::uint8_t text_type = constants::BODY_TEXT;
  std::uint64_t record_count = 0;
  std::uint64_t shape_count = 0;
  std::size_t master_index = 0;
  bool notes_mode = false;
  bool encrypted_seen = false;
  bool walk_notes = false;

  void atom(std::uint16_t type, std::string_view payload);
  void flush_shape();
  void end_segment(std::optional<std::uint32_t> slide_id);
  std::vector<model::block::Block> into_blocks();

  Status walk(std::string_view payload);
  Status walk_slide_list(std::string_view list, const PersistMap& persist, std::string_view stream, bool notes,
                         std::uint16_t expected_type);
  std::expected<std::optional<std::uint32_t>, error::ConvertError> finish_slide(const SlideEntry& entry,
                                                                                const PersistMap& persist,
                                                                                std::string_view stream,
                                                                                std::uint16_t expected_type, bool notes);

 private:
  Status count_record();
  // Containers no walk opens: masters, handouts, other slide lists; an encryption container
  // also marks the file encrypted.
  bool skips(const Record& container);
  void flush_list();
  void append_text(std::u32string text);
  void read_style_runs(std::string_view payload);
};

// The pictures of the "Pictures" stream as assets "pictures/{n}.{ext}"; none when the stream
// is missing or unreadable. Only the asset byte cap fails.
std::expected<std::vector<model::asset::Asset>, error::ConvertError> collect_pictures(const cfb::File& file);

}  // namespace quirewell::formats::ppt
