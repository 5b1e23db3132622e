/*
 * Checks the json helpers against their promised rules. Dumping keeps insertion order and replaces
 * invalid UTF-8 in both layouts. Parsing allows nesting exactly up to the limit, rejects one level
 * more and passes the parser's own message through. equal_ignoring_order ignores member order but
 * not element order, and every case runs with its arguments both ways round because the walk looks
 * up x's members in y. A final value nests far deeper than the default limit to exercise the
 * non-recursive walk.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

namespace {

// Depth 3 gives "[[[]]]".
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, DumpKeepsKeyOrderAndReplacesInvalidUtf8) {
  json::ordered_json v;
  v["z"] = 1;
  v["a"] = std::string("x\xFFy");
  // The three bytes in place of 0xFF are U+FFFD in UTF-8.
  EXPECT_EQ(json::dump(v), "{\"z\":1,\"a\":\"x\xEF\xBF\xBDy\"}");
  EXPECT_EQ(json::dump_pretty(v), "{\n  \"z\": 1,\n  \"a\": \"x\xEF\xBF\xBDy\"\n}");
}

TEST(Json, ParseLimitsNesting) {
  // 128 levels equal DEFAULT_MAX_DEPTH; the innermost array starts at depth 127, so it passes.
  EXPECT_TRUE(json::parse(nested_arrays(128)).has_value());
  auto deep = json::parse(nested_arrays(200));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().find("depth"), std::string::npos);
  EXPECT_FALSE(json::parse(nested_arrays(3), 2).has_value());
  EXPECT_FALSE(json::parse(R"({"a":{"b":{}}})", 2).has_value());
  // "b" holds a scalar, so only two containers open.
  EXPECT_TRUE(json::parse(R"({"a":{"b":1}})", 2).has_value());
}

TEST(Json, ParseErrorsCarryTheParserMessage) {
  auto bad = json::parse("{\"a\":");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
  auto ok = json::parse(R"({"b":1,"a":[true,null]})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(json::dump(*ok), R"({"b":1,"a":[true,null]})");
}

TEST(Json, EqualIgnoringOrderLooksPastMemberOrderOnly) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"command":"x","args":["mcp"]})", R"({"args":["mcp"],"command":"x"})", true},
      {R"({"a":{"y":1,"z":[{"p":1,"q":2}]}})", R"({"a":{"z":[{"q":2,"p":1}],"y":1}})", true},
      {R"({"args":["a","b"]})", R"({"args":["b","a"]})", false},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
      {R"({"a":[]})", R"({"a":{}})", false},
      {R"({"a":"1"})", R"({"a":1})", false},
      {"[1,[2]]", "[1,[2]]", true},
  };
  for (const auto& c : cases) {
    auto a = json::parse(c.a);
    auto b = json::parse(c.b);
    // Dereferencing unchecked relies on every case literal parsing.
    EXPECT_EQ(json::equal_ignoring_order(*a, *b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json::equal_ignoring_order(*b, *a), c.equal) << c.b << " vs " << c.a;
  }
  // Deeper than any stack would allow for a recursive walk.
  auto deep = json::parse(nested_arrays(200000), 300000);
  ASSERT_TRUE(deep.has_value());
  EXPECT_TRUE(json::equal_ignoring_order(*deep, *deep));
}

}  // namespace
