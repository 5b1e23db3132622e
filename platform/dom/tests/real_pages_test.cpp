// Real pages (the Python documentation Debian ships, which the project's set-up installs): the
// nesting bound must leave every ordinary page exactly as written, and a selector set must give
// each element of a real tree the answer its selectors give one by one. These are the two code
// paths the HTML pipeline changed for speed; small fixtures cannot show a bucket that misses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dom/dom.hpp"
#include "dom/selector.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* PAGES = "/usr/share/doc/python3.11/html";
constexpr std::size_t SAMPLE = 40;

// SAMPLE pages spread evenly by size, the smallest and the largest included.
std::vector<fs::path> sample_pages() {
  std::vector<std::pair<std::uintmax_t, fs::path>> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(PAGES, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".html") all.emplace_back(it->file_size(), it->path());
  }
  std::sort(all.begin(), all.end());
  std::vector<fs::path> out;
  if (all.empty()) return out;
  const std::size_t n = std::min(SAMPLE, all.size());
  for (std::size_t i = 0; i < n; ++i) out.push_back(all[n == 1 ? 0 : i * (all.size() - 1) / (n - 1)].second);
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class RealPages : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_ = sample_pages();
    if (pages_.empty()) GTEST_SKIP() << "python3.11-doc is not installed (scripts/install-deps installs it)";
  }
  std::vector<fs::path> pages_;
};

TEST_F(RealPages, TheNestingBoundLeavesOrdinaryPagesAlone) {
  for (const auto& page : pages_) {
    const std::string html = read(page);
    EXPECT_FALSE(dom::bound_nesting(html).has_value()) << page;
    dom::Arena a, b;
    EXPECT_EQ(dom::serialize_html(dom::parse_html(html, a)), dom::serialize_html(dom::parse_html_unbounded(html, b)))
        << page;
  }
}

TEST_F(RealPages, SelectorSetAgreesWithEachSelectorAlone) {
  // Every bucket (id, class, type, attribute-only, none) and the combinators, with selectors that
  // do match on these pages next to furniture selectors of the kind the cleaning step uses.
  const std::vector<std::string_view> texts = {
      "#search",          ".headerlink",         "div.highlight pre", "a[href^='#']",      ".section > h1",
      "li:not(.toctree-l1)", "span.pre",         "dt + dd",           "h2 ~ p",            ":is(h1, h2) a",
      "[class~=reference]", "DIV.related",       "*:last-child",      "table td:nth-child(2)", "[id]",
      "header",           "footer",              "nav",               ".sidebar",          "#sidebar",
      ".navigation",      ".menu",               "[aria-label='Cookie consent' i]", "body > div",
      "ul li ul",         "p code",              ".sphinxsidebar h3", "[role=search] input", ":not(span)",
      "a.reference.internal", "em, strong",      "#nope",             ".footer .bottom",   "input[type=submit]"};
  std::vector<dom::Selector> selectors;
  for (std::string_view t : texts) {
    auto parsed = dom::Selector::parse(t);
    ASSERT_TRUE(parsed.has_value()) << t;
    selectors.push_back(*parsed);
  }
  const dom::SelectorSet set(selectors);
  std::vector<std::size_t> got, want;
  std::vector<std::size_t> matched_per_selector(selectors.size(), 0);
  for (const auto& page : pages_) {
    dom::Arena arena;
    dom::Node* doc = dom::parse_html(read(page), arena);
    for (dom::Node* n : dom::pre_order(doc)) {
      set.matching(n, got);
      want.clear();
      for (std::size_t i = 0; i < selectors.size(); ++i) {
        if (selectors[i].matches(n)) {
          want.push_back(i);
          ++matched_per_selector[i];
        }
      }
      ASSERT_EQ(got, want) << page << ": <" << n->name() << " id=" << n->get_attribute("id").value_or("")
                           << " class=" << n->get_attribute("class").value_or("") << ">";
      ASSERT_EQ(set.matches_any(n), !want.empty()) << page;
    }
  }
  // The comparison means something only if the pages exercise the buckets.
  std::size_t used = std::count_if(matched_per_selector.begin(), matched_per_selector.end(),
                                   [](std::size_t c) { return c > 0; });
  EXPECT_GE(used, selectors.size() / 2);
}

}  // namespace
