// leafmill-probe bidi [--rtl|--ltr] (--reading|--display) [--codes] TEXT: the reading order of
// text given in display order (--reading) or the display order of text given in reading order
// (--display), as text or as "U+XXXX" codes.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "leafmill/bidi.hpp"
#include "probe.hpp"
#include "text/text.hpp"

namespace {

int run(std::span<const std::string_view> args) {
  bool rtl = false;
  bool codes = false;
  std::optional<bool> reading;
  std::optional<std::string_view> input;
  for (const auto arg : args) {
    if (arg == "--rtl") {
      rtl = true;
    } else if (arg == "--ltr") {
      rtl = false;
    } else if (arg == "--reading") {
      reading = true;
    } else if (arg == "--display") {
      reading = false;
    } else if (arg == "--codes") {
      codes = true;
    } else if (!input) {
      input = arg;
    } else {
      return 2;
    }
  }
  if (!reading || !input) {
    return 2;
  }
  const auto chars = text::code_points(*input);
  std::vector<char32_t> result;
  if (*reading) {
    std::vector<leafmill::bidi::BidiChar> glyphs;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      glyphs.push_back(leafmill::bidi::BidiChar{i, chars[i]});
    }
    for (const auto& entry : leafmill::bidi::visual_to_logical(glyphs, rtl)) {
      result.push_back(entry.ch);
    }
  } else {
    result = leafmill::bidi::display_order(chars, rtl);
  }
  std::string line;
  for (const char32_t c : result) {
    if (codes) {
      line += fmt::format("{}U+{:04X}", line.empty() ? "" : " ", static_cast<std::uint32_t>(c));
    } else {
      text::append_utf8(line, c);
    }
  }
  fmt::print("{}\n", line);
  return 0;
}

const probe::Command reg{"bidi", "bidi [--rtl|--ltr] (--reading|--display) [--codes] TEXT", run};

}  // namespace
