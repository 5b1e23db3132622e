// scrape::process_html over a list of pages on one thread: the CPU a scrape spends on HTML.
// bench/html/run picks the pages and sets TIDEWRACK_BENCH_HTML_LIST (one file path a line).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scrape/process_html.hpp"

namespace {

// One corpus page: its bytes and a loopback URL named after its file, which process_html takes as
// the page URL.
struct Page {
  std::string text;
  url::Url url;
};

std::vector<Page> load_pages() {
  std::vector<Page> pages;
  const char* list = std::getenv("TIDEWRACK_BENCH_HTML_LIST");
  if (!list) return pages;
  std::ifstream paths(list);
  std::string path;
  while (std::getline(paths, path)) {
    if (path.empty()) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto url = url::parse("http://127.0.0.1/" + path.substr(path.find_last_of('/') + 1));
    if (url) pages.push_back({text.str(), std::move(*url)});
  }
  return pages;
}

void BM_ProcessHtmlCorpus(benchmark::State& state) {
  const std::vector<Page> pages = load_pages();
  if (pages.empty()) {
    state.SkipWithError("TIDEWRACK_BENCH_HTML_LIST names no pages (run bench/html/run)");
    return;
  }
  // Default options, and markdown as the only format asked for.
  const scrape::ScrapeOptions options;
  const scrape::Format formats[] = {scrape::Format::Markdown};
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const Page& page : pages) {
      auto parts = scrape::process_html(page.text, page.url, options, formats);
      benchmark::DoNotOptimize(parts);
      // Counts every page of every iteration, so SetBytesProcessed reports throughput over the
      // whole timed run.
      bytes += page.text.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ProcessHtmlCorpus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
