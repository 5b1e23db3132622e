#pragma once
// Resource look-ups of the page content scan: colour-space component counts for inline images,
// a stream's own resources, and the resolvers that the page, form and pattern scans hand to the
// masking.
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "detector/content_mask.hpp"
#include "leafmill/pdf.hpp"

namespace leafmill::detector::content_resources {

// Runs a look-up over document objects; a damaged object (QPDF throws) answers `fallback`.
template <class T, class F>
T guarded(T fallback, F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return fallback;
  }
}

// Colour-space definitions nested deeper than this have no component count.
inline constexpr int MAX_COLOUR_SPACE_DEPTH = 4;

// device_colour_space_components is declared with the masking, which needs it.

// Components of a colour-space object (name, array or reference); depth starts at 0.
std::optional<std::uint32_t> components_of_colour_space(pdf::Document& doc, const pdf::Object& space, int depth);

// The value of `name` in the ColorSpace entry of a resource dictionary.
std::optional<pdf::Object> colour_space_bound(pdf::Document& doc, const pdf::Object& resources, std::string_view name);

// The stream's Resources entry when it is a dictionary (directly or through a reference).
std::optional<pdf::Object> stream_resources(pdf::Document& doc, const pdf::Object& stream);

// The entry `category` ("XObject", "Pattern", "ColorSpace") of the first dictionary in `resources`
// that holds `name`, as stored there.
std::optional<pdf::Object> lookup(pdf::Document& doc, const std::vector<pdf::Object>& resources,
                                  std::string_view category, std::string_view name);

// The resolver of a page or pattern cell: the first dictionary of the list that binds the name.
content_mask::ColourSpaceResolver list_resolver(pdf::Document& doc, const std::vector<pdf::Object>& resources);

// The resolver of a form: its own resources first; falling back to the caller's list sets
// `left_own` (the masked content then depends on where the form is drawn).
content_mask::ColourSpaceResolver form_resolver(pdf::Document& doc, std::optional<pdf::Object> own,
                                                const std::vector<pdf::Object>& resources, bool& left_own);

}  // namespace leafmill::detector::content_resources
