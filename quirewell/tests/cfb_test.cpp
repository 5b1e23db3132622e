/*
 * Tests cfb::File and read_ole_stream on compound files built by CfbWriter. Each parameterised
 * test runs once for version 3 and once for version 4. The tests cover stream lookup by
 * case-insensitive path from regular and mini sectors, and broken sector chains that fail only the
 * streams using them. They also cover a looping directory chain that stops the file opening, the
 * 128 MiB stream cap, and headers that must be rejected.
 */
#include <gtest/gtest.h>

#include <string>

#include "cfb/cfb.hpp"
#include "outcome.hpp"
#include "quirewell/shared/binary.hpp"
#include "support/cfb_writer.hpp"

namespace {

using quirewell::shared::binary::read_ole_stream;
using quirewell_test::outcome;
using testsupport::CfbWriter;

constexpr std::size_t CAP = 128 * 1024 * 1024;

// The file reads from `bytes`, which must outlive it.
cfb::File open_ok(const std::string& bytes) {
  auto file = cfb::File::open(bytes);
  if (!file) throw std::runtime_error("compound file does not open: " + file.error());
  return std::move(*file);
}

std::vector<std::string> root_names(const cfb::File& file) {
  std::vector<std::string> names;
  // Lists the names of the root storage's direct children in the order cfb::File gives them.
  for (std::uint32_t id : file.children(cfb::File::ROOT)) names.push_back(file.entry(id).name_utf8);
  return names;
}

class CompoundFile : public testing::TestWithParam<int> {};

TEST_P(CompoundFile, StreamsByNameFromRegularAndMiniSectors) {
  const std::string big(10'000, 'b');
  std::string small;
  for (int i = 0; i < 300; ++i) small += static_cast<char>('a' + i % 26);
  // The stored names differ in case from the names used for lookup, and ObjectPool/Inner creates a
  // storage with a stream inside it.
  const std::string bytes = CfbWriter(GetParam())
                                .add_stream("WORDDOCUMENT", big)
                                .add_stream("Workbook", small)
                                .add_stream("ObjectPool/Inner", "inside")
                                .add_stream("Empty", "")
                                .bytes();
  const cfb::File file = open_ok(bytes);
  auto word = read_ole_stream(file, "WordDocument");
  ASSERT_TRUE(word);
  EXPECT_EQ(*word, big);
  auto workbook = read_ole_stream(file, "workbook");  // from the mini stream
  ASSERT_TRUE(workbook);
  EXPECT_EQ(*workbook, small);
  auto inner = read_ole_stream(file, "objectpool/INNER");
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, "inside");
  // An empty stream reads as an empty string, not as missing.
  EXPECT_EQ(read_ole_stream(file, "Empty").value_or("x"), "");
  // A storage is not a stream. A leading slash, an empty name and a path below a stream are all
  // missing too.
  for (const std::string name : {"ObjectPool", "Nothing", "", "/WordDocument", "WordDocument/x"}) {
    EXPECT_EQ(outcome(read_ole_stream(file, name)), "missing: " + name);
  }
  // The listing is not in insertion order; here it runs by name length, shortest first.
  EXPECT_EQ(root_names(file), (std::vector<std::string>{"Empty", "Workbook", "ObjectPool", "WORDDOCUMENT"}));
}

TEST_P(CompoundFile, BrokenChainsFailOnlyTheirStreams) {
  const std::string bytes = CfbWriter(GetParam())
                                .add_stream("Outside", std::string(9000, 'o'))
                                .add_stream("Looping", std::string(9000, 'l'))
                                .add_stream("Fine", std::string(9000, 'f'))
                                .add_stream("Small", "s")
                                .fat_hook([](std::vector<std::uint32_t>& fat, const std::map<std::string, std::uint32_t>& starts) {
                                  // The hook edits the FAT before it is written, using each
                                  // stream's first sector. Here the first sector of Outside is
                                  // pointed at a sector beyond the file.
                                  fat[starts.at("Outside")] = 0x00FF'FFFF;
                                  // The second sector of Looping links back to its first, closing
                                  // a cycle.
                                  fat[starts.at("Looping") + 1] = starts.at("Looping");
                                })
                                .bytes();
  const cfb::File file = open_ok(bytes);
  EXPECT_EQ(outcome(read_ole_stream(file, "Outside")), "malformed (Outside): unreadable stream: sector chain points outside the file");
  EXPECT_EQ(outcome(read_ole_stream(file, "Looping")), "malformed (Looping): unreadable stream: sector chain loops");
  // Streams whose chains were left alone still read in full.
  EXPECT_EQ(read_ole_stream(file, "Fine").value_or(""), std::string(9000, 'f'));
  EXPECT_EQ(read_ole_stream(file, "Small").value_or(""), "s");
}

TEST_P(CompoundFile, DamagedMiniStreamFailsOnlySmallStreams) {
  const std::string bytes = CfbWriter(GetParam())
                                .add_stream("Big", std::string(5000, 'b'))
                                .add_stream("Small", std::string(3000, 's'))
                                .add_stream("Small2", std::string(3000, 't'))  // a mini stream of two v4 sectors
                                .fat_hook([](std::vector<std::uint32_t>& fat, const std::map<std::string, std::uint32_t>& starts) {
                                  // The mini stream's first FAT entry points to itself. Reads of
                                  // small streams then fail with a "mini stream:" prefix, while
                                  // Big, in regular sectors, reads normally.
                                  fat[starts.at("<mini stream>")] = starts.at("<mini stream>");
                                })
                                .bytes();
  const cfb::File file = open_ok(bytes);
  EXPECT_EQ(outcome(read_ole_stream(file, "Small")), "malformed (Small): unreadable stream: mini stream: sector chain loops");
  EXPECT_EQ(read_ole_stream(file, "Big").value_or(""), std::string(5000, 'b'));
}

TEST_P(CompoundFile, LoopingDirectoryChainDoesNotOpen) {
  CfbWriter writer(GetParam());
  for (int i = 0; i < 40; ++i) writer.add_stream("s" + std::to_string(i), "x");  // more than one directory sector in v3
  writer.fat_hook([](std::vector<std::uint32_t>& fat, const std::map<std::string, std::uint32_t>& starts) {
    // With the directory chain looping, no entries can be listed, so the file itself refuses to
    // open.
    fat[starts.at("<directory>")] = starts.at("<directory>");
  });
  const auto file = cfb::File::open(writer.bytes());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "broken directory chain: sector chain loops");
}

// Runs every CompoundFile test once for version 3 and once for version 4.
INSTANTIATE_TEST_SUITE_P(Versions, CompoundFile, testing::Values(3, 4));

TEST(CompoundFileLimits, StreamOfExactlyTheCapAndOneMore) {
  // Version 3 at this size needs DIFAT sectors beyond the header's 109 FAT locations.
  {
    const std::string bytes = CfbWriter(3).add_stream("Big", std::string(CAP, 'a')).bytes();
    const cfb::File file = open_ok(bytes);
    auto big = read_ole_stream(file, "Big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), CAP);
  }
  // One byte past the cap: the file opens, and only reading that stream fails.
  const std::string bytes = CfbWriter(4).add_stream("Big", std::string(CAP + 1, 'a')).bytes();
  const cfb::File file = open_ok(bytes);
  EXPECT_EQ(outcome(read_ole_stream(file, "Big")), "max_entry_bytes: Big stream exceeds the read cap");
}

TEST(CompoundFileLimits, HeadersThatDoNotOpen) {
  std::string bytes = CfbWriter(3).add_stream("A", "a").bytes();
  std::string wrong_size = bytes;
  wrong_size[0x1E] = 12;  // version 3 with 4096-byte sectors
  EXPECT_FALSE(cfb::File::open(wrong_size));
  // 100 bytes cannot hold the 512-byte header.
  EXPECT_FALSE(cfb::File::open(bytes.substr(0, 100)));
  // The unedited bytes open, so the two failures above come from the edits alone.
  EXPECT_TRUE(cfb::File::open(bytes));
}

}  // namespace
