/*
 * Tracks the paint state that text operators see in a content stream and decides whether
 * fill-plus-stroke text reads as faux bold. PaintResources gathers a resource dictionary's colour
 * spaces (device, ICCBased, and Indexed with its palette turned into sRGB) and whether each
 * ExtGState entry is plain. TextPaint::observe takes one operator at a time with those resources
 * and updates fill and stroke space, value and sRGB, line width, dash, render mode and the
 * plain-state flag. adds_bold reads that accumulated state together with a string's text, font and
 * matrix. Resources must be added before observing operators that name them, since observe only
 * looks names up.
 */
#include "text_paint.hpp"

#include <algorithm>
#include <cmath>

#include "text/text_utils_chars.hpp"
#include "text/text.hpp"

namespace leafmill::extractor::text_paint {

namespace {

using content_decode::Operand;

std::uint8_t to_byte(float v) {
  const float clamped = std::clamp(v, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::min(std::round(clamped * 255.0f), 255.0f));
}

// Every operand a number, at most four of them.
std::optional<std::vector<float>> numbers_upto4(std::span<const Operand> operands) {
  // More than four operands cannot belong to any supported space. An empty list yields an empty
  // vector, which srgb later rejects by count.
  if (operands.size() > 4) return std::nullopt;
  std::vector<float> values;
  for (const auto& operand : operands) {
    auto v = operand.number();
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  return values;
}

// The exact value is kept only for non-indexed spaces whose operand count matches and whose
// components all lie in [0,1]. Anything else gives an empty ColorValue, so two colours compare
// equal in adds_bold only when both were read cleanly.
ColorValue value_in(const std::optional<ColorSpace>& space, std::span<const Operand> operands) {
  if (!space || std::holds_alternative<Indexed>(space->value()) || operands.size() != space->components()) {
    return {};
  }
  // Unused slots stay zero, so a gray or RGB value compares the same however it was set.
  std::array<float, 4> components{};
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const auto v = operands[i].number();
    if (!v || !std::isfinite(*v) || *v < 0.0f || *v > 1.0f) return {};
    components[i] = *v;
  }
  return ColorValue{space, components};
}

// Unlike value_in, this also serves Indexed spaces, where the single operand is a palette index
// and not a [0,1] component.
std::optional<Rgb> srgb_of(const std::optional<ColorSpace>& space, std::span<const Operand> operands) {
  if (!space) return std::nullopt;
  const auto values = numbers_upto4(operands);
  if (!values) return std::nullopt;
  return space->srgb(*values);
}

// References to either the fill or the stroke fields, so one helper updates whichever side an
// operator names.
struct Side {
  std::optional<ColorSpace>& space;
  ColorValue& value;
  std::optional<Rgb>& srgb;
};

// The space is stored first because value_in and srgb_of read it through the side.
void set_device_colour(Side side, ColorSpace space, std::span<const Operand> operands) {
  side.space = space;
  side.value = operands.size() == space.components() ? value_in(side.space, operands) : ColorValue{};
  side.srgb = srgb_of(side.space, operands);
}

// A device name wins; otherwise the resource entry is used, which may itself hold no space when
// the resource could not be read. An unknown or missing name leaves no space, and later sc/scn
// then yield no colour.
void set_space(Side side, std::span<const Operand> operands, const PaintResources& resources) {
  std::optional<ColorSpace> space;
  if (!operands.empty()) {
    if (const auto* name = operands[0].get<content_decode::Name>()) {
      space = device_space(name->bytes);
      if (!space) {
        if (auto it = resources.color_spaces.find(name->bytes); it != resources.color_spaces.end()) space = it->second;
      }
    }
  }
  side.space = space;
  // A new space starts with no exact value but with that space's initial colour, as cs/CS set it.
  side.value = {};
  side.srgb = space ? space->initial_srgb() : std::nullopt;
}

// For sc and scn: a pattern name among the operands makes both value and sRGB empty.
void set_colour(Side side, std::span<const Operand> operands) {
  side.value = value_in(side.space, operands);
  side.srgb = srgb_of(side.space, operands);
}

// PDF names carry their leading slash; it is stripped so callers compare against bare names.
std::optional<std::string> name_of(pdf::Object object) {
  try {
    if (object.isName()) return object.getName().substr(1);
  } catch (...) {
  }
  return std::nullopt;
}

// Only the haystack is lowered, so the needle must already be lowercase ASCII.
bool contains_ascii_ci(std::string_view haystack, std::string_view needle) {
  return ::text::ascii_lower(haystack).find(needle) != std::string::npos;
}

// Reads an [/Indexed base hival lookup] array into a palette of sRGB colours. Failure anywhere
// gives no space.
std::optional<ColorSpace> indexed_space(pdf::Document& doc, pdf::Object array, pdf::Object spaces) {
  try {
    auto base_object = resolve(doc, array.getArrayItem(1));
    if (!base_object) return std::nullopt;
    std::optional<ColorSpace> base;
    // A named base is tried as a full device name, then as an abbreviation, then as a name in the
    // same resource ColorSpace dictionary; an array base is read directly.
    if (auto base_name = name_of(*base_object)) {
      base = device_space(*base_name);
      if (!base) {
        if (*base_name == "RGB") base = ColorSpace(DeviceRGB{});
        else if (*base_name == "G") base = ColorSpace(DeviceGray{});
        else if (*base_name == "CMYK") base = ColorSpace(DeviceCMYK{});
      }
      if (!base && spaces.hasKey("/" + *base_name)) {
        if (auto named = resolve(doc, spaces.getKey("/" + *base_name))) base = direct_space(doc, *named);
      }
    } else {
      base = direct_space(doc, *base_object);
    }
    if (!base) return std::nullopt;
    auto hival_object = resolve(doc, array.getArrayItem(2));
    if (!hival_object || !hival_object->isInteger()) return std::nullopt;
    const auto hival = hival_object->getIntValue();
    // hival is the highest palette index, so the table holds hival+1 entries, at most 256.
    if (hival < 0 || hival > 255) return std::nullopt;
    const std::size_t width = base->components();
    // E.g. hival 15 over RGB wants 16 * 3 = 48 bytes; the cap bounds what a stream is decoded to.
    const std::size_t wanted = std::min(static_cast<std::size_t>(hival + 1) * width, MAX_INDEXED_LOOKUP_BYTES);
    auto lookup_object = resolve(doc, array.getArrayItem(3));
    if (!lookup_object) return std::nullopt;
    std::string lookup;
    if (lookup_object->isString()) {
      lookup = lookup_object->getStringValue();
    } else if (lookup_object->isStream()) {
      auto decoded = doc.decode_stream(*lookup_object, wanted);
      if (decoded.status == pdf::DecodeResult::Status::Failed) return std::nullopt;
      lookup = std::move(decoded.bytes);
    } else {
      return std::nullopt;
    }
    // Bytes past the wanted length are dropped; a trailing group shorter than one entry is skipped
    // by the loop below.
    lookup.resize(std::min(lookup.size(), wanted));
    auto palette = std::make_shared<std::vector<Rgb>>();
    std::vector<float> components(width);
    for (std::size_t start = 0; start + width <= lookup.size(); start += width) {
      for (std::size_t i = 0; i < width; ++i) {
        // Each lookup byte maps 0..255 onto a 0..1 component of the base space.
        components[i] = static_cast<float>(static_cast<unsigned char>(lookup[start + i])) / 255.0f;
      }
      auto rgb = base->srgb(components);
      if (!rgb) return std::nullopt;
      palette->push_back(*rgb);
    }
    // An empty palette is refused, so srgb and initial_srgb can always index it.
    if (palette->empty()) return std::nullopt;
    // The palette is shared, so copies of this space point to the same table.
    return ColorSpace(Indexed{std::move(palette)});
  } catch (...) {
    return std::nullopt;
  }
}

// Plain means every key is /SM within [0,1], /OPM of 0 or 1, or /Type /ExtGState. Any other key or
// an unreadable entry makes it not plain, while an empty dictionary counts as plain.
bool plain_ext_g_state(pdf::Document& doc, pdf::Object value) {
  try {
    if (!value.isDictionary()) return false;
    for (const auto& key : value.getKeys()) {
      auto entry = resolve(doc, value.getKey(key));
      if (!entry) return false;
      if (key == "/SM") {
        double v = 0;
        if (entry->isInteger()) v = static_cast<double>(entry->getIntValue());
        else if (entry->isReal()) v = entry->getNumericValue();
        else return false;
        const auto f = static_cast<float>(v);
        if (!std::isfinite(f) || f < 0.0f || f > 1.0f) return false;
      } else if (key == "/OPM") {
        if (!entry->isInteger() || (entry->getIntValue() != 0 && entry->getIntValue() != 1)) return false;
      } else if (key == "/Type") {
        if (!entry->isName() || entry->getName() != "/ExtGState") return false;
      } else {
        return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Counts follow the variant index: the first three alternatives give 1, 3 and 4, the fourth its
// stored n, and any other alternative one.
std::size_t ColorSpace::components() const noexcept {
  switch (value_.index()) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 4;
    case 3: return std::get<ICCBased>(value_).n;
    default: return 1;
  }
}

std::optional<Rgb> ColorSpace::srgb(std::span<const float> components) const {
  if (components.size() != this->components()) return std::nullopt;
  for (const float c : components) {
    if (!std::isfinite(c)) return std::nullopt;
  }
  if (const auto* indexed = std::get_if<Indexed>(&value_)) {
    const auto& palette = *indexed->palette;
    // The index is rounded and clamped into the palette; with four entries, 2.6 picks entry 3, -1
    // picks entry 0 and 9 picks entry 3.
    const float rounded = std::round(components[0]);
    const float last = static_cast<float>(palette.size() - 1);
    return palette[static_cast<std::size_t>(std::clamp(rounded, 0.0f, last))];
  }
  // Non-indexed spaces, ICCBased included, are converted by component count alone.
  return device_srgb(components);
}

// Indexed starts at palette entry 0. ICCBased starts at all-zero components, which is black for n
// of 1 or 3 and white for n of 4 through the CMYK conversion below; the device spaces give black.
std::optional<Rgb> ColorSpace::initial_srgb() const {
  if (const auto* indexed = std::get_if<Indexed>(&value_)) return indexed->palette->front();
  if (const auto* icc = std::get_if<ICCBased>(&value_)) {
    const std::array<float, 4> zeros{};
    return device_srgb(std::span<const float>(zeros.data(), icc->n));
  }
  return Rgb{0, 0, 0};
}

std::optional<ColorSpace> device_space(std::string_view name) {
  if (name == "DeviceGray") return ColorSpace(DeviceGray{});
  if (name == "DeviceRGB") return ColorSpace(DeviceRGB{});
  if (name == "DeviceCMYK") return ColorSpace(DeviceCMYK{});
  return std::nullopt;
}

// A component count other than 1, 3 or 4 gives no colour.
std::optional<Rgb> device_srgb(std::span<const float> components) {
  auto channel = [](float v) { return to_byte(v); };
  switch (components.size()) {
    case 1: {
      const auto g = channel(components[0]);
      return Rgb{g, g, g};
    }
    case 3: return Rgb{channel(components[0]), channel(components[1]), channel(components[2])};
    case 4: {
      // CMYK uses the simple subtractive form, each channel being 1 - min(colour + k, 1); e.g. c =
      // 0.25 and k = 0.5 give 0.25, so red is 64.
      const float c = std::clamp(components[0], 0.0f, 1.0f);
      const float m = std::clamp(components[1], 0.0f, 1.0f);
      const float y = std::clamp(components[2], 0.0f, 1.0f);
      const float k = std::clamp(components[3], 0.0f, 1.0f);
      return Rgb{channel(1.0f - std::min(c + k, 1.0f)), channel(1.0f - std::min(m + k, 1.0f)),
                 channel(1.0f - std::min(y + k, 1.0f))};
    }
    default: return std::nullopt;
  }
}

std::optional<pdf::Object> resolve(pdf::Document& doc, const pdf::Object& object) {
  // QPDF follows a reference itself, and reads an object whose body is a bare reference as the
  // integer it starts with, so no chain of references ever reaches this point: one look-up
  // (through the facade, which stops at a missing or null object) is all there is to follow.
  try {
    pdf::Object current = object;
    if (current.isNull()) return std::nullopt;
    if (!current.isIndirect()) return current;
    return doc.resolve(current);
  } catch (...) {
    return std::nullopt;
  }
}

// Accepts a full device name, or a two-item [/ICCBased ref] array whose stream is given by
// reference and whose /N is 1, 3 or 4. Other families such as Separation or Pattern yield none.
std::optional<ColorSpace> direct_space(pdf::Document& doc, const pdf::Object& object_in) {
  try {
    pdf::Object object = object_in;
    if (auto name = name_of(object)) return device_space(*name);
    if (!object.isArray() || object.getArrayNItems() != 2) return std::nullopt;
    auto first = object.getArrayItem(0);
    if (!first.isName() || first.getName() != "/ICCBased") return std::nullopt;
    auto second = object.getArrayItem(1);
    if (!second.isIndirect()) return std::nullopt;
    auto stream = resolve(doc, second);
    if (!stream || !stream->isStream()) return std::nullopt;
    auto dict = stream->getDict();
    if (!dict.hasKey("/N")) return std::nullopt;
    auto n_object = resolve(doc, dict.getKey("/N"));
    if (!n_object || !n_object->isNumber()) return std::nullopt;
    const double n = n_object->getNumericValue();
    if (n != 1.0 && n != 3.0 && n != 4.0) return std::nullopt;
    // The space keeps the stream's object number, generation and component count.
    auto id = second.getObjGen();
    return ColorSpace(ICCBased{static_cast<std::uint32_t>(id.getObj()), static_cast<std::uint16_t>(id.getGen()),
                               static_cast<std::uint8_t>(n)});
  } catch (...) {
    return std::nullopt;
  }
}

// The first definition of a name wins, so resources added earlier shadow later ones. A name that
// fails to parse is still stored without a space, so a later dictionary cannot fill it in. An
// exception stops the scan but keeps the entries read so far.
void PaintResources::add(pdf::Document& doc, const pdf::Object& resources) {
  try {
    auto dict = resolve(doc, resources);
    if (!dict || !dict->isDictionary()) return;
    if (dict->hasKey("/ColorSpace")) {
      if (auto spaces = resolve(doc, dict->getKey("/ColorSpace")); spaces && spaces->isDictionary()) {
        for (const auto& key : spaces->getKeys()) {
          auto name = key.substr(1);
          if (color_spaces.contains(name)) continue;
          std::optional<ColorSpace> space;
          if (auto value = resolve(doc, spaces->getKey(key))) {
            bool indexed = false;
            if (value->isArray() && value->getArrayNItems() > 0) {
              auto first = resolve(doc, value->getArrayItem(0));
              auto first_name = first ? name_of(*first) : std::nullopt;
              // Both the full and the abbreviated family name mark an indexed space, which is only
              // read when it has all four items.
              indexed = first_name && (*first_name == "Indexed" || *first_name == "I");
            }
            if (indexed) {
              if (value->getArrayNItems() == 4) space = indexed_space(doc, *value, *spaces);
            } else {
              space = direct_space(doc, *value);
            }
          }
          color_spaces.emplace(std::move(name), std::move(space));
        }
      }
    }
    if (dict->hasKey("/ExtGState")) {
      if (auto states = resolve(doc, dict->getKey("/ExtGState")); states && states->isDictionary()) {
        for (const auto& key : states->getKeys()) {
          auto name = key.substr(1);
          if (ext_g_states.contains(name)) continue;
          auto value = resolve(doc, states->getKey(key));
          ext_g_states.emplace(std::move(name), value && plain_ext_g_state(doc, *value));
        }
      }
    }
  } catch (...) {
  }
}

// A form stream's own dictionary carries /Resources; an unreadable form gives empty resources.
PaintResources PaintResources::form(pdf::Document& doc, const pdf::Object& form_in) {
  pdf::Object form_dict = form_in;
  PaintResources resources;
  try {
    auto dict = resolve(doc, form_dict);
    if (dict && dict->isStream()) dict = dict->getDict();
    if (dict && dict->isDictionary() && dict->hasKey("/Resources")) {
      if (auto res = resolve(doc, dict->getKey("/Resources")); res && res->isDictionary()) resources.add(doc, *res);
    }
  } catch (...) {
  }
  return resources;
}

// Dispatches on operator length first, so each operator costs at most a few comparisons.
void TextPaint::observe(std::string_view op, std::span<const Operand> operands, const PaintResources& resources) {
  const Side fill{fill_space, fill_value, fill_srgb};
  const Side stroke{stroke_space, stroke_value, stroke_srgb};
  switch (op.size()) {
    case 1:
      switch (op[0]) {
        case 'g': return set_device_colour(fill, ColorSpace(DeviceGray{}), operands);
        case 'k': return set_device_colour(fill, ColorSpace(DeviceCMYK{}), operands);
        case 'G': return set_device_colour(stroke, ColorSpace(DeviceGray{}), operands);
        case 'K': return set_device_colour(stroke, ColorSpace(DeviceCMYK{}), operands);
        case 'w': {
          const auto v = operands.empty() ? std::nullopt : operands[0].number();
          // A missing or non-numeric width becomes NaN, which makes adds_bold refuse.
          line_width = v ? *v : std::nanf("");
          return;
        }
        case 'd': {
          const auto* array = operands.empty() ? nullptr : operands[0].get<content_decode::Array>();
          // Only an explicit empty dash array counts as solid; a missing operand or any dash
          // pattern clears it.
          solid_dash = array != nullptr && array->empty();
          return;
        }
        default: return;
      }
    case 2:
      if (op == "rg") return set_device_colour(fill, ColorSpace(DeviceRGB{}), operands);
      if (op == "RG") return set_device_colour(stroke, ColorSpace(DeviceRGB{}), operands);
      if (op == "cs") return set_space(fill, operands, resources);
      if (op == "CS") return set_space(stroke, operands, resources);
      if (op == "sc") return set_colour(fill, operands);
      if (op == "SC") return set_colour(stroke, operands);
      if (op == "gs") {
        bool plain = false;
        if (!operands.empty()) {
          if (const auto* name = operands[0].get<content_decode::Name>()) {
            if (auto it = resources.ext_g_states.find(name->bytes); it != resources.ext_g_states.end()) {
              plain = it->second;
            }
          }
        }
        // The flag is sticky: once any gs names a non-plain or unknown state, it stays false for
        // this object.
        plain_ext_g_state = plain_ext_g_state && plain;
        return;
      }
      if (op == "Tr") {
        const auto v = operands.empty() ? std::nullopt : operands[0].number();
        if (!v) return;
        if (std::isnan(*v)) {
          render_mode = 0;
        } else {
          const float t = std::trunc(*v);
          // render_mode keeps the truncated value clamped to int32; e.g. Tr 2.5 sets render_mode
          // to 2. text_render_mode changes only for an integral value from 0 to 7, so that 2.5 and
          // also 9 leave it as it was.
          render_mode = t >= 2147483647.0f ? INT32_MAX : t <= -2147483648.0f ? INT32_MIN : static_cast<std::int32_t>(t);
          if (t == *v && t >= 0.0f && t <= 7.0f) text_render_mode = static_cast<std::uint8_t>(t);
        }
        return;
      }
      return;
    case 3:
      if (op == "scn") return set_colour(fill, operands);
      if (op == "SCN") return set_colour(stroke, operands);
      return;
    default: return;
  }
}

// Faux bold needs stroke-and-fill text (mode 2 or 6), no dingbat font, only plain graphics states,
// a solid dash, the same valid colour in the same space on both sides, at least one letter or
// digit, and a positive finite line width and font size.
bool TextPaint::adds_bold(std::string_view text, std::string_view font_name, const Matrix& m, float font_size) const {
  if (render_mode != 2 && render_mode != 6) return false;
  for (const std::string_view dingbats : {"wingdings", "webdings", "zapfdingbats"}) {
    if (contains_ascii_ci(font_name, dingbats)) return false;
  }
  if (!plain_ext_g_state || !solid_dash) return false;
  if (!fill_value.valid() || !stroke_value.valid() || *fill_value.space != *stroke_value.space ||
      fill_value.components != stroke_value.components) {
    return false;
  }
  if (!text_utils::chars::any_char(text, [](char32_t c) {
        return text_utils::chars::is_alphabetic(c) || text_utils::chars::is_numeric(c);
      })) {
    return false;
  }
  if (!std::isfinite(line_width) || !(line_width > 0.0f) || !std::isfinite(font_size) || !(font_size > 0.0f)) {
    return false;
  }
  // Only the linear part matters; the translation does not change the stroke's apparent width.
  const auto [a, b, c, d, e, f] = m;
  for (const float v : m) {
    if (!std::isfinite(v)) return false;
  }
  const float det = a * d - b * c;
  if (!std::isfinite(det) || det == 0.0f) return false;
  (void)e;
  (void)f;
  // The shorter axis of the matrix scales the line width, and the result must reach 1% of the font
  // size. E.g. a = 2, d = 1, b = c = 0 gives scale 1; width 0.1 at size 12 misses 0.12, while 0.15
  // passes.
  const float scale = std::min(std::sqrt(a * a + b * b), std::sqrt(c * c + d * d));
  const float stroke = scale * line_width;
  return std::isfinite(stroke) && stroke >= 0.01f * font_size;
}

}  // namespace leafmill::extractor::text_paint
