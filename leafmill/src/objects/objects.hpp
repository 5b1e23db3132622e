#pragma once
// PDF object helpers beside the facade, for the font readers: look-ups of values given
// directly versus resolved through references, typed readers, saturating conversions and
// stream bytes with the raw-data fallback. None of them throws (std::bad_alloc aside).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "leafmill/pdf.hpp"

namespace leafmill::objects {

using pdf::Object;

// The value of `key` when the dictionary holds it directly as a name (no reference followed);
// the name without its "/", as UTF-8 with invalid bytes replaced.
std::optional<std::string> direct_name(const Object& dict, std::string_view key);
// The value of `key` as stored (a reference stays a reference); none when absent or null (a
// reference to a missing object reads as null).
std::optional<Object> get(const Object& dict, std::string_view key);

// The object itself when it is a dictionary (a stream's dictionary does not count), or the
// dictionary a reference leads to.
std::optional<Object> resolved_dict(pdf::Document& doc, const Object& obj);
// The object itself when it is an array, or the array a reference leads to.
std::optional<Object> resolved_array(pdf::Document& doc, const Object& obj);
// The object itself when it is a stream, or the stream a reference leads to.
std::optional<Object> resolved_stream(pdf::Document& doc, const Object& obj);

// Typed readers (references followed).
std::optional<std::int64_t> integer(const Object& obj);
// An integer or a real as a number.
std::optional<double> number(const Object& obj);
// A name without its "/", as UTF-8 with invalid bytes replaced.
std::optional<std::string> name(const Object& obj);
std::optional<pdf::ObjectId> object_id(const Object& obj);
// The value is an indirect reference.
bool is_indirect(const Object& obj);
// The name a value leads to through references (none for an absent value or another type).
std::optional<std::string> resolved_name(pdf::Document& doc, const std::optional<Object>& value);

// Integers keep their low 16 bits; reals saturate to 0..65,535 with NaN as 0.
std::uint16_t low16(std::int64_t value);
std::uint16_t saturate_u16(double value);

// The stream's bytes with its filters decoded, at most `cap` of them; when decoding fails or
// passes the cap, its raw (still encoded) bytes. None when it is not a stream.
std::optional<std::string> stream_bytes_or_raw(pdf::Document& doc, const Object& stream, std::size_t cap);

}  // namespace leafmill::objects
