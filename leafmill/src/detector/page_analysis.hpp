#pragma once
// The page analysis and its resource walkers, with the per-run context the classifier keeps.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "content_scan.hpp"
#include "fonts.hpp"
#include "leafmill/detector.hpp"

namespace leafmill::detector {

using content_scan::FontNames;
using content_scan::ResourceList;
using content_scan::ScanCounts;
using ObjectIdSet = std::set<pdf::ObjectId>;

// Forms the vector-text walk follows, content bytes and operations it may decode.
inline constexpr std::size_t VECTOR_WALK_MAX_FORMS = 1000;
inline constexpr std::uint64_t VECTOR_WALK_BYTE_BUDGET = std::uint64_t{64} << 20;
inline constexpr std::size_t VECTOR_WALK_MAX_OPERATIONS = 1'000'000;
// Decoded bytes of one form read by the form walk; a longer form is read as its raw bytes.
inline constexpr std::size_t FORM_WALK_DECODE_CAP = std::size_t{64} << 20;
inline constexpr std::uint64_t LARGE_IMAGE_PIXELS = 500'000;
inline constexpr std::uint64_t LARGE_IMAGES_TOTAL_PIXELS = 2'000'000;

// Page analyses run so far in this process (tests see which pages a run analysed).
std::uint64_t analyses_performed();

// The analysis within the run's context (its caches and budget).
PageAnalysis analyze_page_content(pdf::Document& doc, pdf::ObjectId page, AnalysisContext& context);

std::optional<pdf::ObjectId> lookup_font_id(pdf::Document& doc, const pdf::Object& resources, std::string_view name);
void resolve_font_names_to_ids(pdf::Document& doc, const pdf::Object& resources, const FontNames& names,
                               ObjectIdSet& ids);
void collect_images_from_resources(pdf::Document& doc, const pdf::Object& resources, bool& has_images,
                                   std::uint64_t& pixel_area, bool& large_image, ObjectIdSet& visited);
// `budget` is charged with the forms' decoded and scanned bytes; when it runs out no further
// form is read and `incomplete` is set.
ScanCounts scan_xobjects_in_resources(pdf::Document& doc, const pdf::Object& resources, ObjectIdSet& visited,
                                      ByteSet& chars, ObjectIdSet& used_font_ids, FontTable& fonts,
                                      WorkBudget* budget = nullptr, bool* incomplete = nullptr);
ScanCounts scan_content_stream_alone(pdf::Document& doc, std::string_view bytes, ByteSet& chars, FontNames& font_names,
                                     const ResourceList& resources);

// The vector-text verdict of a page with `path_operators` path operators: true unless the strings
// it shows decode through a composite font to enough distinct letters and digits.
bool decoded_text_counts_within(pdf::Document& doc, pdf::ObjectId page, std::uint32_t path_operators);
bool decoded_text_counts_within(pdf::Document& doc, pdf::ObjectId page, std::uint32_t path_operators,
                                AnalysisContext& context, WorkBudget& budget);

}  // namespace leafmill::detector
