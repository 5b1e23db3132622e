// quirewell-probe detect FILE: the format recognised from the file's bytes alone.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "probe.hpp"
#include "quirewell/format.hpp"

namespace {

std::string_view format_name(quirewell::Format format) {
  using quirewell::Format;
  switch (format) {
    case Format::Doc: return "Doc";
    case Format::Docx: return "Docx";
    case Format::Odt: return "Odt";
    case Format::Pdf: return "Pdf";
    case Format::Ppt: return "Ppt";
    case Format::Pptx: return "Pptx";
    case Format::Rtf: return "Rtf";
    case Format::Epub: return "Epub";
    case Format::Sheet: return "Sheet";
    case Format::Ods: return "Ods";
    case Format::Odp: return "Odp";
    case Format::Csv: return "Csv";
  }
  return "none";
}

int run(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: quirewell-probe detect FILE\n", stderr);
    return 2;
  }
  std::ifstream in{std::string(args[0]), std::ios::binary};
  if (!in) {
    std::fprintf(stderr, "cannot read %.*s\n", static_cast<int>(args[0].size()), args[0].data());
    return 1;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto format = quirewell::format_from_bytes(bytes);
  const std::string_view name = format ? format_name(*format) : "none";
  std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  return 0;
}

const probe::Command reg{"detect", "detect FILE", run};

}  // namespace
