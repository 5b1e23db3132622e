// Format detection from content alone. Every fault met while sniffing ends only the
// test that met it; nothing is kept once the answer is known.
#include "quirewell/formats/detect.hpp"

#include "cfb/cfb.hpp"
#include "quirewell/package/archive.hpp"
#include "quirewell/package/path.hpp"
#include "quirewell/package/relationships.hpp"
#include "quirewell/shared/binary.hpp"
#include "text/text.hpp"

namespace quirewell {

namespace {

constexpr std::string_view ZIP_SIGNATURE = "PK\x03\x04";
constexpr std::string_view RTF_SIGNATURE = "{\\rtf";
constexpr std::string_view PDF_SIGNATURE = "%PDF-";
// "%PDF-" is searched for in this many leading bytes, not only at offset 0.
constexpr std::size_t PDF_WINDOW_BYTES = 1024;
constexpr std::string_view OFFICE_DOCUMENT_REL =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view CONTENT_TYPES_NS = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view MANIFEST_NS = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
constexpr std::string_view TEMPLATE_SUFFIX = "-template";

// Only direct children of the root storage are checked, with names compared case-insensitively.
// The first child in storage order that matches decides the format.
std::optional<Format> compound_file_format(std::string_view bytes) {
  auto file = cfb::File::open(bytes);
  if (!file) return std::nullopt;
  for (std::uint32_t id : file->children(cfb::File::ROOT)) {
    const std::string& name = file->entry(id).name_utf8;
    if (text::equals_ascii_ci(name, "WordDocument")) return Format::Doc;
    if (text::equals_ascii_ci(name, "Workbook") || text::equals_ascii_ci(name, "Book")) return Format::Sheet;
    if (text::equals_ascii_ci(name, "PowerPoint Document")) return Format::Ppt;
  }
  // An encrypted Office Open XML file: which of the three package formats it holds cannot be
  // told without the password, and every package reader reports it as encrypted, so it goes to
  // one of them rather than being called unrecognised.
  if (quirewell::shared::binary::is_encrypted_package(*file)) return Format::Docx;
  return std::nullopt;
}

// The content type "[Content_Types].xml" gives the main part: its Override, else the
// Default for its extension.
std::optional<std::string> content_type(package::archive::Package& package, std::string_view main_part) {
  auto types = package.optional_xml_part("[Content_Types].xml");
  // A missing or unparsable content-types part gives no type, and the caller falls back to other
  // tests.
  if (!types || !*types) return std::nullopt;
  // Override PartNames are absolute, so "word/document.xml" is matched as "/word/document.xml".
  const std::string part_name = "/" + std::string(main_part);
  for (const package::xml::Element* element : (*types)->descendants(CONTENT_TYPES_NS, "Override")) {
    const auto name = element->attr_any("PartName");
    if (!name || !text::equals_ascii_ci(*name, part_name)) continue;
    if (auto type = element->attr_any("ContentType")) return std::string(*type);
    // The first Override that matches decides, even when it has no ContentType; in that case the
    // search moves on to the Defaults.
    break;
  }
  const std::size_t dot = main_part.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = main_part.substr(dot + 1);
  for (const package::xml::Element* element : (*types)->descendants(CONTENT_TYPES_NS, "Default")) {
    const auto ext = element->attr_any("Extension");
    if (!ext || !text::equals_ascii_ci(*ext, extension)) continue;
    if (auto type = element->attr_any("ContentType")) return std::string(*type);
    // The first Default for the extension decides; one without a ContentType gives no type. The
    // extension follows the last dot, so "word/document.xml" gives "xml".
    return std::nullopt;
  }
  return std::nullopt;
}

// Tries three tests in order: the content type, then the namespace of the part's root element,
// then the folder prefix of the part path.
std::optional<Format> main_part_format(package::archive::Package& package, const std::string& main_part) {
  if (auto type = content_type(package, main_part)) {
    const std::string lower = text::ascii_lower(*type);
    if (lower.find("wordprocessingml") != std::string::npos) return Format::Docx;
    if (lower.find("presentationml") != std::string::npos) return Format::Pptx;
    if (lower.find("spreadsheetml") != std::string::npos || lower.find("ms-excel") != std::string::npos) return Format::Sheet;
  }
  if (auto tree = package.optional_xml_part(main_part); tree && *tree) {
    for (const package::xml::Element& root : (*tree)->child_elems()) {
      const auto ns = root.ns.has_value() ? std::optional<std::string_view>(root.ns.view()) : std::nullopt;
      if (auto format = formats::detect::root_element_format(ns)) return format;
      // Only the first child element is tested, since it is the root.
      break;
    }
  }
  if (main_part.starts_with("word/")) return Format::Docx;
  if (main_part.starts_with("ppt/")) return Format::Pptx;
  if (main_part.starts_with("xl/")) return Format::Sheet;
  return std::nullopt;
}

// Tests run from strongest to weakest evidence. The mimetype entry comes first, then the root
// relationships, then well-known part names, then the ODF manifest, and last the EPUB container.
std::optional<Format> package_format(std::string_view bytes) {
  auto opened = package::archive::Package::open(bytes);
  if (!opened) return std::nullopt;
  package::archive::Package& package = *opened;

  // A mimetype entry settles the answer on its own. If its text is not valid UTF-8, or is not a
  // known type, the result is none and no later test runs.
  if (auto mimetype = package.part("mimetype"); mimetype && *mimetype) {
    const std::string& text = ***mimetype;
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return formats::detect::mimetype_format(text::trim(text));
  }

  if (auto rels = package::relationships::read_rels(package, "_rels/.rels")) {
    if (auto target = rels->first_of_type(OFFICE_DOCUMENT_REL)) {
      // Once the officeDocument target resolves, main_part_format's answer is returned even when
      // it is none, so the entry-name tests below are skipped.
      if (auto resolved = package::path::resolve("", *target)) return main_part_format(package, resolved->path);
    }
  }

  if (package.has_entry("word/document.xml")) return Format::Docx;
  if (package.has_entry("ppt/presentation.xml")) return Format::Pptx;
  if (package.has_entry("xl/workbook.xml") || package.has_entry("xl/workbook.bin")) return Format::Sheet;

  if (auto manifest = package.optional_xml_part("META-INF/manifest.xml"); manifest && *manifest) {
    package::xml::DescendantNodes walk(**manifest);
    while (const package::xml::Node* node = walk.next()) {
      const package::xml::Element* entry = node->element();
      // Only the manifest entry with full-path "/" names the package's own media type. If that
      // entry has no media-type, the search stops.
      if (entry == nullptr || !entry->is(MANIFEST_NS, "file-entry") || entry->attr(MANIFEST_NS, "full-path") != "/") continue;
      if (auto media_type = entry->attr(MANIFEST_NS, "media-type")) return formats::detect::mimetype_format(text::trim(*media_type));
      break;
    }
  }
  if (package.has_entry("META-INF/container.xml")) return Format::Epub;
  return std::nullopt;
}

}  // namespace

namespace formats::detect {

std::optional<Format> mimetype_format(std::string_view media_type) {
  // The "-template" suffix is stripped, so "application/vnd.oasis.opendocument.text-template" maps
  // to Odt. The length test leaves at least "x-template"-sized input before stripping.
  if (media_type.size() > 8 && media_type.ends_with(TEMPLATE_SUFFIX)) media_type.remove_suffix(TEMPLATE_SUFFIX.size());
  if (media_type == "application/epub+zip") return Format::Epub;
  if (media_type == "application/vnd.oasis.opendocument.text") return Format::Odt;
  if (media_type == "application/vnd.oasis.opendocument.spreadsheet") return Format::Ods;
  if (media_type == "application/vnd.oasis.opendocument.presentation") return Format::Odp;
  return std::nullopt;
}

std::optional<Format> root_element_format(std::optional<std::string_view> ns) {
  if (!ns) return std::nullopt;
  if (*ns == "http://schemas.openxmlformats.org/wordprocessingml/2006/main") return Format::Docx;
  if (*ns == "http://schemas.openxmlformats.org/presentationml/2006/main") return Format::Pptx;
  if (*ns == "http://schemas.openxmlformats.org/spreadsheetml/2006/main") return Format::Sheet;
  return std::nullopt;
}

}  // namespace formats::detect

std::optional<Format> format_from_bytes(std::string_view bytes) {
  // Input of four bytes or fewer goes further only when it is exactly the zip signature.
  if (bytes.size() <= 4) {
    if (bytes == ZIP_SIGNATURE) return package_format(bytes);
    return std::nullopt;
  }
  // Signatures are checked in order: RTF, compound file, then zip. PDF is looked for only in data
  // that does not start with the zip signature.
  if (bytes.starts_with(RTF_SIGNATURE)) return Format::Rtf;
  if (bytes.starts_with(cfb::SIGNATURE)) return compound_file_format(bytes);
  if (!bytes.starts_with(ZIP_SIGNATURE)) {
    if (bytes.substr(0, PDF_WINDOW_BYTES).find(PDF_SIGNATURE) != std::string_view::npos) return Format::Pdf;
    return std::nullopt;
  }
  return package_format(bytes);
}

}  // namespace quirewell
