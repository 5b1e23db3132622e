/*
 * Opens a probe's input file and turns it into text items. read_document_items checks the first
 * five bytes for the PDF signature. A PDF goes through load_pdf_file, which reads the whole file,
 * validates the bytes and loads them with repairs, and then through the folio-context extraction.
 * Anything else is parsed as item JSON. Each failure prints its reason to standard error and
 * yields no value.
 */
#include "load_file.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "extractor/positioned_text.hpp"
#include "item_json.hpp"
#include "tounicode/entry.hpp"

namespace probe {

namespace {

bool looks_like_pdf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[5] = {};
  in.read(head, sizeof head);
  // A file that cannot be read, or is shorter than five bytes, counts as not a PDF and falls
  // through to the item JSON reader.
  return in.gcount() == 5 && std::string_view(head, 5) == "%PDF-";
}

}  // namespace

std::optional<leafmill::LoadedDocument> load_pdf_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fmt::print(stderr, "cannot open {}\n", path);
    return std::nullopt;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (auto valid = leafmill::validate_pdf_bytes(data); !valid) {
    fmt::print(stderr, "{}\n", valid.error().display());
    return std::nullopt;
  }
  auto loaded = leafmill::load_document_from_mem_with_repairs(data);
  if (!loaded) {
    fmt::print(stderr, "{}\n", loaded.error().display());
    return std::nullopt;
  }
  return std::move(*loaded);
}

std::optional<DocumentItems> read_document_items(const std::string& path,
                                                 const std::optional<std::set<std::uint32_t>>& pages) {
  DocumentItems out;
  if (looks_like_pdf(path)) {
    auto loaded = load_pdf_file(path);
    if (!loaded) return std::nullopt;
    const auto tables = leafmill::tounicode::FontCMaps::from_doc_pages_inner(loaded->document);
    auto extracted =
        leafmill::extractor::extract_positioned_text_with_folio_context_impl(loaded->document, tables, pages, false);
    if (!extracted) {
      fmt::print(stderr, "{}\n", extracted.error().display());
      return std::nullopt;
    }
    out.items = std::move(extracted->items);
    out.join_thresholds = std::move(extracted->join_thresholds);
    out.page_count = loaded->page_count;
    return out;
  }
  auto read = leafmill_test::read_item_json(path);
  if (!read) {
    fmt::print(stderr, "{}\n", read.error());
    return std::nullopt;
  }
  out.items = std::move(read->items);
  // Item JSON carries no page count, so the largest item page number is used instead. With no
  // items the count stays 0, and join_thresholds is always left empty here.
  for (const auto& item : out.items) out.page_count = std::max(out.page_count, item.page);
  return out;
}

}  // namespace probe
