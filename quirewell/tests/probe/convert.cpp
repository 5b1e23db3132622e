// quirewell-probe convert FILE [--format NAME] [--assets]: the document as markdown on standard
// output, or the error's text on standard error and exit status 1. With --assets, one line per
// kept asset follows the markdown: name, media type and byte count, tab-separated.
//
// quirewell-probe convert --out DIR [--repeat N] FILE...: every file converted in this one
// process, the whole list N times over (for timing), and the markdown of each written once to
// DIR/NAME.md, NAME being the file's name. PDF files go through the library's PDF entry. A file that fails is named with its error on standard
// error and the exit status is 1; the others are still converted.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "input.hpp"
#include "probe.hpp"
#include "quirewell/pdf.hpp"
#include "quirewell/render/markdown.hpp"

namespace {

constexpr std::string_view USAGE = "convert FILE [--format NAME] [--assets] | convert --out DIR [--repeat N] FILE...";

int usage() {
  std::fprintf(stderr, "usage: quirewell-probe %.*s\n", static_cast<int>(USAGE.size()), USAGE.data());
  return 2;
}

struct Job {
  std::string_view path;
  std::string bytes;
  std::optional<quirewell::Format> format;  // none: not recognised
  std::expected<std::string, std::string> markdown = std::unexpected("not converted");
};

std::expected<std::string, std::string> convert_one(const Job& job) {
  if (!job.format) return std::unexpected("format not recognised");
  if (*job.format == quirewell::Format::Pdf) {
    auto markdown = quirewell::formats::pdf::to_markdown(job.bytes);
    if (!markdown) return std::unexpected(quirewell::error::to_string(markdown.error()));
    return std::move(*markdown);
  }
  auto document = quirewell::formats::parse(job.bytes, *job.format);
  if (!document) return std::unexpected(quirewell::error::to_string(document.error()));
  return quirewell::render::markdown::document_to_markdown(*document);
}

// A PDF input converted through the PDF entry (it has no document model, so no assets);
// none for other formats.
std::optional<int> convert_pdf(std::span<const std::string_view> args) {
  const auto input = probe::read_input(args, USAGE);
  if (!input) return 2;
  if (input->format != quirewell::Format::Pdf) return std::nullopt;
  const auto markdown = quirewell::formats::pdf::to_markdown(input->bytes);
  if (!markdown) {
    std::fprintf(stderr, "%s\n", quirewell::error::to_string(markdown.error()).c_str());
    return 1;
  }
  std::fwrite(markdown->data(), 1, markdown->size(), stdout);
  return 0;
}

int run_many(std::span<const std::string_view> args) {
  std::optional<std::filesystem::path> out;
  unsigned long repeat = 1;
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      out = std::filesystem::path(args[++i]);
    } else if (args[i] == "--repeat" && i + 1 < args.size()) {
      const std::string_view n = args[++i];
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), repeat);
      if (ec != std::errc() || end != n.data() + n.size() || repeat == 0) return usage();
    } else {
      jobs.push_back(Job{args[i], {}, std::nullopt});
    }
  }
  if (!out || jobs.empty()) return usage();
  for (auto& job : jobs) {
    auto bytes = probe::read_file(job.path);
    if (!bytes) return 1;
    job.bytes = std::move(*bytes);
    job.format = quirewell::format_from_bytes(job.bytes);
  }
  for (unsigned long round = 0; round < repeat; ++round) {
    for (auto& job : jobs) job.markdown = convert_one(job);
  }
  int status = 0;
  for (const auto& job : jobs) {
    if (!job.markdown) {
      std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(job.path.size()), job.path.data(), job.markdown.error().c_str());
      status = 1;
      continue;
    }
    const auto target = *out / (std::filesystem::path(job.path).filename().string() + ".md");
    std::ofstream file(target, std::ios::binary);
    file.write(job.markdown->data(), static_cast<std::streamsize>(job.markdown->size()));
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", target.c_str());
      status = 1;
    }
  }
  return status;
}

int run(std::span<const std::string_view> args) {
  if (std::ranges::find(args, std::string_view("--out")) != args.end()) return run_many(args);
  std::vector<std::string_view> rest(args.begin(), args.end());
  const auto flag = std::ranges::find(rest, std::string_view("--assets"));
  const bool assets = flag != rest.end();
  if (assets) rest.erase(flag);
  if (auto pdf = convert_pdf(rest)) return *pdf;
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
