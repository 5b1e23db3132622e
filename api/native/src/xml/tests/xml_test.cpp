#include "xml/xml.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string nested(int levels, std::string_view inner = "") {
  std::string out;
  for (int i = 0; i < levels; ++i) out += "<e a=\"1\">";
  out += inner;
  for (int i = 0; i < levels; ++i) out += "</e>";
  return out;
}

TEST(ElementDepth, Table) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool exceeds;
  };
  const Case cases[] = {
      {nested(32), 32, false},
      {nested(33), 32, true},
      {"<?xml version=\"1.0\"?>" + nested(32), 32, false},
      // Self-closing tags, comments, PIs and CDATA add nothing.
      {nested(32, "<x/><y a='1'/><!-- <a><b> --><?pi <a> ?><![CDATA[<a><b>]]>"), 32, false},
      // An unclosed tag counts; a ">" inside a quoted value does not end the tag.
      {nested(31, "<br>"), 32, false},
      {nested(32, "<br>"), 32, true},
      {nested(32, "<x a='>' b=\"/>\">"), 32, true},
      // Siblings do not add up; closing tags never go below zero.
      {"</a></a>" + nested(2) + nested(2), 2, false},
      {"<>", 0, true},
      {"</>", 0, false},
      // A DOCTYPE with quoted ">" and a subset holding comments and markup.
      {"<!DOCTYPE r [ <!ENTITY x \"a>b\"> <!-- ]> --> <?p ]>?> ]><r/>", 0, false},
      {"<!ELEMENT r>", 0, false},
      // Left open: a tag, a comment, a PI, a CDATA section, a DOCTYPE.
      {"<a", 5, true},
      {"<a b=\"x>", 5, true},
      {"<!-- x", 5, true},
      {"<? x", 5, true},
      {"<![CDATA[ x", 5, true},
      {"<!DOCTYPE r [", 5, true},
      // Elements open at the end are not counted as a fault.
      {"<a><b>", 5, false},
      {"plain text", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml::exceeds_element_depth(c.text, c.limit), c.exceeds) << c.text << " limit " << c.limit;
  }
}

}  // namespace
