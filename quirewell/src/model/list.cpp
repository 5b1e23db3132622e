/*
 * Produces list markers: bullets become "-", and numbered kinds render n as decimal digits,
 * letters or roman numerals. label adds a trailing period to the numbered ones.
 */
#include "quirewell/model/list.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "text/text.hpp"

namespace quirewell::model::list {

// Bijective base 26: 1 gives "a", 26 "z", 27 "aa" and 28 "ab". Zero has no letter form and yields
// "0".
std::string alpha(std::uint64_t n) {
  if (n == 0) return "0";
  std::string out;
  while (true) {
    n -= 1;
    out.push_back(static_cast<char>('a' + n % 26));
    if (n < 26) break;
    n /= 26;
  }
  std::ranges::reverse(out);
  return out;
}

// Values 1 to 3999 become lowercase numerals by greedy subtraction, e.g. 14 takes "x" then "iv".
// Zero and values from 4000 up fall back to digits.
std::string roman(std::uint64_t n) {
  if (n == 0 || n >= 4000) return fmt::format("{}", n);
  static constexpr std::array<std::pair<std::uint64_t, std::string_view>, 13> TABLE{{
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},   {4, "iv"},  {1, "i"},
  }};
  std::string out;
  for (const auto& [value, letters] : TABLE) {
    while (n >= value) {
      out += letters;
      n -= value;
    }
  }
  return out;
}

std::string ordinal(MarkerKind kind, std::uint64_t n) {
  switch (kind) {
    case MarkerKind::Bullet: return "-";
    case MarkerKind::Decimal: return fmt::format("{}", n);
    case MarkerKind::LowerAlpha: return alpha(n);
    case MarkerKind::UpperAlpha: return text::ascii_upper(alpha(n));
    case MarkerKind::LowerRoman: return roman(n);
    case MarkerKind::UpperRoman: return text::ascii_upper(roman(n));
  }
  return fmt::format("{}", n);  // a value outside the enumeration counts as decimal
}

std::string label(MarkerKind kind, std::uint64_t n) {
  if (kind == MarkerKind::Bullet) return "-";
  return fmt::format("{}.", ordinal(kind, n));
}

}  // namespace quirewell::model::list
