// The QPDF facade over files made by the test PDF writer.
#include "leafmill/pdf.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

using leafmill::pdf::DecodeResult;
using leafmill::pdf::Document;
using leafmill::pdf::LoadSettings;
using leafmill::pdf::ObjectId;
using leafmill::pdf::XrefEntry;
using testsupport::PdfWriter;

namespace {

// With recovery off, a load succeeds only if the file's own cross-reference data is usable, so
// every writer shape must parse as written.
const LoadSettings NO_RECOVERY{.attempt_recovery = false};

TEST(PdfWriterFacade, WriterShapesLoadWithoutRecovery) {
  struct Case {
    const char* name;
    PdfWriter::XrefLines lines;
    bool xref_stream;
    bool update;
  };
  // The four cases cover xref line ends, an xref stream with the info dictionary in an object
  // stream, and an incremental update.
  for (const Case& c : {Case{"crlf", PdfWriter::XrefLines::CrLf, false, false},
                        Case{"space-lf", PdfWriter::XrefLines::SpaceLf, false, false},
                        Case{"objstm", PdfWriter::XrefLines::CrLf, true, false},
                        Case{"update", PdfWriter::XrefLines::CrLf, false, true}}) {
    SCOPED_TRACE(c.name);
    PdfWriter w;
    w.xref_lines = c.lines;
    w.xref_stream = c.xref_stream;
    // `add_document` returns the page object numbers, one per content string.
    auto pages = w.add_document({"BT /F1 12 Tf (a) Tj ET", "BT (b) Tj ET"});
    int info = w.add("<< /Title (first) >>");
    w.trailer_extra = "/Info " + std::to_string(info) + " 0 R";
    // `compress` places the info object inside an object stream, which needs `xref_stream` set.
    if (c.xref_stream) w.compress(info);
    if (c.update) {
      // The new revision overwrites the info object, so the loaded title must come from the latest
      // revision.
      w.new_revision();
      w.put(info, "<< /Title (second) >>");
    }
    auto doc = testsupport::load_pdf(w.bytes(), NO_RECOVERY);
    ASSERT_EQ(doc.pages().size(), 2u);
    EXPECT_EQ(doc.pages()[0], ObjectId(pages[0], 0));
    EXPECT_EQ(doc.pages()[1], ObjectId(pages[1], 0));
    auto title = doc.object(ObjectId(info, 0))->getKey("/Title").getUTF8Value();
    EXPECT_EQ(title, c.update ? "second" : "first");
    auto xref = doc.xref_entries();
    // An object stored in an object stream reports `Compressed`, and otherwise `InUse`.
    EXPECT_EQ(xref.at(ObjectId(info, 0)).type,
              c.xref_stream ? XrefEntry::Type::Compressed : XrefEntry::Type::InUse);
    // The 1000 is a byte cap on the decoded content.
    auto content = doc.page_content(doc.pages()[0], 1000);
    EXPECT_EQ(content.bytes, "BT /F1 12 Tf (a) Tj ET");
  }
}

TEST(PdfFacade, DecodeStreamCapsAndFailures) {
  PdfWriter w;
  w.add_document({"q Q"});
  int flate = w.add_stream("", std::string(1000, 'x'), PdfWriter::Filter::Flate);
  int broken = w.add_stream("/Filter /FlateDecode", "not zlib at all");
  int image = w.add_stream("/Filter /DCTDecode", "\xFF\xD8\xFF junk");
  int hex = w.add_stream("/Filter /ASCIIHexDecode", "414243>");
  int stored = w.add_stream("", "plain bytes");
  auto doc = testsupport::load_pdf(w.bytes());
  auto get = [&](int n) { return *doc.object(ObjectId(n, 0)); };
  // The cap includes its bound: 1000 decoded bytes fit a cap of 1000, while 999 fails with
  // `LimitExceeded`.
  auto ok = doc.decode_stream(get(flate), 1000);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.bytes.size(), 1000u);
  EXPECT_EQ(doc.decode_stream(get(flate), 999).status, DecodeResult::Status::LimitExceeded);
  // Both a corrupt Flate stream and a DCT image stream report `Failed` rather than returning
  // bytes.
  EXPECT_EQ(doc.decode_stream(get(broken), 1000).status, DecodeResult::Status::Failed);
  EXPECT_EQ(doc.decode_stream(get(image), 1000).status, DecodeResult::Status::Failed);
  EXPECT_EQ(doc.decode_stream(get(hex), 1000).bytes, "ABC");
  // `raw_stream` returns the stored bytes without applying the filter.
  EXPECT_EQ(*doc.raw_stream(get(hex)), "414243>");
  EXPECT_EQ(doc.decode_stream(get(stored), 11).bytes, "plain bytes");
  // The unfiltered stream holds 11 bytes: a cap of 11 passes, and 10 fails.
  EXPECT_EQ(doc.decode_stream(get(stored), 10).status, DecodeResult::Status::LimitExceeded);
}

TEST(PdfFacade, PageTreeWalkSkipsRepeatsAndCycles) {
  PdfWriter w;
  // 2 is the root: its /Kids names itself, page 3 twice and an inner node 4 holding page 5.
  w.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.put(2, "<< /Type /Pages /Kids [2 0 R 3 0 R 4 0 R 3 0 R] /Count 3 >>");
  w.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  w.put(4, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R] >>");
  w.put(5, "<< /Type /Page /Parent 4 0 R /MediaBox 6 0 R >>");
  // Objects 6 and 7 name each other, so resolving the MediaBox never reaches a value.
  w.put(6, "7 0 R");
  w.put(7, "6 0 R");
  auto doc = testsupport::load_pdf(w.bytes());
  // The walk lists 3 and 5 once each, in walk order. It skips the root naming itself, the second
  // mention of 3, and node 4 naming the root again.
  EXPECT_EQ(doc.pages(), (std::vector<ObjectId>{ObjectId(3, 0), ObjectId(5, 0)}));
  // A reference loop never yields the array a reader looks for.
  auto page = *doc.object(ObjectId(5, 0));
  auto box = doc.resolve(page.getKey("/MediaBox"));
  EXPECT_FALSE(box && box->isArray());
  // An object number that is not in the file gives no value.
  EXPECT_FALSE(doc.object(ObjectId(99, 0)).has_value());
}

TEST(PdfFacade, InheritedResourcesAndFonts) {
  PdfWriter w;
  w.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 10 0 R /F2 11 0 R >> >> >>");
  w.put(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 12 0 R >> >> >>");
  for (int n : {10, 11, 12}) w.put(n, "<< /Type /Font /Subtype /Type1 /BaseFont /F" + std::to_string(n) + " >>");
  auto doc = testsupport::load_pdf(w.bytes());
  // Both the page's own resources and the parent's inherited ones are returned.
  EXPECT_EQ(doc.page_resource_dicts(ObjectId(3, 0)).size(), 2u);
  auto fonts = doc.page_fonts(ObjectId(3, 0));
  ASSERT_EQ(fonts.size(), 2u);
  // The page's own /F1 (object 12) wins over the parent's /F1 (object 10), while /F2 comes from
  // the parent. The names come out sorted.
  EXPECT_EQ(fonts[0].first, "/F1");
  EXPECT_EQ(fonts[0].second.getObjGen(), ObjectId(12, 0));
  EXPECT_EQ(fonts[1].first, "/F2");
}

TEST(PdfFacade, ParseReplaceAndDictionaryEdits) {
  PdfWriter w;
  w.add_document({""});
  auto doc = testsupport::load_pdf(w.bytes());
  auto box = doc.parse_object("[0 0 1000000 1000000]");
  ASSERT_TRUE(box);
  // An unfinished array fails, and so does "1 2", which holds two objects. Leading white space
  // before a single object is accepted.
  EXPECT_FALSE(doc.parse_object("[0 0").has_value());
  EXPECT_FALSE(doc.parse_object("1 2").has_value());
  EXPECT_TRUE(doc.parse_object(" null").has_value());
  // Object 40 is new, so `replace_object` adds it, and it becomes the last of the sorted ids.
  ASSERT_TRUE(doc.replace_object(ObjectId(40, 0), *box));
  EXPECT_EQ(doc.object(ObjectId(40, 0))->unparseResolved(), "[ 0 0 1000000 1000000 ]");
  auto ids = doc.object_ids();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids.back(), ObjectId(40, 0));
  auto cat = *doc.catalog();
  // Each dictionary edit returns true on success, and `dict_get` then sees the change.
  EXPECT_TRUE(doc.dict_replace(cat, "/Lang", QPDFObjectHandle::newString("en")));
  EXPECT_EQ(doc.dict_get(cat, "/Lang")->getUTF8Value(), "en");
  EXPECT_TRUE(doc.dict_remove(cat, "/Lang"));
  EXPECT_FALSE(doc.dict_get(cat, "/Lang").has_value());
}

}  // namespace

namespace {

// A document over the size that makes it drop its parsed objects: one page, a form, and
// enough small objects (most of them inside object streams) to pass the threshold.
struct LargeDocument {
  std::string bytes;
  // Object numbers of the form stream, a plain string object, and a string placed in an object
  // stream.
  int form = 0;
  int loose = 0;
  int packed = 0;
};

LargeDocument large_document() {
  PdfWriter w;
  w.xref_stream = true;
  w.add_document({"q Q"});
  LargeDocument d;
  d.form = w.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 0 0]", "q Q");
  d.loose = w.add("(loose)");
  d.packed = w.add("(packed)");
  w.compress(d.packed);
  // `RELEASE_MIN_OBJECTS` extra packed objects push the object count past the drop threshold.
  for (std::size_t i = 0; i < leafmill::pdf::RELEASE_MIN_OBJECTS; ++i) w.compress(w.add(std::to_string(i)));
  d.bytes = w.bytes();
  return d;
}

TEST(PdfFacade, LargeDocumentKeepsItsEditsAcrossDrops) {
  const auto d = large_document();
  auto doc = testsupport::load_pdf(d.bytes, NO_RECOVERY);
  const auto ids_before = doc.object_ids();
  auto form = *doc.object(ObjectId(d.form, 0));
  ASSERT_TRUE(doc.dict_replace(form, "/BBox", *doc.parse_object("[-1 -2 3 4]")));
  ASSERT_TRUE(doc.dict_remove(form, "/Type"));
  ASSERT_TRUE(doc.replace_object(ObjectId(d.packed, 0), *doc.parse_object("<< /Now (replaced) >>")));
  const int added = d.packed + 100000;
  // Object numbers far above any in the file are added as new objects.
  ASSERT_TRUE(doc.replace_object(ObjectId(added, 0), *doc.parse_object("[1 0 R]")));

  auto held = *doc.object(ObjectId(d.loose, 0));
  const QPDF* reading = &doc.qpdf();
  // The drop replaces the underlying QPDF instance, so the address of `qpdf()` changes.
  doc.release_objects_after(1);
  EXPECT_NE(&doc.qpdf(), reading);
  // The objects read before the drop belong to no document any more.
  EXPECT_EQ(held.getOwningQPDF(), nullptr);

  // Objects read after the drop come from the new instance with every earlier edit applied again:
  // the changed /BBox, the removed /Type, the replaced object and the added one.
  auto fresh = *doc.object(ObjectId(d.form, 0));
  EXPECT_EQ(doc.dict_get(fresh, "/BBox")->unparseResolved(), "[ -1 -2 3 4 ]");
  EXPECT_FALSE(doc.dict_get(fresh, "/Type"));
  EXPECT_EQ(doc.object(ObjectId(d.packed, 0))->getKey("/Now").getUTF8Value(), "replaced");
  EXPECT_EQ(doc.object(ObjectId(added, 0))->unparseResolved(), "[ 1 0 R ]");
  EXPECT_EQ(doc.object(ObjectId(d.loose, 0))->getUTF8Value(), "loose");

  auto ids_after = ids_before;
  ids_after.push_back(ObjectId(added, 0));
  // The id list is unchanged except for the one added object.
  EXPECT_EQ(doc.object_ids(), ids_after);
  // Streams are never stored inside object streams: the packed objects are no candidates.
  const auto candidates = doc.stream_candidate_ids();
  EXPECT_TRUE(std::ranges::count(candidates, ObjectId(d.form, 0)) == 1);
  EXPECT_TRUE(std::ranges::count(candidates, ObjectId(d.loose, 0)) == 1);
  EXPECT_TRUE(std::ranges::count(candidates, ObjectId(d.packed, 0)) == 0);
  EXPECT_EQ(doc.pages().size(), 1u);
}

TEST(PdfFacade, WalkOverAllObjectsDropsABoundedNumberOfTimes) {
  // Each drop reads the whole cross-reference table again: a walk that dropped every fixed
  // number of objects would cost time in the square of the object count.
  const std::size_t count = 2 * leafmill::pdf::RELEASE_OBJECT_WALK_DROPS * leafmill::pdf::RELEASE_OBJECT_INTERVAL;
  PdfWriter w;
  w.add_document({"q Q"});
  for (std::size_t i = 0; i < count; ++i) w.add(std::to_string(i));
  auto doc = testsupport::load_pdf(w.bytes(), NO_RECOVERY);
  const auto ids = doc.object_ids();
  EXPECT_GT(ids.size(), count);
  // The walk drops at least once but never more than `RELEASE_OBJECT_WALK_DROPS` times.
  EXPECT_GE(doc.releases(), 1u);
  EXPECT_LE(doc.releases(), leafmill::pdf::RELEASE_OBJECT_WALK_DROPS);
  // The last id is the last object added, whose value is `count - 1`.
  EXPECT_EQ(doc.object(ids.back())->unparseResolved(), std::to_string(count - 1));
}

TEST(PdfFacade, LightPageWalkListsThePagesOfALargeDocumentAndDropsWhatItRead) {
  // Page dictionaries packed into object streams: each page read parses a whole stream.
  PdfWriter w;
  w.xref_stream = true;
  // Three times `RELEASE_PAGE_INTERVAL` pages, each packed into an object stream.
  const auto page_ids = w.add_document(std::vector<std::string>(3 * leafmill::pdf::RELEASE_PAGE_INTERVAL, "q Q"));
  for (const int id : page_ids) w.compress(id);
  for (std::size_t i = 0; i < leafmill::pdf::RELEASE_MIN_OBJECTS; ++i) w.compress(w.add(std::to_string(i)));
  const auto bytes = w.bytes();

  auto plain = testsupport::load_pdf(bytes, NO_RECOVERY);
  auto light = testsupport::load_pdf(bytes, NO_RECOVERY);
  const QPDF* reading = &light.qpdf();
  // The light walk replaces the QPDF instance it read through, yet lists the same pages in the
  // same order as a plain walk.
  const auto listed = light.pages_reading_lightly();
  EXPECT_NE(&light.qpdf(), reading);
  std::vector<ObjectId> expected;
  for (const int id : page_ids) expected.emplace_back(id, 0);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(plain.pages(), expected);
  EXPECT_EQ(light.pages(), expected);
}

TEST(PdfFacade, BorrowedBytesAreReadInPlaceByEveryReading) {
  PdfWriter w;
  w.add_document({"q Q", "q Q"});
  const std::string bytes = w.bytes();
  auto doc = Document::load_borrowed(bytes, std::nullopt, NO_RECOVERY);
  ASSERT_TRUE(doc);
  // The document reads the caller's buffer in place, since the data pointers match, so `bytes`
  // must outlive both readings.
  EXPECT_EQ(doc->bytes().data(), bytes.data());
  EXPECT_EQ(doc->pages().size(), 2u);
  auto other = doc->another_reading();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->bytes().data(), bytes.data());
  EXPECT_EQ(other->pages(), doc->pages());
  // The first 40 bytes alone do not load, and the result is empty.
  EXPECT_FALSE(Document::load_borrowed(std::string_view(bytes).substr(0, 40), std::nullopt, NO_RECOVERY));
}

TEST(PdfFacadeOnThreads, ReadingsOpenedSideBySideSeeTheEdits) {
  const auto d = large_document();
  auto doc = testsupport::load_pdf(d.bytes, NO_RECOVERY);
  auto form = *doc.object(ObjectId(d.form, 0));
  ASSERT_TRUE(doc.dict_replace(form, "/BBox", *doc.parse_object("[-1 -2 3 4]")));
  ASSERT_TRUE(doc.replace_object(ObjectId(d.packed, 0), *doc.parse_object("<< /Now (replaced) >>")));
  // `reading_source` captures the file together with the edits made so far, so readings opened
  // from it see those edits.
  const auto source = doc.reading_source();
  ASSERT_TRUE(source);
  constexpr int THREADS = 4;
  std::vector<std::optional<Document>> readings(THREADS);
  std::vector<std::string> seen(THREADS);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        // Each thread opens and reads its own `Document`. The threads share only the source and
        // write to their own slot.
        readings[t] = source->open();
        if (!readings[t]) return;
        auto& r = *readings[t];
        auto box = r.dict_get(*r.object(ObjectId(d.form, 0)), "/BBox");
        seen[t] = (box ? box->unparseResolved() : "none") + " " +
                  r.object(ObjectId(d.packed, 0))->getKey("/Now").getUTF8Value();
      });
    }
    for (auto& thread : threads) thread.join();
  }
  for (int t = 0; t < THREADS; ++t) {
    ASSERT_TRUE(readings[t]);
    // Every reading has its own QPDF instance, separate from the original.
    EXPECT_NE(&readings[t]->qpdf(), &doc.qpdf());
    EXPECT_EQ(seen[t], "[ -1 -2 3 4 ] replaced");
    EXPECT_EQ(readings[t]->pages(), doc.pages());
  }
  // An edit that cannot be made again leaves no source to read from, as no other reading.
  auto direct = *doc.parse_object("<< /A 1 >>");
  ASSERT_TRUE(doc.dict_replace(direct, "/A", *doc.parse_object("2")));
  EXPECT_FALSE(doc.reading_source());
  EXPECT_FALSE(doc.another_reading());
}

TEST(PdfFacade, DocumentKeepsItsObjectsWhenADropWouldLoseAnEdit) {
  // Small documents never drop; a large one stops dropping once an edit cannot be made again
  // (here an entry of a direct dictionary).
  PdfWriter w;
  w.add_document({"q Q"});
  const int small_obj = w.add("(kept)");
  auto small = testsupport::load_pdf(w.bytes(), NO_RECOVERY);
  auto small_held = *small.object(ObjectId(small_obj, 0));
  // Below the size threshold, the release does nothing, and held objects keep their owner.
  small.release_objects_after(1);
  EXPECT_EQ(small_held.getOwningQPDF(), &small.qpdf());

  const auto d = large_document();
  auto doc = testsupport::load_pdf(d.bytes, NO_RECOVERY);
  auto direct = *doc.parse_object("<< /A 1 >>");
  ASSERT_TRUE(doc.dict_replace(direct, "/A", *doc.parse_object("2")));
  auto held = *doc.object(ObjectId(d.loose, 0));
  // After an edit to a direct dictionary, the large document keeps its objects as well.
  doc.release_objects_after(1);
  EXPECT_EQ(held.getOwningQPDF(), &doc.qpdf());
}

}  // namespace

// A large file's page tree walked in parts on several threads lists the pages of the walk in
// turn: a tree whose nodes are each met once, and trees that meet a node twice (a subtree named
// by two parents, a subtree naming the root), where the second meeting is skipped.
TEST(PdfFacadeOnThreads, PageTreeWalkedInPartsListsThePagesOfTheWalkInTurn) {
  enum class Shape { Tree, SharedSubtree, LoopToRoot };
  for (const Shape shape : {Shape::Tree, Shape::SharedSubtree, Shape::LoopToRoot}) {
    SCOPED_TRACE(static_cast<int>(shape));
    PdfWriter w;
    w.xref_stream = true;
    // Root 2 → 6 inner nodes → 5 inner nodes each → 4 pages each: 120 pages over three levels.
    const int catalog = w.add("<< /Type /Catalog /Pages 2 0 R >>");
    w.root = catalog;
    // The catalog names the root as "2 0 R", so the first reserved number must be 2.
    const int root = w.reserve();
    ASSERT_EQ(root, 2);
    std::string root_kids;
    std::vector<int> second_level;
    for (int a = 0; a < 6; ++a) {
      const int inner = w.reserve();
      root_kids += std::to_string(inner) + " 0 R ";
      std::string kids;
      for (int b = 0; b < 5; ++b) {
        const int lower = w.reserve();
        second_level.push_back(lower);
        kids += std::to_string(lower) + " 0 R ";
        std::string pages;
        for (int c = 0; c < 4; ++c) {
          const int page = w.add("<< /Type /Page /Parent " + std::to_string(lower) + " 0 R /MediaBox [0 0 10 10] >>");
          w.compress(page);
          pages += std::to_string(page) + " 0 R ";
        }
        // The last node names the root again, or the first lower node of the tree.
        if (shape == Shape::LoopToRoot && a == 5 && b == 4) pages += "2 0 R ";
        // The first lower node, whose four pages were already listed, is named a second time from
        // a later node.
        if (shape == Shape::SharedSubtree && a == 4 && b == 0) pages += std::to_string(second_level.front()) + " 0 R ";
        w.put(lower, "<< /Type /Pages /Kids [" + pages + "] >>");
        w.compress(lower);
      }
      w.put(inner, "<< /Type /Pages /Kids [" + kids + "] >>");
      w.compress(inner);
    }
    w.put(root, "<< /Type /Pages /Kids [" + root_kids + "] /Count 120 >>");
    w.compress(root);
    w.compress(catalog);
    // The padding objects make the file large enough for the page walk to be split across threads.
    for (std::size_t i = 0; i < leafmill::pdf::PAGE_WALK_SIDE_BY_SIDE_OBJECTS; ++i) w.compress(w.add(std::to_string(i)));
    const auto bytes = w.bytes();

    auto in_turn = testsupport::load_pdf(bytes, NO_RECOVERY);
    // The single-thread walk is the reference. It holds 120 pages in every shape, because repeated
    // nodes are skipped.
    const auto expected = in_turn.pages();
    ASSERT_EQ(expected.size(), 120u);
    for (const unsigned threads : {2u, 8u}) {
      auto doc = testsupport::load_pdf(bytes, LoadSettings{.attempt_recovery = false, .page_walk_threads = threads});
      // Two and eight threads must list the same pages in the same order.
      EXPECT_EQ(doc.pages(), expected) << threads << " threads";
    }
  }
}
