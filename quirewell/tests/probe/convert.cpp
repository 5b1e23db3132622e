// quirewell-probe convert FILE [--format NAME]: the document as markdown on standard output,
// or the error's text on standard error and exit status 1.
#include <cstdio>

#include "input.hpp"
#include "probe.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

constexpr std::string_view USAGE = "convert FILE [--format NAME]";

int run(std::span<const std::string_view> args) {
  const auto document = probe::parse_input(args, USAGE);
  if (!document) return document.error();
  const std::string markdown = quirewell::render::markdown::document_to_markdown(*document);
  std::fwrite(markdown.data(), 1, markdown.size(), stdout);
  return 0;
}

const probe::Command reg{"convert", USAGE, run};

}  // namespace
