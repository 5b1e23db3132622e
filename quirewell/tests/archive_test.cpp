/*
 * Tests Package, the zip reader. It covers part names with leading slashes, the per-entry
 * decompression cap, the archive-wide decompression and read budgets, and the entry-count limit.
 * It also covers damaged or unsupported entries, and how probe_ole sorts compound files into
 * encrypted packages and legacy documents. Results are compared as strings through outcome: "ok"
 * on success, otherwise the error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "outcome.hpp"
#include "quirewell/package/archive.hpp"
#include "support/cfb_writer.hpp"
#include "support/zip_writer.hpp"

namespace {

using quirewell::error::ConvertError;
using quirewell::package::archive::Buffer;
using quirewell::package::archive::Package;
using quirewell::package::archive::probe_ole;
using testsupport::ZipWriter;
using quirewell_test::outcome;

constexpr std::size_t MIB = 1024 * 1024;
// 128 MiB is 134,217,728 bytes, so CAP + 1 is the 134217729 that appears in the declared-size
// message below.
constexpr std::size_t CAP = 128 * MIB;

// The package reads from `bytes`, which must outlive it.
Package open_ok(const std::string& bytes) {
  auto package = Package::open(bytes);
  if (!package) throw std::runtime_error("package does not open");
  return std::move(*package);
}

TEST(Package, NamesAndSharedBuffers) {
  const std::string zip = testsupport::make_zip({{"word/document.xml", "<w/>"}});
  Package package = open_ok(zip);
  // One or two leading slashes are dropped. The handle comparisons below pass only when all three
  // spellings return the same cached buffer.
  auto plain = package.part("word/document.xml");
  auto one = package.part("/word/document.xml");
  auto two = package.part("//word/document.xml");
  ASSERT_TRUE(plain && *plain && one && *one && two && *two);
  EXPECT_EQ(**plain, **one);
  EXPECT_EQ(**plain, **two);
  EXPECT_EQ(***plain, "<w/>");
  // Names are case-sensitive: the call succeeds but holds no part.
  auto upper = package.part("WORD/document.xml");
  ASSERT_TRUE(upper);
  EXPECT_FALSE(*upper);
  EXPECT_TRUE(package.has_entry("word/document.xml"));
  // has_entry takes the raw entry name, so the slash form is not found there.
  EXPECT_FALSE(package.has_entry("/word/document.xml"));
}

TEST(Package, PartOfExactlyTheCapAndOneBytePast) {
  std::string zip = ZipWriter()
                        .add("exact.bin", std::string(CAP, 'a'))
                        .add("over.bin", std::string(CAP + 1, 'a'))
                        .add("word/a.xml", "<a/>")
                        .bytes();
  // The entry lies about its size: the read still stops one byte past the cap.
  testsupport::set_declared_size(zip, "over.bin", 1000);
  // This entry declares one byte over the cap, so it is refused from its declared size. over.bin
  // declares 1000 bytes and is caught only by the read itself.
  testsupport::set_declared_size(zip, "word/a.xml", CAP + 1);
  Package package = open_ok(zip);
  auto exact = package.part("exact.bin");
  ASSERT_TRUE(exact && *exact);
  EXPECT_EQ((**exact)->size(), CAP);
  EXPECT_EQ(outcome(package.part("over.bin")), "max_entry_bytes: over.bin exceeds the decompression cap");
  // The message names the entry without the leading slash that was passed in.
  EXPECT_EQ(outcome(package.part("/word/a.xml")), "max_entry_bytes: word/a.xml declares 134217729 decompressed bytes");
}

TEST(Package, DecompressionBudgetAndFreeCachedRereads) {
  std::string zip = ZipWriter()
                        .add("a.bin", std::string(CAP, 'a'))
                        .add("b.bin", std::string(CAP, 'b'))
                        .add("c.bin", std::string(CAP, 'c'))
                        .add("d.bin", std::string(CAP, 'd'))
                        .add("e.bin", std::string(CAP + 1, 'e'))
                        .bytes();
  // e.bin declares one byte, so only the actual decompression finds that it runs past the cap.
  testsupport::set_declared_size(zip, "e.bin", 1);
  Package package = open_ok(zip);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(outcome(package.part("a.bin")), "ok");  // decompressed once
  ASSERT_EQ(outcome(package.part("b.bin")), "ok");
  ASSERT_EQ(outcome(package.part("c.bin")), "ok");
  // 384 MiB decompressed: exactly 128 MiB remain, so the per-part cap is the binding one.
  EXPECT_EQ(outcome(package.part("e.bin")), "max_entry_bytes: e.bin exceeds the decompression cap");
  // A failed read costs nothing, and cached re-reads did not count: d fills the budget exactly.
  EXPECT_EQ(outcome(package.part("d.bin")), "ok");
}

// Four 100 MiB parts use 400 MiB and leave 112 MiB. That is below both the 120 MiB entry and the
// 128 MiB cap, so the total budget is what refuses big.bin.
TEST(Package, RemainingBudgetBindsBelowTheCap) {
  ZipWriter writer;
  for (char name : std::string("abcd")) writer.add(std::string(1, name) + ".bin", std::string(100 * MIB, name));
  writer.add("big.bin", std::string(120 * MIB, 'x'));
  const std::string zip = writer.bytes();
  Package package = open_ok(zip);
  for (char name : std::string("abcd")) ASSERT_EQ(outcome(package.part(std::string(1, name) + ".bin")), "ok");
  EXPECT_EQ(outcome(package.part("big.bin")), "max_total_bytes: big.bin exceeds the archive's remaining decompression budget");
}

// 1024 reads of a 1 MiB part hand out 1 GiB. The next read fails even though a.bin is cached, and
// optional_part reports the budget error rather than an absent part.
TEST(Package, ReadBudgetCountsEveryHandOut) {
  const std::string zip = ZipWriter().add("a.bin", std::string(MIB, 'a')).add("b.bin", "b").bytes();
  Package package = open_ok(zip);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(outcome(package.part("a.bin")), "ok") << i;
  EXPECT_EQ(outcome(package.part("a.bin")), "max_read_bytes: a.bin exceeds the archive's read budget");
  EXPECT_EQ(outcome(package.optional_part("b.bin")), "max_read_bytes: b.bin exceeds the archive's read budget");
}

// The limit is 100,000 entries: that many open, and one more is refused with the count in the
// message.
TEST(Package, EntryCountLimit) {
  ZipWriter writer;
  // Stored entries: only the count matters, and a deflate stream per entry makes the test slow.
  for (int i = 0; i < 100'000; ++i) writer.add(std::to_string(i), "", ZipWriter::Method::Store);
  EXPECT_EQ(outcome(Package::open(writer.bytes())), "ok");
  writer.add("one more", "", ZipWriter::Method::Store);
  EXPECT_EQ(outcome(Package::open(writer.bytes())), "max_entry_count: archive contains 100001 entries");
  // A zip local-header signature followed by junk does not make a readable archive.
  EXPECT_TRUE(outcome(Package::open("PK\x03\x04 not really")).starts_with("malformed: not a readable zip archive: "));
}

// text.xml holds a bare ampersand, so it is not well-formed XML. optional_xml_part reports that as
// an absent part, while required_xml_part returns the parse error.
TEST(Package, ReadModesAndDamagedEntries) {
  std::string zip = ZipWriter()
                        .add("x.xml", "<a>t</a>")
                        .add("text.xml", "AT&T <b/>")
                        .add("packed.xml", "<a/>", ZipWriter::Method::Bzip2)
                        .add("stored.xml", "<stored>payload</stored>", ZipWriter::Method::Store)
                        .bytes();
  // Corrupt the stored entry's data: the CRC check at its end fails.
  zip[zip.find("payload")] = 'P';
  Package package = open_ok(zip);
  // The missing-part message keeps the name exactly as passed, slash included.
  EXPECT_EQ(outcome(package.required_xml_part("/missing.xml")), "missing: /missing.xml");
  EXPECT_EQ(outcome(package.required_xml_part("x.xml")), "ok");
  auto text = package.optional_xml_part("text.xml");
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
  EXPECT_TRUE(outcome(package.required_xml_part("text.xml")).starts_with("malformed: unparseable xml: "));
  EXPECT_EQ(outcome(package.part("packed.xml")), "malformed (packed.xml): unreadable archive entry: unsupported compression method 12");
  EXPECT_TRUE(outcome(package.part("stored.xml")).starts_with("malformed (stored.xml): corrupt archive entry: "));
  // A corrupt entry also counts as absent for optional_part, while part reports it as an error.
  auto optional = package.optional_part("stored.xml");
  ASSERT_TRUE(optional);
  EXPECT_FALSE(*optional);
}

TEST(Package, ProbeOle) {
  // Either an EncryptionInfo plus EncryptedPackage pair or a lone EncryptedPackage, here in a
  // version-4 file with a larger stream, is reported as encrypted.
  EXPECT_EQ(outcome(probe_ole(testsupport::CfbWriter().add_stream("EncryptionInfo", "i").add_stream("EncryptedPackage", "p").bytes())),
            "encrypted");
  EXPECT_EQ(outcome(probe_ole(testsupport::CfbWriter(4).add_stream("EncryptedPackage", std::string(5000, 'p')).bytes())),
            "encrypted");
  const std::string legacy =
      "malformed: OLE compound document where an OOXML package was expected (legacy binary format?)";
  // A bare compound-file signature padded with zeros, which cannot be read as one, still gets the
  // legacy message. So does a readable file without encryption streams.
  EXPECT_EQ(outcome(probe_ole(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + std::string(600, '\0'))), legacy);
  EXPECT_EQ(outcome(probe_ole(testsupport::CfbWriter().add_stream("WordDocument", "w").bytes())), legacy);
  // A zip archive passes the probe untouched.
  EXPECT_EQ(outcome(probe_ole(testsupport::make_zip({{"a", "b"}}))), "ok");
}

}  // namespace
