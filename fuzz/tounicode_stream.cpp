// The text CMap stream parsers (ToUnicode and encoding CMaps) and the operations on the map
// they produce, on arbitrary bytes. No base CMap folder is set, so a usecmap line reads only
// the built-in table.
// fuzz-link: leafmill
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz.hpp"
#include "leafmill/tounicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafmill::tounicode;
  static const bool env_cleared = [] { return ::unsetenv("LEAFMILL_BCMAPS_DIR") == 0; }();
  (void)env_cleared;
  const auto bytes = fuzz::bytes_of(data, size);

  if (auto map = ToUnicodeCMap::parse(bytes)) {
    fuzz::require(!map->entries.empty() || !map->ranges.empty(), "a parsed map maps something");
    for (std::size_t i = 1; i < map->ranges.size(); ++i) {
      fuzz::require(map->ranges[i - 1].low <= map->ranges[i].low, "ranges sorted by low code");
    }
    for (std::uint32_t code = 0; code < 0x10000; code += 0x101) {
      if (auto d = map->destination(static_cast<std::uint16_t>(code))) (void)d->text();
    }
    (void)map->control_destination_codes();
    (void)map->max_source_cid();
    const auto renumbered = map->remap_to_sequential();
    fuzz::require(!renumbered.entries.contains(0), "renumbered codes start at 1");
    map->code_bytes = 2;
    map->refresh_gap_fills();
  }
  if (auto enc = parse_encoding_cmap_stream(bytes)) {
    fuzz::require(!enc->cids.empty() && !enc->identity, "an encoding map holds pairs");
  }
  (void)hex_to_unicode_string(bytes.substr(0, 64));
  (void)parse_hex_u16(bytes.substr(0, 16));
  return 0;
}
