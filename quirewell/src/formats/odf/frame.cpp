// OpenDocument frames: text boxes, formula objects and images kept as assets.
#include <fmt/format.h>

#include "formats/odf/odf.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/shared/math/mathml.hpp"
#include "quirewell/shared/text.hpp"
#include "quirewell/shared/uri.hpp"
#include "text/text.hpp"

namespace quirewell::formats::odf::text {

namespace {

using package::xml::Element;
namespace inl = model::inline_;

// Prefers the first svg:title found anywhere under the frame and falls back to svg:desc. The text
// is trimmed, then cleaned. A frame with neither yields an empty string, which walk_frame reads as
// having no alt text.
std::string alt_text(const Element& frame) {
  const Element* source = frame.first_descendant(ns::SVG, "title");
  if (source == nullptr) source = frame.first_descendant(ns::SVG, "desc");
  if (source == nullptr) return {};
  return shared::text::clean_text(::text::trim(source->text()));
}

// The picture a frame shows; none when it has no usable one. Only resource limits fail.
std::expected<std::optional<inl::ImageSource>, error::ConvertError> image_source(const Element& frame, Ctx& ctx) {
  const Element* image = frame.first_descendant(ns::DRAW, "image");
  if (image == nullptr) return std::nullopt;
  const std::string_view href = image->attr(ns::XLINK, "href").value_or("");
  if (href.empty()) return std::nullopt;
  // An absolute URI is kept as a link and nothing is read from the package. A relative href is
  // resolved against content.xml through the asset sink, whose failures are the only errors this
  // function passes on.
  if (shared::uri::is_absolute_uri(href)) return inl::ImageSource{inl::ImageSource::Url{std::string(href)}};
  return shared::assets::part_image_source(ctx.package, ctx.assets, constants::CONTENT_XML, href);
}

}  // namespace

// Takes the formula from one of two places. The first is MathML inside the draw:object, walked
// child by child. Otherwise the href names a sub-document whose content.xml holds the formula. For
// example, href "Object 1" becomes "Object 1/content.xml", resolved relative to content.xml.
std::expected<std::optional<std::string>, error::ConvertError> formula_tex(Ctx& ctx, const Element& object) {
  if (const Element* math = object.find(ns::MATH, "math")) {
    shared::math::tex::Tex out;
    for (const Element& child : math->child_elems()) shared::math::mathml::walk_elem(child, out);
    std::string tex = std::move(out).finish();
    if (tex.empty()) return std::nullopt;
    return tex;
  }
  const std::string_view href = object.attr(ns::XLINK, "href").value_or("");
  // Empty and absolute hrefs give no formula rather than an error, so the caller falls back to the
  // frame's picture.
  if (href.empty() || shared::uri::is_absolute_uri(href)) return std::nullopt;
  auto resolved = package::path::resolve(constants::CONTENT_XML, fmt::format("{}/content.xml", href));
  if (!resolved) return std::nullopt;
  auto part = ctx.package.optional_xml_part(resolved->path);
  // Only a failed package read is an error; a part that does not exist just means there is no
  // formula.
  if (!part) return std::unexpected(part.error());
  if (!*part) return std::nullopt;
  const Element* math = (*part)->first_descendant(ns::MATH, "math");
  if (math == nullptr) return std::nullopt;
  std::string tex = shared::math::mathml::mathml_to_tex(*math);
  // Empty TeX counts as no formula, so walk_frame goes on to the image path instead of emitting an
  // empty Math.
  if (tex.empty()) return std::nullopt;
  return tex;
}

// Checks in a fixed order: text box, then formula, then picture. A text box adds blocks and
// returns. An object without a usable formula falls through, so a frame holding an object plus a
// replacement image shows the image.
Status walk_frame(const Element& frame, Ctx& ctx, Inlines& inlines, Blocks& blocks) {
  if (const Element* box = frame.find(ns::DRAW, "text-box")) {
    auto inner = parse_container(*box, ctx);
    if (!inner) return std::unexpected(inner.error());
    blocks.insert(blocks.end(), std::make_move_iterator(inner->begin()), std::make_move_iterator(inner->end()));
    return {};
  }
  if (const Element* object = frame.find(ns::DRAW, "object")) {
    auto tex = formula_tex(ctx, *object);
    if (!tex) return std::unexpected(tex.error());
    if (*tex) {
      inlines.emplace_back(inl::Math{std::move(**tex)});
      return {};
    }
  }
  std::string alt = alt_text(frame);
  auto source = image_source(frame, ctx);
  if (!source) return std::unexpected(source.error());
  if (*source) {
    inlines.emplace_back(inl::Image{std::move(alt), std::move(**source)});
  } else if (!alt.empty()) {
    inlines.emplace_back(inl::Image{std::move(alt), inl::ImageSource{inl::ImageSource::Missing{}}});
  }
  return {};
}

}  // namespace quirewell::formats::odf::text
