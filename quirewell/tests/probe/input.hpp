#pragma once
// What the probe's subcommands share: format names, reading a file, and FILE [--format NAME].
#include <array>
#include <expected>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quirewell/error.hpp"
#include "quirewell/format.hpp"
#include "quirewell/formats/parse.hpp"

namespace probe {

inline constexpr std::array<std::pair<quirewell::Format, std::string_view>, 12> FORMAT_NAMES = {{
    {quirewell::Format::Doc, "Doc"},     {quirewell::Format::Docx, "Docx"}, {quirewell::Format::Odt, "Odt"},
    {quirewell::Format::Pdf, "Pdf"},     {quirewell::Format::Ppt, "Ppt"},   {quirewell::Format::Pptx, "Pptx"},
    {quirewell::Format::Rtf, "Rtf"},     {quirewell::Format::Epub, "Epub"}, {quirewell::Format::Sheet, "Sheet"},
    {quirewell::Format::Ods, "Ods"},     {quirewell::Format::Odp, "Odp"},   {quirewell::Format::Csv, "Csv"},
}};

inline std::string_view format_name(quirewell::Format format) {
  for (const auto& [f, name] : FORMAT_NAMES) {
    if (f == format) return name;
  }
  return "none";
}

// The format named in lower case ("docx", "csv").
inline std::optional<quirewell::Format> format_from_name(std::string_view lower) {
  for (const auto& [f, name] : FORMAT_NAMES) {
    if (name.size() == lower.size() && std::equal(name.begin(), name.end(), lower.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return f;
    }
  }
  return std::nullopt;
}

inline std::optional<std::string> read_file(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) {
    std::fprintf(stderr, "cannot read %.*s\n", static_cast<int>(path.size()), path.data());
    return std::nullopt;
  }
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// FILE [--format NAME]: the file's bytes and the format, the named one winning over
// detection. Prints the problem and gives none on a usage fault.
struct Input {
  std::string bytes;
  quirewell::Format format;
};
inline std::optional<Input> read_input(std::span<const std::string_view> args, std::string_view usage) {
  std::optional<std::string_view> path;
  std::optional<std::string_view> named;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--format" && i + 1 < args.size()) {
      named = args[++i];
    } else if (!path) {
      path = args[i];
    } else {
      path.reset();
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: quirewell-probe %.*s\n", static_cast<int>(usage.size()), usage.data());
    return std::nullopt;
  }
  auto bytes = read_file(*path);
  if (!bytes) return std::nullopt;
  std::optional<quirewell::Format> format;
  if (named) {
    format = format_from_name(*named);
    if (!format) {
      std::fprintf(stderr, "unknown format %.*s\n", static_cast<int>(named->size()), named->data());
      return std::nullopt;
    }
  } else {
    format = quirewell::format_from_bytes(*bytes);
    if (!format) {
      std::fputs("format not recognised; name it with --format\n", stderr);
      return std::nullopt;
    }
  }
  return Input{std::move(*bytes), *format};
}

// FILE [--format NAME] read into a document; on failure the exit status, the problem or the
// error's display text already printed on standard error.
inline std::expected<quirewell::model::Document, int> parse_input(std::span<const std::string_view> args,
                                                                  std::string_view usage) {
  const auto input = read_input(args, usage);
  if (!input) return std::unexpected(2);
  auto document = quirewell::formats::parse(input->bytes, input->format);
  if (!document) {
    const std::string text = quirewell::error::to_string(document.error());
    std::fprintf(stderr, "%s\n", text.c_str());
    return std::unexpected(1);
  }
  return std::move(*document);
}

}  // namespace probe
