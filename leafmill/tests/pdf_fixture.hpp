#pragma once
// Loading writer-made PDFs in tests.
#include "leafmill/pdf.hpp"

#include <stdexcept>
#include <string>

namespace testsupport {

// Loads the bytes through the facade (QPDF warnings off); a load failure fails the test.
inline leafmill::pdf::Document load_pdf(std::string bytes, leafmill::pdf::LoadSettings settings = {}) {
  auto doc = leafmill::pdf::Document::load(std::move(bytes), std::nullopt, settings);
  if (!doc) throw std::runtime_error("load_pdf: " + doc.error().message);
  return std::move(*doc);
}

}  // namespace testsupport
