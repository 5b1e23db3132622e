// Parsing a page and rendering it to markdown: the HTML half of every scrape. A generated
// article page of about 5 MB, and deeply nested pages (gumbo's parse time grows with the
// square of the nesting depth, which these runs record).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "dom/dom.hpp"
#include "markdown/markdown.hpp"

namespace {

// Appends sections until the page reaches min_bytes, so it overshoots by up to one section plus
// the closing tags. Each section is a heading with a self-anchor, a paragraph with inline markup
// and a link, and one block chosen by i % 4: a nested list, a code block, a table, or a blockquote
// with an image.
std::string article_page(std::size_t min_bytes) {
  std::string html =
      "<!DOCTYPE html><html><head><title>Article</title><style>p{margin:0}</style></head><body>"
      "<nav><ul><li><a href=\"/\">Home</a></li><li><a href=\"/blog\">Blog</a></li></ul></nav><main><article>";
  // The size is checked before each section, so even a min_bytes of 0 returns the head and the
  // closing tags.
  for (std::size_t i = 0; html.size() < min_bytes; ++i) {
    html += fmt::format("<h2 id=\"s{}\">Section {} <a href=\"#s{}\">&para;</a></h2>", i, i, i);
    html += fmt::format(
        "<p>Paragraph {} has <b>bold</b>, <em>emphasis</em>, <code>inline_code({})</code> and a "
        "<a href=\"/articles/{}?ref=x\">link to another page</a>. Lorem ipsum dolor sit amet, consectetur "
        "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>",
        i, i, i);
    switch (i % 4) {
      case 0:
        html += "<ul><li>first point</li><li>second <i>point</i><ul><li>nested</li></ul></li></ul>";
        break;
      case 1:
        html += "<pre><code class=\"language-cpp\">int main() {\n  return 0;\n}\n</code></pre>";
        break;
      case 2:
        html += "<table><tr><th>Name</th><th>Value</th></tr><tr><td>a</td><td>1</td></tr>"
                "<tr><td>b</td><td>2</td></tr></table>";
        break;
      default:
        html += "<blockquote><p>Quoted words.</p></blockquote><img src=\"/img/x.png\" alt=\"figure\">";
        break;
    }
  }
  html += "</article></main><footer>&copy; 2024</footer></body></html>";
  return html;
}

void BM_ParseAndRenderArticle(benchmark::State& state) {
  // 5 * 1024 * 1024 = 5,242,880 bytes of minimum page size.
  const std::string html = article_page(5 * 1024 * 1024);
  for (auto _ : state) {
    // A fresh arena each iteration keeps allocation of the tree inside the timed work and frees it
    // when the iteration ends.
    dom::Arena arena;
    dom::Node* doc = dom::parse_html(html, arena);
    auto blocks = markdown::blocks(doc);
    benchmark::DoNotOptimize(blocks);
  }
  // Bytes per iteration times the iteration count, so the reported rate counts input HTML.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ParseAndRenderArticle)->Unit(benchmark::kMillisecond);

// The renderer alone, on a tree parsed once.
void BM_RenderArticle(benchmark::State& state) {
  const std::string html = article_page(5 * 1024 * 1024);
  // The arena lives for the whole benchmark, so `doc` stays valid across every iteration.
  dom::Arena arena;
  dom::Node* doc = dom::parse_html(html, arena);
  for (auto _ : state) {
    auto blocks = markdown::blocks(doc);
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(BM_RenderArticle)->Unit(benchmark::kMillisecond);

// range(0) opening divs, never closed, around one paragraph; each registered depth runs for a
// single iteration.
void BM_ParseAndRenderNested(benchmark::State& state) {
  std::string html;
  // The page ends with every div still open, leaving the parser to close them at the end of input.
  for (std::int64_t i = 0; i < state.range(0); ++i) html += "<div>";
  html += "<p>word</p>";
  for (auto _ : state) {
    dom::Arena arena;
    dom::Node* doc = dom::parse_html(html, arena);
    auto blocks = markdown::blocks(doc);
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(BM_ParseAndRenderNested)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
