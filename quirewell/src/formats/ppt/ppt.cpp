// The binary presentation reader: the compound file, the edit chain and persist directory that
// locate the current document, the walks over slide lists and slide containers under the record
// limits, the whole-stream walk when the document cannot be located, and the pictures stream.
#include "quirewell/formats/ppt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "formats/ppt/constants.hpp"
#include "formats/ppt/ppt.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/shared/assets.hpp"
#include "quirewell/shared/binary.hpp"
#include "quirewell/shared/officeart.hpp"

namespace quirewell::formats::ppt {

namespace c = constants;
using error::ConvertError;

// Assembles the two bytes at pos with the low byte first; each byte goes through unsigned char so
// a high byte is not sign-extended, and bytes 0x34 0x12 give 0x1234.
std::uint16_t u16_at(std::string_view bytes, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos]) |
                                    (static_cast<unsigned char>(bytes[pos + 1]) << 8));
}

// Combines two 16-bit reads, with the one at pos as the low half, so bytes 78 56 34 12 give
// 0x12345678; four bytes must be readable at pos.
std::uint32_t u32_at(std::string_view bytes, std::size_t pos) {
  return static_cast<std::uint32_t>(u16_at(bytes, pos)) | (static_cast<std::uint32_t>(u16_at(bytes, pos + 2)) << 16);
}

// Only the version nibble, the low four bits of the header word, is compared with
// CONTAINER_VERSION; the instance bits above it play no part.
bool Record::is_container() const { return (ver_instance & 0xFU) == c::CONTAINER_VERSION; }

// The 8-byte header holds the header word at pos, the type at pos+2 and the payload length at
// pos+4. A record is rejected, with pos left unchanged, when fewer than 8 bytes remain or its
// length runs past the bytes after the header, so a truncated record ends every loop that calls
// this.
std::optional<Record> next_record(std::string_view payload, std::size_t& pos) {
  if (pos > payload.size() || payload.size() - pos < 8) return std::nullopt;
  const std::uint32_t length = u32_at(payload, pos + 4);
  // The length is compared with the remaining size instead of forming pos+8+length, so a length
  // near 2^32 cannot wrap the sum; in a 20-byte payload at pos 4 a length of at most 8 fits.
  if (length > payload.size() - pos - 8) return std::nullopt;
  Record record{u16_at(payload, pos), u16_at(payload, pos + 2), payload.substr(pos + 8, length)};
  // Moves pos past the header and payload: a record of length 10 read at pos 0 leaves pos at 18.
  pos += 8 + static_cast<std::size_t>(length);
  return record;
}

std::optional<Record> record_at(std::string_view stream, std::uint64_t offset) {
  // The 64-bit offset is checked against the size before it is narrowed to size_t, so an offset
  // beyond the stream is rejected instead of wrapping into a valid position.
  if (offset > stream.size()) return std::nullopt;
  std::size_t pos = static_cast<std::size_t>(offset);
  return next_record(stream, pos);
}

// Siblings are collected in stream order; the first record that does not fit ends the list, and
// any bytes after it are ignored.
std::vector<Record> children(std::string_view payload) {
  std::vector<Record> out;
  std::size_t pos = 0;
  while (const auto record = next_record(payload, pos)) out.push_back(*record);
  return out;
}

std::optional<std::uint64_t> PersistMap::get(std::uint32_t id) const {
  // An id is absent when it lies past the table or when its slot still holds NONE, the value that
  // resize gives to slots no entry has set.
  if (id >= offsets_.size() || offsets_[id] == NONE) return std::nullopt;
  return offsets_[id];
}

void PersistMap::insert_if_absent(std::uint32_t id, std::uint64_t offset) {
  // The table grows to id+1 slots, and the new slots are filled with NONE; id 1000 on an empty map
  // makes 1001 slots. size_ counts only slots first set here, so a repeated id is counted once.
  if (id >= offsets_.size()) offsets_.resize(static_cast<std::size_t>(id) + 1, NONE);
  if (offsets_[id] != NONE) return;
  offsets_[id] = offset;
  ++size_;
}

std::vector<std::uint64_t> PersistMap::distinct_offsets() const {
  std::vector<std::uint64_t> out;
  for (std::uint64_t offset : offsets_) {
    if (offset != NONE) out.push_back(offset);
  }
  // Several ids may share one offset; sorting followed by std::unique drops the repeats, so {40,
  // 8, 40} becomes {8, 40}.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// The entries of one persist directory; false when an entry's offsets run past the payload.
bool read_directory(std::string_view payload, PersistMap& persist) {
  // Each entry is a 32-bit word followed by offsets. The low PERSIST_ID_BITS bits of the word give
  // the first persist id, and the high bits give how many consecutive ids follow, each with one
  // 32-bit offset. A word with first 5 and count 3 assigns ids 5, 6 and 7 the next three offsets.
  // A trailing fragment of fewer than 4 bytes is ignored.
  std::size_t pos = 0;
  while (payload.size() - pos >= 4) {
    const std::uint32_t word = u32_at(payload, pos);
    pos += 4;
    const std::uint32_t first = word & ((1U << c::PERSIST_ID_BITS) - 1);
    const std::uint32_t count = word >> c::PERSIST_ID_BITS;
    // The product is taken in 64 bits so count times four cannot wrap; an overrun makes locate
    // give up on the whole edit chain.
    if (static_cast<std::uint64_t>(count) * 4 > payload.size() - pos) return false;
    for (std::uint32_t k = 0; k < count; ++k) persist.insert_if_absent(first + k, u32_at(payload, pos + 4 * k));
    pos += 4 * static_cast<std::size_t>(count);
  }
  return true;
}

// Chains an optional offset, a bounds-checked read and a type check into one result, so callers
// can pass PersistMap::get straight in.
std::optional<Record> record_of_type(std::string_view stream, std::optional<std::uint64_t> offset, std::uint16_t type) {
  if (!offset) return std::nullopt;
  auto record = record_at(stream, *offset);
  if (!record || record->type != type) return std::nullopt;
  return record;
}

// The first child of `type` whose payload holds at least `min_bytes`.
std::optional<Record> first_child(std::string_view payload, std::uint16_t type, std::size_t min_bytes) {
  // Only direct children are scanned; records nested deeper are not searched, and a child that is
  // too short is passed over for a later one.
  std::size_t pos = 0;
  while (const auto record = next_record(payload, pos)) {
    if (record->type == type && record->payload.size() >= min_bytes) return record;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Located> locate(std::string_view stream, std::string_view current_user) {
  // The current-user stream needs 20 bytes; its word at offset 16 is the first edit to follow.
  // Each edit record gives its persist directory at payload offset 12 and the previous edit at
  // offset 8. The chain is read in that order, so insert_if_absent keeps the offset from the first
  // edit read that names an id.
  if (current_user.size() < 20) return std::nullopt;
  Located located;
  std::optional<std::uint32_t> document_id;
  // Several edits may name one directory; reading it again cannot change the map.
  std::unordered_set<std::uint32_t> directories;
  std::uint32_t offset = u32_at(current_user, 16);
  // MAX_EDIT_ATOMS bounds the chain even when the edits loop through one another; an offset of 0
  // ends it.
  for (std::size_t atoms = 0; atoms < c::MAX_EDIT_ATOMS && offset != 0; ++atoms) {
    const auto edit = record_at(stream, offset);
    // Any link that is not a USER_EDIT_ATOM with at least 16 payload bytes fails the whole
    // location.
    if (!edit || edit->type != c::USER_EDIT_ATOM || edit->payload.size() < 16) return std::nullopt;
    // The document persist id comes from the first edit read whose payload is long enough to carry
    // it.
    if (!document_id && edit->payload.size() >= 20) document_id = u32_at(edit->payload, 16);
    const std::uint32_t directory_offset = u32_at(edit->payload, 12);
    if (directories.insert(directory_offset).second) {
      const auto directory = record_at(stream, directory_offset);
      // A directory offset that does not lead to a PERSIST_DIRECTORY_ATOM is skipped without
      // failing, but a directory whose entries overrun its payload does fail.
      if (directory && directory->type == c::PERSIST_DIRECTORY_ATOM && directory->payload.size() >= 4) {
        ++located.directory_reads;
        if (!read_directory(directory->payload, located.persist)) return std::nullopt;
      }
    }
    const std::uint32_t next = u32_at(edit->payload, 8);
    // A previous-edit offset of 0, or one pointing back at this same edit, stops the walk; longer
    // cycles stop only at MAX_EDIT_ATOMS.
    if (next == 0 || next == offset) break;
    offset = next;
  }
  if (!document_id || located.persist.empty()) return std::nullopt;
  const auto document = record_of_type(stream, located.persist.get(*document_id), c::DOCUMENT);
  if (!document) return std::nullopt;
  std::optional<std::string_view> slides;
  // Among the document's SLIDE_LIST_WITH_TEXT children the instance separates slides, notes and
  // masters, and only the first list of each kind is kept.
  for (const Record& child : children(document->payload)) {
    if (child.type != c::SLIDE_LIST_WITH_TEXT) continue;
    const std::uint16_t instance = child.instance();
    if (instance == c::SLIDES_LIST && !slides) slides = child.payload;
    if (instance == c::NOTES_LIST && !located.notes) located.notes = child.payload;
    if (instance == c::MASTERS_LIST && !located.masters) located.masters = child.payload;
  }
  // The notes and masters lists are optional, but without a slide list the caller falls back to
  // the whole-stream walk.
  if (!slides) return std::nullopt;
  located.slides = *slides;
  return located;
}

// Each SLIDE_PERSIST_ATOM of the master list with at least 16 payload bytes names a persist id at
// offset 0 and a master id at offset 12. An entry whose id has no offset, or whose record is not a
// MAIN_MASTER, adds nothing.
std::vector<Master> load_masters(const Located& located, std::string_view stream) {
  std::vector<Master> masters;
  // Many list entries may name one master record: its styles are read once and shared.
  std::unordered_map<std::uint64_t, std::shared_ptr<const MasterStyles>> by_offset;
  // Failures are cached as well: a null pointer is stored for an offset that is not a MAIN_MASTER,
  // so that offset is never read again.
  const auto styles_at = [&](std::uint64_t offset) -> std::shared_ptr<const MasterStyles> {
    if (const auto found = by_offset.find(offset); found != by_offset.end()) return found->second;
    std::shared_ptr<const MasterStyles> styles;
    if (const auto record = record_of_type(stream, offset, c::MAIN_MASTER)) {
      styles = std::make_shared<const MasterStyles>(master_styles(record->payload));
    }
    by_offset.emplace(offset, styles);
    return styles;
  };
  if (located.masters) {
    std::size_t pos = 0;
    while (const auto record = next_record(*located.masters, pos)) {
      if (record->type != c::SLIDE_PERSIST_ATOM || record->payload.size() <= 15) continue;
      const auto offset = located.persist.get(u32_at(record->payload, 0));
      if (!offset) continue;
      // masters keeps one entry per accepted list atom, in list order, even when several entries
      // share one styles object.
      if (auto styles = styles_at(*offset)) masters.push_back({u32_at(record->payload, 12), std::move(styles)});
    }
  }
  // In this fallback every persist offset is tried as a MAIN_MASTER. With all ids 0, slides whose
  // SlideAtom names any other id still get index 0 through master_for_slide's default.
  if (masters.empty() && !located.persist.empty()) {
    for (std::uint64_t offset : located.persist.distinct_offsets()) {
      if (auto styles = styles_at(offset)) masters.push_back({0, std::move(styles)});
    }
  }
  return masters;
}

Status Extractor::count_record() {
  // The count is stored in the extractor, so nested container walks, slide lists and notes lists
  // all draw on one MAX_RECORDS budget.
  ++record_count;
  if (limits::MAX_RECORDS.exceeded_by(record_count)) {
    return std::unexpected(limits::MAX_RECORDS.make_error(fmt::format(limits::RECORD_STREAM_RECORDS_DETAIL, limits::MAX_RECORDS.value)));
  }
  return {};
}

bool Extractor::skips(const Record& container) {
  switch (container.type) {
    case c::MAIN_MASTER:
    case c::HANDOUT: return true;
    // A SLIDE_LIST_WITH_TEXT is opened only when its instance is SLIDES_LIST.
    case c::SLIDE_LIST_WITH_TEXT: return container.instance() != c::SLIDES_LIST;
    // An encryption container is only noted here rather than failing the walk; parse checks
    // encrypted_seen once the walks finish.
    case c::CRYPT_SESSION10_CONTAINER: encrypted_seen = true; return true;
    default: return false;
  }
}

// The walk is depth-first over an explicit stack, so nesting is bounded by MAX_RECORD_DEPTH and
// not by the call stack. Atoms go to atom() in stream order, and containers are pushed unless
// skipped. A frame is popped when its next record does not fit, which also drops any trailing
// partial bytes.
Status Extractor::walk(std::string_view payload) {
  struct Frame {
    std::string_view payload;
    std::size_t pos = 0;
    bool notes = false;  // a notes page of the whole-stream walk: its segment closes with it
  };
  const auto too_deep = [] {
    return std::unexpected(limits::MAX_RECORD_DEPTH.make_error(fmt::format(limits::RECORD_DEPTH_DETAIL, limits::MAX_RECORD_DEPTH.value)));
  };
  // The bottom frame is the given payload and counts as depth one, so a container pushed from it
  // makes the stack size two.
  std::vector<Frame> stack{{payload}};
  while (!stack.empty()) {
    const auto record = next_record(stack.back().payload, stack.back().pos);
    if (!record) {
      const bool notes = stack.back().notes;
      stack.pop_back();
      // Closing a notes frame ends its segment with no slide id and turns notes mode off, so the
      // text that follows is read as slide text again.
      if (notes) {
        end_segment(std::nullopt);
        notes_mode = false;
      }
      continue;
    }
    if (auto counted = count_record(); !counted) return counted;
    if (!record->is_container()) {
      atom(record->type, record->payload);
      continue;
    }
    if (record->type == c::NOTES) {
      // walk_notes is set only for the whole-stream walk in parse; the slide-list walks leave it
      // false.
      if (!walk_notes) continue;
      // A notes page whose slide reference has its top bit set is not read.
      const auto notes_atom = first_child(record->payload, c::NOTES_ATOM, 0);
      if (notes_atom && notes_atom->payload.size() >= 4 && (u32_at(notes_atom->payload, 0) & 0x8000'0000U) != 0) continue;
      // The notes page is walked on this same stack, so notes pages nested in notes pages
      // stay under the one nesting limit.
      if (limits::MAX_RECORD_DEPTH.exceeded_by(stack.size() + 1)) return too_deep();
      // Text read before the notes page is closed into its own segment first, so slide text and
      // notes text never share a segment.
      end_segment(std::nullopt);
      notes_mode = true;
      stack.push_back({record->payload, 0, true});
      continue;
    }
    if (skips(*record)) continue;
    if (limits::MAX_RECORD_DEPTH.exceeded_by(stack.size() + 1)) return too_deep();
    stack.push_back({record->payload});
  }
  return {};
}

// Called when the next entry starts or the list ends. It walks the container that the pending
// entry's persist id names, when that container has the expected type, and returns the id for the
// closed segment. A slide uses the id from its SLIDE_PERSIST_ATOM; a notes page uses the slide
// reference in its NOTES_ATOM. An id of 0 becomes none.
std::expected<std::optional<std::uint32_t>, ConvertError> Extractor::finish_slide(const SlideEntry& entry,
                                                                                  const PersistMap& persist,
                                                                                  std::string_view stream,
                                                                                  std::uint16_t expected_type, bool notes) {
  if (!entry.present) return std::nullopt;
  // A slide keeps its id even when its container is missing or of another type, so the list's own
  // records read after its atom still land in a segment tagged with that slide.
  std::uint32_t candidate = notes ? 0 : entry.slide_id;
  if (const auto container = record_of_type(stream, persist.get(entry.persist_id), expected_type)) {
    if (notes) {
      if (const auto notes_atom = first_child(container->payload, c::NOTES_ATOM, 4)) candidate = u32_at(notes_atom->payload, 0);
    }
    // The container's text follows any list records already read for this entry, and all of it
    // goes into the segment that the caller closes next.
    if (auto walked = walk(container->payload); !walked) return std::unexpected(std::move(walked.error()));
  }
  if (candidate == 0) return std::nullopt;
  return candidate;
}

// Each SLIDE_PERSIST_ATOM closes the previous entry through finish_slide and end_segment, then
// opens a new entry. Other records between atoms are counted and walked into the current segment.
// The persist atoms themselves are not counted against MAX_RECORDS.
Status Extractor::walk_slide_list(std::string_view list, const PersistMap& persist, std::string_view stream, bool notes,
                                  std::uint16_t expected_type) {
  // Slides name their master by id; the first master of an id wins.
  std::unordered_map<std::uint32_t, std::size_t> master_by_id;
  // Runs from last to first so the lowest index is written last: masters with ids 5, 7, 5 map id 5
  // to index 0.
  for (std::size_t i = masters.size(); i-- > 0;) master_by_id[masters[i].id] = i;
  // The master of a slide: the one its SlideAtom names, else the first.
  const auto master_for_slide = [&](std::uint32_t persist_id) -> std::size_t {
    const auto slide = record_of_type(stream, persist.get(persist_id), c::SLIDE);
    if (!slide) return 0;
    const auto slide_atom = first_child(slide->payload, c::SLIDE_ATOM, 16);
    if (!slide_atom) return 0;
    // The master id sits at offset 12 of the SlideAtom; any missing link gives index 0.
    const auto found = master_by_id.find(u32_at(slide_atom->payload, 12));
    return found == master_by_id.end() ? 0 : found->second;
  };
  SlideEntry entry;
  std::size_t pos = 0;
  while (const auto record = next_record(list, pos)) {
    if (record->type == c::SLIDE_PERSIST_ATOM) {
      auto finished = finish_slide(entry, persist, stream, expected_type, notes);
      if (!finished) return std::unexpected(std::move(finished.error()));
      end_segment(*finished);
      // notes_mode is set only after end_segment, so the closed segment keeps the mode it was read
      // in. For the first atom of a list, this closes any text read before it with no slide id.
      notes_mode = notes;
      // An atom too short for a persist id leaves no entry to finish; for slides it also resets
      // the master to the first.
      if (record->payload.size() < 4) {
        entry = SlideEntry{};
        if (!notes) master_index = 0;
        continue;
      }
      entry.present = true;
      entry.persist_id = u32_at(record->payload, 0);
      // The slide id needs 16 bytes; an atom of 4 to 15 bytes gives id 0, which finish_slide turns
      // into no id.
      entry.slide_id = record->payload.size() >= 16 ? u32_at(record->payload, 12) : 0;
      if (!notes) master_index = master_for_slide(entry.persist_id);
      continue;
    }
    if (auto counted = count_record(); !counted) return counted;
    if (!record->is_container()) {
      atom(record->type, record->payload);
      continue;
    }
    // Notes pages are reached through the notes list only.
    if (record->type == c::NOTES || skips(*record)) continue;
    if (auto walked = walk(record->payload); !walked) return walked;
  }
  // The last entry has no following atom to close it, so it is finished here.
  auto finished = finish_slide(entry, persist, stream, expected_type, notes);
  if (!finished) return std::unexpected(std::move(finished.error()));
  end_segment(*finished);
  return {};
}

// Reads at most MAX_PICTURE_RECORDS records. Pictures are named by record ordinal, and the counter
// also advances for skipped records, so the numbering can have gaps.
std::expected<std::vector<model::asset::Asset>, ConvertError> collect_pictures(const cfb::File& file) {
  const auto stream = shared::binary::read_ole_stream(file, c::PICTURES_STREAM);
  if (!stream) return std::vector<model::asset::Asset>{};
  shared::assets::AssetSink sink;
  std::size_t pos = 0;
  std::uint64_t taken = 0;
  while (taken < c::MAX_PICTURE_RECORDS) {
    const auto record = next_record(*stream, pos);
    if (!record) break;
    ++taken;
    Record blip = *record;
    if (record->type == c::BLIP_STORE_ENTRY) {
      if (record->payload.size() < 34) continue;
      // The embedded picture record starts after 36 fixed bytes plus the value of the byte at
      // offset 33, so a value of 10 puts it at 46; record_at rejects any start past the payload.
      const std::size_t start = 36 + static_cast<unsigned char>(record->payload[33]);
      const auto inner = record_at(record->payload, start);
      if (!inner) continue;
      blip = *inner;
    }
    const auto picture = shared::officeart::decode_blip(blip.ver_instance, blip.type, blip.payload);
    // Records that decode_blip cannot turn into a picture are skipped; only an error from the sink
    // ends the collection.
    if (!picture) continue;
    auto added = sink.add(std::string(picture->media_type), fmt::format(c::PICTURE_NAME, taken, picture->extension), picture->bytes);
    if (!added) return std::unexpected(std::move(added.error()));
  }
  return std::move(sink).take_assets();
}

// Opens the compound file and reads the document stream, and refuses encrypted input before any
// text is read. When locate succeeds, masters are loaded first so flush_shape can resolve styles;
// then the slide list is walked, followed by the notes list. Otherwise the whole stream is walked
// with notes pages opened wherever found. Pictures are read only after the encryption flag is
// checked.
ParseResult parse(std::string_view bytes) {
  auto file = cfb::File::open(bytes);
  if (!file) return std::unexpected(ConvertError::malformed(fmt::format(c::NOT_COMPOUND, file.error())));
  const auto document = shared::binary::read_ole_stream(*file, c::DOCUMENT_STREAM);
  if (!document) {
    // An encrypted .pptx is a compound file too.
    if (shared::binary::is_encrypted_package(*file)) return std::unexpected(ConvertError{ConvertError::Encrypted{}});
    return std::unexpected(document.error());
  }
  const std::string_view stream = *document;
  const auto user = shared::binary::read_ole_stream(*file, c::CURRENT_USER_STREAM);
  // A missing current-user stream becomes empty; locate rejects that, which leads to the
  // whole-stream walk.
  const std::string_view current_user = user ? std::string_view(*user) : std::string_view();
  // The check needs 16 bytes, since the word it compares with ENCRYPTED_TOKEN lies at offset 12.
  if (current_user.size() > 15 && u32_at(current_user, 12) == c::ENCRYPTED_TOKEN) {
    return std::unexpected(ConvertError{ConvertError::Encrypted{}});
  }

  Extractor extractor;
  if (const auto located = locate(stream, current_user)) {
    extractor.masters = load_masters(*located, stream);
    if (auto walked = extractor.walk_slide_list(located->slides, located->persist, stream, false, c::SLIDE); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
    if (located->notes) {
      if (auto walked = extractor.walk_slide_list(*located->notes, located->persist, stream, true, c::NOTES); !walked) {
        return std::unexpected(std::move(walked.error()));
      }
    }
  } else {
    extractor.walk_notes = true;
    if (auto walked = extractor.walk(stream); !walked) return std::unexpected(std::move(walked.error()));
    extractor.end_segment(std::nullopt);
  }
  // The flag is checked only after the walks because skips just records it; any text extracted so
  // far is discarded.
  if (extractor.encrypted_seen) return std::unexpected(ConvertError{ConvertError::Encrypted{}});

  auto pictures = collect_pictures(*file);
  if (!pictures) return std::unexpected(std::move(pictures.error()));
  model::Document result;
  result.blocks = extractor.into_blocks();
  result.assets = std::move(*pictures);
  return result;
}

}  // namespace quirewell::formats::ppt
