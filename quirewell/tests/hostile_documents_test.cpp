// Crafted documents whose conversion work once grew faster than their size: the budgets that
// now count over the whole document, and the clipping and memos that keep the work linear,
// give the same output as before on what ordinary documents hold.
#include <gtest/gtest.h>

#include "hostile_builders.hpp"
#include "quirewell/formats/doc.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

using quirewell::Format;
using quirewell::render::markdown::document_to_markdown;
namespace doc = quirewell_test::doc;
namespace hostile = quirewell_test::hostile;

std::string convert(const std::string& bytes, Format format) {
  const auto result = quirewell::formats::parse(bytes, format);
  if (!result) return "error: " + quirewell::error::to_string(result.error());
  return document_to_markdown(*result);
}

TEST(HostileDocuments, WordTableGridCountsOverTheDocument) {
  // 2,001 positions a row: a table of 1,000 rows (2,001,000) fits, two such tables do not,
  // and they fail before either is built.
  EXPECT_FALSE(convert(hostile::docx_filler_tables(2, 10), Format::Docx).starts_with("error:"));
  EXPECT_EQ(convert(hostile::docx_filler_tables(2, 1000), Format::Docx),
            "error: resource limit exceeded (max_table_grid): table grid exceeds the content budget");
}

struct NoteCase {
  const char* what;
  std::vector<std::uint32_t> bounds;  // the footnote text boundaries, one more than the notes
  std::vector<std::pair<std::string, std::string>> notes;  // id, markdown of its blocks
};

TEST(HostileDocuments, WordNoteRangesConvertEachCharacterOnce) {
  // Footnote story: "\x02One.\r" (0-6) and "\x02Two.\r" (6-12).
  const std::vector<NoteCase> cases = {
      {"in order", {0, 6, 12}, {{"fn0", "One.\n"}, {"fn1", "Two.\n"}}},
      {"the same whole range twice", {0, 12, 0, 12}, {{"fn0", "One.\n\nTwo.\n"}}},
      {"out of order, overlapping", {6, 12, 0, 8}, {{"fn0", "Two.\n"}, {"fn2", "One.\n"}}},
      {"a range around one taken before", {6, 12, 0, 12}, {{"fn0", "Two.\n"}, {"fn2", "One.\n"}}},
      {"a range inside one taken before", {0, 12, 2, 4}, {{"fn0", "One.\n\nTwo.\n"}}},
  };
  for (const auto& c : cases) {
    doc::DocBuilder b;
    std::u16string main = u"A";
    for (std::size_t k = 1; k < c.bounds.size(); ++k) main += u"\x02";
    main += u"\r";
    b.text(main, u"\x02One.\r\x02Two.\r");
    std::string refs;
    for (std::size_t k = 0; k < c.bounds.size(); ++k) refs += doc::le32(static_cast<std::uint32_t>(k + 1));
    for (std::size_t k = 1; k < c.bounds.size(); ++k) refs += doc::le16(1);
    b.place(doc::FIB_FND_REF, refs);
    std::string texts;
    for (const auto bound : c.bounds) texts += doc::le32(bound);
    b.place(doc::FIB_FND_TXT, texts);
    const auto parsed = quirewell::formats::doc::parse(b.bytes());
    ASSERT_TRUE(parsed) << c.what << ": " << quirewell::error::to_string(parsed.error());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& note : parsed->notes) {
      quirewell::model::Document body;
      body.blocks = note.blocks;
      got.emplace_back(note.id, document_to_markdown(body));
    }
    EXPECT_EQ(got, c.notes) << c.what;
  }
}

TEST(HostileDocuments, CraftedFilesConvertWithinTheirBudgets) {
  // The benchmark's files at sizes a test can afford: each converts, or fails with a budget.
  const std::string chain = convert(hostile::odt_style_chain(2000), Format::Odt);
  EXPECT_TRUE(chain.starts_with("**x**\n\n**x**\n\n")) << chain.substr(0, 40);
  const std::string anchors = convert(hostile::epub_anchor_run(2000), Format::Epub);
  EXPECT_TRUE(anchors.ends_with("end\n")) << anchors.substr(anchors.size() - 40);
  const std::string notes = convert(hostile::doc_overlapping_notes(2000, 4000), Format::Doc);
  EXPECT_FALSE(notes.starts_with("error:")) << notes.substr(0, 80);
  EXPECT_EQ(convert(hostile::ods_repeated_sheets(3, 1500, 1000), Format::Ods),
            "error: resource limit exceeded (max_expansion): table repeat expansion exceeds the content budget");
}

}  // namespace
