#include "quirewell/shared/officeart.hpp"

#include <zlib.h>

#include <algorithm>


namespace quirewell::shared::officeart {

namespace {

constexpr std::uint16_t EMF = 0xF01A;
constexpr std::uint16_t WMF = 0xF01B;
constexpr std::uint16_t JPEG = 0xF01D;
constexpr std::uint16_t PNG = 0xF01E;
constexpr std::size_t METAFILE_HEADER_BYTES = 34;
constexpr std::size_t INFLATE_CHUNK_BYTES = 64 * 1024;
// Inflated metafile bytes kept from one record, whatever size it declares.
constexpr std::uint64_t MAX_BLIP_BYTES = 128ull * 1024 * 1024;

// Metafile data, raw DEFLATE or with a zlib header (which office suites usually write); the
// output grows chunk by chunk up to `cap` and is cut there. None on a corrupt or cut stream.
std::optional<std::string> inflate_capped(std::string_view data, std::uint64_t cap, bool zlib_header) {
  z_stream stream{};
  if (inflateInit2(&stream, zlib_header ? 15 : -15) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  std::string out;
  bool ok = false;
  while (true) {
    if (out.size() >= cap) {
      ok = true;  // longer output is cut at the cap
      break;
    }
    const std::size_t grow = static_cast<std::size_t>(std::min<std::uint64_t>(INFLATE_CHUNK_BYTES, cap - out.size()));
    const std::size_t before = out.size();
    out.resize(before + grow);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(grow);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.resize(before + grow - stream.avail_out);
    if (status == Z_STREAM_END) {
      ok = true;
      break;
    }
    // Z_BUF_ERROR with output room left means the input ended before the stream did.
    if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_out == 0)) break;
  }
  inflateEnd(&stream);
  if (!ok) return std::nullopt;
  return out;
}

// Two bytes that read as a zlib header: deflate method, window up to 32 KiB, check bits.
bool has_zlib_header(std::string_view data) {
  if (data.size() < 2) return false;
  const unsigned cmf = static_cast<unsigned char>(data[0]);
  const unsigned flg = static_cast<unsigned char>(data[1]);
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

std::optional<Blip> decode_blip(std::uint16_t ver_instance, std::uint16_t record_type, std::string_view payload) {
  const std::uint16_t instance = ver_instance >> 4;
  if (record_type == JPEG || record_type == PNG) {
    const std::size_t header = (instance == 0x46B || instance == 0x6E1 || instance == 0x6E3) ? 33 : 17;
    if (payload.size() < header) return std::nullopt;
    Blip blip{std::string(payload.substr(header)), "image/png", "png"};
    if (record_type == JPEG) blip.media_type = "image/jpeg", blip.extension = "jpg";
    return blip;
  }
  if (record_type != EMF && record_type != WMF) return std::nullopt;
  const std::size_t identifiers = (instance == 0x217 || instance == 0x3D5) ? 32 : 16;
  if (payload.size() < identifiers + METAFILE_HEADER_BYTES) return std::nullopt;
  const std::string_view header = payload.substr(identifiers, METAFILE_HEADER_BYTES);
  const std::uint32_t declared = static_cast<std::uint32_t>(static_cast<unsigned char>(header[0])) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(header[1])) << 8 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(header[2])) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(header[3])) << 24;
  const std::string_view data = payload.substr(identifiers + METAFILE_HEADER_BYTES);
  Blip blip{{}, record_type == EMF ? "image/emf" : "image/wmf", record_type == EMF ? "emf" : "wmf"};
  if (header[32] == 0) {
    const std::uint64_t cap = std::min<std::uint64_t>(declared, MAX_BLIP_BYTES);
    std::optional<std::string> inflated;
    // Raw DEFLATE data can start with bytes that look like a zlib header.
    if (has_zlib_header(data)) inflated = inflate_capped(data, cap, true);
    if (!inflated) inflated = inflate_capped(data, cap, false);
    if (!inflated) return std::nullopt;
    blip.bytes = std::move(*inflated);
  } else {
    blip.bytes = std::string(data);
  }
  return blip;
}

}  // namespace quirewell::shared::officeart
