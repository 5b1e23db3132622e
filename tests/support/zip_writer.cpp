/*
 * Builds ZIP archives in memory with libzip. add only queues entries. bytes() opens an archive
 * over an empty growable buffer source, adds each entry with its method, and closes the archive so
 * libzip writes it into that buffer. It then reads the buffer back into a string.
 * set_declared_size patches one central directory header in place to imitate damaged archives.
 */
#include "support/zip_writer.hpp"

#include <zip.h>

#include <stdexcept>

namespace testsupport {

ZipWriter& ZipWriter::add(std::string name, std::string data, Method method) {
  entries_.push_back(Entry{std::move(name), std::move(data), method});
  return *this;
}

std::string ZipWriter::bytes() const {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (target == nullptr) throw std::runtime_error("zip writer: no buffer source");
  // The extra reference keeps the buffer alive through zip_close, which would otherwise free it
  // with the archive; zip_source_free below drops that reference.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip writer: cannot open");
  for (const Entry& entry : entries_) {
    // The source refers to entry.data without freeing it (last argument 0), and the data is only
    // read during zip_close, when entries_ is still unchanged.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip writer: cannot add " + entry.name);
    const zip_int32_t method = entry.method == Method::Store   ? ZIP_CM_STORE
                               : entry.method == Method::Bzip2 ? ZIP_CM_BZIP2
                                                               : ZIP_CM_DEFLATE;
    // Fails when this libzip build cannot use the chosen method.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0) {
      throw std::runtime_error("zip writer: compression method not supported here");
    }
  }
  // Compression and writing happen here, so errors in entry data surface at close rather than at
  // zip_file_add.
  if (zip_close(archive) != 0) throw std::runtime_error(std::string("zip writer: ") + zip_strerror(archive));
  std::string out;
  if (zip_source_open(target) != 0) throw std::runtime_error("zip writer: cannot read back");
  char chunk[65536];
  zip_int64_t got = 0;
  while ((got = zip_source_read(target, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(got));
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

std::string make_zip(const ZipParts& parts) {
  ZipWriter writer;
  for (const auto& [name, data] : parts) writer.add(name, data);
  return writer.bytes();
}

void set_declared_size(std::string& zip, const std::string& name, std::uint32_t size) {
  // Central directory headers: signature, then the name at offset 46 with its length at 28.
  const std::string signature("PK\x01\x02", 4);
  // The signature bytes may also occur inside compressed data, so each hit is checked by name
  // before it is patched.
  for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4)) {
    const auto u16 = [&](std::size_t off) {
      return static_cast<std::size_t>(static_cast<unsigned char>(zip[at + off]) | (static_cast<unsigned char>(zip[at + off + 1]) << 8));
    };
    if (zip.compare(at + 46, u16(28), name) != 0 || u16(28) != name.size()) continue;
    // Writes the uncompressed-size field at offset 24 little-endian: size 0x01020304 becomes the
    // bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) zip[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    // Only the first matching entry is changed.
    return;
  }
  throw std::runtime_error("zip writer: no central directory entry " + name);
}

}  // namespace testsupport
