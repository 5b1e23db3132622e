// The conversion stage is built with the library's entry; until then a run that gets past the
// classification reports that it cannot convert rather than returning a result without text.
#include "lib/classification.hpp"

namespace leafmill {

std::expected<PdfProcessResult, PdfError> convert_classified_document(ClassifiedDocument) {
  return std::unexpected(PdfError::parse("PDF to markdown conversion is not available in this build"));
}

}  // namespace leafmill
