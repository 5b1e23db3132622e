// ZIP packages on libzip. The directory look-up is our own exact-name map (libzip's
// own look-up folds names), sizes come from the central directory, and every read stops
// one byte past its cap so an entry that lies about its size costs at most the cap.
#include "quirewell/package/archive.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <vector>

#include "cfb/cfb.hpp"
#include "package/constants.hpp"
#include "quirewell/limits.hpp"
#include "quirewell/shared/binary.hpp"

namespace quirewell::package::archive {

namespace c = constants;
using error::ConvertError;

namespace {

// Entries are decompressed in 64 KiB chunks.
constexpr std::size_t READ_CHUNK_BYTES = 64 * 1024;

// Owns a libzip error record: initialised on construction and released on destruction.
struct ZipError {
  zip_error_t error;
  ZipError() { zip_error_init(&error); }
  ~ZipError() { zip_error_fini(&error); }
  std::string text() { return zip_error_strerror(&error); }
};

// "/xl/a.xml" and "xl/a.xml" reach the same entry and cache key.
std::string_view strip_slashes(std::string_view name) {
  while (name.starts_with('/')) name.remove_prefix(1);
  return name;
}

}  // namespace

// Owns the zip handle; zip_discard closes it without writing anything back.
struct Package::Archive {
  zip_t* zip = nullptr;
  std::unordered_map<std::string, zip_uint64_t> entries;  // the first of duplicate names wins
  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
  }
};

Package::Package(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

std::expected<Package, ConvertError> Package::open(std::string_view bytes) {
  ZipError error;
  // freep is 0, so libzip does not free the caller's bytes, and they must outlive the Package.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error);
  if (source == nullptr) return std::unexpected(ConvertError::malformed(fmt::format(fmt::runtime(c::NOT_A_ZIP), error.text())));
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error.error);
  if (zip == nullptr) {
    // The source is freed here only when opening fails; after a successful open, the zip handle
    // owns it.
    zip_source_free(source);
    return std::unexpected(ConvertError::malformed(fmt::format(fmt::runtime(c::NOT_A_ZIP), error.text())));
  }
  auto archive = std::make_unique<Archive>();
  archive->zip = zip;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  // A negative count or one over MAX_ENTRY_COUNT rejects the package; archive's destructor
  // discards the zip on this return.
  if (count < 0 || limits::MAX_ENTRY_COUNT.exceeded_by(static_cast<std::uint64_t>(count))) {
    return std::unexpected(limits::MAX_ENTRY_COUNT.make_error(fmt::format(limits::ENTRY_COUNT_DETAIL, count)));
  }
  archive->entries.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names that are not UTF-8 come back decoded from code page 437.
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    // emplace keeps the first index for a duplicate name; entries without a name cannot be
    // reached.
    if (name != nullptr) archive->entries.emplace(name, static_cast<zip_uint64_t>(i));
  }
  return Package(std::move(archive));
}

bool Package::has_entry(std::string_view name) const { return archive_->entries.contains(std::string(name)); }

std::expected<Buffer, ConvertError> Package::hand_out(const std::string& key, Buffer buffer) {
  // Every hand-out counts, cache hits included, so reading one part twice charges it twice against
  // MAX_READ_BYTES.
  handed_out_total_ += buffer->size();
  if (limits::MAX_READ_BYTES.exceeded_by(handed_out_total_)) {
    return std::unexpected(limits::MAX_READ_BYTES.make_error(fmt::format(limits::READ_BYTES_DETAIL, key)));
  }
  return buffer;
}

std::expected<std::optional<Buffer>, ConvertError> Package::part(std::string_view name) {
  const std::string key(strip_slashes(name));
  // A cached part is handed out again without decompressing; an unknown name yields an empty
  // optional, not an error.
  if (auto cached = cache_.find(key); cached != cache_.end()) return hand_out(key, cached->second);
  const auto entry = archive_->entries.find(key);
  if (entry == archive_->entries.end()) return std::optional<Buffer>();
  const zip_uint64_t index = entry->second;
  zip_t* zip = archive_->zip;

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip, index, 0, &stat) != 0) {
    return std::unexpected(ConvertError::malformed_part(key, fmt::format(fmt::runtime(c::UNREADABLE_ENTRY), zip_strerror(zip))));
  }
  // Stored and deflate are what office packages use; anything else is not read.
  if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) {
    return std::unexpected(ConvertError::malformed_part(
        key, fmt::format(fmt::runtime(c::UNREADABLE_ENTRY), fmt::format(fmt::runtime(c::UNSUPPORTED_METHOD), stat.comp_method))));
  }
  zip_file_t* file = zip_fopen_index(zip, index, 0);
  if (file == nullptr) {
    return std::unexpected(ConvertError::malformed_part(key, fmt::format(fmt::runtime(c::UNREADABLE_ENTRY), zip_strerror(zip))));
  }
  struct Closer {
    zip_file_t* file;
    ~Closer() { zip_fclose(file); }
  } closer{file};

  // A declared size over the per-entry limit fails early; the cap below still holds when the size
  // is absent or wrong.
  if ((stat.valid & ZIP_STAT_SIZE) != 0 && limits::MAX_ENTRY_BYTES.exceeded_by(stat.size)) {
    return std::unexpected(limits::MAX_ENTRY_BYTES.make_error(fmt::format(limits::ENTRY_DECLARED_BYTES_DETAIL, key, stat.size)));
  }
  const std::uint64_t total_cap = limits::MAX_TOTAL_BYTES.value;
  const std::uint64_t remaining = decompressed_total_ < total_cap ? total_cap - decompressed_total_ : 0;
  // cap is the smaller of the per-entry limit and what is left of the total decompressed limit: a
  // total of 100 with 90 used and a per-entry limit of 50 gives 10.
  const std::uint64_t cap = std::min(remaining, limits::MAX_ENTRY_BYTES.value);

  // The buffer grows as bytes arrive: a declared size is never trusted for memory.
  auto bytes = std::make_shared<std::string>();
  std::vector<char> chunk(READ_CHUNK_BYTES);
  // At most cap+1 bytes are read; getting the extra byte proves the entry is over the cap without
  // decompressing the rest.
  while (bytes->size() <= cap) {
    const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), cap + 1 - bytes->size());
    const zip_int64_t got = zip_fread(file, chunk.data(), want);
    if (got < 0) {
      return std::unexpected(
          ConvertError::malformed_part(key, fmt::format(fmt::runtime(c::CORRUPT_ENTRY), zip_error_strerror(zip_file_get_error(file)))));
    }
    if (got == 0) break;
    bytes->append(chunk.data(), static_cast<std::size_t>(got));
  }
  if (bytes->size() > cap) {
    // When remaining is at least the per-entry limit, that limit set the cap, so the per-entry
    // error is reported; otherwise the total limit was the binding one.
    if (remaining >= limits::MAX_ENTRY_BYTES.value) {
      return std::unexpected(limits::MAX_ENTRY_BYTES.make_error(fmt::format(limits::ENTRY_DECOMPRESSION_DETAIL, key)));
    }
    return std::unexpected(limits::MAX_TOTAL_BYTES.make_error(fmt::format(limits::TOTAL_BYTES_DETAIL, key)));
  }
  // Only complete reads count toward decompressed_total_ and enter the cache.
  decompressed_total_ += bytes->size();
  Buffer buffer = std::move(bytes);
  cache_[key] = buffer;
  return hand_out(key, std::move(buffer));
}

std::expected<std::optional<Buffer>, ConvertError> Package::optional_part(std::string_view name) {
  auto got = part(name);
  // Errors other than a resource limit, such as a corrupt or unsupported entry, are treated like
  // an absent part; limit errors still propagate.
  if (!got && !std::holds_alternative<ConvertError::ResourceLimit>(got.error().value)) return std::optional<Buffer>();
  return got;
}

std::expected<std::optional<xml::Element>, ConvertError> Package::optional_xml_part(std::string_view name) {
  auto bytes = optional_part(name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!*bytes) return std::optional<xml::Element>();
  auto tree = xml::parse_xml(***bytes);
  if (!tree) {
    // A parse failure likewise reads as absent unless the parser hit a resource limit.
    if (std::holds_alternative<ConvertError::ResourceLimit>(tree.error().value)) return std::unexpected(std::move(tree.error()));
    return std::optional<xml::Element>();
  }
  return std::optional<xml::Element>(std::move(*tree));
}

std::expected<xml::Element, ConvertError> Package::required_xml_part(std::string_view name) {
  auto bytes = part(name);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Unlike the optional readers, an absent entry is a MissingPart error, and read and parse errors
  // pass through unchanged.
  if (!*bytes) return std::unexpected(ConvertError{ConvertError::MissingPart{std::string(name)}});
  return xml::parse_xml(***bytes);
}

std::expected<void, ConvertError> probe_ole(std::string_view bytes) {
  // Bytes without the compound-file signature pass, left to other readers. A compound file always
  // yields an error: Encrypted when it opens as an encrypted package, malformed otherwise.
  if (!bytes.starts_with(cfb::SIGNATURE)) return {};
  if (auto file = cfb::File::open(bytes)) {
    if (shared::binary::is_encrypted_package(*file)) return std::unexpected(ConvertError{ConvertError::Encrypted{}});
  }
  return std::unexpected(ConvertError::malformed(std::string(c::OLE_NOT_OOXML)));
}

}  // namespace quirewell::package::archive
