/*
 * Wraps the document facade's object access in helpers that turn every failure except running out
 * of memory into an empty answer, through the guard macro below. The typed readers check an
 * object's type before reading it. The dictionary look-ups accept a stream and read its
 * dictionary. The resolved_* helpers ask the document to resolve a value and then check its type.
 * Stream reading tries a capped decode first and falls back on the raw bytes.
 */
#include "objects.hpp"

#include <cmath>
#include <new>

#include "text/text.hpp"

namespace leafmill::objects {

// QPDF parses lazily: every getter may throw on a damaged object, so each helper is a
// boundary that answers "none".
#define LEAFMILL_GUARD(body)              \
  try {                                   \
    body                                  \
  } catch (const std::bad_alloc&) {       \
    throw;                                \
  } catch (const std::exception&) {       \
  }

// The key is given without its slash: "Font" is looked up as "/Font". An entry whose value is null
// reads the same as a missing one.
std::optional<Object> get(const Object& dict, std::string_view key) {
  LEAFMILL_GUARD({
    Object d = dict;
    if (!d.isDictionary() && !d.isStream()) return std::nullopt;
    Object dictionary = d.isStream() ? d.getDict() : d;
    const std::string pdf_key = "/" + std::string(key);
    if (!dictionary.hasKey(pdf_key)) return std::nullopt;
    Object value = dictionary.getKey(pdf_key);
    if (value.isNull()) return std::nullopt;
    return value;
  })
  return std::nullopt;
}

// A value stored as a reference gives none here, even when it leads to a name; resolved_name
// follows it instead.
std::optional<std::string> direct_name(const Object& dict, std::string_view key) {
  LEAFMILL_GUARD({
    auto value = get(dict, key);
    if (!value || value->isIndirect() || !value->isName()) return std::nullopt;
    return name(*value);
  })
  return std::nullopt;
}

std::optional<Object> resolved_dict(pdf::Document& doc, const Object& obj) {
  LEAFMILL_GUARD({
    auto value = doc.resolve(obj);
    if (value && value->isDictionary()) return value;
  })
  return std::nullopt;
}

std::optional<Object> resolved_array(pdf::Document& doc, const Object& obj) {
  LEAFMILL_GUARD({
    auto value = doc.resolve(obj);
    if (value && value->isArray()) return value;
  })
  return std::nullopt;
}

std::optional<Object> resolved_stream(pdf::Document& doc, const Object& obj) {
  LEAFMILL_GUARD({
    auto value = doc.resolve(obj);
    if (value && value->isStream()) return value;
  })
  return std::nullopt;
}

// Only true integers count: a real such as 3.0 gives none, while number accepts both.
std::optional<std::int64_t> integer(const Object& obj) {
  LEAFMILL_GUARD({
    Object o = obj;
    if (o.isInteger()) return o.getIntValue();
  })
  return std::nullopt;
}

std::optional<double> number(const Object& obj) {
  LEAFMILL_GUARD({
    Object o = obj;
    if (o.isInteger()) return static_cast<double>(o.getIntValue());
    if (o.isReal()) return o.getNumericValue();
  })
  return std::nullopt;
}

std::optional<std::string> name(const Object& obj) {
  LEAFMILL_GUARD({
    Object o = obj;
    if (!o.isName()) return std::nullopt;
    std::string value = o.getName();
    if (value.starts_with('/')) value.erase(0, 1);
    return text::decode_utf8_lossy(value);
  })
  return std::nullopt;
}

std::optional<pdf::ObjectId> object_id(const Object& obj) {
  LEAFMILL_GUARD({
    Object o = obj;
    if (o.isIndirect()) return o.getObjGen();
  })
  return std::nullopt;
}

// Wraps instead of clamping: 65537 gives 1, and -1 becomes all ones through the unsigned cast,
// giving 65535.
std::uint16_t low16(std::int64_t value) { return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFF); }

// Truncates toward zero: 12.9 gives 12, -3 gives 0, and 70000 gives 65535.
std::uint16_t saturate_u16(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> stream_bytes_or_raw(pdf::Document& doc, const Object& stream, std::size_t cap) {
  LEAFMILL_GUARD({
    Object s = stream;
    if (!s.isStream()) return std::nullopt;
    auto decoded = doc.decode_stream(s, cap);
    if (decoded.ok()) return std::move(decoded.bytes);
    return doc.raw_stream(s);
  })
  return std::nullopt;
}

#undef LEAFMILL_GUARD

bool is_indirect(const Object& obj) { return object_id(obj).has_value(); }

// Resolves first, so a reference that leads to a name yields that name.
std::optional<std::string> resolved_name(pdf::Document& doc, const std::optional<Object>& value) {
  if (!value) return std::nullopt;
  auto resolved = doc.resolve(*value);
  if (!resolved) return std::nullopt;
  return name(*resolved);
}

}  // namespace leafmill::objects
