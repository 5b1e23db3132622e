// quirewell-probe convert FILE [--format NAME] [--assets]: the document as markdown on standard
// output, or the error's text on standard error and exit status 1. With --assets, one line per
// kept asset follows the markdown: name, media type and byte count, tab-separated.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "input.hpp"
#include "probe.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

constexpr std::string_view USAGE = "convert FILE [--format NAME] [--assets]";

int run(std::span<const std::string_view> args) {
  std::vector<std::string_view> rest(args.begin(), args.end());
  const auto flag = std::ranges::find(rest, std::string_view("--assets"));
  const bool assets = flag != rest.end();
  if (assets) rest.erase(flag);
  const auto document = probe::parse_input(rest, USAGE);
  if (!document) return document.error();
  const std::string markdown = quirewell::render::markdown::document_to_markdown(*document);
  std::fwrite(markdown.data(), 1, markdown.size(), stdout);
  if (assets) {
    for (const auto& asset : document->assets) {
      std::printf("%s\t%s\t%zu\n", asset.name.c_str(), asset.media_type.c_str(), asset.bytes.size());
    }
  }
  return 0;
}

const probe::Command reg{"convert", USAGE, run};

}  // namespace
