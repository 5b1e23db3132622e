// leafmill-probe cmaps FILE: the document's font tables, one line per key in ascending order:
// the pass that made the entry and the shape of each of its three readings.
#include <string>

#include <fmt/format.h>

#include "load_file.hpp"
#include "probe.hpp"
#include "tounicode/entry.hpp"

namespace {

using namespace leafmill;

std::string shape(const tounicode::ToUnicodeCMap& map) {
  return fmt::format("code_bytes {}, {} ranges, {} entries", map.code_bytes, map.ranges.size(), map.entries.size());
}

std::string shape(const std::optional<tounicode::ToUnicodeCMap>& map) { return map ? shape(*map) : "-"; }

int run(std::span<const std::string_view> args) {
  if (args.size() != 1) return 2;
  auto loaded = probe::load_pdf_file(std::string(args[0]));
  if (!loaded) return 1;
  const auto tables = tounicode::FontCMaps::from_doc_pages_inner(loaded->document);
  for (const auto& [key, entry] : tables.entries()) {
    fmt::print("key {} {}: primary {}; alternate {}; fallback {}\n", key, tables.origins().at(key), shape(entry.primary),
               shape(entry.alternate), shape(entry.fallback));
  }
  return 0;
}

const probe::Command reg{"cmaps", "cmaps FILE", run};

}  // namespace
