// url::parse on arbitrary text, alone and against a base URL taken from the
// input's first line. A parsed URL must serialize to text that parses back to the
// same URL and the same text.
// fuzz-link: tw_platform
#include <cstddef>
#include <cstdint>

#include "fuzz.hpp"
#include "url/url.hpp"

namespace {

void check_stable(const url::Url& u) {
  const std::string href = u.href();
  auto again = url::parse(href);
  fuzz::require(again.has_value(), "a serialized URL parses again");
  fuzz::require(again->href() == href, "serializing is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(fuzz::bytes_of(data, size));
  const auto base_text = in.line();
  const auto input = in.rest();
  if (auto alone = url::parse(input)) check_stable(*alone);
  if (auto base = url::parse(base_text)) {
    check_stable(*base);
    if (auto joined = url::parse(input, &*base)) check_stable(*joined);
  }
  return 0;
}
