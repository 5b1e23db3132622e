// Structure trees of tagged files: roles per MCID, role maps, limits and tables.
#include <gtest/gtest.h>

#include "leafmill/structure_tree.hpp"
#include "pdf_fixture.hpp"
#include "support/pdf_writer.hpp"

namespace st = leafmill::structure_tree;
using st::StructRole;
using K = StructRole::Kind;

namespace {

// A one-page file (page 3 0 R) whose catalog names structure root 10 0 R; `objects` adds
// the tree's objects by number.
st::StructureResult build(const std::map<int, std::string>& objects) {
  testsupport::PdfWriter w;
  w.put(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R >>");
  w.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  // The tree objects are put after objects 1 to 3; a map without object 10 leaves the catalog
  // naming a root that does not exist.
  for (const auto& [n, body] : objects) w.put(n, body);
  auto doc = testsupport::load_pdf(w.bytes());
  return st::build(doc);
}

// Maps each MCID on page 1 to its role's debug name. It returns an empty map both when no tree was
// built and when page 1 has no roles, so an empty expectation covers either case.
std::map<std::int64_t, std::string> roles_of_page_1(const st::StructureResult& r) {
  std::map<std::int64_t, std::string> out;
  if (!r.tree) return out;
  auto it = r.tree->roles.find(1);
  if (it == r.tree->roles.end()) return out;
  for (const auto& [mcid, role] : it->second) out[mcid] = role.debug_name();
  return out;
}

using Roles = std::map<std::int64_t, std::string>;

TEST(StructureTree, RoleMapResolution) {
  // Heading1 maps directly to a standard role, A and B form a cycle, and X maps to the unknown Y.
  // The c chain reaches H1 after seven steps and the d chain after eight.
  const st::RoleMap map = {{"Heading1", "H1"}, {"A", "B"}, {"B", "A"}, {"X", "Y"},
                           {"c1", "c2"}, {"c2", "c3"}, {"c3", "c4"}, {"c4", "c5"}, {"c5", "c6"},
                           {"c6", "c7"}, {"c7", "H1"},
                           {"d1", "d2"}, {"d2", "d3"}, {"d3", "d4"}, {"d4", "d5"}, {"d5", "d6"},
                           {"d6", "d7"}, {"d7", "d8"}, {"d8", "H1"}};
  // The expected results trace as follows. A standard name passes through unchanged. The A/B cycle
  // keeps Custom(A). X ends at a non-standard name, so it reads Custom(Y). c1 resolves to H1 in
  // seven steps, but d1 needs eight and falls back to Custom(d1). Lowercase h1 shows that names
  // are matched by case.
  const std::pair<const char*, std::string> cases[] = {
      {"P", "P"},          {"Heading1", "H1"},   {"A", "Custom(A)"}, {"X", "Custom(Y)"},
      {"c1", "H1"},        {"d1", "Custom(d1)"}, {"h1", "Custom(h1)"},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(StructRole::from_name_with_role_map(name, map).debug_name(), want) << name;
  }
  // With an empty role map, Heading1 is just a custom name.
  EXPECT_EQ(StructRole::from_name_with_role_map("Heading1", {}).debug_name(), "Custom(Heading1)");
}

TEST(StructureTree, InnermostRoleWinsAndRoleMapApplies) {
  // Element 12 has no /Pg, so MCID 3 takes page 3 from its parent P. It reads H2, not P, because
  // the innermost element wins. MCID 5 comes through an MCR and reaches H1 through the RoleMap.
  auto r = build({{10, "<< /Type /StructTreeRoot /K 11 0 R /RoleMap << /Heading1 /H1 >> >>"},
                  {11, "<< /S /P /Pg 3 0 R /K [0 12 0 R 13 0 R] >>"},
                  {12, "<< /S /H2 /K 3 >>"},
                  {13, "<< /S /Heading1 /K << /Type /MCR /MCID 5 >> /Alt (alt) >>"}});
  EXPECT_EQ(roles_of_page_1(r), (Roles{{0, "P"}, {3, "H2"}, {5, "H1"}}));
  // children[1] is element 13, so the bare MCID 0 takes no place among the children.
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_EQ(r.elements[0].children[1].alt, "alt");
}

TEST(StructureTree, GroupingElementsTakeTheirAncestorsRole) {
  // NonStruct, Private and Span (also when the RoleMap names them) have no meaning of their own;
  // one without a meaningful ancestor keeps its own role.
  auto r = build({{10, "<< /Type /StructTreeRoot /K [11 0 R 16 0 R] /RoleMap << /Run /NonStruct /Box /Span >> >>"},
                  {11, "<< /S /Document /Pg 3 0 R /K [12 0 R 13 0 R 14 0 R] >>"},
                  {12, "<< /S /H1 /K << /S /NonStruct /Pg 3 0 R /K 0 >> >>"},
                  {13, "<< /S /H2 /K [<< /S /Run /Pg 3 0 R /K << /S /Private /K 1 >> >> << /S /Box /Pg 3 0 R /K 2 >>] >>"},
                  {14, "<< /S /P /K [<< /S /Span /Pg 3 0 R /K 3 >> 15 0 R] >>"},
                  {15, "<< /S /Lbl /Pg 3 0 R /K << /S /NonStruct /K 4 >> >>"},
                  {16, "<< /S /NonStruct /Pg 3 0 R /K 5 >>"}});
  // The expected roles trace as follows. MCID 0 is NonStruct under H1 and reads H1. MCID 1 is
  // Private under Run (mapped to NonStruct) under H2 and reads H2. MCID 2 is Box (mapped to Span)
  // and reads H2. MCID 3 is Span under P. MCID 4 is NonStruct under Lbl. MCID 5 is a root-level
  // NonStruct with no ancestor, so it stays NonStruct.
  EXPECT_EQ(roles_of_page_1(r),
            (Roles{{0, "H1"}, {1, "H2"}, {2, "H2"}, {3, "P"}, {4, "Lbl"}, {5, "NonStruct"}}));
}

TEST(StructureTree, InlineRunsReadWithTheirBlock) {
  // Chromium tags <h3><code>os.EOL</code></h3> as H3 > Code: the code word is the heading's text.
  // A Code element outside a heading or paragraph keeps its role (a listing, also one in a list
  // item), and any other child keeps its own.
  auto r = build({{10, "<< /Type /StructTreeRoot /K 11 0 R >>"},
                  {11, "<< /S /Document /Pg 3 0 R /K [12 0 R 13 0 R 14 0 R 15 0 R] >>"},
                  {12, "<< /S /H3 /K << /S /Code /Pg 3 0 R /K << /S /NonStruct /K 0 >> >> >>"},
                  {13, "<< /S /P /K [<< /S /Link /Pg 3 0 R /K 1 >> << /S /Code /Pg 3 0 R /K 2 >>] >>"},
                  {14, "<< /S /NonStruct /K << /S /Code /Pg 3 0 R /K 3 >> >>"},
                  {15, "<< /S /LI /K [<< /S /Code /Pg 3 0 R /K 4 >> << /S /Figure /Pg 3 0 R /K 5 >>] >>"}});
  // MCID 1 shows that a Link inside a P also reads as the paragraph. MCID 3 is a Code whose
  // NonStruct parent sits only under Document, so it keeps Code.
  EXPECT_EQ(roles_of_page_1(r), (Roles{{0, "H3"}, {1, "P"}, {2, "P"}, {3, "Code"}, {4, "Code"}, {5, "Figure"}}));
}

TEST(StructureTree, EdgeCases) {
  struct Case {
    const char* name;
    std::map<int, std::string> objects;
    Roles roles;
  };
  // Element n of a chain 20..20+levels-1 whose last level carries MCID 7.
  auto chain = [](int levels) {
    // The root points at 20. Each Div names the next number and the page, and only the deepest
    // level carries an MCID, so MCID 7 survives only if every level is read.
    std::map<int, std::string> objs{{10, "<< /K 20 0 R >>"}};
    for (int i = 0; i < levels; ++i) {
      const int n = 20 + i;
      objs[n] = i + 1 < levels ? "<< /S /Div /Pg 3 0 R /K " + std::to_string(n + 1) + " 0 R >>"
                               : "<< /S /P /Pg 3 0 R /K 7 >>";
    }
    return objs;
  };
  // The cases trace as follows. An element re-listing its ancestor is not read again, leaving
  // MCIDs 1 and 2. Depth 64 is read, but depth 65 loses MCID 7. A root with a bare integer /K and
  // its own /Pg gives Span. An /S written as a string drops the element together with its H1
  // child. Without a page there are no roles. An MCR's own /Pg supplies the page. A kid naming the
  // root back still leaves MCID 3 read once.
  const Case cases[] = {
      {"kid naming an ancestor",
       {{10, "<< /K 11 0 R >>"}, {11, "<< /S /P /Pg 3 0 R /K [1 12 0 R] >>"}, {12, "<< /S /H1 /K [2 11 0 R] >>"}},
       {{1, "P"}, {2, "H1"}}},
      {"64 levels read", chain(64), {{7, "P"}}},
      {"65th level cut", chain(65), {}},
      {"bare integer root kid", {{10, "<< /K 4 /Pg 3 0 R >>"}}, {{4, "Span"}}},
      {"/S as a string", {{10, "<< /K 11 0 R >>"}, {11, "<< /S (P) /Pg 3 0 R /K [1 << /S /H1 /K 2 >>] >>"}}, {}},
      {"no /Pg", {{10, "<< /K 11 0 R >>"}, {11, "<< /S /P /K 1 >>"}}, {}},
      {"MCR with own page", {{10, "<< /K 11 0 R >>"}, {11, "<< /S /P /K [<< /Type /MCR /MCID 9 /Pg 3 0 R >>] >>"}},
       {{9, "P"}}},
      {"root cycle", {{10, "<< /K [11 0 R] >>"}, {11, "<< /S /P /Pg 3 0 R /K [3 10 0 R] >>"}}, {{3, "P"}}},
  };
  for (const auto& c : cases) {
    // Each case builds its own file, so cases share no state.
    auto r = build(c.objects);
    EXPECT_EQ(roles_of_page_1(r), c.roles) << c.name;
  }
}

TEST(StructureTree, NodeBudget) {
  // Bare MCIDs cost two nodes each: 250,000 use the whole budget, the next one is cut.
  std::string kids;
  // The loop runs through i == 250,000, so it writes 250,001 MCIDs, 0 through 250,000: exactly one
  // more than the budget holds.
  for (int i = 0; i <= 250'000; ++i) kids += std::to_string(i) + " ";
  auto r = build({{10, "<< /Pg 3 0 R /K [" + kids + "] >>"}});
  ASSERT_TRUE(r.tree);
  EXPECT_EQ(r.tree->roles.at(1).size(), 250'000u);
  // Only the last MCID is missing, and truncated reports that a cut happened.
  EXPECT_FALSE(r.tree->roles.at(1).count(250'000));
  EXPECT_TRUE(r.truncated);
}

TEST(StructureTree, SharedElementReadTwice) {
  // Element 13 is a kid of both 11 and 12. Unlike a kid naming its own ancestor, it is read under
  // each parent.
  auto r = build({{10, "<< /K [11 0 R 12 0 R] >>"},
                  {11, "<< /S /Sect /Pg 3 0 R /K [13 0 R] >>"},
                  {12, "<< /S /Art /Pg 3 0 R /K [13 0 R] >>"},
                  {13, "<< /S /P /K 1 >>"}});
  ASSERT_EQ(r.elements.size(), 2u);
  EXPECT_EQ(r.elements[0].children.size(), 1u);
  EXPECT_EQ(r.elements[1].children.size(), 1u);
}

TEST(StructureTree, Tables) {
  // Table 11 has one row. Table 20 mixes THead and TBody rows and holds table 21 inside a TD.
  // Table 30 has two rows but no TD or TH cells.
  auto r = build({
      {10, "<< /K [11 0 R 20 0 R 30 0 R] >>"},
      // One row only: not a table.
      {11, "<< /S /Table /Pg 3 0 R /K [<< /S /TR /K [<< /S /TD /K 1 >>] >>] >>"},
      // Rows in a TBody; a header cell; a Span inside a cell; a nested table in a TD.
      {20, "<< /S /Table /Pg 3 0 R /K [<< /S /THead /K [<< /S /TR /K [<< /S /TH /K 2 >> << /S /TD /K 3 >>] >>] >> "
           "<< /S /TBody /K [<< /S /TR /K [<< /S /TD /K [4 << /S /Span /K [5 6] >>] >> "
           "<< /S /TD /K 21 0 R >> << /S /P /K 9 >>] >>] >>] >>"},
      {21, "<< /S /Table /K [<< /S /TR /K [<< /S /TD /K 7 >>] >> << /S /TR /K [<< /S /TD /K 8 >>] >>] >>"},
      // Two rows whose children are not cells: no cell at all, dropped.
      {30, "<< /S /Table /Pg 3 0 R /K [<< /S /TR /K [<< /S /P /K 10 >>] >> << /S /TR /K 11 >>] >>"},
  });
  // Only table 20 is reported: 11 and 30 are dropped, and 21 is read into its parent's cell rather
  // than listed on its own.
  ASSERT_EQ(r.tables.size(), 1u);
  const auto& rows = r.tables[0].rows;
  ASSERT_EQ(rows.size(), 2u);
  // The THead row and the TBody row both count as rows of table 20.
  ASSERT_EQ(rows[0].cells.size(), 2u);
  EXPECT_TRUE(rows[0].cells[0].is_header);
  EXPECT_FALSE(rows[0].cells[1].is_header);
  using Pairs = std::vector<std::pair<std::int64_t, std::uint32_t>>;
  // Each pair holds an MCID and its page number, here always 1.
  EXPECT_EQ(rows[0].cells[0].mcids, (Pairs{{2, 1}}));
  // The P sibling in the second row is not a cell, so that row keeps two cells.
  ASSERT_EQ(rows[1].cells.size(), 2u);
  // The Span's MCIDs 5 and 6 fold into the cell after its bare MCID 4.
  EXPECT_EQ(rows[1].cells[0].mcids, (Pairs{{4, 1}, {5, 1}, {6, 1}}));
  // The nested table's two single-cell rows flatten into one list on the outer cell.
  EXPECT_EQ(rows[1].cells[1].mcids, (Pairs{{7, 1}, {8, 1}}));
}

TEST(StructureTree, UntaggedOrBrokenRoot) {
  // With no object 10 the named root is missing; a root that is an array instead of a dictionary
  // also yields no tree and no tables.
  EXPECT_FALSE(build({}).tree.has_value());
  auto r = build({{10, "[1 2 3]"}});
  EXPECT_FALSE(r.tree.has_value());
  EXPECT_TRUE(r.tables.empty());
}

}  // namespace

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// Writes the bytes to a file in a fresh temporary directory and runs the probe program's pdf
// --struct mode on it. It expects exit status 0 and returns standard output.
std::string probe_struct(const std::string& bytes) {
  testsupport::TempDir dir("leafmill-struct");
  testsupport::write_file(dir / "in.pdf", bytes);
  auto r = testsupport::run_program({LEAFMILL_PROBE, "pdf", "--struct", (dir / "in.pdf").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(StructureTreeProbe, SlashlessTypesAndTable) {
  testsupport::PdfWriter w;
  // Objects 11 and 12 write /S without the leading slash of a name.
  w.put(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /MarkInfo << /Marked true >> >>");
  w.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  w.put(10, "<< /Type /StructTreeRoot /K [11 0 R 12 0 R 13 0 R] >>");
  w.put(11, "<< /S H1 /Pg 3 0 R /K 0 >>");
  w.put(12, "<< /S P /Pg 3 0 R /K 1 >>");
  w.put(13, "<< /S /Table /Pg 3 0 R /K [<< /S /TR /K [<< /S /TH /K 2 >>] >> << /S /TR /K [<< /S /TD /K 3 >>] >>] >>");
  // The expected JSON shows the slashless values reading as H1 and P. Roles are keyed by page and
  // then MCID, and the table's cells carry [mcid, page] pairs. Two rows of one cell each are
  // enough to make a table.
  EXPECT_EQ(probe_struct(w.bytes()),
            "{\"roles\":{\"1\":{\"0\":\"H1\",\"1\":\"P\",\"2\":\"TH\",\"3\":\"TD\"}},\"tables\":[{\"rows\":["
            "[{\"is_header\":true,\"mcids\":[[2,1]]}],[{\"is_header\":false,\"mcids\":[[3,1]]}]]}]}\n");
}

TEST(StructureTreeProbe, CyclicDeepTreeEndsWithWhatWasKept) {
  testsupport::PdfWriter w;
  w.put(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R >>");
  w.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.put(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  // The root lists itself and 100. Each element 100+i carries MCID i, names the next element and
  // names the root again, building a 70-level chain full of cycles.
  w.put(10, "<< /Type /StructTreeRoot /K [10 0 R 100 0 R] >>");
  for (int i = 0; i < 70; ++i) {
    w.put(100 + i, "<< /S /Div /Pg 3 0 R /K [" + std::to_string(i) + " " + std::to_string(101 + i) + " 0 R 10 0 R] >>");
  }
  w.put(170, "<< /S /P /K 99 >>");
  const std::string out = probe_struct(w.bytes());
  // Levels 0..63 are kept (MCIDs 0..63), the rest is cut.
  EXPECT_NE(out.find("\"63\":\"Div\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\"64\":"), std::string::npos) << out;
}

}  // namespace
