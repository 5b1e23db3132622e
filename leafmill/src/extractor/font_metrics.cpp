/*
 * Builds width tables and Type 3 scaling facts for a list of named fonts, and measures shown
 * strings with them. parse_font_widths picks a reader by the directly given /Subtype. Type0 fonts
 * read the descendant CIDFont's /DW and /W. Type3 and other simple fonts read /FirstChar,
 * /LastChar and /Widths. Type1, MMType1 and TrueType fonts without such widths fall back to
 * standard-font metrics, looked up through the font's one-byte encoding reading. The cache is
 * handed on to the encoding and program readers. compute_string_width_ts then sums table entries
 * for a string's codes.
 */
#include "font_metrics.hpp"

#include <cmath>
#include <new>

#include "base14.hpp"
#include "encodings.hpp"
#include "objects/objects.hpp"
#include "program_encodings.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::fonts {

namespace {

// The elements of an array given directly or through a reference; empty otherwise.
std::vector<Object> array_items(pdf::Document& doc, const std::optional<Object>& value) {
  // An absent value, or one that does not resolve to an array, reads as an empty list.
  if (!value) return {};
  auto array = objects::resolved_array(doc, *value);
  if (!array) return {};
  // Out-of-memory still propagates. Any other exception while reading the array makes it read as
  // empty, so a broken array behaves like a missing one.
  try {
    return array->getArrayAsVector();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

bool is_array(pdf::Document& doc, const std::optional<Object>& value) {
  return value && objects::resolved_array(doc, *value).has_value();
}

// An integer keeps its low 16 bits, a real saturates; anything else is none.
std::optional<std::uint16_t> u16_value(const Object& obj) {
  if (auto i = objects::integer(obj)) return objects::low16(*i);
  if (auto n = objects::number(obj)) return objects::saturate_u16(*n);
  return std::nullopt;
}

bool is_number(const Object& obj) { return objects::number(obj).has_value(); }

std::optional<float> float_value(const Object& obj) {
  if (auto n = objects::number(obj)) return static_cast<float>(*n);
  return std::nullopt;
}

}  // namespace

std::optional<FontWidthInfo> parse_type0_widths(pdf::Document& doc, const Object& font) {
  auto descendant = get_descendant_cid_font(font, doc);
  if (!descendant) return std::nullopt;
  FontWidthInfo info;
  info.two_byte = true;
  std::uint16_t dw = 1000;
  // A /DW that is present but is not a number also falls back to 1000.
  if (auto value = objects::get(*descendant, "DW")) dw = u16_value(*value).value_or(1000);
  const auto w = array_items(doc, objects::get(*descendant, "W"));
  // Overwrites of a code already present count too, so the cap bounds the work done and not just
  // the table size. For example, a range [0 65535 w] alone fills the cap, and any later entry
  // stops the walk.
  std::size_t inserted = 0;
  auto insert = [&](std::uint16_t code, std::uint16_t width) {
    if (inserted >= MAX_WIDTH_ENTRIES) return false;
    info.widths.insert_or_assign(code, width);
    ++inserted;
    return true;
  };
  bool full = false;
  // /W holds groups of either `first [w1 w2 ...]` or `first last w`. A leading element that is not
  // a number is skipped one element at a time until a group can start.
  for (std::size_t i = 0; i + 1 < w.size() && !full;) {
    auto first = u16_value(w[i]);
    if (!first) {
      ++i;
      continue;
    }
    const auto& next = w[i + 1];
    if (auto list = objects::resolved_array(doc, next)) {
      std::uint16_t code = *first;
      // Codes run up from `first` one per element. An element that is not a number still advances
      // the code, so later widths keep their positions. The code wraps to 0 after 0xFFFF.
      for (const auto& element : array_items(doc, *list)) {
        if (auto width = u16_value(element); width && !insert(code, *width)) {
          full = true;
          break;
        }
        code = static_cast<std::uint16_t>(code + 1);
      }
      i += 2;
    } else if (is_number(next)) {
      // A range needs three elements, so a truncated group at the end stops the walk.
      if (i + 2 >= w.size()) break;
      auto last = u16_value(next);
      auto width = u16_value(w[i + 2]);
      if (width) {
        // The counter is 32-bit so `last` = 65535 still ends the loop. If last < first, nothing is
        // inserted. Example: [10 12 500] gives codes 10, 11 and 12 width 500.
        for (std::uint32_t code = *first; code <= *last; ++code) {
          if (!insert(static_cast<std::uint16_t>(code), *width)) {
            full = true;
            break;
          }
        }
      }
      i += 3;
    } else {
      // A second element that is neither an array nor a number makes the whole pair be skipped.
      i += 2;
    }
  }
  if (auto it = info.widths.find(32); it != info.widths.end()) {
    info.space_width = it->second;
  } else if (auto three = info.widths.find(3); three != info.widths.end()) {
    info.space_width = three->second;
  } else {
    // With no width for code 32 or code 3, the space is a quarter of DW (DW 1000 gives 250). DW 0
    // gives 250.
    info.space_width = dw != 0 ? static_cast<std::uint16_t>(dw / 4) : 250;
  }
  info.scale = 0.001f;
  info.default_width = dw;
  return info;
}

std::optional<FontWidthInfo> parse_simple_font_widths(pdf::Document& doc, const Object& font) {
  auto first_value = objects::get(font, "FirstChar");
  auto last_value = objects::get(font, "LastChar");
  // A missing or non-integer bound gives none, which lets Type1/TrueType callers fall back to
  // standard metrics.
  if (!first_value || !last_value) return std::nullopt;
  auto first = objects::integer(*first_value);
  auto last = objects::integer(*last_value);
  if (!first || !last) return std::nullopt;
  if (!is_array(doc, objects::get(font, "Widths"))) return std::nullopt;
  const auto widths = array_items(doc, objects::get(font, "Widths"));
  FontWidthInfo info;
  const std::uint16_t first_code = objects::low16(*first);
  const std::uint16_t last_code = objects::low16(*last);
  // Example: FirstChar 65, LastChar 66 and three widths store codes 65 and 66. The third would be
  // 67, which passes LastChar and ends the walk.
  for (std::size_t n = 0; n < widths.size(); ++n) {
    const auto code = static_cast<std::uint16_t>(first_code + n);
    // The code wraps at 16 bits; the walk ends where it passes LastChar.
    if (code > last_code || n > 0xFFFF) break;
    if (auto width = u16_value(widths[n])) info.widths.insert_or_assign(code, *width);
  }
  info.scale = 0.001f;
  const auto matrix = array_items(doc, objects::get(font, "FontMatrix"));
  if (!matrix.empty()) {
    // Only the matrix's first entry sets the scale, as an absolute value. [0.01 0 0 0.01 0 0]
    // gives 0.01, and a mirrored negative entry still gives positive advances.
    if (auto a = float_value(matrix[0])) info.scale = std::fabs(*a);
  }
  if (auto it = info.widths.find(32); it != info.widths.end() && it->second != 0) {
    info.space_width = it->second;
  } else if (!info.widths.empty() && std::fabs(info.scale - 0.001f) > 0.0005f) {
    std::uint32_t sum = 0;
    for (const auto& [code, width] : info.widths) sum += width;
    const double mean = static_cast<double>(sum) / static_cast<double>(info.widths.size());
    info.space_width = objects::saturate_u16(std::max(mean * 0.45, 1.0));
  } else {
    info.space_width = 250;
  }
  // Codes outside the table then add nothing in compute_string_width_ts.
  info.default_width = 0;
  info.two_byte = false;
  return info;
}

std::optional<FontWidthInfo> base14_font_widths(pdf::Document& doc, const Object& font, FontStyleCache& cache) {
  auto base_font = objects::get(font, "BaseFont");
  if (!base_font) return std::nullopt;
  auto name = objects::name(*base_font);
  if (!name) return std::nullopt;
  // Only names the standard-font table knows get widths. Others give none.
  const auto* table = base14::base14_table(*name);
  if (!table) return std::nullopt;

  std::optional<BaseEncoding> base_encoding;
  std::map<std::uint8_t, char32_t> code_chars;
  std::map<std::uint8_t, std::string> code_texts;
  std::set<std::uint8_t> masked_codes;
  if (auto result = font_encoding(doc, font, cache)) {
    base_encoding = result->base_encoding;
    code_chars = result->chars;
    code_texts = result->texts;
    // Every code the /Encoding dictionary assigned is masked, so the base-encoding fallback below
    // never reinterprets it.
    masked_codes = result->codes;
    merge_program_readings(glyph_index_chars(doc, font, result->numbered_names, cache), code_chars, code_texts);
  }
  // Without a base encoding from the dictionary, the Symbol or ZapfDingbats built-in encoding is
  // used, when one applies.
  if (!base_encoding) base_encoding = builtin_base_encoding(doc, font);
  apply_program_encoding(doc, font, cache, base_encoding, code_chars, code_texts, masked_codes);
  const auto blank = blank_glyph_codes(doc, font, cache);
  std::optional<BaseEncoding> named;
  if (auto n = named_encoding(doc, font)) named = types::from_name(*n);
  // When nothing at all gives the font a reading, masks are dropped. Every code from 32 up then
  // falls through to the base-encoding or Windows-1252/Latin-1 lookup.
  if (!named && !base_encoding && code_chars.empty() && code_texts.empty() && blank.empty()) masked_codes.clear();

  auto width_of = [&](char32_t c) -> std::optional<std::uint16_t> {
    // No-break space and soft hyphen are measured as space and hyphen.
    if (c == 0xA0) c = 0x20;
    if (c == 0xAD) c = 0x2D;
    return table->width(c);
  };
  FontWidthInfo info;
  for (unsigned code = 0; code < 256; ++code) {
    const auto b = static_cast<std::uint8_t>(code);
    std::optional<std::uint16_t> width;
    // The order is: a code's own character first; then its multi-character text, summed with 500
    // for characters the table lacks and capped at 65535; then control codes below 32 and masked
    // codes are left out; last, the base encoding's character, or the byte read as
    // Windows-1252/Latin-1 (0x80 gives U+20AC).
    if (auto it = code_chars.find(b); it != code_chars.end()) {
      width = width_of(it->second);
    } else if (auto t = code_texts.find(b); t != code_texts.end()) {
      std::uint32_t sum = 0;
      for (char32_t c : text::code_points(t->second)) sum += width_of(c).value_or(500);
      width = static_cast<std::uint16_t>(std::min<std::uint32_t>(sum, 65535));
    } else if (code < 32 || masked_codes.contains(b)) {
      continue;
    } else {
      std::optional<char32_t> c;
      if (base_encoding) c = types::char_for(*base_encoding, b);
      width = width_of(c.value_or(cp1252_or_latin1(b)));
    }
    // Codes whose character the table lacks get no entry, so they take the default width of 500.
    if (width) info.widths.emplace(b, *width);
  }
  // Without a width for code 32, space_width keeps the struct's 250.
  if (auto it = info.widths.find(32); it != info.widths.end()) info.space_width = it->second;
  info.scale = 0.001f;
  info.default_width = 500;
  info.two_byte = false;
  return info;
}

std::optional<FontWidthInfo> parse_font_widths(pdf::Document& doc, const Object& font, FontStyleCache& cache) {
  const auto subtype = objects::direct_name(font, "Subtype");
  if (!subtype) return std::nullopt;
  if (*subtype == "Type0") return parse_type0_widths(doc, font);
  if (*subtype == "Type3") return parse_simple_font_widths(doc, font);
  if (*subtype == "Type1" || *subtype == "MMType1" || *subtype == "TrueType") {
    // A font's own widths win; standard metrics are only the fallback.
    if (auto widths = parse_simple_font_widths(doc, font)) return widths;
    return base14_font_widths(doc, font, cache);
  }
  return std::nullopt;
}

std::map<std::string, FontWidthInfo> build_font_widths(pdf::Document& doc, const FontList& fonts,
                                                       FontStyleCache& cache) {
  std::map<std::string, FontWidthInfo> out;
  for (const auto& [name, font] : fonts) {
    // Distinct byte names that decode to the same string collide, and the later font replaces the
    // earlier one.
    if (auto info = parse_font_widths(doc, font, cache)) out.insert_or_assign(text::decode_utf8_lossy(name), std::move(*info));
  }
  return out;
}

float compute_string_width_ts(std::string_view bytes, const FontWidthInfo& info, float font_size, float char_spacing,
                              float word_spacing) {
  std::uint32_t sum = 0;
  std::uint32_t count = 0;
  std::uint32_t spaces = 0;
  auto add = [&](std::uint16_t code) {
    auto it = info.widths.find(code);
    sum += it != info.widths.end() ? it->second : info.default_width;
    ++count;
    if (code == 0x20) ++spaces;
  };
  if (info.two_byte) {
    // Two-byte codes are big-endian pairs. A trailing odd byte is ignored, and fewer than two
    // bytes measure 0.
    if (bytes.size() < 2) return 0.0f;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      add(static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[i]) << 8 | static_cast<std::uint8_t>(bytes[i + 1])));
    }
  } else {
    for (char c : bytes) add(static_cast<std::uint8_t>(c));
  }
  // Example, one-byte: "a b" with a=500, space=250, b=500, size 10, Tc 1, Tw 2. Sum 1250 × 0.001 ×
  // 10 = 12.5, plus 3 × 1, plus 1 × 2, gives 17.5. In two-byte mode, word spacing applies to the
  // code 0x0020.
  return font_size * (static_cast<float>(sum) * info.scale) + char_spacing * static_cast<float>(count) +
         word_spacing * static_cast<float>(spaces);
}

std::map<std::string, bool> build_font_kinds(const FontList& fonts) {
  std::map<std::string, bool> out;
  for (const auto& [name, font] : fonts) {
    // Fonts whose /Subtype is missing or not a direct name are left out.
    if (auto subtype = objects::direct_name(font, "Subtype")) out.insert_or_assign(text::decode_utf8_lossy(name), *subtype == "Type0");
  }
  return out;
}

std::map<std::string, float> build_type3_scales(pdf::Document& doc, const FontList& fonts) {
  std::map<std::string, float> out;
  for (const auto& [name, font] : fonts) {
    if (objects::direct_name(font, "Subtype") != "Type3") continue;
    const auto matrix_value = objects::get(font, "FontMatrix");
    const auto box_value = objects::get(font, "FontBBox");
    if (!is_array(doc, matrix_value) || !is_array(doc, box_value)) continue;
    const auto matrix = array_items(doc, matrix_value);
    const auto box = array_items(doc, box_value);
    if (matrix.size() < 4 || box.size() < 4) continue;
    const float c = float_value(matrix[2]).value_or(0.0f);
    const float d = float_value(matrix[3]).value_or(0.0f);
    const float lly = float_value(box[1]).value_or(0.0f);
    const float ury = float_value(box[3]).value_or(0.0f);
    // The factor is the length of the matrix's y column times the box height. [0.001 0 0 0.001 0
    // 0] with y from 0 to 1000 gives 1. Only finite factors below 0.25 or above 4 are recorded.
    const float factor = std::sqrt(c * c + d * d) * std::fabs(ury - lly);
    if (std::isfinite(factor) && factor > 0.0f && (factor < 0.25f || factor > 4.0f)) {
      out.insert_or_assign(text::decode_utf8_lossy(name), factor);
    }
  }
  return out;
}

std::set<std::string> build_type3_y_flips(pdf::Document& doc, const FontList& fonts) {
  std::set<std::string> out;
  for (const auto& [name, font] : fonts) {
    if (objects::direct_name(font, "Subtype") != "Type3") continue;
    const auto matrix = array_items(doc, objects::get(font, "FontMatrix"));
    if (matrix.size() < 4) continue;
    // A negative d entry of the font matrix marks the font as y-flipped.
    if (auto d = float_value(matrix[3]); d && *d < 0.0f) out.insert(text::decode_utf8_lossy(name));
  }
  return out;
}

}  // namespace leafmill::extractor::fonts
