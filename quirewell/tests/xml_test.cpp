/*
 * Tests parse_xml on inputs covering encoding detection, entity and character references,
 * tolerated broken structure, resource limits and namespace resolution, and tests tree walks on a
 * hand-built deep tree. The helpers wrap parse_xml so that each test compares plain strings.
 * parse_ok records a failure and keeps going, malformed_detail and limit_of turn one error kind
 * into its text, and "parsed" marks success. Tests reach the root through root_of, because the
 * parsed document is a container whose children can include the white space around the root.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quirewell/package/xml.hpp"
#include "support/small_stack.hpp"

namespace {

using quirewell::error::ConvertError;
using namespace quirewell::package::xml;

constexpr char W[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Returns the first element child and skips text nodes; it throws when there is none, so a failed
// parse_ok surfaces here as an exception.
const Element& root_of(const Element& document) {
  for (const Element& child : document.child_elems()) return child;
  throw std::runtime_error("no root element");
}

// On failure it reports the Malformed detail, or "limit" for any other error kind, and returns a
// default Element so the test continues to its assertions.
Element parse_ok(const std::string& xml) {
  auto parsed = parse_xml(xml);
  if (!parsed) {
    const auto* malformed = std::get_if<ConvertError::Malformed>(&parsed.error().value);
    ADD_FAILURE() << "parse failed: " << (malformed ? malformed->detail : "limit") << " for " << xml;
    return {};
  }
  return std::move(*parsed);
}

// Gives "parsed" on success and "other error" when the failure is not Malformed, so a
// resource-limit failure never matches a Malformed expectation.
std::string malformed_detail(const std::string& xml) {
  auto parsed = parse_xml(xml);
  if (parsed) return "parsed";
  const auto* malformed = std::get_if<ConvertError::Malformed>(&parsed.error().value);
  return malformed ? malformed->detail : "other error";
}

// "limit: detail" of a resource-limit failure.
std::string limit_of(const std::string& xml) {
  auto parsed = parse_xml(xml);
  if (parsed) return "parsed";
  const auto* limit = std::get_if<ConvertError::ResourceLimit>(&parsed.error().value);
  return limit ? std::string(limit->limit) + ": " + limit->detail : "other error";
}

// Prepends the FF FE byte order mark and adds a zero byte after each input byte, which is correct
// only for code points below 256; for example "<a>" becomes FF FE 3C 00 61 00 3E 00.
std::string utf16le(std::string_view ascii_or_latin1) {
  std::string out = "\xFF\xFE";
  for (char ch : ascii_or_latin1) {
    out += ch;
    out += '\0';
  }
  return out;
}

// The expected texts show that unknown named entities, surrogate or out-of-range character
// references, a bare "&;" and DOCTYPE-declared entities stay literal. They also show that "&#+66;"
// and "&#X+43;" are accepted, that an invalid byte becomes U+FFFD, and that a UTF-16 declaration
// on single-byte input does not change the decoding.
TEST(XmlText, EncodingsEntitiesAndMerging) {
  struct Case {
    std::string xml;
    std::string text;  // of the root element, which holds exactly one text node
  };
  const std::vector<Case> cases = {
      {utf16le("<a>\xE9</a>"), "\u00E9"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x93x</a>", "\u201Cx"},
      // A legacy character inside the first 200 bytes, after the declaration.
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE9\x93</a>", "\u00E9\u201C"},
      {"<!-- encoding = 'windows-1252' --><a>\x93</a>", "\u201C"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00E9</a>", "\u00E9"},
      {"<a>\xFF ok</a>", "\uFFFD ok"},
      {"<a>a&nbsp;b</a>", "a\u00A0b"},
      {"<a>&unknown;</a>", "&unknown;"},
      {"<a>&#xD800;</a>", "&#xD800;"},
      {"<a>&#x41;&#+66;&#X+43;&#68;</a>", "ABCD"},
      {"<a>&#x110000;&;</a>", "&#x110000;&;"},
      {"<a>a<!--c-->b</a>", "ab"},
      {"<a>a<?pi x?>b</a>", "ab"},
      {"<a><![CDATA[<x>&amp;]]></a>", "<x>&amp;"},
      {"<!DOCTYPE a [<!ENTITY e \"boom\"> <!-- ] > -->]><a>&e;</a>", "&e;"},
  };
  // Every case must leave exactly one text child, so the comment and PI cases also prove that the
  // text on both sides merges into one node.
  for (const Case& c : cases) {
    const Element document = parse_ok(c.xml);
    const Element& root = root_of(document);
    ASSERT_EQ(root.children.size(), 1u) << c.xml;
    ASSERT_NE(root.children[0].text(), nullptr) << c.xml;
    EXPECT_EQ(*root.children[0].text(), c.text) << c.xml;
  }
}

// Only the standard entities are expanded in attributes. A literal newline, a tab or a CR LF pair
// each become one space, while the reference "&#10;" yields a real newline.
TEST(XmlText, AttributeValues) {
  const Element document = parse_ok("<a n='a&nbsp;b' m='a&amp;b' l='x\ny' t='x\r\ny\tz' r='&#10;'/>");
  const Element& a = root_of(document);
  EXPECT_EQ(a.attr_any("n"), "a&nbsp;b");
  EXPECT_EQ(a.attr_any("m"), "a&b");
  EXPECT_EQ(a.attr_any("l"), "x y");
  EXPECT_EQ(a.attr_any("t"), "x y z");
  EXPECT_EQ(a.attr_any("r"), "\n");
}

// Each input must fail as Malformed. The last four inputs bind a prefix to an empty URI, declare
// the xmlns or xml prefix, or bind another prefix to the XML namespace URI.
TEST(XmlText, UnparseableMarkup) {
  for (const std::string xml : {"<a>AT&T<b/></a>", "<a>x &y", "</x>", "<a><", "<a>< b</a>", "<a><!-- x", "<a><![CDATA[x",
                                "<?pi", "<!DOCTYPE a [", "<a><!x></a>", "<a></ b>", "<a></b c></a>", "<a b='x", "<a b",
                                "<a xmlns:p=''/>", "<a xmlns:xmlns='urn:x'/>", "<a xmlns:xml='urn:x'/>",
                                "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>"}) {
    EXPECT_TRUE(malformed_detail(xml).starts_with("unparseable xml: ")) << xml << " -> " << malformed_detail(xml);
  }
  // The byte offset counts from zero: the '&' is the sixth byte of the input.
  EXPECT_EQ(malformed_detail("<a>AT&T<b/></a>"), "unparseable xml: '&' at byte 5 is not closed by ';'");
}

TEST(XmlStructure, ToleratedSloppiness) {
  // The unclosed <b> is closed implicitly by </a> and stays a child of a.
  const Element document = parse_ok("<a><b></a>");
  const Element& a = root_of(document);
  EXPECT_EQ(a.name.view(), "a");
  ASSERT_EQ(a.children.size(), 1u);
  EXPECT_EQ(a.children[0].element()->name.view(), "b");

  // Repeats and malformed attributes are dropped; the element and the others are kept.
  const Element repeated = parse_ok("<a x='1' x='2' bad novalue y=unquoted z='3'/>");
  // Of the repeated x, the first value wins; bare names and unquoted values are dropped, which
  // leaves only x and z.
  const Element& r = root_of(repeated);
  ASSERT_EQ(r.attrs.size(), 2u);
  EXPECT_EQ(r.attrs[0].name.view(), "x");
  EXPECT_EQ(r.attrs[0].value, "1");
  EXPECT_EQ(r.attrs[1].name.view(), "z");

  // Many attributes take the hashed path for repeats.
  std::string many = "<a";
  // Names k0 to k19 each appear twice (k3 with values 3 and 23), so 20 attributes remain and the
  // first value of each pair is kept.
  for (int i = 0; i < 40; ++i) many += " k" + std::to_string(i % 20) + "='" + std::to_string(i) + "'";
  const Element hashed = parse_ok(many + "/>");
  ASSERT_EQ(root_of(hashed).attrs.size(), 20u);
  EXPECT_EQ(root_of(hashed).attr_any("k3"), "3");

  // The white space around the root element stays in the document element.
  const Element outer = parse_ok("<?xml version='1.0'?>\n<a/>\n");
  // The three children are the newline text, the root element and the trailing newline; the
  // declaration leaves no node.
  ASSERT_EQ(outer.children.size(), 3u);
  EXPECT_EQ(*outer.children[0].text(), "\n");
}

TEST(XmlStructure, DepthNodeAndAttributeLimits) {
  std::string deep;
  // Unclosed start tags at end of input are accepted, so exactly 256 open levels still parse and
  // the 257th exceeds the limit.
  for (int i = 0; i < 256; ++i) deep += "<e>";
  EXPECT_EQ(limit_of(deep), "parsed");
  EXPECT_EQ(limit_of(deep + "<e/>"), "parsed");  // an empty-element tag opens nothing
  EXPECT_EQ(limit_of(deep + "<e>"), "max_xml_depth: element nesting exceeds 256");

  // Start tags, empty-element tags, text pieces, CDATA sections and entity references count.
  std::string nodes = "<r>x&amp;<![CDATA[]]>";  // 4 counted
  // 4 counted plus 1,999,996 empty tags makes exactly 2,000,000; the end tag adds nothing, and the
  // extra text "y" is the one over.
  for (int i = 0; i < 1'999'996; ++i) nodes += "<a/>";
  EXPECT_EQ(limit_of(nodes + "</r>"), "parsed");
  EXPECT_EQ(limit_of(nodes + "y</r>"), "max_xml_nodes: part exceeds 2000000 xml nodes");
}

TEST(XmlStructure, AttributeLimit) {
  std::string body;
  body.reserve(50'000'000);
  // 1,999,999 elements with 4 attributes each plus the root's 4 make exactly 8,000,000, and a
  // fifth on the root goes over; the element count also sits exactly at the 2,000,000 node limit.
  for (int i = 0; i < 1'999'999; ++i) body += "<e a='' b='' c='' d=''/>";
  EXPECT_EQ(limit_of("<r a='' b='' c='' d=''>" + body + "</r>"), "parsed");
  EXPECT_EQ(limit_of("<r a='' b='' c='' d='' f=''>" + body + "</r>"),
            "max_xml_attributes: part exceeds 8000000 xml attributes");
}

TEST(XmlNamespaces, ResolutionAndMapping) {
  const Element document = parse_ok(
      "<w:document xmlns:w='http://purl.oclc.org/ooxml/wordprocessingml/main' "
      "xmlns:mc='http://schemas.openxmlformats.org/markup-compatibility/2006' "
      "xmlns:wps='http://schemas.microsoft.com/office/word/2010/wordprocessingShape'>"
      "<w:p w:val='1' val='2' other='3'/><x:q/>"
      "<mc:AlternateContent><mc:Choice Requires='wps  unknown'/></mc:AlternateContent>"
      "<d xmlns='urn:default' plain='v'><inner/><w:p/></d></w:document>");
  // The strict purl URI bound to w resolves to W, which the expectations below rely on.
  const Element& root = root_of(document);
  EXPECT_EQ(root.ns, W);
  const Element* p = root.find(W, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->ns.same(root.ns));  // one interned string per URI
  // The expectations show that a namespaced lookup prefers the attribute in that namespace and
  // falls back to an unprefixed attribute of the same local name, as with "other" and "urn:none".
  EXPECT_EQ(p->attr(W, "val"), "1");
  EXPECT_EQ(p->attr(W, "other"), "3");
  EXPECT_EQ(p->attr("urn:none", "val"), "2");

  // An unbound prefix: local name kept, no namespace, never found.
  std::vector<const Element*> elems;
  for (const Element& e : root.child_elems()) elems.push_back(&e);
  ASSERT_EQ(elems.size(), 4u);
  EXPECT_EQ(elems[1]->name.view(), "q");
  EXPECT_FALSE(elems[1]->ns.has_value());
  EXPECT_EQ(root.find("", "q"), nullptr);

  const Element* choice = root.first_descendant("http://schemas.openxmlformats.org/markup-compatibility/2006", "Choice");
  ASSERT_NE(choice, nullptr);
  // Prefixes in the Requires value are resolved against the in-scope declarations, an unbound
  // token is kept as is, and the double space collapses to one.
  EXPECT_EQ(choice->attr_any("Requires"), "http://schemas.microsoft.com/office/word/2010/wordprocessingShape unknown");

  // The default namespace applies to elements, not to attributes.
  const Element* d = root.find("urn:default", "d");
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->find("urn:default", "inner"), nullptr);
  ASSERT_EQ(d->attrs.size(), 1u);
  EXPECT_FALSE(d->attrs[0].ns.has_value());
  // descendants also finds the w:p nested inside d, while find_all looks only at direct children.
  EXPECT_EQ(root.descendants(W, "p").size(), 2u);
  EXPECT_EQ(root.find_all(W, "p").size(), 1u);

  // Strict relationship URIs map to their transitional form; an unknown purl path and an already
  // transitional URI give nullopt.
  EXPECT_EQ(normalize_ooxml_uri("http://purl.oclc.org/ooxml/officeDocument/relationships/image"),
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image");
  EXPECT_EQ(normalize_ooxml_uri("http://purl.oclc.org/ooxml/main"), std::nullopt);
  EXPECT_EQ(normalize_ooxml_uri(W), std::nullopt);
}

TEST(XmlWalks, DeepTreeOnASmallStack) {
  // Built in code, deeper than any parse allows; built and dropped outside the small stack.
  Element tree;
  tree.name = Atom("leaf");
  std::vector<Node> leaf_text;
  leaf_text.push_back(Node{std::string("x")});
  tree.children = Array<Node>(std::move(leaf_text));
  // Each pass wraps the tree in an "e" element whose second child is the text "y", so the leaf's
  // "x" ends up first in document order.
  for (int i = 0; i < 10'000; ++i) {
    Element parent;
    parent.name = Atom("e");
    parent.ns = Atom("urn:n");
    std::vector<Node> kids;
    kids.emplace_back();
    kids.back().value.emplace<Element>(std::move(tree));
    kids.emplace_back();
    kids.back().value.emplace<std::string>("y");
    parent.children = Array<Node>(std::move(kids));
    tree = std::move(parent);
  }
  std::size_t nodes = 0;
  std::string text;
  std::size_t matches = 0;
  testsupport::run_on_small_stack([&] {
    for (const Node& node : DescendantNodes(tree)) {
      (void)node;
      ++nodes;
    }
    text = tree.text();
    matches = tree.descendants("urn:n", "e").size();
  });
  // The descendants are 9,999 inner e elements, the leaf, 10,000 "y" texts and one "x", which
  // makes 20,001; the root itself is not counted, and neither is it among the 9,999 matches.
  EXPECT_EQ(nodes, 10'000u * 2 + 1);
  EXPECT_EQ(text, "x" + std::string(10'000, 'y'));
  EXPECT_EQ(matches, 9'999u);
}

}  // namespace
