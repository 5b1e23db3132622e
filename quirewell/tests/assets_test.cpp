/*
 * Tests asset retention and picture decoding. It covers AssetSink's name-based deduplication and
 * retained-bytes cap, media_type_for, and rel_image_source turning relationships into URL or asset
 * sources. It also covers decode_blip extracting pictures and inflating metafile records.
 * deflate_raw and metafile build the compressed payloads that decode_blip takes.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "quirewell/error.hpp"
#include "quirewell/shared/assets.hpp"
#include "quirewell/shared/officeart.hpp"
#include "support/zip_writer.hpp"

namespace {

namespace sa = quirewell::shared::assets;
using quirewell::shared::officeart::decode_blip;

TEST(AssetSink, DeduplicatesByNameAndCapsBytes) {
  sa::AssetSink sink;
  EXPECT_EQ(sink.add("image/png", "pictures/1.png", "abc")->index, 0u);
  // Deduplication is by name alone: different bytes under a known name return the existing index.
  EXPECT_EQ(sink.add("image/png", "pictures/1.png", "other")->index, 0u);
  // The same bytes under a new name get a new index.
  EXPECT_EQ(sink.add("image/png", "pictures/2.png", "abc")->index, 1u);
  EXPECT_EQ(sink.assets().size(), 2u);

  sa::AssetSink full;
  // Two 64 MiB halves total exactly 128 MiB.
  const std::string half(64 * 1024 * 1024, 'x');
  ASSERT_TRUE(full.add("a", "one", half));
  ASSERT_TRUE(full.add("a", "two", half));  // exactly 128 MiB passes
  const auto over = full.add("a", "three", "x");
  ASSERT_FALSE(over);
  EXPECT_EQ(quirewell::error::to_string(over.error()),
            "resource limit exceeded (max_asset_total_bytes): embedded assets exceed the retained-bytes cap");
  EXPECT_FALSE(full.add("a", "four", ""));  // the rejected byte still counts
  EXPECT_TRUE(full.add("a", "one", "y"));   // a known name is no addition
}

TEST(AssetSink, MediaTypes) {
  // The last extension decides and is matched regardless of case, as in IMAGE1.JPG and a.b.svg. No
  // extension, a trailing dot, or an unknown one gives application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"media/IMAGE1.JPG", "image/jpeg"},           {"a.b.svg", "image/svg+xml"},
      {"README", "application/octet-stream"},       {"name.", "application/octet-stream"},
      {"archive.zip", "application/octet-stream"},  {"x.tif", "image/tiff"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(sa::media_type_for(name), type) << name;
}

TEST(AssetSink, PicturesFromRelationships) {
  const std::string zip = testsupport::make_zip({{"word/media/a.png", "PNG!"}});
  auto package = quirewell::package::archive::Package::open(zip);
  ASSERT_TRUE(package);
  quirewell::package::relationships::Relationships rels;
  // The third field marks the target as external, so its URL is used as is.
  rels.entries["ext"] = {"image", "http://example.test/a.png", true};
  rels.entries["empty"] = {"image", "", true};
  rels.entries["int"] = {"image", "media/a.png", false};
  rels.entries["gone"] = {"image", "media/b.png", false};
  sa::AssetSink sink;
  // Internal targets resolve against word/document.xml, so media/a.png becomes word/media/a.png.
  const auto source = [&](std::string_view id) { return sa::rel_image_source(*package, rels, "word/document.xml", sink, id); };
  using Source = quirewell::model::inline_::ImageSource;
  EXPECT_EQ(std::get<Source::Url>(source("ext").value()->value).url, "http://example.test/a.png");
  // An empty external target, a missing internal part and an unknown id each succeed with no
  // source.
  EXPECT_FALSE(source("empty").value());
  EXPECT_FALSE(source("gone").value());
  EXPECT_FALSE(source("none").value());
  EXPECT_EQ(std::get<Source::Asset>(source("int").value()->value).id.index, 0u);
  // A second lookup of the same picture reuses index 0, leaving one asset in the sink.
  EXPECT_EQ(std::get<Source::Asset>(source("int").value()->value).id.index, 0u);
  ASSERT_EQ(sink.assets().size(), 1u);
  EXPECT_EQ(sink.assets()[0].name, "word/media/a.png");
  EXPECT_EQ(sink.assets()[0].media_type, "image/png");
}

// A windowBits of -15 gives a raw deflate stream, and 15 gives one with a zlib wrapper. The output
// buffer is sized above compressBound so a single Z_FINISH call completes. Return codes are not
// checked.
std::string deflate_raw(const std::string& data, bool zlib_wrapped) {
  z_stream s{};
  deflateInit2(&s, 6, Z_DEFLATED, zlib_wrapped ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(data.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A metafile record payload: 16 identifier bytes, the 34-byte header, the data.
std::string metafile(std::uint32_t declared, char compression, const std::string& data) {
  std::string header(34, '\0');
  // The declared size goes little-endian into the first four header bytes; for example, 1000
  // (0x3E8) is stored as 0xE8, 0x03, 0, 0.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((declared >> (8 * i)) & 0xFF);
  header[32] = compression;
  return std::string(16, 'i') + header + data;
}

TEST(DecodeBlip, PicturesAndMetafiles) {
  // Under this instance value the JPEG data follows a 17-byte prefix; under the next one it
  // follows 33 bytes.
  const auto jpeg = decode_blip(0x46A << 4, 0xF01D, std::string(17, 'h') + "JPEG");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->bytes, "JPEG");
  EXPECT_EQ(jpeg->media_type, "image/jpeg");
  EXPECT_EQ(decode_blip(0x46B << 4, 0xF01D, std::string(33, 'h') + "JPEG")->bytes, "JPEG");
  EXPECT_EQ(decode_blip(0x6E0 << 4, 0xF01E, std::string(17, 'h') + "PNG")->extension, "png");
  // 20 bytes cannot fill the 33-byte prefix, so nothing is returned.
  EXPECT_FALSE(decode_blip(0x46B << 4, 0xF01D, std::string(20, 'h')));
  EXPECT_FALSE(decode_blip(0, 0xF01F, std::string(40, 'd')));  // DIB
  EXPECT_FALSE(decode_blip(0, 0xF029, std::string(40, 'd')));  // TIFF

  const std::string body(5000, 'e');
  for (const bool wrapped : {false, true}) {
    // 5000 bytes inflate, but the result is cut to the declared 1000, whether or not the stream
    // has a zlib wrapper.
    const auto emf = decode_blip(0x3D4 << 4, 0xF01A, metafile(1000, 0, deflate_raw(body, wrapped)));
    ASSERT_TRUE(emf) << wrapped;
    EXPECT_EQ(emf->bytes, std::string(1000, 'e'));
    EXPECT_EQ(emf->media_type, "image/emf");
  }
  // A declared 9000 above the 5000 inflated bytes returns all 5000 unchanged. The declared size
  // only cuts, it does not pad.
  EXPECT_EQ(decode_blip(0x216 << 4, 0xF01B, metafile(9000, 0, deflate_raw(body, false)))->bytes, body);
  EXPECT_FALSE(decode_blip(0x3D4 << 4, 0xF01A, metafile(1000, 0, "\xff\xff\xff corrupt")));
  // A compression byte other than 0 leaves the data as stored.
  EXPECT_EQ(decode_blip(0x3D4 << 4, 0xF01A, metafile(1000, '\xFE', "stored"))->bytes, "stored");
  // 49 bytes are one short of the 16 identifier bytes plus the 34-byte header.
  EXPECT_FALSE(decode_blip(0x3D4 << 4, 0xF01A, std::string(49, 'i')));
}

}  // namespace
