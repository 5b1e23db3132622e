// The ZIP package on arbitrary bytes: opening the directory, then reading the parts the
// readers ask for (twice, the second time from the cache) and parsing them as XML, all
// under the package's decompression limits. Bytes that are a compound file go to the
// probe that tells an encrypted package from a legacy binary document.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz.hpp"
#include "quirewell/package/archive.hpp"

namespace {

constexpr std::string_view NAMES[] = {"mimetype", "[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                      "/word/document.xml", "a", "b"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace archive = quirewell::package::archive;
  const auto bytes = fuzz::bytes_of(data, size);
  (void)archive::probe_ole(bytes);
  auto package = archive::Package::open(bytes);
  if (!package) return 0;
  for (std::string_view name : NAMES) {
    (void)package->has_entry(name);
    auto first = package->part(name);
    auto again = package->part(name);
    if (first && again && *first && *again) fuzz::require(***first == ***again, "a part reads the same twice");
    (void)package->optional_xml_part(name);
  }
  (void)package->required_xml_part("word/document.xml");
  return 0;
}
