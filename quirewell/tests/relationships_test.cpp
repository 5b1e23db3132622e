/*
 * Tests how part references resolve and how relationship parts are read in a zipped package. The
 * first test runs a table of source-part and reference pairs through path::resolve. It compares
 * either the joined path and fragment or the error's short text, then checks percent-decoding of
 * single components. The second test builds a zip in memory with a rels part, an image and a root
 * rels part that is not XML. It opens the zip as a Package and queries the relationships by id, by
 * type and through rel_target_bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "outcome.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/package/relationships.hpp"
#include "support/zip_writer.hpp"

namespace {

using namespace quirewell::package;
using quirewell_test::outcome;

// Shared by several entries below, including an external one, so first_of_type has more than one
// candidate to choose from.
constexpr char REL[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

TEST(PartPaths, Resolve) {
  struct Case {
    std::string source, reference;
    std::string expected;  // "path" or "path#fragment", or the error's short form
  };
  // References resolve against the source part's folder, and a leading slash starts at the package
  // root. Extra ".." segments stop at the root, and empty or "." segments drop out. Encoded
  // separators and encoded ".." are rejected. A query is dropped, while a fragment is kept and
  // decoded, even when it is empty.
  const std::vector<Case> cases = {
      {"word/document.xml", "media/image1.png", "word/media/image1.png"},
      {"ppt/slides/slide1.xml", "../media/a.png", "ppt/media/a.png"},
      {"x/y.xml", "/word/document.xml", "word/document.xml"},
      {"word/document.xml", "../../../../x.xml", "x.xml"},
      {"word/document.xml", "./a//b/./c.xml", "word/a/b/c.xml"},
      {"word/document.xml", "a%20b.xml", "word/a b.xml"},
      {"word/document.xml", "a%2Fb.xml", "malformed: percent-encoded separator in package reference segment \"a%2Fb.xml\""},
      {"word/document.xml", "a%5cb\".xml", "malformed: percent-encoded separator in package reference segment \"a%5cb\\\".xml\""},
      {"word/document.xml", "%2e%2e/x.xml", "malformed: percent-encoded traversal in package reference segment \"%2e%2e\""},
      {"word/document.xml", "#_Toc1", "word/document.xml#_Toc1"},
      {"word/document.xml", "x.xml?v=2#top", "word/x.xml#top"},
      {"word/document.xml", "x.xml#", "word/x.xml#"},
      {"word/document.xml", "#a%20b", "word/document.xml#a b"},
      {"word/document.xml", "/", ""},
      {"document.xml", "a.xml", "a.xml"},
  };
  for (const Case& c : cases) {
    auto target = path::resolve(c.source, c.reference);
    const std::string got = target ? target->path + (target->fragment ? "#" + *target->fragment : "") : outcome(target);
    EXPECT_EQ(got, c.expected) << c.reference;
  }
  // Only complete, valid escapes decode: %41 gives A and %4a gives J. The sequences %zz and %4+
  // and a trailing % are copied unchanged.
  EXPECT_EQ(path::decode_component("%41%4a%zz%4+%"), "AJ%zz%4+%");
  // A decoded byte that is not valid UTF-8 on its own becomes U+FFFD.
  EXPECT_EQ(path::decode_component("%FF"), "\uFFFD");
}

TEST(Relationships, ReadAndQuery) {
  const std::string rels =
      "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
      "<Relationship Id='rId2' Type='" + std::string(REL) + "' Target='two.xml'/>"
      "<Relationship Id='rId10' Type='" + std::string(REL) + "' Target='ten.xml'/>"
      "<Relationship Id='rId1' Type='" + std::string(REL) + "' Target='http://x/' TargetMode='EXTERNAL'/>"
      "<Relationship Id='rId3' Type='t' Target='in.xml' TargetMode='Internal'/>"
      "<Relationship Id='rId4' Type='http://purl.oclc.org/ooxml/officeDocument/relationships/image' Target='media/i.png'/>"
      "<Relationship Id='rId5' Target='no-type.xml'/><Relationship Type='t' Target='no-id.xml'/>"
      "<Relationship Id='rId3' Type='t' Target='replaced.xml'/>"
      "</Relationships>";
  // The package reads from these bytes for as long as it lives.
  const std::string zip = testsupport::make_zip({{"word/_rels/document.xml.rels", rels},
                                                 {"word/media/i.png", "png"},
                                                 {"_rels/.rels", "not xml <"}});
  auto package = archive::Package::open(zip);
  ASSERT_TRUE(package);
  auto read = relationships::read_rels(*package, relationships::rels_part_for("word/document.xml"));
  ASSERT_TRUE(read);
  // The part has eight Relationship elements. The one with no Id is dropped, the one with no Type
  // is kept, and the second rId3 replaces the first, which leaves six.
  EXPECT_EQ(read->entries.size(), 6u);
  // The expected answer is ten.xml, not two.xml, even though rId2 comes earlier in the part. rId1
  // has the same type but is external.
  EXPECT_EQ(read->first_of_type(REL), "ten.xml");
  ASSERT_NE(read->get("rId1"), nullptr);
  // The TargetMode value "EXTERNAL" in upper case still marks the entry as external.
  EXPECT_TRUE(read->get("rId1")->external);
  EXPECT_EQ(read->internal_target("rId1"), std::nullopt);
  EXPECT_EQ(read->internal_target("rId3"), "replaced.xml");
  EXPECT_FALSE(read->get("rId3")->external);
  // The strict-namespace image type is read as the transitional one.
  EXPECT_EQ(read->get("rId4")->rel_type, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image");
  EXPECT_EQ(read->get("rId5")->rel_type, "");

  auto image = relationships::rel_target_bytes(*package, *read, "word/document.xml", "rId4");
  // The outer result means the lookup did not fail. The inner one holds the resolved part path and
  // its bytes.
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->first, "word/media/i.png");
  EXPECT_EQ(*(*image)->second, "png");
  // An external target, a target part absent from the zip and an unknown id each succeed with no
  // target, rather than with an error.
  for (const std::string id : {"rId1", "rId2", "nope"}) {
    auto none = relationships::rel_target_bytes(*package, *read, "word/document.xml", id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << id;
  }

  // A rels part that is not well-formed XML reads as an empty set instead of failing.
  auto broken = relationships::read_rels(*package, "_rels/.rels");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->entries.empty());
  EXPECT_EQ(relationships::rels_part_for("a.xml"), "_rels/a.xml.rels");
}

}  // namespace
