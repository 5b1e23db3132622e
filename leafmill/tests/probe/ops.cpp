// leafmill-probe ops FILE --page N: how many content operations page N decodes to, that it is
// over the bound, or the parse error.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "extractor/content_decode.hpp"
#include "json/json.hpp"
#include "load_file.hpp"
#include "probe.hpp"

namespace {

// Operation count beyond which the decoder reports the page as over the bound instead of returning
// operations.
constexpr std::size_t OPERATOR_BOUND = 1'000'000;
// 256 MiB cap on the page content bytes fetched for decoding.
constexpr std::size_t CONTENT_CAP = 256u << 20;

int run(std::span<const std::string_view> args) {
  std::string path;
  std::size_t page = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) {
      page = std::stoul(std::string(args[++i]));
    } else {
      path = std::string(args[i]);
    }
  }
  // Page numbers are 1-based, so 0 means --page was not given.
  if (path.empty() || page == 0) return 2;
  auto loaded = probe::load_pdf_file(path);
  if (!loaded) return 1;
  const auto& pages = loaded->document.pages();
  if (page > pages.size()) {
    fmt::print(stderr, "no page {}\n", page);
    return 1;
  }
  const auto content = loaded->document.page_content(pages[page - 1], CONTENT_CAP);
  // There are three outcomes: an error, an empty result meaning the bound was exceeded, or the
  // decoded operations, whose count is printed. Each prints one JSON line and exits with status 0.
  const auto result = leafmill::extractor::content_decode::decode_content_bounded(content.bytes, OPERATOR_BOUND);
  json::ordered_json line;
  if (!result) {
    line = {{"error", result.error().display()}};
  } else if (!*result) {
    line = {{"over_bound", true}};
  } else {
    line = {{"operations", (*result)->size()}};
  }
  std::puts(json::dump(line).c_str());
  return 0;
}

const probe::Command reg{"ops", "ops FILE --page N", run};

}  // namespace
