// The OpenDocument reader's entry: package, encryption check, styles, then the body's reader.
#include "formats/odf/odf.hpp"
#include "quirewell/formats/odf.hpp"

namespace quirewell::formats::odf {

namespace {
using error::ConvertError;
using package::xml::Element;

// Looks only at the direct children in nodes and returns the first element with that namespace and
// name, or null.
const Element* child_element(const package::xml::Array<package::xml::Node>& nodes, std::string_view ns_uri,
                             std::string_view name) {
  for (const auto& node : nodes) {
    const Element* e = node.element();
    if (e != nullptr && e->is(ns_uri, name)) return e;
  }
  return nullptr;
}
}  // namespace

ParseResult parse(std::string_view bytes) {
  auto opened = package::archive::Package::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  package::archive::Package& package = *opened;

  auto manifest = package.optional_xml_part(constants::MANIFEST_XML);
  if (!manifest) return std::unexpected(manifest.error());
  // The manifest is checked before content.xml is read, so an encrypted package reports Encrypted.
  // A package without a manifest is not treated as encrypted.
  if (*manifest && (*manifest)->first_descendant(ns::MANIFEST, "encryption-data") != nullptr) {
    return std::unexpected(ConvertError{ConvertError::Encrypted{}});
  }

  // styles.xml is optional; content.xml is required, and its absence fails through
  // required_xml_part.
  auto styles_xml = package.optional_xml_part(constants::STYLES_XML);
  if (!styles_xml) return std::unexpected(styles_xml.error());
  auto content = package.required_xml_part(constants::CONTENT_XML);
  if (!content) return std::unexpected(content.error());

  return convert(package, *styles_xml ? &**styles_xml : nullptr, *content);
}

ParseResult convert(package::archive::Package& package, const Element* styles_xml, const Element& content) {
  styles::OdfStyles styles;
  // styles.xml is collected first, so content.xml's automatic and named styles replace any
  // definitions with the same key.
  if (styles_xml != nullptr) styles.collect(styles_xml->children);
  styles.collect(content.children);

  const Element* document = child_element(content.children, ns::OFFICE, "document-content");
  const Element* body = document != nullptr ? document->find(ns::OFFICE, "body") : nullptr;
  // A missing office:document-content root or office:body both give the same malformed-part error.
  if (body == nullptr) return std::unexpected(ConvertError::malformed_part(std::string(constants::CONTENT_XML), constants::NO_BODY));

  shared::assets::AssetSink assets;
  text::Ctx ctx(styles, package, assets);
  std::expected<text::Blocks, ConvertError> blocks;
  // Body kinds are tried in this order, and the first one present is the only one read.
  if (const Element* text_body = body->find(ns::OFFICE, "text")) {
    blocks = text::parse_container(*text_body, ctx);
  } else if (const Element* sheet = body->find(ns::OFFICE, "spreadsheet")) {
    blocks = table::parse_spreadsheet(sheet->children, ctx);
  } else if (const Element* slides = body->find(ns::OFFICE, "presentation")) {
    blocks = parse_presentation(slides->children, ctx);
  } else {
    return std::unexpected(ConvertError::malformed_part(std::string(constants::CONTENT_XML), constants::NO_KNOWN_BODY));
  }
  if (!blocks) return std::unexpected(blocks.error());
  // Notes gathered in the context during the walk, and assets written to the sink, are moved into
  // the document.
  return model::Document{std::move(*blocks), std::move(ctx.notes), std::move(assets).take_assets()};
}

}  // namespace quirewell::formats::odf
