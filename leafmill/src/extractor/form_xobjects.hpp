#pragma once
// Form XObjects: content painted by `Do` from a form's own stream, interpreted with the page
// interpreter in form mode (no marked content, paths or clips; white text hidden; its own text
// state starting from the caller's), nested forms followed to a fixed depth, all of a page's
// forms counted against the page's budget.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extractor/content_stream.hpp"
#include "extractor/font_metrics.hpp"
#include "extractor/xobjects.hpp"
#include "leafmill/pdf.hpp"
#include "leafmill/types.hpp"

namespace leafmill::extractor::content_stream {
class PageInterpreter;
}

namespace leafmill::extractor::xobjects {

// A form's stream is decoded up to this many bytes; beyond, the form paints nothing.
inline constexpr std::size_t MAX_FORM_STREAM_BYTES = 64u << 20;
// Operators of one form stream beyond this leave the form empty.
inline constexpr std::size_t MAX_FORM_STREAM_OPERATIONS = 1'000'000;
// Forms are followed at depths 0 to MAX_FORM_DEPTH (the page paints depth 0).
inline constexpr std::uint32_t MAX_FORM_DEPTH = 5;

// What one form painted, for its caller.
struct ExtractedText {
  std::vector<types::TextItem> items;
  std::vector<types::RunCoverageList> run_coverage;  // one list per item
  std::vector<std::size_t> rtl_forward;
  std::vector<std::size_t> rtl_backward;
  std::vector<std::size_t> rtl_visual_runs;
  std::vector<float> baseline_rotations;  // degrees, one per shown run or array
  bool skipped_invisible = false;

  // Appends to the caller: index lists raised by its item count, then the items.
  void append_into(content_stream::PageInterpreter& caller) &&;
};

// The form's own XObjects (/Resources of the form dictionary); inherited ones are not seen.
XObjectMap get_form_xobjects(pdf::Document& doc, const pdf::Object& form_dict);
// The form's own fonts by resource name, ascending.
fonts::FontList get_form_fonts(pdf::Document& doc, const pdf::Object& form_dict);
// The form's /Matrix (identity when missing or short).
Matrix form_matrix(const pdf::Object& form_dict);

// The forms a page entered, each with its parsed operations, font maps, XObjects and paint
// resources, so that a form painted many times (a logo in every table cell) is read once.
struct FormCache {
  // Null: the form cannot be read (or was over a bound) and paints nothing.
  std::map<pdf::ObjectId, std::shared_ptr<content_stream::PreparedPage>> forms;
};

// Interprets the form `form` painted by `caller` (a page, or a form at depth - 1).
ExtractedText extract_form_xobject_text_inner(content_stream::PageInterpreter& caller, pdf::ObjectId form,
                                              std::uint32_t depth);

// `Do` of a form in `caller`: the form's items and side lists appended, its runs counted.
void paint_form(content_stream::PageInterpreter& caller, pdf::ObjectId form);

}  // namespace leafmill::extractor::xobjects
