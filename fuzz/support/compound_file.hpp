/*
 * Builds a compound file from named streams: the streams, then the directory, then the allocation
 * table, each in whole 512-byte sectors behind a 512-byte header, so sector n starts at byte 512 ×
 * (n + 1). Sector numbers are indices into fat, which place extends as it appends. The table is
 * sized last because its own sectors need entries too.
 */
#pragma once
// Compound files written in memory for the harnesses of the binary office readers: version 3,
// every stream in regular sectors (streams are padded with zero bytes to the 4,096 bytes below
// which a stream would live in the mini stream), the directory as one chain of right siblings.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

inline std::string compound_file(const std::vector<std::pair<std::string, std::string>>& streams) {
  constexpr std::size_t SECTOR = 512;
  constexpr std::uint32_t END = 0xFFFFFFFE;
  constexpr std::uint32_t FAT_SECTOR = 0xFFFFFFFD;
  constexpr std::uint32_t NONE = 0xFFFFFFFF;
  const auto put32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto put16 = [](std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  std::string body;
  std::vector<std::uint32_t> fat;
  // Appends `data` as a chain of whole sectors; returns its first sector.
  const auto place = [&](std::string data) {
    // Rounds up to whole sectors: 4,096 bytes give 8 sectors, 4,097 give 9 (4,608 bytes).
    data.resize((data.size() + SECTOR - 1) / SECTOR * SECTOR, '\0');
    const auto first = static_cast<std::uint32_t>(fat.size());
    const std::size_t count = data.size() / SECTOR;
    // Each sector's entry names the next one; with first 0 and 8 sectors the entries are 1 to 7,
    // then END.
    for (std::size_t i = 0; i + 1 < count; ++i) fat.push_back(first + static_cast<std::uint32_t>(i) + 1);
    fat.push_back(END);
    body += data;
    return first;
  };
  const auto entry = [&](std::string_view name, std::uint8_t type, std::uint32_t right, std::uint32_t child,
                         std::uint32_t start, std::uint64_t size) {
    std::string out;
    for (char ch : name) put16(out, static_cast<unsigned char>(ch));
    put16(out, 0);
    const auto name_bytes = static_cast<std::uint16_t>(out.size());
    out.resize(64, '\0');
    put16(out, name_bytes);
    out.push_back(static_cast<char>(type));
    out.push_back(1);  // black
    put32(out, NONE);
    put32(out, right);
    put32(out, child);
    // Class id, state bits and both timestamps stay zero; with these fields each entry is 128
    // bytes.
    out.append(16 + 4 + 16, '\0');
    put32(out, start);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size >> 32));
    return out;
  };
  std::string directory = entry("Root Entry", 5, NONE, streams.empty() ? NONE : 1, END, 0);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    std::string data = streams[i].second;
    // Padding to the 4,096-byte cutoff keeps every stream out of the mini stream; the recorded
    // size includes the zero padding.
    if (data.size() < 4096) data.resize(4096, '\0');
    const std::uint32_t start = place(data);
    // Stream i is directory entry i + 1, so it points right at i + 2; with three streams the
    // rights are 2, 3, NONE.
    const std::uint32_t right = i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : NONE;
    directory += entry(streams[i].first, 2, right, NONE, start, data.size());
  }
  const std::uint32_t directory_start = place(directory);
  std::size_t fat_sectors = 1;
  while (fat_sectors * (SECTOR / 4) < fat.size() + fat_sectors) ++fat_sectors;
  const auto fat_start = static_cast<std::uint32_t>(fat.size());
  for (std::size_t i = 0; i < fat_sectors; ++i) fat.push_back(FAT_SECTOR);
  fat.resize(fat_sectors * (SECTOR / 4), NONE);
  std::string table;
  for (std::uint32_t v : fat) put32(table, v);

  std::string out("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  out.append(16, '\0');
  for (std::uint16_t v : {std::uint16_t{0x3E}, std::uint16_t{3}, std::uint16_t{0xFFFE}, std::uint16_t{9}, std::uint16_t{6}}) {
    put16(out, v);
  }
  out.append(6, '\0');
  for (std::uint32_t v : {0U, static_cast<std::uint32_t>(fat_sectors), directory_start, 0U, 4096U, END, 0U, END, 0U}) put32(out, v);
  // The header lists at most 109 table sectors; unused slots are NONE.
  for (std::size_t i = 0; i < 109; ++i) put32(out, i < fat_sectors ? fat_start + static_cast<std::uint32_t>(i) : NONE);
  return out + body + table;
}

}  // namespace fuzz
