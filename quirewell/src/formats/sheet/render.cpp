// Cell values to the text a table shows: plain numbers, numbers through their format's
// sections, dates and times in fixed forms, text through a text section, error literals.
#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "formats/sheet/numfmt.hpp"
#include "quirewell/shared/text.hpp"

namespace quirewell::formats::sheet {

namespace {

// Scientific form with 15 significant digits: the 15 digits and the decimal exponent.
std::pair<std::string, int> fifteen_digits(double value) {
  // Turns numeric cell values into display text through a parsed number format, and text cells
  // through the format's text section. render picks a section by condition or by sign, then takes
  // the general, date-time, scientific, fraction or plain-number path; the plain and scientific
  // paths split the value into integer and fraction digit strings with split_digits and lay them
  // onto the section's placeholder tokens with assign and emit. Digits are first cut to 15
  // significant figures, so binary noise beyond them never shows. Where a path cannot produce
  // text, as on overflow or a date out of range, the original value goes through format_float.
  char buffer[64];
  // Precision 14 in scientific form gives one leading digit and 14 decimals, 15 significant digits
  // in all, and fabs drops the sign; 1234.5 gives "1.23450000000000e+03", so digits
  // "123450000000000" and exponent 3.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 14);
  const std::string_view text(buffer, result.ptr);
  std::string digits;
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const auto exp_text = text.substr(e + 1);
  // The '+' is skipped because from_chars does not accept it for integers; a '-' is read as the
  // sign.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);
  return {digits, exponent};
}

double to_fifteen_digits(double value) {
  char buffer[64];
  // Round-trips through 15 significant digits, so 0.1+0.2, stored as 0.30000000000000004, comes
  // back as 0.3; if parsing fails, back keeps the value.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  double back = value;
  std::from_chars(buffer, result.ptr, back);
  return back;
}

}  // namespace

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return "0";
  const double rounded = to_fifteen_digits(value);
  char buffer[400];
  // Fixed form with no precision prints the shortest digits that round-trip, so 0.3 prints "0.3"
  // and 1e20 prints "100000000000000000000"; 400 bytes hold the longest fixed form of any double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::optional<std::string> error_literal(std::uint8_t code) {
  // Codes other than these eight give none.
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return std::nullopt;
  }
}

}  // namespace quirewell::formats::sheet

namespace quirewell::formats::sheet::numfmt {

// Rounds a non-negative value to `decimals` places and splits it into integer digits with no
// leading zeros (empty below 1) and exactly `decimals` fraction digits; negative or non-finite
// values, or 513 or more places, give none.
std::optional<std::pair<std::string, std::string>> split_digits(std::uint64_t decimals, double value) {
  if ((value < 0) || !std::isfinite(value) || decimals >= 513) return std::nullopt;
  const auto width = static_cast<std::size_t>(decimals);
  if (value == 0) return std::pair{std::string(), std::string(width, '0')};
  auto [digits, exponent] = fifteen_digits(value);
  // The digits stand for d0.d1…d14 times 10^exponent, and shift is the number of places to add
  // (or, when negative, to drop) at the right end; for 1234.5 with 2 decimals it is 3+2-14 = -9,
  // so nine digits go and "123450" remains, split as "1234" and "50".
  const long long shift = static_cast<long long>(exponent) + static_cast<long long>(decimals) - 14;
  if (shift >= 0) {
    digits.append(static_cast<std::size_t>(shift), '0');
  } else if (shift <= -16) {
    digits.clear();
  } else {
    const auto drop = static_cast<std::size_t>(-shift);
    // Rounding is half-up on the first dropped digit, which for a non-negative value is half away
    // from zero.
    const bool up = digits[digits.size() - drop] >= '5';
    digits.resize(digits.size() - drop);
    if (up) {
      std::size_t k = digits.size();
      while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
      if (k == 0) {
        digits.insert(digits.begin(), '1');
      } else {
        ++digits[k - 1];
      }
    }
  }
  const auto nonzero = digits.find_first_not_of('0');
  // Leading zeros go, then zeros are padded back up to `decimals` digits: 0.05 with 2 decimals
  // leaves "5", padded to "05", split as "" and "05".
  digits.erase(0, nonzero == std::string::npos ? digits.size() : nonzero);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  const std::size_t split = digits.size() - width;
  return std::pair{digits.substr(0, split), digits.substr(split)};
}

std::vector<char> places(const std::vector<Tok>& tokens, DigitPart part) {
  std::vector<char> out;
  for (const Tok& t : tokens) {
    if (t.kind == Tok::Kind::Digit && t.part == part) out.push_back(t.placeholder);
  }
  return out;
}

// Lays the digits right-aligned onto the placeholders, one string per placeholder; with more
// digits than places the first slot takes the surplus, so "12345" on two places gives "1234" and
// "5", and an unfilled '0' shows "0", '?' a space and any other placeholder nothing.
std::vector<std::string> assign(std::string_view digits, const std::vector<char>& placeholders) {
  std::vector<std::string> slots;
  const std::size_t n = placeholders.size();
  if (n == 0) return slots;
  if (digits.size() > n) {
    const std::size_t lead = digits.size() - n + 1;
    slots.emplace_back(digits.substr(0, lead));
    for (std::size_t k = lead; k < digits.size(); ++k) slots.emplace_back(1, digits[k]);
    return slots;
  }
  const std::size_t fill = n - digits.size();
  for (std::size_t k = 0; k < fill; ++k) {
    const char p = placeholders[k];
    slots.emplace_back(p == '0' ? "0" : p == '?' ? " " : "");
  }
  for (char d : digits) slots.emplace_back(1, d);
  return slots;
}

std::string emit(const Section& section, std::string_view integer_digits, std::string_view fraction_digits,
                 std::string_view exponent_digits, bool exponent_negative) {
  const auto integer_places = places(section.tokens, DigitPart::Integer);
  const auto decimal_places = places(section.tokens, DigitPart::Decimal);
  const auto integer_slots = assign(integer_digits, integer_places);
  const auto exponent_slots = assign(exponent_digits, places(section.tokens, DigitPart::Exponent));
  // remaining counts the digit characters still to write, and a comma follows each digit that
  // leaves a nonzero multiple of three, so 1234567 grouped gives "1,234,567"; padding zeros count
  // as digits too.
  std::size_t remaining = 0;
  for (const auto& slot : integer_slots) {
    remaining += static_cast<std::size_t>(std::count_if(slot.begin(), slot.end(), [](char c) { return c >= '0' && c <= '9'; }));
  }
  // last_zero is one past the last '0' decimal placeholder, and fraction digits up to it always
  // show.
  std::size_t last_zero = 0;
  for (std::size_t k = 0; k < decimal_places.size(); ++k) {
    if (decimal_places[k] == '0') last_zero = k + 1;
  }
  std::string_view significant = fraction_digits;
  while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);
  // With decimal placeholders "0#" and fraction "50", shown is 1, so 3.5 prints "3.5" rather than
  // "3.50".
  const std::size_t shown = std::max(last_zero, significant.size());
  // The point goes only when there are decimal placeholders, none of them '0' or '?', and no digit
  // shows: a single '#' decimal on 3 gives "3", not "3.".
  const bool point = shown > 0 || decimal_places.empty() ||
                     std::find(decimal_places.begin(), decimal_places.end(), '?') != decimal_places.end();
  std::string out;
  std::size_t integer_at = 0;
  std::size_t decimal_at = 0;
  std::size_t exponent_at = 0;
  for (const Tok& t : section.tokens) {
    switch (t.kind) {
      case Tok::Kind::Digit:
        if (t.part == DigitPart::Integer) {
          if (integer_at >= integer_slots.size()) break;
          for (char c : integer_slots[integer_at]) {
            out.push_back(c);
            if (c >= '0' && c <= '9' && remaining > 0) {
              --remaining;
              if (section.grouping && remaining > 0 && remaining % 3 == 0) out.push_back(',');
            }
          }
          ++integer_at;
        } else if (t.part == DigitPart::Decimal) {
          // A decimal past `shown` prints a space for '?', a zero for '0' and nothing for any
          // other placeholder.
          if (decimal_at < shown && decimal_at < fraction_digits.size()) {
            out.push_back(fraction_digits[decimal_at]);
          } else if (t.placeholder == '?') {
            out.push_back(' ');
          } else if (t.placeholder == '0') {
            out.push_back('0');
          }
          ++decimal_at;
        } else if (t.part == DigitPart::Exponent) {
          if (exponent_at < exponent_slots.size()) out += exponent_slots[exponent_at];
          ++exponent_at;
        }
        break;
      case Tok::Kind::Point:
        if (point) out.push_back('.');
        break;
      case Tok::Kind::Percent: out.push_back('%'); break;
      case Tok::Kind::Exponent:
        out.push_back('E');
        // A negative exponent always gets '-', and a '+' appears only when the token asks for it.
        if (exponent_negative) {
          out.push_back('-');
        } else if (t.plus) {
          out.push_back('+');
        }
        break;
      case Tok::Kind::Space: out.push_back(' '); break;
      case Tok::Kind::Literal: out += t.text; break;
      default: break;
    }
  }
  return out;
}

}  // namespace quirewell::formats::sheet::numfmt

namespace quirewell::formats::sheet::xlsx {

namespace {

using numfmt::DigitPart;
using numfmt::NumberFormat;
using numfmt::Section;
using numfmt::Tok;
using boost::multiprecision::cpp_int;

// Rounds half away from zero; none when the result does not fit a signed 64-bit integer.
std::optional<std::int64_t> round_whole(double value) {
  const double r = std::round(value);
  // 9.2e18 lies just below 2^63 (about 9.22e18), so the cast to int64 cannot overflow.
  if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

std::string two(std::int64_t n) {
  char b[24];
  // Pads to at least two digits: 5 gives "05", while 123 stays "123".
  std::snprintf(b, sizeof b, "%02lld", static_cast<long long>(n));
  return b;
}

std::string clock_text(std::int64_t seconds) {
  // Hours are not wrapped, so 90061 seconds gives "25:01:01".
  return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

// Time of day of a non-negative value: its fraction of a day, to the nearest second.
std::optional<std::string> time_of_day(double x) {
  // Only the fraction of the day counts: 0.75 gives 64800 s, "18:00:00", and a fraction that
  // rounds up to 86400 wraps to "00:00:00" through the modulo.
  const auto s = round_whole((x - std::trunc(x)) * 86400);
  if (!s) return std::nullopt;
  return clock_text(*s % 86400);
}

std::string date_time(const Section& section, bool date1904, double x) {
  const double a = std::fabs(x);
  if (section.elapsed) {
    // Elapsed sections show total hours without a limit, so 1.5 gives "36:00:00"; a negative value
    // keeps a leading minus.
    const auto s = round_whole(a * 86400);
    if (!s) return format_float(x);
    return (x < 0 ? "-" : "") + std::to_string(*s / 3600) + ":" + two(*s / 60 % 60) + ":" + two(*s % 60);
  }
  if (!section.has_date) {
    const auto t = time_of_day(a);
    return t ? *t : format_float(x);
  }
  // In the 1904 system the first day is serial 0, so only negative fractions stay undated.
  if (a < 1 && !(date1904 && x >= 0)) {
    // A value below one day in a date section with no time part has no date to show, so it prints
    // as a plain number.
    if (!section.has_time) return format_float(x);
    const auto t = time_of_day(a);
    return t ? *t : format_float(x);
  }
  if (x < 0 || x >= 2958466) return format_float(x);
  const double whole = std::trunc(x);
  // round_whole cannot fail here because the product stays below 86400; a fraction that rounds to
  // a full day moves to the next date at midnight, so 1.999999999 becomes day 2 with no time.
  auto s = *round_whole((x - whole) * 86400);
  auto day = static_cast<std::int64_t>(whole);
  if (s >= 86400) {
    s = 0;
    ++day;
  }
  std::int64_t since_1970 = 0;
  if (date1904) {
    // Serial 0 maps to 1904-01-01 and serial 24107 to 1970-01-01.
    since_1970 = day - 24107;
  } else {
    // Serial 60 has no calendar day and prints as a plain number; from 61 on one day is
    // subtracted, so 1 is 1900-01-01, 59 is 1900-02-28 and 61 is 1900-03-01.
    if (whole == 60) return format_float(x);
    since_1970 = day - 25568 - (day > 59 ? 1 : 0);
  }
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{since_1970}}};
  const int year = static_cast<int>(ymd.year());
  if (year < 1 || year > 9999) return format_float(x);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", year, static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  std::string out = b;
  // The time is added only when the section has one and the time is not exactly midnight.
  if (section.has_time && s != 0) out += " " + clock_text(s);
  return out;
}

// The decimal exponent of the shortest scientific form of a positive finite value.
int decimal_exponent(double v) {
  char buffer[64];
  // The shortest scientific form gives the exponent of the leading digit, so 0.00123 gives -3.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  const std::string_view text(buffer, result.ptr);
  const auto e = text.substr(text.find('e') + 1);
  int exponent = 0;
  std::from_chars(e.data() + (e.front() == '+' ? 1 : 0), e.data() + e.size(), exponent);
  return exponent;
}

double scaled(double v, long long exponent) {
  // The division runs in long double, which may hold more precision than double for large powers
  // of ten.
  return static_cast<double>(static_cast<long double>(v) / std::pow(10.0L, static_cast<long double>(exponent)));
}

long long floor_div(long long a, long long b) {
  long long q = a / b;
  // Rounds toward negative infinity: floor_div(-3, 3) is -1 and floor_div(-4, 3) is -2.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::optional<std::string> scientific(const Section& section, double v) {
  long long e = 0;
  std::pair<std::string, std::string> mantissa;
  if (v == 0) {
    if (section.decimal > 512) return std::nullopt;
    mantissa = {std::string(), std::string(static_cast<std::size_t>(section.decimal), '0')};
  } else {
    // k is section.integer with a floor of 1, and the exponent is kept a multiple of k: for 12345
    // with k = 3, exponent 4 floors to 3 and the mantissa is 12.345.
    const long long k = static_cast<long long>(std::max<std::uint64_t>(section.integer, 1));
    if (section.integer > 1000) return std::nullopt;
    e = k * floor_div(decimal_exponent(v), k);
    auto split = numfmt::split_digits(section.decimal, scaled(v, e));
    if (!split) return std::nullopt;
    // Rounding can carry into an extra integer digit: 9.99 with one decimal and k = 1 splits as
    // "10" and "0", so the exponent steps up by k and 0.999 is split again as "1" and "0".
    if (split->first.size() > static_cast<std::size_t>(k)) {
      e += k;
      split = numfmt::split_digits(section.decimal, scaled(v, e));
      if (!split) return std::nullopt;
    }
    mantissa = std::move(*split);
  }
  if (e > std::numeric_limits<std::int32_t>::max() || e < std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  std::string digits = std::to_string(e < 0 ? -e : e);
  // Zero padding to section.exponent places: e = 3 with exponent 2 gives "03".
  if (digits.size() < section.exponent && section.exponent <= 512) digits.insert(0, static_cast<std::size_t>(section.exponent) - digits.size(), '0');
  return numfmt::emit(section, mantissa.first, mantissa.second, digits, e < 0);
}

// The fraction nearest to `f` (exact binary value) with a denominator up to `limit`.
std::pair<cpp_int, cpp_int> nearest_fraction(double f, const cpp_int& limit) {
  int exp2 = 0;
  const double m = std::frexp(f, &exp2);
  // f = mant / 2^53 * 2^exp2 with an integer mant.
  const auto mant = static_cast<std::int64_t>(std::ldexp(m, 53));
  cpp_int num = mant;
  cpp_int den = 1;
  const int shift = exp2 - 53;
  if (shift >= 0) {
    // After this shift num/den equals f exactly.
    num <<= shift;
  } else {
    den <<= -shift;
  }
  // Convergents h/k of num/den.
  cpp_int h_prev = 0, h = 1, k_prev = 1, k = 0;
  cpp_int a_num = num, a_den = den;
  bool first = true;
  while (a_den != 0) {
    // a is the next continued-fraction term, and h/k move on by the usual recurrence.
    const cpp_int a = a_num / a_den;
    const cpp_int h_next = a * h + h_prev;
    const cpp_int k_next = a * k + k_prev;
    if (k_next > limit) {
      // The semiconvergent with the largest multiplier within the limit.
      const cpp_int t = (limit - k_prev) / k;
      if (t > 0) {
        const cpp_int hs = t * h + h_prev;
        const cpp_int ks = t * k + k_prev;
        // |hs/ks - x| < |h/k - x| compared exactly.
        cpp_int ds = hs * den - num * ks;
        cpp_int dc = h * den - num * k;
        if (ds < 0) ds = -ds;
        if (dc < 0) dc = -dc;
        // The distances are compared cross-multiplied, without division; on a tie the convergent
        // h/k is kept.
        if (ds * k < dc * ks) return {hs, ks};
      }
      break;
    }
    h_prev = h, h = h_next, k_prev = k, k = k_next;
    first = false;
    const cpp_int rest = a_num - a * a_den;
    a_num = a_den;
    a_den = rest;
  }
  if (first) return {0, 1};
  return {h, k};
}

std::optional<std::string> fraction(const Section& section, double v) {
  // Values of 1e15 or more give none, and render then prints the plain number.
  if (v >= 1e15) return std::nullopt;
  double whole = 0;
  double f = v;
  // Without integer placeholders the whole value goes into the fraction, so 1.5 with one-digit
  // parts gives 3/2.
  if (section.integer > 0) {
    whole = std::trunc(v);
    f = v - whole;
  }
  cpp_int p;
  cpp_int q;
  if (section.kind == Section::Kind::FixedFraction) {
    // A fixed denominator rounds the fraction onto it: 0.3 over 8 is 2.4, giving 2/8.
    const double scaled_f = std::round(f * static_cast<double>(section.fixed_denominator));
    if (!(scaled_f < 1e18)) return std::nullopt;
    p = static_cast<std::uint64_t>(scaled_f);
    q = section.fixed_denominator;
  } else {
    cpp_int limit = 1;
    const cpp_int cap = std::numeric_limits<std::uint64_t>::max();
    // limit is 10^denominator - 1, the largest number of that many digits (2 gives 99), capped at
    // the uint64 maximum.
    for (std::uint64_t n = 0; n < section.denominator && limit <= cap; ++n) limit *= 10;
    limit = limit > cap ? cap : limit - 1;
    std::tie(p, q) = nearest_fraction(f, limit);
  }
  // A fraction that rounds up to a whole, like 0.99 over 4 giving 4/4, becomes one more whole and
  // no fraction.
  if (section.integer > 0 && p == q) {
    whole += 1;
    p = 0;
  }
  std::string integer_digits;
  if (whole == 0) {
    // A zero whole gives no integer digits when a fraction follows, so a '#' placeholder shows
    // nothing before it.
    integer_digits = p == 0 ? "0" : "";
  } else {
    auto split = numfmt::split_digits(0, whole);
    if (!split) return std::nullopt;
    integer_digits = split->first;
  }
  // whole_only hides the numerator, the slash and the denominator once the fraction is zero, and
  // for a fixed denominator the literal equal to its text as well.
  const bool whole_only = section.integer > 0 && p == 0;
  const std::string p_text = p.str();
  const std::string q_text = q.str();
  const auto integer_slots = numfmt::assign(integer_digits, numfmt::places(section.tokens, DigitPart::Integer));
  const auto numerator_slots = numfmt::assign(p_text, numfmt::places(section.tokens, DigitPart::Numerator));
  const auto denominator_slots = numfmt::assign(q_text, numfmt::places(section.tokens, DigitPart::Denominator));
  std::size_t i_at = 0, n_at = 0, d_at = 0;
  std::string out;
  for (const Tok& t : section.tokens) {
    switch (t.kind) {
      case Tok::Kind::Digit:
        if (t.part == DigitPart::Integer) {
          if (i_at < integer_slots.size()) out += integer_slots[i_at];
          ++i_at;
        } else if (t.part == DigitPart::Numerator) {
          if (!whole_only && n_at < numerator_slots.size()) out += numerator_slots[n_at];
          ++n_at;
        } else if (t.part == DigitPart::Denominator) {
          if (!whole_only && d_at < denominator_slots.size()) out += denominator_slots[d_at];
          ++d_at;
        }
        break;
      case Tok::Kind::Percent: out.push_back('%'); break;
      case Tok::Kind::Literal:
        if (!(whole_only && section.kind == Section::Kind::FixedFraction && t.text == q_text)) out += t.text;
        break;
      case Tok::Kind::Slash:
        if (!whole_only) out.push_back('/');
        break;
      case Tok::Kind::Space: out.push_back(' '); break;
      default: break;
    }
  }
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

std::string render(const NumberFormat* format, bool date1904, double value) {
  if (format == nullptr) return format_float(value);
  const auto& sections = format->sections;
  if (!std::isfinite(value) || sections.empty()) return format_float(value);
  // A trailing text section is left out; otherwise at most the first three sections are numeric.
  std::size_t numeric = sections.back().kind == Section::Kind::Text ? sections.size() - 1 : std::min<std::size_t>(sections.size(), 3);
  if (numeric == 0) return format_float(value);
  const Section* chosen = nullptr;
  bool signed_value = false;
  double v = value;
  const bool conditional = std::any_of(sections.begin(), sections.begin() + static_cast<std::ptrdiff_t>(numeric),
                                       [](const Section& s) { return s.condition.has_value(); });
  if (conditional) {
    for (std::size_t k = 0; k < numeric && chosen == nullptr; ++k) {
      // The first section whose condition holds, or that has no condition, wins, and the value
      // keeps its own sign.
      if (!sections[k].condition || sections[k].condition->holds(value)) chosen = &sections[k];
    }
    if (chosen == nullptr) return format_float(value);
    signed_value = true;
  } else if (numeric == 1) {
    chosen = &sections[0];
    signed_value = true;
  } else if (numeric == 2) {
    // With two sections, negatives use the second section with the magnitude only, and no minus is
    // added.
    chosen = value >= 0 ? &sections[0] : &sections[1];
    if (value < 0) v = -value;
  } else {
    // Three sections split positive, negative and zero values, and negatives again lose their
    // sign.
    chosen = value > 0 ? &sections[0] : value < 0 ? &sections[1] : &sections[2];
    if (value < 0) v = -value;
  }
  switch (chosen->kind) {
    case Section::Kind::General: return chosen->prefix + format_float(v) + chosen->suffix;
    // Dates get the original signed value, not its magnitude.
    case Section::Kind::DateTime: return date_time(*chosen, date1904, value);
    // A text section chosen among the numeric ones prints the plain number.
    case Section::Kind::Text: return format_float(value);
    default: break;
  }
  double m = std::fabs(v);
  // Each percent multiplies by 100 and each scaling step divides by 1000, so 0.256 with one
  // percent becomes 25.6.
  for (std::uint32_t k = 0; k < chosen->percent && std::isfinite(m); ++k) m *= 100;
  for (std::uint32_t k = 0; k < chosen->scaling && m != 0; ++k) m /= 1000;
  if (!std::isfinite(m)) return format_float(value);
  std::optional<std::string> out;
  if (chosen->scientific) {
    out = scientific(*chosen, m);
  } else if (chosen->numerator == 0) {
    if (auto split = numfmt::split_digits(chosen->decimal, m)) out = numfmt::emit(*chosen, split->first, split->second, "", false);
  } else {
    out = fraction(*chosen, m);
  }
  if (!out) return format_float(value);
  // The minus is added only for conditional and single-section formats.
  if (value < 0 && signed_value) out->insert(0, "-");
  return *out;
}

}  // namespace

std::string render_number(const NumberFormat* format, bool date1904, double value) {
  return shared::text::clean_text(render(format, date1904, value));
}

bool formats_text(const NumberFormat* format) {
  // A format takes text when its last section is a text section or it has four sections.
  return format != nullptr && (format->sections.back().kind == Section::Kind::Text || format->sections.size() == 4);
}

std::string format_as_text(const NumberFormat* format, std::string_view text) {
  if (!formats_text(format)) return std::string(text);
  const Section& last = format->sections.back();
  // A four-section format whose last section is not text shows text cells as empty.
  if (last.kind != Section::Kind::Text) return std::string();
  std::string out;
  // Only literals, spaces and At tokens, which insert the cell text, are written; all other tokens
  // are dropped.
  for (const Tok& t : last.tokens) {
    if (t.kind == Tok::Kind::Literal) out += t.text;
    if (t.kind == Tok::Kind::At) out += text;
    if (t.kind == Tok::Kind::Space) out.push_back(' ');
  }
  return shared::text::clean_text(out);
}

}  // namespace quirewell::formats::sheet::xlsx
