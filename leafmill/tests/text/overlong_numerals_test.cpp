// Over-long numerals in form boxes: the byte rewrite and the document repair.
#include <gtest/gtest.h>

#include "leafmill/lib.hpp"
#include "text/overlong_numerals.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace on = leafmill::overlong_numerals;
using testsupport::PdfWriter;

namespace {

// Rewrites every over-long numeral of the masked text, as the repair does.
std::string rewrite(const std::string& text) {
  // Numerals are looked for in the masked text but written into an unmasked copy; this relies on
  // mask_noise keeping byte offsets, so each start and length found also applies to out.
  std::string out = text;
  for (const auto& n : on::overlong_numerals(on::mask_noise(text))) on::saturate(out, n.start, n.length, n.negative);
  return out;
}

TEST(OverlongNumerals, RewriteTable) {
  // Twenty-three zeros then 1 has the value 1, which is not over-long however many digits it has.
  const std::string zeros_one = std::string(23, '0') + "1";
  // A 20-digit object number inside a reference is not a numeral to saturate.
  const std::string r20 = "12345678901234567890 0 R";
  // 9223372036854775807, the largest signed 64-bit value, and its negative minimum stay. One
  // beyond becomes 1000000 plus 12 spaces, keeping its own 19 bytes. Negatives saturate to
  // -1000000, and a leading plus falls into the padding (7+13=20 bytes). Reals, digits touching
  // letters, and numbers in strings, comments or hex strings are left alone.
  const std::pair<std::string, std::string> cases[] = {
      {"-99999999999999999999", "-1000000" + std::string(13, ' ')},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "1000000" + std::string(12, ' ')},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-1000000" + std::string(12, ' ')},
      {"+9223372036854775808", "1000000" + std::string(13, ' ')},
      {"[0 0 612 " + std::string(24, '9') + "]", "[0 0 612 1000000" + std::string(17, ' ') + "]"},
      {zeros_one, zeros_one},
      {std::string(24, '9') + ".5", std::string(24, '9') + ".5"},
      {"[0 " + r20 + "]", "[0 " + r20 + "]"},
      {"[(" + std::string(24, '9') + ")]", "[(" + std::string(24, '9') + ")]"},
      {"[%" + std::string(24, '9') + "\n1]", "[%" + std::string(24, '9') + "\n1]"},
      {"[<" + std::string(24, '9') + ">]", "[<" + std::string(24, '9') + ">]"},
      {"a" + std::string(24, '9'), "a" + std::string(24, '9')},
      {std::string(24, '9') + "x", std::string(24, '9') + "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite(in), out) << in;
}

// The scanners work on raw byte windows rather than on loaded objects.
TEST(OverlongNumerals, ScannersOnWindows) {
  // The header "12 0 obj" is found, and second is 10, the offset just past "obj". The string
  // "(<<)" is blanked to four spaces, so its brackets cannot be read as dictionary delimiters.
  auto obj = on::object_at("  12 0 obj\n<< /A (<<) >>", 12);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->second, 10u);
  EXPECT_EQ(obj->first, "  12 0 obj\n<< /A      >>");
  // A different object number, or a reference to 12 instead of a header, yields nothing.
  EXPECT_FALSE(on::object_at("13 0 obj", 12).has_value());
  EXPECT_FALSE(on::object_at("12 0 R", 12).has_value());
  // The /BBox inside the array and the one inside the nested dictionary are skipped, and the
  // result is 26, where the top-level key starts.
  EXPECT_EQ(on::find_key(" /A [/BBox] << /BBox 1 >> /BBox [1]", "/BBox"), 26u);
  // A longer name that merely begins with the key is not a match.
  EXPECT_FALSE(on::find_key("/BBoxes 1", "/BBox").has_value());
  // The reference is read between offsets 2 and 8; a letter glued to R, or a generation as large
  // as 70000, makes it fail.
  EXPECT_EQ(on::reference_at("x 7 0 R]", 2, 8), leafmill::pdf::ObjectId(7, 0));
  EXPECT_FALSE(on::reference_at("7 0 Rx", 0, 6).has_value());
  EXPECT_FALSE(on::reference_at("7 70000 R", 0, 9).has_value());
}

// Adds a document whose content is "q /X0 Do Q" and a form XObject stream with the given /BBox
// text; returns the stream's object number as a string for later lookups.
std::string form_with_box(PdfWriter& w, const std::string& box) {
  w.add_document({"q /X0 Do Q"});
  return std::to_string(w.add_stream("/Type /XObject /Subtype /Form /BBox " + box, "0 0 m"));
}

// The over-long numeral sits directly in the form's own dictionary, so the repair patches the file
// bytes and loads them again.
TEST(OverlongNumerals, DirectBoxRepairedByReload) {
  PdfWriter w;
  const std::string form = form_with_box(w, "[0 0 612 " + std::string(24, '9') + "]");
  auto loaded = leafmill::load_document_from_mem_with_repairs(w.bytes());
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->saturated_numerals, 1u);
  auto obj = loaded->document.object(leafmill::pdf::ObjectId(std::stoi(form), 0));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->getDict().getKey("/BBox").unparse(), "[ 0 0 612 1000000 ]");
  // The patched bytes keep every offset: the numeral is padded to its own length.
  const std::string padded = "1000000" + std::string(17, ' ') + "]";
  EXPECT_NE(loaded->document.bytes().find(padded), std::string_view::npos);
}

// A rewrite that still leaves the object unreadable is thrown away, so no numeral is counted and
// the returned bytes hold no 1000000.
TEST(OverlongNumerals, ReloadWithoutGainKeepsDocument) {
  PdfWriter w;
  // The other over-long number still breaks the object after the box is rewritten.
  form_with_box(w, "[0 0 612 " + std::string(24, '9') + "] /Foo " + std::string(24, '8'));
  auto loaded = leafmill::load_document_from_mem_with_repairs(w.bytes());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->saturated_numerals, 0u);
  EXPECT_EQ(loaded->document.bytes().find("1000000"), std::string_view::npos);
}

// With an xref stream and the box compressed, the box array lives inside an object stream, which
// the reader loads without it.
TEST(OverlongNumerals, BoxInObjectStreamRepairedInPlace) {
  PdfWriter w;
  w.xref_stream = true;
  const int box = w.add("[0 0 612 " + std::string(24, '9') + "]");
  w.compress(box);
  const std::string form = form_with_box(w, std::to_string(box) + " 0 R");
  auto doc = testsupport::load_pdf(w.bytes());
  ASSERT_FALSE(doc.object(leafmill::pdf::ObjectId(box, 0)).has_value()) << "QPDF should drop the box";
  // The form still names the box by reference, so the scan can report its object number even
  // though the object itself is missing.
  EXPECT_EQ(on::boxes_referenced_by_loaded_forms(doc), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(box)}));

  auto loaded = leafmill::load_document_from_mem_with_repairs(w.bytes());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->saturated_numerals, 1u);
  auto fixed = loaded->document.object(leafmill::pdf::ObjectId(box, 0));
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->unparseResolved(), "[ 0 0 612 1000000 ]");
  auto f = loaded->document.object(leafmill::pdf::ObjectId(std::stoi(form), 0));
  // The form's /BBox reference now resolves to the saturated array.
  EXPECT_EQ(f->getDict().getKey("/BBox").unparseResolved(), "[ 0 0 612 1000000 ]");
}

// A negative over-long numeral in its own indirect object saturates to -1000000.
TEST(OverlongNumerals, SeparateBoxObjectRepairedByReload) {
  PdfWriter w;
  const int box = w.add("[0 0 612 -" + std::string(30, '9') + "]");
  form_with_box(w, std::to_string(box) + " 0 R");
  auto loaded = leafmill::load_document_from_mem_with_repairs(w.bytes());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->saturated_numerals, 1u);
  EXPECT_EQ(loaded->document.object(leafmill::pdf::ObjectId(box, 0))->unparseResolved(), "[ 0 0 612 -1000000 ]");
}

// Objects the reader drops (an over-long value) each fill a whole 64 KiB window: only those count
// against the 16 MiB scan budget. A broken form behind fewer of them than the budget holds is
// repaired, also when present objects take the file's windows past 16 MiB; behind more, the scan
// stops before it.
TEST(OverlongNumerals, ScanBudgetCountsOnlyDroppedObjects) {
  struct Case {
    int dropped;
    int present;
    std::size_t repaired;
  };
  // The budget holds 16 MiB / 64 KiB = 256 windows. With 200 dropped objects, the form is still
  // reached and repaired, and 60 present objects add no cost. With 257 dropped objects, the scan
  // stops first and nothing is repaired.
  for (const auto& [dropped, present, repaired] : {Case{200, 0, 1}, Case{200, 60, 1}, Case{257, 0, 0}}) {
    PdfWriter w;
    // Each dropped object carries an over-long /A and a comment of WINDOW_BYTES filler, so it
    // spans a whole window.
    for (int i = 0; i < dropped; ++i) w.add("<< /A " + std::string(24, '9') + " >>\n%" + std::string(on::WINDOW_BYTES, 'x'));
    // Present objects are just as long but load normally, so they cost nothing against the budget.
    for (int i = 0; i < present; ++i) w.add("<< /B 1 >>\n%" + std::string(on::WINDOW_BYTES, 'y'));
    form_with_box(w, "[0 0 612 " + std::string(24, '9') + "]");
    auto loaded = leafmill::load_document_from_mem_with_repairs(w.bytes());
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->saturated_numerals, repaired) << dropped << " dropped, " << present << " present";
  }
}

}  // namespace
