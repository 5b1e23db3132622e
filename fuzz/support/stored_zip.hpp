#pragma once
// ZIP packages of stored (uncompressed) entries, built in memory, so harnesses can hand
// package readers parts that the fuzzer mutates as plain bytes.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

inline std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string body;
  std::string directory;
  for (const auto& [name, data] : parts) {
    const std::uint32_t crc = crc32(data);
    const auto offset = static_cast<std::uint32_t>(body.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_size = static_cast<std::uint32_t>(name.size());
    le(body, 0x04034b50, 4), le(body, 20, 2), le(body, 0, 2), le(body, 0, 2), le(body, 0, 2), le(body, 0, 2);
    le(body, crc, 4), le(body, size, 4), le(body, size, 4), le(body, name_size, 2), le(body, 0, 2);
    body += name;
    body += data;
    le(directory, 0x02014b50, 4), le(directory, 20, 2), le(directory, 20, 2), le(directory, 0, 2), le(directory, 0, 2);
    le(directory, 0, 2), le(directory, 0, 2), le(directory, crc, 4), le(directory, size, 4), le(directory, size, 4);
    le(directory, name_size, 2), le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 2);
    le(directory, 0, 4), le(directory, offset, 4);
    directory += name;
  }
  std::string out = body + directory;
  le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2);
  le(out, static_cast<std::uint32_t>(parts.size()), 2), le(out, static_cast<std::uint32_t>(parts.size()), 2);
  le(out, static_cast<std::uint32_t>(directory.size()), 4), le(out, static_cast<std::uint32_t>(body.size()), 4), le(out, 0, 2);
  return out;
}

// A package relationship of one of the office document types ("worksheet", "styles", ...).
inline std::string package_rel(const char* id, const char* type, const char* target) {
  return std::string("<Relationship Id=\"") + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
         type + "\" Target=\"" + target + "\"/>";
}

inline constexpr char RELS_OPEN[] = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

// The input cut at every "\n--\n" into at most `count` parts (missing ones empty).
inline std::vector<std::string> split_parts(std::string_view bytes, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const auto cut = bytes.find("\n--\n");
    if (cut == std::string_view::npos) break;
    out.emplace_back(bytes.substr(0, cut));
    bytes.remove_prefix(cut + 4);
  }
  out.emplace_back(bytes);
  out.resize(count);
  return out;
}

}  // namespace fuzz
