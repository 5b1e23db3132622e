#pragma once
// The one object-model layer of leafmill: a QPDF document behind a small facade.
// QPDF parses lazily, so any getter may throw on a damaged object; every accessor
// here catches that and answers "none", so nothing but std::bad_alloc leaves it.
// Every other part of the library reads PDF objects through this facade (or the
// object helpers beside it) and never opens its own QPDF document.
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

class QPDF;

namespace leafmill::pdf {

// An indirect object's identifier: (object number, generation).
using ObjectId = QPDFObjGen;
using Object = QPDFObjectHandle;

// References are followed at most this many times; a longer chain or a cycle is unresolvable.
inline constexpr int MAX_REFERENCE_CHAIN = 32;
// The page tree walk stops descending below this many levels.
inline constexpr int MAX_PAGE_TREE_DEPTH = 1024;
// /Parent chains followed for inherited page resources.
inline constexpr int MAX_PARENT_CHAIN = 1024;

// A document with at least this many cross-reference entries drops its parsed objects now and
// then during long walks (QPDF keeps every object it has read, and whole object streams at once).
inline constexpr std::size_t RELEASE_MIN_OBJECTS = 20000;
// Calls between drops in walks over pages and in walks over all objects.
inline constexpr std::size_t RELEASE_PAGE_INTERVAL = 64;
inline constexpr std::size_t RELEASE_OBJECT_INTERVAL = 8192;
// A drop reads the cross-reference table afresh, which costs time in proportion to its size, so
// in walks over all objects the interval grows with the table: a walk drops at most about this
// many times however large the file, and stays linear in its object count.
inline constexpr std::size_t RELEASE_OBJECT_WALK_DROPS = 8;
// A page tree is walked on several threads from this many cross-reference entries: reading a
// page dictionary kept in an object stream parses the whole stream, and a large file's pages
// are spread over most of its streams, which its parts then parse side by side.
inline constexpr std::size_t PAGE_WALK_SIDE_BY_SIDE_OBJECTS = 4096;
// Parts of the tree per thread, taken by the threads in turn as they finish, found in at most
// this many top levels.
inline constexpr std::size_t PAGE_WALK_PARTS_PER_THREAD = 4;
inline constexpr int PAGE_WALK_TOP_LEVELS = 4;

// The kinds of load failure the reader reports; loading maps them onto its own errors.
enum class ReaderErrorKind : std::uint8_t {
  UnimplementedFeature,        // message says which
  AlreadyEncrypted,
  DecryptionError,
  InvalidPassword,
  UnsupportedSecurityHandler,
  InvalidObjectStream,
  InvalidByteOffset,
  MissingXrefEntry,
  InvalidXrefTable,
  InvalidIndirectObject,
  ObjectIdMismatch,
  Io,                          // system carries the error
  Syntax,                      // message holds the sub-kind's text
  Other,
};

struct ReaderError {
  ReaderErrorKind kind = ReaderErrorKind::Other;
  std::string message;
  std::error_code system;
};

// One parsed cross-reference entry.
struct XrefEntry {
  enum class Type : std::uint8_t { Free, InUse, Compressed };
  Type type = Type::Free;
  std::uint64_t offset = 0;           // InUse: byte offset of the object
  std::uint32_t stream_number = 0;    // Compressed: the object stream holding it
  std::uint32_t stream_index = 0;     // Compressed: its index in that stream
};

struct LoadSettings {
  // QPDF's own recovery of damaged cross-reference data; tests of the repairs turn it off.
  bool attempt_recovery = true;
  // Threads the page tree of a large file may be walked on (each reads the file on its own).
  unsigned page_walk_threads = 1;
};

// Result of a capped stream decode.
struct DecodeResult {
  enum class Status : std::uint8_t { Ok, LimitExceeded, Failed };
  Status status = Status::Failed;
  std::string bytes;  // the decoded bytes when Ok; the first `cap` of them when LimitExceeded
  bool ok() const { return status == Status::Ok; }
};

// The decoded content of one page.
struct PageContent {
  std::string bytes;                  // the decoded streams, joined by LF
  std::vector<ObjectId> stream_ids;   // content streams in order (direct streams have no id)
  bool limit_exceeded = false;        // the cap was reached; bytes holds what came before it
  std::size_t failed_streams = 0;     // streams that could not be decoded (skipped)
};

// Owns the bytes and one QPDF document. Move-only; used by one thread at a time.
class Document {
  struct State;

 public:
  // Loads a document from its bytes (kept by the document). Decrypts with the password,
  // or with the empty user password when none is given.
  static std::expected<Document, ReaderError> load(std::string bytes, std::optional<std::string> password = {},
                                                   LoadSettings settings = {});
  // As load, reading the caller's bytes in place: they must outlive the document and every
  // other reading made of it. A large file is then not held twice.
  static std::expected<Document, ReaderError> load_borrowed(std::string_view bytes,
                                                            std::optional<std::string> password = {},
                                                            LoadSettings settings = {});

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // The bytes the document was loaded from.
  std::string_view bytes() const;
  // The underlying QPDF document, for the object helpers beside this facade.
  QPDF& qpdf();

  Object trailer();
  // The trailer's /Root when it is a dictionary.
  std::optional<Object> catalog();

  // Object (number, generation) when it is present (resolves to a non-null object).
  std::optional<Object> object(ObjectId id);
  // Follows references (at most MAX_REFERENCE_CHAIN); none for null, missing or cyclic.
  std::optional<Object> resolve(const Object& obj);
  // Ids of all present objects, ascending by (number, generation).
  std::vector<ObjectId> object_ids();
  // object_ids() less those stored inside object streams: the objects that may be streams.
  std::vector<ObjectId> stream_candidate_ids();
  // The parsed cross-reference entries of the file.
  std::map<ObjectId, XrefEntry> xref_entries();

  // Page number (index + 1) → page object id: depth first in /Kids order from the catalog's
  // /Pages; a dictionary with a /Kids array is an inner node, any other dictionary a page;
  // a node met before is skipped. Direct (non-indirect) pages are not listed.
  const std::vector<ObjectId>& pages();
  // pages(), dropping the objects read now and then on a large document as the page walks do
  // (each page read parses its whole object stream). No Object of this document may be held
  // across the call.
  const std::vector<ObjectId>& pages_reading_lightly();

  // Dictionary access (a stream is accessed through its dictionary). The value is
  // returned as stored (a reference stays one until resolved).
  std::optional<Object> dict_get(const Object& dict, std::string_view key);
  bool dict_replace(Object& dict, std::string_view key, const Object& value);
  bool dict_remove(Object& dict, std::string_view key);

  // Decodes a stream through its filters (Flate with predictors, LZW, ASCII85, ASCIIHex,
  // RunLength; never image codecs) up to `cap` decoded bytes.
  DecodeResult decode_stream(const Object& stream, std::size_t cap);
  // The stream's raw (still encoded) bytes.
  std::optional<std::string> raw_stream(const Object& stream);

  // Parses one object from PDF syntax; references name objects of this document.
  std::optional<Object> parse_object(std::string_view text);
  // Puts `obj` in place of object `id` (adding it when absent).
  bool replace_object(ObjectId id, const Object& obj);

  // A large document drops the objects it has read and reads its bytes afresh, with every edit
  // made again, once `interval` calls have passed since the last drop; a small document never
  // does. No Object of this document may be held across the call.
  void release_objects_after(std::size_t interval);
  // The same, at the interval of a walk over all objects: RELEASE_OBJECT_INTERVAL calls, or a
  // RELEASE_OBJECT_WALK_DROPS-th of the cross-reference table when that is larger.
  void release_objects_in_walk();
  // How many times this document has dropped its objects and read its bytes afresh.
  std::size_t releases() const;
  // Whether this document drops its objects in long walks (a large one whose edits are kept).
  bool releases_objects() const;

  // Another reading of the same bytes (shared, not copied) with every edit made again, for
  // another thread: QPDF objects are never shared between threads. None when an edit could not
  // be kept or the reader has rebuilt its cross-reference table since loading (a fresh reading
  // would not see the same objects).
  std::optional<Document> another_reading();
  // What further readings are made from, checked on this document's thread: `open()` may then
  // run on other threads, several at once, as long as this document is left alone meanwhile and
  // outlives them. Each open gives what another_reading() gives. None where another_reading()
  // would give none for a reason known before opening.
  class ReadingSource {
   public:
    std::optional<Document> open() const;

   private:
    friend class Document;
    explicit ReadingSource(const State* state) : state_(state) {}
    const State* state_;
  };
  std::optional<ReadingSource> reading_source();
  // False once the reader has rebuilt its cross-reference table or an edit could not be kept:
  // readings made before then may no longer see the same objects as this one.
  bool unchanged_since_load();
  // How many warnings the current reader has given. Cheap, unlike unchanged_since_load: a reader
  // that rebuilds its cross-reference table always warns, so while this stays the same the table
  // has not changed.
  std::size_t reader_warnings();
  // Whether the cross-reference table lists objects kept in object streams (reading one of them
  // parses its whole stream).
  bool has_object_streams();

  // The page's own /Resources dictionary, then those inherited through /Parent.
  std::vector<Object> page_resource_dicts(ObjectId page);
  // The page's fonts by resource name; a name of its own resources hides an inherited one.
  std::vector<std::pair<std::string, Object>> page_fonts(ObjectId page);
  // The page's content streams in page order (/Contents as a stream or an array of them); entries
  // that are not streams are left out.
  std::vector<Object> page_content_streams(ObjectId page);
  // The page's content streams decoded and joined, at most `cap` bytes in total.
  PageContent page_content(ObjectId page, std::size_t cap);

 private:
  static std::expected<Document, ReaderError> open(std::unique_ptr<State> state, std::optional<std::string> password,
                                                   LoadSettings settings);
  const std::vector<ObjectId>& walk_pages(bool release);
  // Whether the current reader still reads the table it read when it was opened.
  bool table_unchanged();
  // A new QPDF over the bytes with the edits made again; none when that would not read alike.
  // `table_warnings` gets the warnings it had given once it had read the table.
  std::unique_ptr<QPDF> fresh_reading(std::size_t& table_warnings);
  // The same over a state that is only read: the bytes opened again and the edits made again.
  static std::unique_ptr<QPDF> reopen(const State& state, std::size_t& table_warnings);
  // Keeps an edit of indirect object `target` for later readings; `written` false (or a direct
  // target) means it could not be kept, and the document then keeps its objects.
  void note_edit(const Object& target, std::optional<std::string> key, std::optional<std::string> value,
                 bool written);
  explicit Document(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace leafmill::pdf
