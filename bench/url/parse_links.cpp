// Parsing and serializing the links of a page: what HTML processing and crawling do for
// every anchor. Mostly ASCII links relative to the page, a few absolute ones and a few
// with international host names.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

std::vector<std::string> page_links(std::size_t count) {
  std::vector<std::string> links;
  links.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    switch (i % 10) {
      case 0: links.push_back(fmt::format("/articles/{}/comments?page={}", i, i % 7)); break;
      case 1: links.push_back(fmt::format("../tags/topic-{}", i % 50)); break;
      case 2: links.push_back(fmt::format("https://cdn.example.net/img/{}.png?w=640", i)); break;
      case 3: links.push_back(fmt::format("#section-{}", i % 12)); break;
      case 4: links.push_back(fmt::format("related/{}.html", i)); break;
      case 5: links.push_back(fmt::format("https://www.Example.com/search?q=term+{}&lang=en#results", i)); break;
      case 6: links.push_back(fmt::format("//static.example.org/js/app.{}.js", i % 9)); break;
      case 7: links.push_back(i % 30 == 7 ? "mailto:editor@example.com" : fmt::format("./page%20{}.html", i)); break;
      case 8: links.push_back(fmt::format("http://bücher.example/katalog/{}", i)); break;  // IDNA host
      default: links.push_back(fmt::format("  /a/b/../c/./d-{}  ", i)); break;
    }
  }
  return links;
}

void BM_ParseAndSerializeLinks(benchmark::State& state) {
  const auto links = page_links(10000);
  const auto base = url::parse("https://www.example.com/blog/2024/post/index.html");
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& link : links) {
      auto parsed = url::parse(link, &*base);
      if (parsed) {
        std::string href = parsed->href();
        bytes += href.size();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * links.size()));
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_ParseAndSerializeLinks)->Unit(benchmark::kMillisecond);

}  // namespace
