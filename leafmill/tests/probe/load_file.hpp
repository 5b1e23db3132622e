#pragma once
// The probe's way of opening a PDF: read the file, validate and load it as the library does.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "leafmill/lib.hpp"

namespace probe {

// The loaded document; none after printing why to standard error.
std::optional<leafmill::LoadedDocument> load_pdf_file(const std::string& path);

// The text items a layout probe reads from FILE: a PDF (by its header) through the extraction
// entry with folio context (the given pages, all when none; other pages may come along as
// context), or item JSON as it is. `page_count` is the PDF's page count, for item JSON the
// largest page number; `join_thresholds` are the extraction's (none for item JSON).
struct DocumentItems {
  std::vector<leafmill::types::TextItem> items;
  std::map<std::uint32_t, float> join_thresholds;
  std::uint32_t page_count = 0;
};
std::optional<DocumentItems> read_document_items(const std::string& path,
                                                 const std::optional<std::set<std::uint32_t>>& pages = std::nullopt);

}  // namespace probe
