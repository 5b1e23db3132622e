// Format detection on arbitrary bytes: the whole-file answer, and the two pieces the
// readers use alone (a declared media type, a root element's namespace) on the input's
// first line.
// fuzz-link: quirewell
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz.hpp"
#include "quirewell/format.hpp"
#include "quirewell/formats/detect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytes_of(data, size);
  const auto format = quirewell::format_from_bytes(bytes);
  if (format) fuzz::require(static_cast<unsigned>(*format) <= static_cast<unsigned>(quirewell::Format::Csv), "a known code");
  fuzz::Input in(bytes);
  const auto line = in.line();
  (void)quirewell::formats::detect::mimetype_format(line);
  (void)quirewell::formats::detect::root_element_format(line);
  (void)quirewell::formats::detect::root_element_format(std::nullopt);
  return 0;
}
