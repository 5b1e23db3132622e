#pragma once
// Number-format codes of workbooks: sections parsed into tokens and a kind, and the rendering
// of cell values through them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quirewell::formats::sheet::numfmt {

enum class DigitPart : std::uint8_t { Integer, Decimal, Exponent, Numerator, Denominator };

// One token of a section. `text` is used by Literal and DigitRun, `placeholder` and `part` by
// Digit, `plus` by Exponent.
struct Tok {
  enum class Kind : std::uint8_t { Digit, Point, Percent, Literal, DigitRun, Comma, Exponent, Slash, At, Space };
  Kind kind = Kind::Literal;
  char placeholder = 0;
  DigitPart part = DigitPart::Integer;
  bool plus = false;
  std::string text;
};

struct Condition {
  enum class Op : std::uint8_t { Lt, Le, Gt, Ge, Eq, Ne };
  Op op = Op::Eq;
  double operand = 0;
  bool holds(double value) const;
};

struct Section {
  enum class Kind : std::uint8_t { Number, FixedFraction, General, DateTime, Text };
  Kind kind = Kind::Number;
  std::optional<Condition> condition;
  // Number, FixedFraction and Text.
  std::vector<Tok> tokens;
  // Number and FixedFraction: placeholder counts per part, scaling and percent counts.
  std::uint64_t integer = 0;
  std::uint64_t decimal = 0;
  std::uint64_t exponent = 0;
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  std::uint32_t scaling = 0;
  std::uint32_t percent = 0;
  bool grouping = false;
  bool scientific = false;
  std::uint64_t fixed_denominator = 0;  // FixedFraction
  // General.
  std::string prefix;
  std::string suffix;
  // DateTime.
  bool has_date = false;
  bool has_time = false;
  bool elapsed = false;

  bool is_numeric() const { return kind == Kind::Number || kind == Kind::FixedFraction; }
  std::uint64_t placeholders() const { return integer + decimal + exponent + numerator + denominator; }
};

struct NumberFormat {
  std::vector<Section> sections;  // one to four, in code order
  // None when the code does not split, a section does not parse or the sections do not fit together.
  static std::shared_ptr<const NumberFormat> parse(std::string_view code);
};

using FormatRef = std::shared_ptr<const NumberFormat>;

std::optional<Section> parse_section(std::string_view text);
// A decimal floating-point number, one leading "+" accepted, nothing else around it.
std::optional<double> parse_decimal(std::string_view text);
// Appends literal text, joining it to a Literal token that ends the list.
void push_literal(std::vector<Tok>& tokens, std::string_view text);

// Value digits with `decimals` fraction digits: (integer digits without leading zeros, fraction).
std::optional<std::pair<std::string, std::string>> split_digits(std::uint64_t decimals, double value);
std::vector<char> places(const std::vector<Tok>& tokens, DigitPart part);
std::vector<std::string> assign(std::string_view digits, const std::vector<char>& placeholders);
std::string emit(const Section& section, std::string_view integer_digits, std::string_view fraction_digits,
                 std::string_view exponent_digits, bool exponent_negative);

}  // namespace quirewell::formats::sheet::numfmt

namespace quirewell::formats::sheet {

// The plain rendering: 15 significant digits, the shortest fixed form that reads back.
std::string format_float(double value);
// The literal of a binary workbook error code; none for codes outside the table.
std::optional<std::string> error_literal(std::uint8_t code);

}  // namespace quirewell::formats::sheet

namespace quirewell::formats::sheet::xlsx {

// The parsed format of a cell style's number-format id: the workbook's own code first, then the
// built-in table. None shows values in the general way.
numfmt::FormatRef resolve_format(std::uint32_t id, const std::map<std::uint32_t, std::string>& custom);

// The number format of one cell style.
struct CellFormat {
  numfmt::FormatRef format;
};

// The cell styles of a workbook, indexed by the style index cells carry.
struct Styles {
  std::vector<CellFormat> formats;
  const CellFormat* at(std::uint64_t index) const { return index < formats.size() ? &formats[index] : nullptr; }
};

// Resolves ids once each and shares the result between the styles that name them.
class FormatCache {
 public:
  explicit FormatCache(const std::map<std::uint32_t, std::string>& custom) : custom_(custom) {}
  CellFormat get(std::uint32_t id);

 private:
  const std::map<std::uint32_t, std::string>& custom_;
  std::map<std::uint32_t, numfmt::FormatRef> resolved_;
};

std::string render_number(const numfmt::NumberFormat* format, bool date1904, double value);
std::string format_as_text(const numfmt::NumberFormat* format, std::string_view text);
// Whether `format_as_text` may give anything but the text itself.
bool formats_text(const numfmt::NumberFormat* format);

}  // namespace quirewell::formats::sheet::xlsx
