#pragma once
// Item JSON read from standard input by the page post-pass probes.
#include <expected>
#include <iostream>
#include <iterator>
#include <string>

#include "item_json.hpp"

namespace probe {

inline std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace probe
