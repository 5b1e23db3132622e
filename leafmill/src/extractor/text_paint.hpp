#pragma once
// The paint part of the graphics state: colour spaces and colours of fill and stroke as sRGB,
// the text render mode, line width, dash and ExtGState, fed every content operation, and the
// faux-bold verdict of text filled and stroked in one colour.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content_decode.hpp"
#include "leafmill/pdf.hpp"
#include "leafmill/types.hpp"
#include "run_geometry.hpp"

namespace leafmill::extractor::text_paint {

using Rgb = types::Rgb;

// An Indexed lookup stream is read up to (hival + 1) x components bytes, at most this many.
inline constexpr std::size_t MAX_INDEXED_LOOKUP_BYTES = 1024;

struct DeviceGray {
  bool operator==(const DeviceGray&) const = default;
};
struct DeviceRGB {
  bool operator==(const DeviceRGB&) const = default;
};
struct DeviceCMYK {
  bool operator==(const DeviceCMYK&) const = default;
};
struct ICCBased {
  std::uint32_t object = 0;
  std::uint16_t generation = 0;
  std::uint8_t n = 0;  // 1, 3 or 4
  bool operator==(const ICCBased&) const = default;
};
// A palette converted once; copies share it and never change it.
struct Indexed {
  std::shared_ptr<const std::vector<Rgb>> palette;
  bool operator==(const Indexed& other) const { return palette == other.palette; }
};

class ColorSpace {
 public:
  using Value = std::variant<DeviceGray, DeviceRGB, DeviceCMYK, ICCBased, Indexed>;
  ColorSpace(Value value) : value_(std::move(value)) {}  // NOLINT: a space is any of its kinds

  std::size_t components() const noexcept;
  // The colour of these components as sRGB; none for a wrong count or a non-finite component.
  std::optional<Rgb> srgb(std::span<const float> components) const;
  // The colour a space starts with after cs or CS.
  std::optional<Rgb> initial_srgb() const;
  const Value& value() const noexcept { return value_; }
  bool operator==(const ColorSpace&) const = default;

 private:
  Value value_;
};

// The last colour set in a space; invalid after a bad operand list.
struct ColorValue {
  std::optional<ColorSpace> space;  // none: invalid
  std::array<float, 4> components{};
  bool valid() const noexcept { return space.has_value(); }
};

std::optional<ColorSpace> device_space(std::string_view name);
std::optional<ColorSpace> direct_space(pdf::Document& doc, const pdf::Object& object);
std::optional<Rgb> device_srgb(std::span<const float> components);
// A direct object as it is; a reference as the object it names; none for null or missing.
std::optional<pdf::Object> resolve(pdf::Document& doc, const pdf::Object& object);

// The colour spaces and ExtGState verdicts a page or a form names; the first definition of a
// name wins.
struct PaintResources {
  std::map<std::string, std::optional<ColorSpace>, std::less<>> color_spaces;
  std::map<std::string, bool, std::less<>> ext_g_states;

  void add(pdf::Document& doc, const pdf::Object& resources);
  static PaintResources form(pdf::Document& doc, const pdf::Object& form_dict);
};

struct TextPaint {
  std::optional<ColorSpace> fill_space = ColorSpace(DeviceGray{});
  std::optional<ColorSpace> stroke_space = ColorSpace(DeviceGray{});
  ColorValue fill_value{ColorSpace(DeviceGray{}), {}};
  ColorValue stroke_value{ColorSpace(DeviceGray{}), {}};
  std::optional<Rgb> fill_srgb = Rgb{0, 0, 0};
  std::optional<Rgb> stroke_srgb = Rgb{0, 0, 0};
  std::int32_t render_mode = 0;
  float line_width = 1.0f;
  bool solid_dash = true;
  bool plain_ext_g_state = true;
  std::uint8_t text_render_mode = 0;

  // Updates the state for one content operation; other operators change nothing.
  void observe(std::string_view op, std::span<const content_decode::Operand> operands,
               const PaintResources& resources);
  // Text filled and stroked in one colour with a visible stroke looks bold.
  bool adds_bold(std::string_view text, std::string_view font_name, const Matrix& m, float font_size) const;
};

}  // namespace leafmill::extractor::text_paint
