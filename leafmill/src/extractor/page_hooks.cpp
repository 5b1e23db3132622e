/*
 * Connects the page interpreter to its vector geometry. Path operators feed the interpreter's
 * PathState with the current CTM and line width. Do either records an image item or paints a form
 * through this interpreter. After the last operation the finished path lists move into the
 * interpreter's fields; they are turned with the page and then read by the underline and
 * strike-through pass, so rules and items share one coordinate system.
 */
#include "page_hooks.hpp"

#include "form_xobjects.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::content_stream {

void on_path_operation(PageInterpreter& page, const content_decode::Operation& operation) {
  page.paths.apply(operation, page.gs.ctm, page.gs.line_width);
}

void on_xobject(PageInterpreter& page, const content_decode::Operation& operation) {
  // A Do without a name operand, or one naming an XObject absent from the page's resources, adds
  // nothing.
  if (operation.operands.empty()) return;
  const auto* name = operation.operands[0].get<content_decode::Name>();
  if (name == nullptr) return;
  const auto resource = ::text::decode_utf8_lossy(name->bytes);
  const auto found = page.page.xobjects.find(resource);
  if (found == page.page.xobjects.end()) return;
  if (found->second.kind == xobjects::XObjectType::Kind::Image) {
    // The image's box comes from the CTM alone; no operand sizes it.
    const auto box = image_bbox_from_ctm(page.gs.ctm);
    page.items.push_back(types::make_image_item(resource, types::ItemBox{box.x, box.y, box.width, box.height},
                                                page.page_number, page.current_mcid()));
    return;
  }
  // Every kind other than Image is painted as a form with this interpreter's state.
  xobjects::paint_form(page, found->second.form);
}

void choose_rectangles(PageInterpreter& page) {
  // finish is const and returns copies, so the copied lists are moved out rather than copied
  // again.
  auto geometry = page.paths.finish();
  page.rects = std::move(geometry.rects);
  page.lines = std::move(geometry.lines);
  page.painted_rects = std::move(geometry.painted_rects);
  page.rule_candidates = std::move(geometry.rule_candidates);
}

void turn_graphics(PageInterpreter& page, geometry::PageRotation rotation) {
  const auto r = static_cast<std::uint8_t>(rotation);
  for (auto& rect : page.rects) turn_rect(rect, r);
  for (auto& rect : page.painted_rects) turn_rect(rect, r);
  for (auto& line : page.lines) turn_segment(line.x1, line.y1, line.x2, line.y2, r);
  for (auto& rule : page.rule_candidates) turn_segment(rule.x1, rule.y1, rule.x2, rule.y2, r);
}

void apply_rule_pass(PageInterpreter& page) {
  underline::mark_underline_and_strike(page.items, page.rule_candidates, page.painted_rects, page.page_number);
}

}  // namespace leafmill::extractor::content_stream
