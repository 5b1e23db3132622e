// dom::Selector::parse on arbitrary text, then dom::select with it over a small
// fixed document.
// fuzz-link: tw_platform
#include <cstddef>
#include <cstdint>

#include "dom/dom.hpp"
#include "dom/selector.hpp"
#include "fuzz.hpp"

namespace {

// A fixed page with ids, class lists, attribute values holding spaces, a region-tagged lang, an
// empty list item, a disabled input and a comment, for selectors to match against.
constexpr std::string_view PAGE = R"(<!doctype html><html lang="en"><head><title>T</title></head><body>
<header id="top" class="a b"><nav><a href="/x" rel="next">x</a></nav></header>
<main><article data-k="v 1"><h1>Head</h1><p class="lead">One <em>two</em></p><p>Three</p>
<ul><li>1</li><li class="odd">2</li><li>3</li><li></li></ul>
<table><tr><td>c</td><th scope="col">h</th></tr></table><input type="text" disabled></article></main>
<footer lang="en-GB"><p>©</p></footer><!-- c --></body></html>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto selector = dom::Selector::parse(fuzz::bytes_of(data, size));
  // Text that is not a selector ends the run before any page is built.
  if (!selector) return 0;
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(PAGE, arena);
  auto all = dom::select(doc, *selector);
  auto first = dom::select_first(doc, *selector);
  // Both calls use one selector on one tree, so an empty match list must pair with a null first
  // match.
  fuzz::require(all.empty() == (first == nullptr), "select and select_first agree");
  return 0;
}
