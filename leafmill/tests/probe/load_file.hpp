#pragma once
// The probe's way of opening a PDF: read the file, validate and load it as the library does.
#include <optional>
#include <string>

#include "leafmill/lib.hpp"

namespace probe {

// The loaded document; none after printing why to standard error.
std::optional<leafmill::LoadedDocument> load_pdf_file(const std::string& path);

}  // namespace probe
