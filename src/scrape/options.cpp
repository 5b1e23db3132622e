/*
 * Reads a scrape request's options from JSON and turns its format list into the outputs the engine
 * makes. Each field goes through a read_* helper that checks the JSON kind and returns either the
 * value or an error text. That text names what was found through describe, in one line.
 * read_options maps object keys and array positions to the same field index, so read_field and
 * FIELD_KEYS must list the fields in one order. resolved_formats later sorts the kept format
 * entries into known and unsupported ones.
 */
#include "scrape/options.hpp"
#include "scrape/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "constants.hpp"

namespace scrape {

namespace {

using Json = nlohmann::ordered_json;
using Failure = std::unexpected<std::string>;

// A string as it appears in a reading error: quoted, with quotes, backslashes and
// control characters escaped so the message stays one readable line.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls (U+0080..U+009F) are escaped like the C0 ones.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      // Other bytes, including the parts of UTF-8 sequences, are copied unchanged.
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

// Shortest digits that read back to the same number, written out without an
// exponent, and always with a fraction part so it cannot pass for an integer.
std::string float_text(double value) {
  // NaN and infinities have no digits to place, so they are named directly.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same value; the
  // scientific form fixes where the exponent is, so 0.0015 comes out as 1.5e-03.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  int exponent = 0;
  // The exponent may carry a '+', which from_chars does not accept, so it is stepped over; a '-'
  // is parsed as part of the number.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(), exponent);
  std::string text;
  if (!mantissa.empty() && mantissa.front() == '-') {
    text += '-';
    mantissa.remove_prefix(1);
  }
  // digits holds the mantissa without its point, so 1.5e-03 gives 15.
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The decimal point sits after digit number exponent + 1.
  const int point = exponent + 1;
  // Here the point falls at or before the first digit: 1.5e-03 has point -2, which gives 0.
  // followed by two zeros and 15, that is 0.0015.
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // Here the point falls at or past the last digit, so zeros are padded and .0 added: 1e20 gives
    // 1, then twenty zeros, then .0.
    text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // Otherwise the point splits the digits: 1.2345e+02 has point 3, which gives 123.45.
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

}  // namespace

// How a found JSON value is named in a reading error.
std::string describe(const Json& value) {
  // Each JSON kind gets its own words. Numbers and booleans show their value, strings their quoted
  // text, and arrays, objects and binary only their kind.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    // discarded falls through to the generic name below.
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

// Builds the wrong-kind error from what was found and from the expected description, for example a
// string "5" where EXPECTED_U64 was wanted.
std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return Failure(fmt::format(INVALID_TYPE_TEXT, describe(found), expected));
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, EXPECTED_BOOLEAN);
  return value.get<bool>();
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, EXPECTED_STRING);
  return value.get<std::string>();
}

// The first element that is not a string fails the whole list, and its error names only that
// element, not its position.
std::expected<std::vector<std::string>, std::string> read_strings(const Json& value) {
  if (!value.is_array()) return invalid_type(value, EXPECTED_SEQUENCE);
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto text = read_string(item);
    if (!text) return Failure(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

// null is "none"; a negative integer is out of range, any other kind the wrong type.
std::expected<std::optional<std::uint64_t>, std::string> read_optional_u64(const Json& value) {
  // Unsigned is checked first because is_number_integer is also true for unsigned values. A signed
  // value of 0 or more is still accepted, so only a negative integer such as -3 reaches the
  // out-of-range error; floats such as 3.0 are the wrong kind.
  if (value.is_null()) return std::optional<std::uint64_t>{};
  if (value.is_number_unsigned()) return std::optional<std::uint64_t>{value.get<std::uint64_t>()};
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return std::optional<std::uint64_t>{static_cast<std::uint64_t>(signed_value)};
    return Failure(fmt::format(INVALID_VALUE_TEXT, describe(value), EXPECTED_U64));
  }
  return invalid_type(value, EXPECTED_U64);
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
  // null is refused here before the optional reader could turn it into none, so the double
  // dereference below always finds a value.
  if (value.is_null()) return invalid_type(value, EXPECTED_U64);
  auto read = read_optional_u64(value);
  if (!read) return Failure(std::move(read.error()));
  return **read;
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& value) {
  // null leaves the field unset; any other value that is not a string is the wrong kind.
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return Failure(std::move(text.error()));
  return std::optional<std::string>{std::move(*text)};
}

namespace {

// Entries are copied as raw JSON, and resolved_formats decides later which of them are understood.
std::expected<std::vector<Json>, std::string> read_values(const Json& value) {
  if (!value.is_array()) return invalid_type(value, EXPECTED_SEQUENCE);
  return std::vector<Json>(value.begin(), value.end());
}

std::expected<std::map<std::string, std::string>, std::string> read_headers(const Json& value) {
  if (!value.is_object()) return invalid_type(value, EXPECTED_MAP);
  std::map<std::string, std::string> out;
  // Any header value that is not a string fails the whole map.
  for (const auto& [name, item] : value.items()) {
    auto text = read_string(item);
    if (!text) return Failure(std::move(text.error()));
    out.insert_or_assign(name, std::move(*text));
  }
  return out;
}

// Reads field number `index` (in the order of the JSON keys) into `options`.
std::expected<void, std::string> read_field(std::size_t index, const Json& value, ScrapeOptions& options) {
  // assign moves a reader's value into the field only on success, so a failed read leaves that
  // field of the options untouched.
  auto assign = [](auto& field, auto&& result) -> std::expected<void, std::string> {
    if (!result) return Failure(std::move(result.error()));
    field = std::move(*result);
    return {};
  };
  // The case numbers are positions both in FIELD_KEYS and in the array form, so all three must
  // stay in one order.
  switch (index) {
    case 0: return assign(options.formats, read_values(value));
    case 1: return assign(options.only_main_content, read_bool(value));
    case 2: return assign(options.include_tags, read_strings(value));
    case 3: return assign(options.exclude_tags, read_strings(value));
    case 4: return assign(options.timeout, read_optional_u64(value));
    case 5: return assign(options.headers, read_headers(value));
    case 6: return assign(options.wait_for, read_optional_u64(value));
    // Indexes past the known fields are ignored.
    default: return {};
  }
}

constexpr std::string_view FIELD_KEYS[OPTIONS_FIELD_COUNT] = {
    KEY_FORMATS, KEY_ONLY_MAIN_CONTENT, KEY_INCLUDE_TAGS, KEY_EXCLUDE_TAGS, KEY_TIMEOUT, KEY_HEADERS, KEY_WAIT_FOR,
};

}  // namespace

// Raw HTML has three spellings and screenshot has two. Both screenshot names give the same Format,
// so full-page requests are not told apart here.
std::optional<Format> format_from_name(std::string_view name) {
  if (name == "markdown") return Format::Markdown;
  if (name == "html") return Format::Html;
  if (name == "rawHtml" || name == "rawhtml" || name == "raw_html") return Format::RawHtml;
  if (name == "links") return Format::Links;
  if (name == "screenshot" || name == "screenshot@fullPage") return Format::Screenshot;
  return std::nullopt;
}

// An entry counts when it is a string or an object with a string "type". Anything else, and any
// empty name, is dropped without a note.
ResolvedFormats ScrapeOptions::resolved_formats() const {
  ResolvedFormats out;
  for (const auto& entry : formats) {
    const std::string* name = nullptr;
    if (entry.is_string()) {
      name = &entry.get_ref<const std::string&>();
    } else if (entry.is_object()) {
      const auto type = entry.find("type");
      if (type != entry.end() && type->is_string()) name = &type->get_ref<const std::string&>();
    }
    if (name == nullptr || name->empty()) continue;
    if (const auto format = format_from_name(*name)) {
      // A repeated known format keeps only its first position.
      if (std::find(out.formats.begin(), out.formats.end(), *format) == out.formats.end()) {
        out.formats.push_back(*format);
      }
    } else {
      // Unknown names are kept every time they appear, for the skipped-formats warning.
      out.unsupported.push_back(*name);
    }
  }
  // Markdown is the fallback only when nothing usable was named. [] or [5] gives Markdown, but
  // ["json"] gives no formats and one unsupported name.
  if (out.formats.empty() && out.unsupported.empty()) out.formats.push_back(Format::Markdown);
  return out;
}

// An empty object or array yields the defaults.
std::expected<ScrapeOptions, std::string> read_options(const Json& value) {
  ScrapeOptions options;
  if (value.is_object()) {
    // Document order, so the first bad key in the request is the one reported.
    for (const auto& [key, item] : value.items()) {
      const auto* field = std::find(std::begin(FIELD_KEYS), std::end(FIELD_KEYS), key);
      // Unknown keys are skipped, so a misspelled key silently leaves its field at the default.
      if (field == std::end(FIELD_KEYS)) continue;
      if (auto read = read_field(static_cast<std::size_t>(field - std::begin(FIELD_KEYS)), item, options); !read) {
        return Failure(std::move(read.error()));
      }
    }
    return options;
  }
  if (value.is_array()) {
    // Every element present is read before the length is judged.
    const std::size_t count = std::min(value.size(), OPTIONS_FIELD_COUNT);
    for (std::size_t index = 0; index < count; ++index) {
      if (auto read = read_field(index, value[index], options); !read) return Failure(std::move(read.error()));
    }
    if (value.size() > OPTIONS_FIELD_COUNT) {
      return Failure(fmt::format(INVALID_LENGTH_TEXT, value.size(), EXPECTED_FEWER_ELEMENTS));
    }
    return options;
  }
  // Strings, numbers, booleans and null all fail with the wrong-kind text.
  return invalid_type(value, EXPECTED_OPTIONS);
}

}  // namespace scrape
