#include "page_hooks.hpp"

namespace leafmill::extractor::content_stream {

// Paths, images and forms are not read yet: text is the page's only content.
void on_path_operation(PageInterpreter&, const content_decode::Operation&) {}
void on_xobject(PageInterpreter&, const content_decode::Operation&) {}
void choose_rectangles(PageInterpreter&) {}
void turn_graphics(PageInterpreter&, geometry::PageRotation) {}
void apply_rule_pass(PageInterpreter&) {}

}  // namespace leafmill::extractor::content_stream
