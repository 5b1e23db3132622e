// quirewell-probe convert FILE [--format NAME]: the document as markdown on standard output,
// or the error's text on standard error and exit status 1.
#include <cstdio>

#include "input.hpp"
#include "probe.hpp"
#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

constexpr std::string_view USAGE = "convert FILE [--format NAME]";

int run(std::span<const std::string_view> args) {
  const auto input = probe::read_input(args, USAGE);
  if (!input) return 2;
  const auto document = quirewell::formats::parse(input->bytes, input->format);
  if (!document) {
    const std::string text = quirewell::error::to_string(document.error());
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  const std::string markdown = quirewell::render::markdown::document_to_markdown(*document);
  std::fwrite(markdown.data(), 1, markdown.size(), stdout);
  return 0;
}

const probe::Command reg{"convert", USAGE, run};

}  // namespace
