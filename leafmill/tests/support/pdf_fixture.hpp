#pragma once
// Loading writer-made PDFs in tests.
#include "leafmill/pdf.hpp"

#include <stdexcept>
#include <string>

#include "support/pdf_writer.hpp"

namespace testsupport {

// Loads the bytes through the facade (QPDF warnings off); a load failure fails the test.
inline leafmill::pdf::Document load_pdf(std::string bytes, leafmill::pdf::LoadSettings settings = {}) {
  auto doc = leafmill::pdf::Document::load(std::move(bytes), std::nullopt, settings);
  if (!doc) throw std::runtime_error("load_pdf: " + doc.error().message);
  return std::move(*doc);
}

// A catalog and a page tree with one page whose dictionary holds `entries` (and its /Parent).
inline void add_one_page(PdfWriter& w, const std::string& entries) {
  const int page = w.reserve();
  const int tree = w.add("<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  w.put(page, "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R " + entries + " >>");
  w.root = w.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
}

}  // namespace testsupport
