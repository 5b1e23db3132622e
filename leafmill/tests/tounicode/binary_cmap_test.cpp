/*
 * Tests the binary CMap reader and the lookup of packed CMap files. BcmapWriter builds byte
 * streams by hand, and parse_binary_cmap or the loaders turn them into ToUnicode maps, which send
 * codes to text, or encoding maps, which send codes to CIDs. CMapSource pairs an optional override
 * folder with an embedded table of named files, and every loader resolves names through it. The
 * public loaders read LEAFMILL_BCMAPS_DIR instead, so each test that uses them first scopes that
 * variable with an Env. The last tests check the real built-in table against the predefined names
 * and against known rows.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bcmap_writer.hpp"
#include "leafmill/tounicode.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tounicode/internal.hpp"

namespace leafmill::tounicode {
namespace {

using testsupport::BcmapWriter;
using testsupport::small_ucs2_file;

std::span<const std::uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sets or removes an environment variable for one scope and puts back the earlier state on
// destruction, so a test that changes LEAFMILL_BCMAPS_DIR does not leak it into later tests.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    // getenv's result is copied before setenv runs, because setenv may overwrite the storage it
    // points to.
    if (const char* old = std::getenv(name)) old_ = old;
    // A nullopt value removes the variable instead of setting it to an empty string.
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~Env() {
    // A variable that was absent at construction is removed again rather than left set.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the Env; the callers pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Reduces a lookup to an optional string, so a test can compare it with a literal or assert that
// the code is unmapped.
std::optional<std::string> dest(const ToUnicodeCMap& map, std::uint16_t code) {
  auto d = map.destination(code);
  if (!d) return std::nullopt;
  return d->str();
}

TEST(BinaryCMap, HandMadeFiles) {
  const auto file = small_ucs2_file();
  auto map = parse_binary_cmap(as_span(file));
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(dest(*map, 1), " ");
  EXPECT_EQ(dest(*map, 61), "\u00A5");
  EXPECT_EQ(dest(*map, 60), "\\");
  EXPECT_EQ(dest(*map, 95), "~");
  EXPECT_EQ(map->code_bytes, 0);

  // Empty input fails inside the header, with a message that differs from the one for a cut
  // record.
  EXPECT_EQ(parse_binary_cmap(std::span<const std::uint8_t>{}).error(), "unexpected EOF in bcmap header");
  // A single zero byte is a whole header with no records, so parsing succeeds with no entries and
  // no ranges.
  const std::string header_only(1, '\0');
  auto empty = parse_binary_cmap(as_span(header_only));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty() && empty->ranges.empty());

  // Cuts 0 and 1 are covered above. A cut that falls between records may parse, so only failures
  // are checked, and they must give the record message, not the header one.
  for (std::size_t cut = 2; cut < file.size(); ++cut) {
    const auto part = file.substr(0, cut);
    auto result = parse_binary_cmap(as_span(part));
    // Cuts between records parse; every cut inside one fails with the same message.
    if (!result) {
      EXPECT_EQ(result.error(), "unexpected EOF in bcmap") << cut;
    }
  }
  // Dropping only the final byte must fail, so the last record needs every one of its bytes.
  EXPECT_FALSE(parse_binary_cmap(as_span(file.substr(0, file.size() - 1))));
}

TEST(BinaryCMap, Destinations) {
  {
    BcmapWriter w;
    w.record(4, false, 3, 2);  // bfchar, four-byte destinations
    w.raw({0x00, 0x01});
    w.raw({0xD8, 0x3D, 0xDE, 0x00});  // a surrogate pair: nothing
    // The next source code is stored as a gap after the previous one: 1 + 0 + 1 = 2.
    w.number(0);
    // The second destination is stored as a signed offset from the first destination plus one:
    // 0xD83DDE00 + 1 + delta = 0x00410042, which reads as "AB".
    w.signed_number(0x00410042 - 0xD83DDE00 - 1);  // code 2: "AB"
    auto map = parse_binary_cmap(as_span(w.bytes()));
    ASSERT_TRUE(map) << map.error();
    EXPECT_FALSE(dest(*map, 1));
    EXPECT_EQ(dest(*map, 2), "AB");
  }
  {
    BcmapWriter w;
    w.record(5, false, 3, 1);  // bfrange 0x10-0x12 to "AB"
    w.raw({0x00, 0x10});
    // The number is the span above the first code, so the range covers 0x10 to 0x12.
    w.number(2);
    w.raw({0x00, 0x41, 0x00, 0x42});
    auto map = parse_binary_cmap(as_span(w.bytes()));
    ASSERT_TRUE(map) << map.error();
    EXPECT_EQ(dest(*map, 0x10), "A");
    EXPECT_EQ(dest(*map, 0x11), "B");
    EXPECT_FALSE(dest(*map, 0x12));
  }
  {
    BcmapWriter w;
    w.byte(0xE0);
    // The claimed length is far beyond the bytes that follow, and the parse fails with the same
    // EOF message as a cut record.
    w.number(0xFFFFFFFF);  // a comment that claims 4 GiB
    w.number(0x41);
    auto map = parse_binary_cmap(as_span(w.bytes()));
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error(), "unexpected EOF in bcmap");
  }
  // Three bytes are read one byte per character, giving "AéB". Empty input gives no string, and so
  // does the two-byte lone low surrogate.
  EXPECT_EQ(bytes_to_unicode_string(std::vector<std::uint8_t>{0x41, 0xE9, 0x42}), "A\u00E9B");
  EXPECT_FALSE(bytes_to_unicode_string(std::vector<std::uint8_t>{}));
  EXPECT_FALSE(bytes_to_unicode_string(std::vector<std::uint8_t>{0xDC, 0x00}));
}

TEST(BinaryCMap, StreamPrimitives) {
  // Hex numbers keep the last groups when the value does not fit, and add with carry.
  const std::string bytes = {static_cast<char>(0x83), static_cast<char>(0xFF), static_cast<char>(0x7F),
                             static_cast<char>(0x03)};
  BinaryCMapStream in(as_span(bytes));
  // Each byte carries seven bits, and a set high bit means another byte follows: (3 << 14) | (0x7F
  // << 7) | 0x7F = 0xFFFF.
  auto wide = in.read_hex_number(1);  // groups 0x03 0x7F 0x7F -> 0xFFFF in two bytes
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->low16(), 0xFFFF);
  // The low bit of the value selects the complement; here that bit is set.
  auto negative = in.read_signed_hex_number(1);  // 3: x/2 = 1, complemented = 0xFFFE
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->low16(), 0xFFFE);
  ByteValue v = *wide;
  // Adding one to 0xFFFF carries out of the low 16 bits, leaving 0.
  v.add_one();
  EXPECT_EQ(v.low16(), 0);
  // All four bytes have been read, so a further read yields nothing.
  EXPECT_FALSE(in.read_byte());
  ByteValue big;
  big.size = 16;
  big.bytes.fill(0xFF);
  // The carry runs through all 16 bytes and leaves them all zero instead of stopping early.
  big.add_one();
  EXPECT_TRUE(std::all_of(big.bytes.begin(), big.bytes.end(), [](auto b) { return b == 0; }));
}

// Builds an encoding file that maps one code to one CID. It holds a code space from zero to 0x7F
// (or 0x0000 to 0x007F), a cidchar record and, when base is given, a usecmap naming that base.
// code_size_minus_one picks one- or two-byte codes.
std::string encoding_file(std::uint16_t code, std::uint16_t cid, std::optional<std::string> base,
                          unsigned code_size_minus_one = 1) {
  BcmapWriter w;
  w.record(0, false, code_size_minus_one, 1);  // codespacerange
  if (code_size_minus_one == 0) w.raw({0x00});
  else w.raw({0x00, 0x00});
  w.number(0x7F);
  w.record(2, false, code_size_minus_one, 1);  // cidchar
  if (code_size_minus_one == 0) w.raw({static_cast<std::uint8_t>(code)});
  else w.raw({static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)});
  w.number(cid);
  if (base) w.usecmap(*base);
  return w.bytes();
}

TEST(BinaryCMap, EncodingFilesAndOverrideFolder) {
  testsupport::TempDir dir("leafmill-bcmaps");
  const auto folder = dir.path() / "bcmaps";
  std::filesystem::create_directories(folder);

  // Built-in table of the test: a UCS2 collection file and two encoding files.
  const std::string ucs2 = small_ucs2_file();
  const std::string enc_h = encoding_file(0x20, 231, std::nullopt, 0);
  BcmapWriter range_writer;
  range_writer.record(3, false, 1, 1);  // cidrange 0x0020-0x005B to CIDs 1..60
  range_writer.raw({0x00, 0x20});
  range_writer.number(0x3B);
  range_writer.number(1);
  const std::string uni = range_writer.bytes();
  const std::string enc_v = [] {
    BcmapWriter w;
    w.usecmap("Test-H");
    w.record(2, false, 1, 1);
    w.raw({0x00, 0x20});
    w.number(999);
    w.record(2, false, 1, 1);
    w.raw({0x81, 0x40});
    w.number(633);
    return w.bytes();
  }();
  const embed::File table[] = {
      {"Adobe-Test1-UCS2.bcmap", ucs2}, {"Test-H.bcmap", enc_h}, {"Test-V.bcmap", enc_v}, {"UniTest-UCS2-H.bcmap", uni}};
  // builtin reads only the table; overridden looks in the folder first and falls back to the
  // table.
  CMapSource builtin{std::nullopt, table};
  CMapSource overridden{folder.string(), table};

  // A collection name is resolved to its -UCS2 file, here Adobe-Test1-UCS2.bcmap.
  auto collection = build_cmap_from_collection(builtin, "Test1");
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->code_bytes, 2);
  EXPECT_EQ(dest(*collection, 1), " ");
  EXPECT_TRUE(load_cmap_by_name(builtin, "Adobe-Test1-UCS2", 0));
  // load_cmap_by_name accepts only UCS2 names, even when a file of that name exists.
  EXPECT_FALSE(load_cmap_by_name(builtin, "UniTest-UCS2-H", 0));  // not a UCS2 name

  auto uni_map = load_encoding_cmap(builtin, "UniTest-UCS2-H", 0);
  ASSERT_TRUE(uni_map);
  // at() throws for a missing code, so these lines also assert that the codes are present.
  EXPECT_EQ(uni_map->cids.at(0x20), 1);
  EXPECT_EQ(uni_map->cids.at(0x5B), 60);
  EXPECT_EQ(uni_map->code_bytes, 2);
  auto h = load_encoding_cmap(builtin, "Test-H", 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->code_bytes, 1);
  auto v = load_encoding_cmap(builtin, "Test-V", 0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->cids, (std::map<std::uint16_t, std::uint16_t>{{0x20, 999}, {0x8140, 633}}));
  EXPECT_EQ(v->code_bytes, 2);
  // No file in the table has this name, so the load fails.
  EXPECT_FALSE(load_encoding_cmap(builtin, "Identity-H", 0));
  // A UCS2 file read as an encoding file gives no pairs, but a map.
  EXPECT_TRUE(load_encoding_cmap(builtin, "Adobe-Test1-UCS2", 0));

  // No file in the folder: the built-in copy.
  EXPECT_EQ(dest(*build_cmap_from_collection(overridden, "Test1"), 1), " ");
  // An edited copy in the folder wins.
  std::string edited = ucs2;
  edited[edited.size() - 1] = 0x7F;  // CID 61 now differs
  testsupport::write_file(folder / "Adobe-Test1-UCS2.bcmap", edited);
  auto from_folder = build_cmap_from_collection(overridden, "Test1");
  ASSERT_TRUE(from_folder);
  // Only the edited last byte changes, so CID 61 differs while CID 1 still reads " ".
  EXPECT_NE(dest(*from_folder, 61), "\u00A5");
  EXPECT_EQ(dest(*from_folder, 1), " ");

  // Names from documents stay inside the folder.
  testsupport::write_file(dir.path() / "outside.bcmap", enc_h);
  // The file exists one level above the folder; neither a relative escape nor an absolute path
  // reaches it.
  EXPECT_FALSE(load_encoding_cmap(overridden, "../outside", 0));
  EXPECT_FALSE(load_encoding_cmap(overridden, (dir.path() / "outside").string(), 0));

  // A FIFO and an oversized file fall back to the built-in copy.
  ASSERT_EQ(::mkfifo((folder / "Test-H.bcmap").c_str(), 0600), 0);
  auto through_fifo = load_encoding_cmap(overridden, "Test-H", 0);
  ASSERT_TRUE(through_fifo);
  EXPECT_EQ(through_fifo->cids.at(0x20), 231);
  {
    std::string big = encoding_file(0x20, 5, std::nullopt);
    // The file is padded to 5 MiB (5 << 20 bytes); the loader ignores it and the table's Test-V,
    // with 999, is read.
    big.resize(5u << 20, '\0');
    testsupport::write_file(folder / "Test-V.bcmap", big);
  }
  auto past_size = load_encoding_cmap(overridden, "Test-V", 0);
  ASSERT_TRUE(past_size);
  EXPECT_EQ(past_size->cids.at(0x20), 999);

  // Two UCS2 files naming each other, and a chain of ten encoding files, both end.
  {
    BcmapWriter a;
    a.usecmap("Loop-B-UCS2");
    a.record(4, false, 1, 1);
    a.raw({0x00, 0x01});
    a.raw({0x00, 0x41});
    BcmapWriter b;
    b.usecmap("Loop-A-UCS2");
    b.record(4, false, 1, 1);
    b.raw({0x00, 0x02});
    b.raw({0x00, 0x42});
    testsupport::write_file(folder / "Loop-A-UCS2.bcmap", a.bytes());
    testsupport::write_file(folder / "Loop-B-UCS2.bcmap", b.bytes());
    // Each file names the other as its base; the load still ends and keeps code 1 from A and code
    // 2 from B.
    auto loop = load_cmap_by_name(overridden, "Loop-A-UCS2", 0);
    ASSERT_TRUE(loop);
    EXPECT_EQ(dest(*loop, 1), "A");
    EXPECT_EQ(dest(*loop, 2), "B");
  }
  // Chain i maps code 0x100 + i to CID i and names Chain i+1 as its base; Chain9 has no base.
  for (int i = 0; i < 10; ++i) {
    testsupport::write_file(folder / ("Chain" + std::to_string(i) + ".bcmap"),
                            encoding_file(static_cast<std::uint16_t>(0x100 + i), static_cast<std::uint16_t>(i),
                                          i < 9 ? std::optional("Chain" + std::to_string(i + 1)) : std::nullopt));
  }
  auto chain = load_encoding_cmap(overridden, "Chain0", 0);
  ASSERT_TRUE(chain);
  // Chain0 to Chain8 give nine pairs; Chain9's code 0x109 is dropped.
  EXPECT_EQ(chain->cids.size(), 9u);  // the base past depth 8 is ignored
  EXPECT_FALSE(chain->cids.contains(0x109));

  // The public functions read LEAFMILL_BCMAPS_DIR anew on every call.
  Env env("LEAFMILL_BCMAPS_DIR", folder.string());
  auto public_chain = load_builtin_encoding_cmap("Chain0");
  ASSERT_TRUE(public_chain);
  EXPECT_EQ(public_chain->cids.size(), 9u);
  EXPECT_TRUE(load_builtin_cmap_by_name("Loop-A-UCS2"));
}

TEST(BinaryCMap, ToUnicodeStreamWithBase) {
  testsupport::TempDir dir("leafmill-bcmaps");
  testsupport::write_file(dir / "Adobe-Japan1-UCS2.bcmap", small_ucs2_file());
  Env env("LEAFMILL_BCMAPS_DIR", dir.path().string());
  // A text ToUnicode stream whose usecmap base is found through the folder; its own bfchar adds
  // code 2 to the base.
  auto map = ToUnicodeCMap::parse(
      "/Adobe-Japan1-UCS2 usecmap\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
      "1 beginbfchar\n<0002> <4E00>\nendbfchar\n");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->code_bytes, 2);
  EXPECT_EQ(dest(*map, 1), " ");
  EXPECT_EQ(dest(*map, 2), "\u4E00");
  // Code 3 has no bfchar in the stream, so its text comes from the base file.
  EXPECT_EQ(dest(*map, 3), "\"");
}

// The predefined CMaps Adobe publishes, each by the name a document gives it.
const std::vector<std::string_view> PREDEFINED_NAMES = {
      "78-EUC-H", "78-EUC-V", "78-H", "78-RKSJ-H", "78-RKSJ-V", "78-V", "78ms-RKSJ-H", "78ms-RKSJ-V", "83pv-RKSJ-H",
      "90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H", "90msp-RKSJ-V", "90pv-RKSJ-H", "90pv-RKSJ-V", "Add-H",
      "Add-RKSJ-H", "Add-RKSJ-V", "Add-V", "Adobe-CNS1-0", "Adobe-CNS1-1", "Adobe-CNS1-2", "Adobe-CNS1-3",
      "Adobe-CNS1-4", "Adobe-CNS1-5", "Adobe-CNS1-6", "Adobe-CNS1-UCS2", "Adobe-GB1-0", "Adobe-GB1-1", "Adobe-GB1-2",
      "Adobe-GB1-3", "Adobe-GB1-4", "Adobe-GB1-5", "Adobe-GB1-UCS2", "Adobe-Japan1-0", "Adobe-Japan1-1",
      "Adobe-Japan1-2", "Adobe-Japan1-3", "Adobe-Japan1-4", "Adobe-Japan1-5", "Adobe-Japan1-6", "Adobe-Japan1-UCS2",
      "Adobe-Korea1-0", "Adobe-Korea1-1", "Adobe-Korea1-2", "Adobe-Korea1-UCS2", "B5-H", "B5-V", "B5pc-H", "B5pc-V",
      "CNS-EUC-H", "CNS-EUC-V", "CNS1-H", "CNS1-V", "CNS2-H", "CNS2-V", "ETHK-B5-H", "ETHK-B5-V", "ETen-B5-H",
      "ETen-B5-V", "ETenms-B5-H", "ETenms-B5-V", "EUC-H", "EUC-V", "Ext-H", "Ext-RKSJ-H", "Ext-RKSJ-V", "Ext-V",
      "GB-EUC-H", "GB-EUC-V", "GB-H", "GB-V", "GBK-EUC-H", "GBK-EUC-V", "GBK2K-H", "GBK2K-V", "GBKp-EUC-H",
      "GBKp-EUC-V", "GBT-EUC-H", "GBT-EUC-V", "GBT-H", "GBT-V", "GBTpc-EUC-H", "GBTpc-EUC-V", "GBpc-EUC-H",
      "GBpc-EUC-V", "H", "HKdla-B5-H", "HKdla-B5-V", "HKdlb-B5-H", "HKdlb-B5-V", "HKgccs-B5-H", "HKgccs-B5-V",
      "HKm314-B5-H", "HKm314-B5-V", "HKm471-B5-H", "HKm471-B5-V", "HKscs-B5-H", "HKscs-B5-V", "Hankaku", "Hiragana",
      "KSC-EUC-H", "KSC-EUC-V", "KSC-H", "KSC-Johab-H", "KSC-Johab-V", "KSC-V", "KSCms-UHC-H", "KSCms-UHC-HW-H",
      "KSCms-UHC-HW-V", "KSCms-UHC-V", "KSCpc-EUC-H", "KSCpc-EUC-V", "Katakana", "NWP-H", "NWP-V", "RKSJ-H", "RKSJ-V",
      "Roman", "UniCNS-UCS2-H", "UniCNS-UCS2-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V", "UniCNS-UTF32-H",
      "UniCNS-UTF32-V", "UniCNS-UTF8-H", "UniCNS-UTF8-V", "UniGB-UCS2-H", "UniGB-UCS2-V", "UniGB-UTF16-H",
      "UniGB-UTF16-V", "UniGB-UTF32-H", "UniGB-UTF32-V", "UniGB-UTF8-H", "UniGB-UTF8-V", "UniJIS-UCS2-H",
      "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V", "UniJIS-UCS2-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V", "UniJIS-UTF32-H",
      "UniJIS-UTF32-V", "UniJIS-UTF8-H", "UniJIS-UTF8-V", "UniJIS2004-UTF16-H", "UniJIS2004-UTF16-V",
      "UniJIS2004-UTF32-H", "UniJIS2004-UTF32-V", "UniJIS2004-UTF8-H", "UniJIS2004-UTF8-V", "UniJISPro-UCS2-HW-V",
      "UniJISPro-UCS2-V", "UniJISPro-UTF8-V", "UniJISX0213-UTF32-H", "UniJISX0213-UTF32-V", "UniJISX02132004-UTF32-H",
      "UniJISX02132004-UTF32-V", "UniKS-UCS2-H", "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V", "UniKS-UTF32-H",
      "UniKS-UTF32-V", "UniKS-UTF8-H", "UniKS-UTF8-V", "V", "WP-Symbol",
};

TEST(BuiltinCMaps, EveryPredefinedNameResolves) {
  // With the variable removed, only the embedded table is consulted.
  Env env("LEAFMILL_BCMAPS_DIR", std::nullopt);
  std::size_t resolved = 0;
  for (auto name : PREDEFINED_NAMES) {
    if (!read_builtin_cmap_file(std::string(name) + ".bcmap")) {
      ADD_FAILURE() << name << " is not built in";
      continue;
    }
    // UCS2 names are loaded as ToUnicode maps, every other name as an encoding map that must hold
    // CIDs and a code space.
    if (name.ends_with("-UCS2")) {
      EXPECT_TRUE(load_builtin_cmap_by_name(name)) << name;
    } else {
      auto cmap = load_builtin_encoding_cmap(name);
      EXPECT_TRUE(cmap && !cmap->cids.empty() && !cmap->code_space.empty()) << name;
    }
    ++resolved;
  }
  // resolved counts only names that passed the presence check, so this matches only when no name
  // is missing.
  EXPECT_EQ(resolved, 168u);
  // The newer Korean collection's map ships too; Identity is built by the library, not read.
  EXPECT_TRUE(build_cmap_from_builtin_cmap("KR"));
  // Identity maps are not in the table, so reading the file and loading the encoding both fail.
  EXPECT_FALSE(read_builtin_cmap_file("Identity-H.bcmap"));
  EXPECT_FALSE(load_builtin_encoding_cmap("Identity-V"));
  // The table also holds a licence text, read by the same function as the CMap files.
  const auto licence = read_builtin_cmap_file("LICENSE");
  ASSERT_TRUE(licence);
  EXPECT_NE(licence->bytes().find("Adobe"), std::string_view::npos);
}

TEST(BuiltinCMaps, KnownRows) {
  Env env("LEAFMILL_BCMAPS_DIR", std::nullopt);
  struct Row {
    const char* cmap;
    std::uint16_t code;
    std::uint16_t cid;
  };
  const Row rows[] = {
      {"UniJIS-UCS2-H", 0x3042, 843}, {"UniJIS-UCS2-H", 0x0020, 1},  {"UniJIS-UCS2-H", 0x005B, 60},
      {"90ms-RKSJ-H", 0x82A0, 843},   {"90ms-RKSJ-H", 0x20, 231},    {"90ms-RKSJ-V", 0x8141, 7887},
      {"90ms-RKSJ-V", 0x82A0, 843},   {"GBK-EUC-H", 0xB0A1, 940},    {"UniGB-UCS2-H", 0x4E2D, 4559},
      {"B5pc-H", 0xB0A1, 2542},       {"UniCNS-UCS2-H", 0x4E2D, 661}, {"KSCms-UHC-H", 0xB0A1, 1086},
      {"UniKS-UCS2-H", 0xAC00, 1086},
  };
  for (const auto& row : rows) {
    auto cmap = load_builtin_encoding_cmap(row.cmap);
    ASSERT_TRUE(cmap) << row.cmap;
    // Every listed map reports a width of 2, including the mixed one- and two-byte Shift-JIS map.
    EXPECT_EQ(cmap->code_bytes, 2) << row.cmap;
    auto it = cmap->cids.find(row.code);
    ASSERT_NE(it, cmap->cids.end()) << row.cmap << " " << row.code;
    EXPECT_EQ(it->second, row.cid) << row.cmap << " " << row.code;
  }
  // Shift-JIS mixes one- and two-byte codes; the vertical file brings none of its own.
  auto rksj = load_builtin_encoding_cmap("90ms-RKSJ-V");
  ASSERT_TRUE(rksj);
  const std::string mixed = "A\x82\xA0\xDF";
  // Lengths come from the code space: 'A' takes one byte, 0x82 starts a two-byte code at index 1,
  // and 0xDF at index 3 takes one byte.
  EXPECT_EQ(code_length_at(rksj->code_space, mixed, 0), 1u);
  EXPECT_EQ(code_length_at(rksj->code_space, mixed, 1), 2u);
  EXPECT_EQ(code_length_at(rksj->code_space, mixed, 3), 1u);
  EXPECT_EQ(code_length_at(rksj->code_space, "\x82", 0), 1u);  // a cut-off code ends with the string

  // Built from the Japan1 collection's UCS2 file, so it maps CIDs to text.
  auto japan1 = build_cmap_from_builtin_cmap("Japan1");
  ASSERT_TRUE(japan1);
  EXPECT_EQ(japan1->code_bytes, 2);
  EXPECT_EQ(dest(*japan1, 843), "\u3042");
  EXPECT_EQ(dest(*japan1, 1), " ");
  EXPECT_EQ(dest(*japan1, 61), "\u00A5");
  EXPECT_EQ(dest(*japan1, 7887), "\u3001");  // the vertical comma reads as the comma
}

}  // namespace
}  // namespace leafmill::tounicode
