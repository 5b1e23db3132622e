// The compound-file reader on arbitrary bytes: opening, the walk of every storage's
// children (an explicit stack, each entry once), path look-ups and reading every stream
// under a cap.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cfb/cfb.hpp"
#include "fuzz.hpp"
#include "quirewell/shared/binary.hpp"

namespace {

constexpr std::uint64_t READ_CAP_BYTES = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = cfb::File::open(fuzz::bytes_of(data, size));
  if (!file) return 0;
  std::vector<bool> seen;
  std::vector<std::uint32_t> pending{cfb::File::ROOT};
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    if (id >= seen.size()) seen.resize(id + 1, false);
    if (seen[id]) continue;
    seen[id] = true;
    const cfb::Entry& entry = file->entry(id);
    if (entry.type == cfb::EntryType::Stream) {
      if (auto bytes = file->read(id, READ_CAP_BYTES)) {
        fuzz::require(bytes->size() <= READ_CAP_BYTES, "a read stays under its cap");
        fuzz::require(bytes->size() <= entry.size, "a read stays within the stream's size");
      }
      continue;
    }
    for (std::uint32_t child : file->children(id)) pending.push_back(child);
  }
  for (std::string_view path : {"WordDocument", "1Table", "Workbook", "PowerPoint Document", "ObjectPool/x/y", "/"}) {
    if (file->has_stream(path)) (void)quirewell::shared::binary::read_ole_stream(*file, path);
    (void)file->find(path);
  }
  return 0;
}
