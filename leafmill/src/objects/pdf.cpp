#include "leafmill/pdf.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFSystemError.hh>

#include "extractor/page_workers.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <set>
#include <stdexcept>

namespace leafmill::pdf {

// An edit made to the loaded document, kept in PDF syntax so that it can be made again on a
// fresh reading of the same bytes.
struct Edit {
  ObjectId id;
  std::optional<std::string> key;  // a dictionary entry of object `id`; none: the whole object
  std::optional<std::string> value;  // none: the entry is removed
};

struct Document::State {
  // The file's bytes: `owned` (shared with the other readings of the same file, one per
  // thread), or the caller's when the document borrows them.
  std::shared_ptr<const std::string> owned;
  std::string_view bytes;
  std::optional<std::string> password;
  LoadSettings settings;
  std::unique_ptr<QPDF> qpdf = std::make_unique<QPDF>();
  std::optional<std::vector<ObjectId>> pages;
  // Cross-reference entries when loaded: a table QPDF has rebuilt since then would not be read
  // again the same way, so the objects are then kept.
  std::size_t xref_size = 0;
  // The warnings the current reader had given once it had read the table (a reader that rebuilds
  // its table always warns, so while the count stays there the table is the one read), and the
  // same for the reader made at load.
  std::size_t table_warnings = 0;
  std::size_t load_warnings = 0;
  // The edits so far; none once an edit could not be written down (the objects are then kept).
  std::optional<std::vector<Edit>> edits = std::vector<Edit>();
  std::size_t calls_since_release = 0;
  std::size_t releases = 0;
  // object_ids() of a document that drops its objects, kept until an object is replaced.
  std::optional<std::vector<ObjectId>> object_ids;
};

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// QPDF's damaged-file messages, sorted into the structure kinds by what they name.
ReaderErrorKind damaged_kind(std::string_view message) {
  if (contains(message, "object stream")) return ReaderErrorKind::InvalidObjectStream;
  if (contains(message, "mismatch")) return ReaderErrorKind::ObjectIdMismatch;
  if (contains(message, "expected") && contains(message, " obj")) return ReaderErrorKind::InvalidIndirectObject;
  if (contains(message, "offset")) return ReaderErrorKind::InvalidByteOffset;
  return ReaderErrorKind::InvalidXrefTable;
}

ReaderError from_qpdf_exc(const QPDFExc& e) {
  ReaderError err;
  err.message = e.what();
  const std::string& inner = e.getMessageDetail();
  switch (e.getErrorCode()) {
    case qpdf_e_password:
      err.kind = ReaderErrorKind::InvalidPassword;
      break;
    case qpdf_e_unsupported:
      // Raised while reading the encryption dictionary: a security handler we cannot use.
      err.kind = contains(inner, "encryption") || contains(inner, "security handler")
                     ? ReaderErrorKind::UnsupportedSecurityHandler
                     : ReaderErrorKind::UnimplementedFeature;
      break;
    case qpdf_e_system:
      err.kind = ReaderErrorKind::Io;
      break;
    case qpdf_e_damaged_pdf:
      err.kind = damaged_kind(inner);
      break;
    default:
      err.kind = ReaderErrorKind::Other;
      break;
  }
  return err;
}

// Runs a reader and answers `fallback` when QPDF (or anything under it) throws; running
// out of memory is the one failure that goes on.
template <class T, class F>
T guarded(T fallback, F&& read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return fallback;
  }
}

// Counts decoded bytes and stops the decode once the cap is passed. QPDF swallows the
// exception thrown here (it reports a failed decode), so the flag tells the two apart.
class CappedSink final : public Pipeline {
 public:
  CappedSink(std::string& out, std::size_t cap) : Pipeline("leafmill-capped", nullptr), out_(out), cap_(cap) {}
  void write(unsigned char const* data, std::size_t len) override {
    if (exceeded_) throw std::length_error("decoded size limit");
    if (len > cap_ - out_.size()) {
      out_.append(reinterpret_cast<const char*>(data), cap_ - out_.size());
      exceeded_ = true;
      throw std::length_error("decoded size limit");
    }
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool exceeded() const { return exceeded_; }

 private:
  std::string& out_;
  std::size_t cap_;
  bool exceeded_ = false;
};

}  // namespace

namespace {

void open_qpdf(QPDF& qpdf, std::string_view bytes, const std::optional<std::string>& password,
               const LoadSettings& settings) {
  qpdf.setSuppressWarnings(true);
  qpdf.setAttemptRecovery(settings.attempt_recovery);
  qpdf.processMemoryFile("document", bytes.data(), bytes.size(), password ? password->c_str() : nullptr);
}

}  // namespace

Document::Document(std::unique_ptr<State> state) : state_(std::move(state)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::expected<Document, ReaderError> Document::load(std::string bytes, std::optional<std::string> password,
                                                    LoadSettings settings) {
  auto state = std::make_unique<State>();
  state->owned = std::make_shared<const std::string>(std::move(bytes));
  state->bytes = *state->owned;
  return open(std::move(state), std::move(password), settings);
}

std::expected<Document, ReaderError> Document::load_borrowed(std::string_view bytes,
                                                             std::optional<std::string> password,
                                                             LoadSettings settings) {
  auto state = std::make_unique<State>();
  state->bytes = bytes;
  return open(std::move(state), std::move(password), settings);
}

std::expected<Document, ReaderError> Document::open(std::unique_ptr<State> state, std::optional<std::string> password,
                                                    LoadSettings settings) {
  state->password = std::move(password);
  state->settings = settings;
  try {
    open_qpdf(*state->qpdf, state->bytes, state->password, state->settings);
    state->xref_size = state->qpdf->getXRefTable().size();
    state->load_warnings = state->qpdf->numWarnings();
    state->table_warnings = state->load_warnings;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const QPDFSystemError& e) {
    return std::unexpected(ReaderError{ReaderErrorKind::Io, e.what(),
                                       std::error_code(e.getErrno(), std::generic_category())});
  } catch (const QPDFExc& e) {
    return std::unexpected(from_qpdf_exc(e));
  } catch (const std::exception& e) {
    return std::unexpected(ReaderError{ReaderErrorKind::Other, e.what(), {}});
  }
  return Document(std::move(state));
}

std::string_view Document::bytes() const { return state_->bytes; }

QPDF& Document::qpdf() { return *state_->qpdf; }

Object Document::trailer() {
  return guarded(Object::newNull(), [&] { return state_->qpdf->getTrailer(); });
}

std::optional<Object> Document::catalog() {
  return guarded(std::optional<Object>(), [&]() -> std::optional<Object> {
    auto root = resolve(trailer().getKey("/Root"));
    if (root && root->isDictionary()) return root;
    return std::nullopt;
  });
}

std::optional<Object> Document::object(ObjectId id) {
  return guarded(std::optional<Object>(), [&] { return resolve(state_->qpdf->getObject(id)); });
}

std::optional<Object> Document::resolve(const Object& obj) {
  // QPDF follows references itself and turns missing targets into null. An object whose
  // whole body is a reference ("4 0 obj 5 0 R endobj") reads as the integer 5, so a
  // reference chain or loop ends in a number that no reader takes for what it wants.
  return guarded(std::optional<Object>(), [&]() -> std::optional<Object> {
    Object h = obj;
    if (h.isNull()) return std::nullopt;
    return h;
  });
}

bool Document::releases_objects() const {
  return state_->edits && state_->xref_size >= RELEASE_MIN_OBJECTS;
}

std::vector<ObjectId> Document::object_ids() {
  std::vector<ObjectId> ids;
  if (releases_objects()) {
    if (state_->object_ids) return *state_->object_ids;
    // What QPDF would list after reading every object at once, read a part at a time: the
    // cross-reference entries, then the objects edits added.
    std::vector<ObjectId> listed;
    guarded(false, [&] {
      for (const auto& [id, entry] : state_->qpdf->getXRefTable()) listed.push_back(id);
      return true;
    });
    for (const auto& edit : *state_->edits) listed.push_back(edit.id);
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    for (const auto& id : listed) {
      release_objects_in_walk();
      if (object(id)) ids.push_back(id);
    }
    state_->object_ids = ids;
    return ids;
  }
  auto all = guarded(std::vector<Object>(), [&] { return state_->qpdf->getAllObjects(); });
  for (auto& h : all) {
    if (guarded(false, [&] { return !h.isNull(); })) ids.push_back(h.getObjGen());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<ObjectId> Document::stream_candidate_ids() {
  auto ids = object_ids();
  std::set<ObjectId> compressed;
  guarded(false, [&] {
    for (const auto& [id, entry] : state_->qpdf->getXRefTable()) {
      if (entry.getType() == 2) compressed.insert(id);
    }
    return true;
  });
  std::erase_if(ids, [&](const ObjectId& id) { return compressed.contains(id); });
  return ids;
}

std::map<ObjectId, XrefEntry> Document::xref_entries() {
  std::map<ObjectId, XrefEntry> out;
  try {
    for (const auto& [id, e] : state_->qpdf->getXRefTable()) {
      XrefEntry entry;
      switch (e.getType()) {
        case 1:
          entry.type = XrefEntry::Type::InUse;
          entry.offset = static_cast<std::uint64_t>(e.getOffset());
          break;
        case 2:
          entry.type = XrefEntry::Type::Compressed;
          entry.stream_number = static_cast<std::uint32_t>(e.getObjStreamNumber());
          entry.stream_index = static_cast<std::uint32_t>(e.getObjStreamIndex());
          break;
        default:
          entry.type = XrefEntry::Type::Free;
          break;
      }
      out.emplace(id, entry);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  return out;
}

const std::vector<ObjectId>& Document::pages() { return walk_pages(false); }

const std::vector<ObjectId>& Document::pages_reading_lightly() { return walk_pages(true); }

namespace {

// A node of the page tree waiting on the walk's stack. An indirect node is held by its id and
// read when its turn comes, so that the walk may drop the objects read so far while no direct
// node waits on the stack.
struct PageNode {
  std::optional<Object> direct;
  ObjectId id;
  int depth;
};

PageNode page_node(const Object& obj, int depth) {
  return obj.isIndirect() ? PageNode{std::nullopt, obj.getObjGen(), depth} : PageNode{obj, ObjectId(), depth};
}

// Reads one node of the tree into `seen`: false when it was there already. An inner node above
// the depth limit adds its kids to `kids`, last kid first as a stack takes them; an indirect page
// sets `page`. A node that is no dictionary, or that fails to read, gives nothing.
bool read_page_node(Document& doc, const PageNode& node, std::set<ObjectId>& seen, std::vector<PageNode>& kids,
                    std::optional<ObjectId>& page) {
  try {
    // A drop replaces the document's reader: it is asked for afresh at every node.
    Object obj = node.direct ? *node.direct : doc.qpdf().getObject(node.id);
    if (!obj.isDictionary()) return true;
    if (obj.isIndirect() && !seen.insert(obj.getObjGen()).second) return false;
    auto listed = obj.getKey("/Kids");
    if (listed.isArray()) {
      if (node.depth + 1 >= MAX_PAGE_TREE_DEPTH) return true;
      for (int i = listed.getArrayNItems() - 1; i >= 0; --i) {
        kids.push_back(page_node(listed.getArrayItem(i), node.depth + 1));
      }
    } else if (obj.isIndirect()) {
      page = obj.getObjGen();
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  return true;
}

// The depth-first walk from `stack` (its back first) until the stack is empty: pages go to
// `pages`, and every node read to `seen`. A node already in `seen` is skipped; when `before` is
// given, meeting one of its nodes sets `met_before` (the walk of a part of the tree met a node
// that the top levels hold). `release` drops the objects read now and then.
void walk_page_nodes(Document& doc, std::vector<PageNode>& stack, std::set<ObjectId>& seen,
                     std::vector<ObjectId>& pages, bool release, const std::set<ObjectId>* before = nullptr,
                     bool* met_before = nullptr) {
  std::size_t direct_nodes = 0;
  for (const auto& node : stack) direct_nodes += node.direct ? 1 : 0;
  std::vector<PageNode> kids;
  while (!stack.empty()) {
    if (release && direct_nodes == 0) doc.release_objects_after(RELEASE_PAGE_INTERVAL);
    PageNode node = std::move(stack.back());
    stack.pop_back();
    if (node.direct) --direct_nodes;
    if (before && !node.direct && before->contains(node.id)) *met_before = true;
    kids.clear();
    std::optional<ObjectId> page;
    if (!read_page_node(doc, node, seen, kids, page)) continue;
    if (page) pages.push_back(*page);
    for (auto& kid : kids) {
      if (kid.direct) ++direct_nodes;
      stack.push_back(std::move(kid));
    }
  }
}

// The depth of a node that is a page already read.
constexpr int KNOWN_PAGE = -1;

// One part of the tree as walked on a worker's own reading.
struct PagePart {
  std::vector<PageNode> nodes;  // in page order; one of depth KNOWN_PAGE is a page read already
  std::vector<ObjectId> pages;
  std::set<ObjectId> seen;
  bool met_before = false;
};

// The walk of a large tree on `threads` workers, each part on a reading of its own; none when a
// node is met twice, a node is direct, or a reading could not read alike. Then the walk in turn
// must be made from the start: a tree in which every node is met once lists its pages in the
// same order whatever order its nodes are read in, but one that meets a node twice skips it the
// second time, which depends on the order.
std::optional<std::vector<ObjectId>> walk_pages_side_by_side(Document& doc, unsigned threads, const PageNode& root,
                                                             bool release) {
  // The top levels, read level by level, until there are enough subtrees to share out.
  const std::size_t wanted = std::size_t{PAGE_WALK_PARTS_PER_THREAD} * threads;
  std::vector<PageNode> level{root};
  std::set<ObjectId> seen;
  for (int round = 0; round < PAGE_WALK_TOP_LEVELS; ++round) {
    const auto inner = static_cast<std::size_t>(
        std::count_if(level.begin(), level.end(), [](const PageNode& n) { return n.depth != KNOWN_PAGE; }));
    if (inner >= wanted || inner == 0) break;
    std::vector<PageNode> below;
    std::vector<PageNode> kids;
    for (const auto& node : level) {
      if (node.depth == KNOWN_PAGE) {
        below.push_back(node);
        continue;
      }
      if (node.direct) return std::nullopt;
      kids.clear();
      std::optional<ObjectId> page;
      if (!read_page_node(doc, node, seen, kids, page)) return std::nullopt;
      if (page) below.push_back(PageNode{std::nullopt, *page, KNOWN_PAGE});
      below.insert(below.end(), std::make_move_iterator(kids.rbegin()), std::make_move_iterator(kids.rend()));
    }
    level = std::move(below);
  }
  if (std::any_of(level.begin(), level.end(), [](const PageNode& n) { return n.direct.has_value(); }))
    return std::nullopt;
  const auto source = doc.reading_source();
  if (!source || level.size() < 2) return std::nullopt;
  std::vector<PagePart> parts(std::min(level.size(), wanted));
  for (std::size_t k = 0; k < level.size(); ++k) parts[k * parts.size() / level.size()].nodes.push_back(level[k]);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  extractor::run_page_workers(static_cast<unsigned>(std::min<std::size_t>(threads, parts.size())), [&](unsigned) {
    try {
      auto reading = source->open();
      if (!reading) {
        failed = true;
        return;
      }
      for (std::size_t i = next.fetch_add(1); i < parts.size() && !failed; i = next.fetch_add(1)) {
        auto& part = parts[i];
        for (const auto& node : part.nodes) {
          if (node.depth == KNOWN_PAGE) {
            part.pages.push_back(node.id);
            continue;
          }
          std::vector<PageNode> stack{node};
          walk_page_nodes(*reading, stack, part.seen, part.pages, release, &seen, &part.met_before);
        }
        if (part.met_before) failed = true;
      }
      if (!reading->unchanged_since_load()) failed = true;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      failed = true;
    }
  });
  if (failed) return std::nullopt;
  std::set<ObjectId> all;
  std::vector<ObjectId> pages;
  for (const auto& part : parts) {
    for (const auto& id : part.seen) {
      if (!all.insert(id).second) return std::nullopt;
    }
    pages.insert(pages.end(), part.pages.begin(), part.pages.end());
  }
  return pages;
}

}  // namespace

const std::vector<ObjectId>& Document::walk_pages(bool release) {
  if (state_->pages) return *state_->pages;
  std::vector<ObjectId> pages;
  try {
    auto cat = catalog();
    std::optional<Object> root = cat ? resolve(cat->getKey("/Pages")) : std::nullopt;
    if (root) {
      std::vector<PageNode> stack{page_node(*root, 0)};
      cat.reset();
      root.reset();
      // A large tree is walked in parts side by side when no node turns out to be met twice.
      const unsigned threads = state_->settings.page_walk_threads;
      if (threads >= 2 && state_->xref_size >= PAGE_WALK_SIDE_BY_SIDE_OBJECTS) {
        if (auto side_by_side = walk_pages_side_by_side(*this, threads, stack.front(), release)) {
          state_->pages = std::move(*side_by_side);
          return *state_->pages;
        }
      }
      std::set<ObjectId> seen;
      walk_page_nodes(*this, stack, seen, pages, release);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  state_->pages = std::move(pages);
  return *state_->pages;
}

namespace {

// The dictionary itself, or a stream's dictionary.
std::optional<Object> dictionary_of(Object obj) {
  if (obj.isStream()) obj = obj.getDict();
  if (!obj.isDictionary()) return std::nullopt;
  return obj;
}

}  // namespace

std::optional<Object> Document::dict_get(const Object& dict, std::string_view key) {
  return guarded(std::optional<Object>(), [&]() -> std::optional<Object> {
    auto d = dictionary_of(dict);
    const std::string k(key);
    if (!d || !d->hasKey(k)) return std::nullopt;
    return d->getKey(k);
  });
}

void Document::note_edit(const Object& target, std::optional<std::string> key, std::optional<std::string> value,
                         bool written) {
  if (!state_->edits) return;
  Object t = target;
  if (written && guarded(false, [&] { return t.isIndirect(); })) {
    state_->edits->push_back(Edit{t.getObjGen(), std::move(key), std::move(value)});
  } else {
    state_->edits.reset();
  }
}

namespace {

// The object in PDF syntax; none for a stream, which has none.
std::optional<std::string> syntax_of(const Object& obj) {
  return guarded(std::optional<std::string>(), [&]() -> std::optional<std::string> {
    Object o = obj;
    if (o.isStream()) return std::nullopt;
    return o.unparse();
  });
}

}  // namespace

bool Document::dict_replace(Object& dict, std::string_view key, const Object& value) {
  return guarded(false, [&] {
    auto d = dictionary_of(dict);
    if (d) {
      d->replaceKey(std::string(key), value);
      auto text = syntax_of(value);
      note_edit(dict, std::string(key), text, text.has_value());
    }
    return d.has_value();
  });
}

bool Document::dict_remove(Object& dict, std::string_view key) {
  return guarded(false, [&] {
    auto d = dictionary_of(dict);
    if (d) {
      d->removeKey(std::string(key));
      note_edit(dict, std::string(key), std::nullopt, true);
    }
    return d.has_value();
  });
}

DecodeResult Document::decode_stream(const Object& stream, std::size_t cap) {
  DecodeResult result;
  try {
    Object s = stream;
    if (!s.isStream()) return result;
    CappedSink sink(result.bytes, cap);
    bool attempted = false;
    bool ok = s.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
    if (sink.exceeded()) {
      result.status = DecodeResult::Status::LimitExceeded;
    } else if (ok && attempted) {
      result.status = DecodeResult::Status::Ok;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  if (result.status == DecodeResult::Status::Failed) result.bytes.clear();
  return result;
}

std::optional<std::string> Document::raw_stream(const Object& stream) {
  return guarded(std::optional<std::string>(), [&]() -> std::optional<std::string> {
    Object s = stream;
    if (!s.isStream()) return std::nullopt;
    auto buf = s.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  });
}

std::optional<Object> Document::parse_object(std::string_view text) {
  return guarded(std::optional<Object>(), [&]() -> std::optional<Object> {
    // QPDF answers null for text it cannot read to the end instead of throwing.
    auto obj = Object::parse(state_->qpdf.get(), std::string(text), "parsed object");
    if (obj.isNull()) {
      auto first = text.find_first_not_of(" \t\r\n\f");
      if (first == std::string_view::npos || text.substr(first, 4) != "null") return std::nullopt;
    }
    return obj;
  });
}

bool Document::replace_object(ObjectId id, const Object& obj) {
  return guarded(false, [&] {
    // Written down first: once in place, the object reads as a reference to itself.
    auto text = syntax_of(obj);
    state_->qpdf->replaceObject(id, obj);
    state_->pages.reset();
    state_->object_ids.reset();
    note_edit(state_->qpdf->getObject(id), std::nullopt, text, text.has_value());
    return true;
  });
}

bool Document::table_unchanged() {
  // Listing the table copies it whole, which for a large file costs about as much as reading it:
  // the warning count tells first.
  return guarded(false, [&] {
    return state_->qpdf->numWarnings() == state_->table_warnings ||
           state_->qpdf->getXRefTable().size() == state_->xref_size;
  });
}

std::unique_ptr<QPDF> Document::fresh_reading(std::size_t& table_warnings) {
  // A table QPDF rebuilt while reading objects would not be met again the same way.
  if (!table_unchanged() || !state_->edits) return nullptr;
  return reopen(*state_, table_warnings);
}

std::unique_ptr<QPDF> Document::reopen(const State& state, std::size_t& table_warnings) {
  auto fresh = std::make_unique<QPDF>();
  const bool reopened = guarded(false, [&] {
    open_qpdf(*fresh, state.bytes, state.password, state.settings);
    // The same bytes read the same way give the load's table, and as many warnings.
    table_warnings = fresh->numWarnings();
    if (table_warnings != state.load_warnings && fresh->getXRefTable().size() != state.xref_size) return false;
    for (const auto& edit : *state.edits) {
      Object value = edit.value ? Object::parse(fresh.get(), *edit.value, "edit") : Object::newNull();
      if (!edit.key) {
        fresh->replaceObject(edit.id, value);
        continue;
      }
      auto target = fresh->getObject(edit.id);
      auto dict = dictionary_of(target);
      if (!dict) return false;
      if (edit.value) {
        dict->replaceKey(*edit.key, value);
      } else {
        dict->removeKey(*edit.key);
      }
    }
    return true;
  });
  if (!reopened) return nullptr;
  return fresh;
}

void Document::release_objects_after(std::size_t interval) {
  if (!releases_objects() || ++state_->calls_since_release < interval) return;
  state_->calls_since_release = 0;
  ++state_->releases;
  std::size_t table_warnings = 0;
  auto fresh = fresh_reading(table_warnings);
  if (!fresh) {
    state_->edits.reset();
    return;
  }
  state_->qpdf = std::move(fresh);
  state_->table_warnings = table_warnings;
}

void Document::release_objects_in_walk() {
  release_objects_after(std::max(RELEASE_OBJECT_INTERVAL, state_->xref_size / RELEASE_OBJECT_WALK_DROPS));
}

std::size_t Document::releases() const { return state_->releases; }

std::optional<Document> Document::another_reading() {
  const auto source = reading_source();
  if (!source) return std::nullopt;
  return source->open();
}

std::optional<Document::ReadingSource> Document::reading_source() {
  // A table QPDF rebuilt while reading objects would not be met again the same way.
  if (!table_unchanged() || !state_->edits) return std::nullopt;
  return ReadingSource(state_.get());
}

std::optional<Document> Document::ReadingSource::open() const {
  std::size_t table_warnings = 0;
  auto fresh = reopen(*state_, table_warnings);
  if (!fresh) return std::nullopt;
  auto state = std::make_unique<State>();
  state->owned = state_->owned;
  state->bytes = state_->bytes;
  state->password = state_->password;
  state->settings = state_->settings;
  state->qpdf = std::move(fresh);
  state->pages = state_->pages;
  state->xref_size = state_->xref_size;
  state->table_warnings = table_warnings;
  state->load_warnings = state_->load_warnings;
  state->edits = state_->edits;
  state->object_ids = state_->object_ids;
  return Document(std::move(state));
}

std::size_t Document::reader_warnings() {
  return guarded(std::size_t{0}, [&] { return state_->qpdf->numWarnings(); });
}

bool Document::has_object_streams() {
  return guarded(false, [&] {
    for (const auto& [id, entry] : state_->qpdf->getXRefTable()) {
      if (entry.getType() == 2) return true;
    }
    return false;
  });
}

bool Document::unchanged_since_load() {
  return state_->edits && table_unchanged();
}

std::vector<Object> Document::page_resource_dicts(ObjectId page) {
  std::vector<Object> out;
  try {
    auto node = object(page);
    std::set<ObjectId> seen;
    for (int level = 0; node && node->isDictionary() && level < MAX_PARENT_CHAIN; ++level) {
      if (node->isIndirect() && !seen.insert(node->getObjGen()).second) break;
      auto res = node->getKey("/Resources");
      if (res.isDictionary()) out.push_back(res);
      node = resolve(node->getKey("/Parent"));
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  return out;
}

std::vector<std::pair<std::string, Object>> Document::page_fonts(ObjectId page) {
  std::vector<std::pair<std::string, Object>> out;
  std::set<std::string> names;
  for (auto& res : page_resource_dicts(page)) {
    try {
      auto fonts = res.getKey("/Font");
      if (!fonts.isDictionary()) continue;
      for (auto& [name, font] : fonts.ditems()) {
        if (names.insert(name).second) out.emplace_back(name, font);
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  return out;
}

std::vector<Object> Document::page_content_streams(ObjectId page) {
  std::vector<Object> streams;
  try {
    auto node = object(page);
    if (!node || !node->isDictionary()) return streams;
    auto contents = node->getKey("/Contents");
    if (contents.isArray()) {
      for (auto& item : contents.aitems()) {
        if (item.isStream()) streams.push_back(item);
      }
    } else if (contents.isStream()) {
      streams.push_back(contents);
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  return streams;
}

PageContent Document::page_content(ObjectId page, std::size_t cap) {
  PageContent out;
  try {
    for (auto& s : page_content_streams(page)) {
      if (s.isIndirect()) out.stream_ids.push_back(s.getObjGen());
      std::size_t room = cap - out.bytes.size();
      auto decoded = decode_stream(s, room);
      if (decoded.status == DecodeResult::Status::LimitExceeded) {
        out.limit_exceeded = true;
        break;
      }
      if (!decoded.ok()) {
        ++out.failed_streams;
        continue;
      }
      if (!out.bytes.empty()) {
        if (out.bytes.size() >= cap) {
          out.limit_exceeded = true;
          break;
        }
        out.bytes.push_back('\n');
      }
      if (decoded.bytes.size() > cap - out.bytes.size()) {
        out.limit_exceeded = true;
        break;
      }
      // The first stream is taken over, not copied: a page's content may be hundreds of MiB.
      if (out.bytes.empty()) {
        out.bytes = std::move(decoded.bytes);
      } else {
        out.bytes += decoded.bytes;
      }
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace leafmill::pdf
