#pragma once
// The page interpreter's slots for painted graphics and XObjects: path operators, Do, the
// choice of the page's rectangles and the rule pass (underline and strike-through). Their
// bodies live in page_hooks.cpp.
#include "content_decode.hpp"
#include "page_interpreter.hpp"
#include "run_geometry.hpp"

namespace leafmill::extractor::content_stream {

// m l c v y h re S s f F f* B B* b b* n W W*, after the clip tracker has seen them.
void on_path_operation(PageInterpreter& page, const content_decode::Operation& operation);
// Do, after pending word gaps were dropped: forms and images.
void on_xobject(PageInterpreter& page, const content_decode::Operation& operation);
// After the last operation: which rectangles the page keeps.
void choose_rectangles(PageInterpreter& page);
// When the page is turned: rectangles, segments and rule candidates turn with the items.
void turn_graphics(PageInterpreter& page, geometry::PageRotation rotation);
// After the page rotation: underline and strike-through from ruled segments.
void apply_rule_pass(PageInterpreter& page);

}  // namespace leafmill::extractor::content_stream
