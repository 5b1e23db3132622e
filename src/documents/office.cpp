/*
 * Converts office bodies to markdown through the injected OfficeLibrary. For Word packages, it
 * also reads the package itself to put header and footer text around the result. settle_format
 * prefers content detection and falls back to the extension table; convert_settled turns library
 * errors into ConversionError and, for Docx, calls add_headers_and_footers. That pass opens the
 * zip, finds the main part through the package relationships, reads the main part and its
 * relationships file, then follows each header or footer reference to its part. Every part read in
 * one pass draws on a single ReadBudget. Each XML part is parsed by expat into a flat,
 * document-order element list in which each element records where its descendants end.
 */
#include "office.hpp"

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <expat.h>
#include <fmt/format.h>
#include <zip.h>

#include "scrape/constants.hpp"
#include "text/text.hpp"
#include "xml/xml.hpp"

namespace document {

namespace {

using quirewell::Format;
using quirewell::error::ConvertError;

struct HintEntry {
  std::string_view hint;
  Format format;
};
// Several extensions share a format. The macro-enabled and show variants map to their base format,
// and xls, xlsx, xlsm and xlsb all map to Sheet. Lookup is a linear scan that compares the whole
// lower-cased hint.
constexpr HintEntry HINT_TABLE[] = {
    {"doc", Format::Doc},     {"docx", Format::Docx},   {"docm", Format::Docx},   {"odt", Format::Odt},
    {"pdf", Format::Pdf},     {"ppt", Format::Ppt},     {"pps", Format::Ppt},     {"pot", Format::Ppt},
    {"pptx", Format::Pptx},   {"pptm", Format::Pptx},   {"ppsx", Format::Pptx},   {"ppsm", Format::Pptx},
    {"rtf", Format::Rtf},     {"epub", Format::Epub},   {"xls", Format::Sheet},   {"xlsx", Format::Sheet},
    {"xlsm", Format::Sheet},  {"xlsb", Format::Sheet},  {"ods", Format::Ods},     {"odp", Format::Odp},
    {"csv", Format::Csv},
};

// Separates namespace URI and local name in expat's expanded names; U+0001 cannot
// occur in an XML name or namespace.
constexpr char NAMESPACE_SEPARATOR = '\x01';
// expat takes an int length, so text is fed in pieces of at most this size. This keeps the cast in
// parse_xml_bounded in range.
constexpr std::size_t XML_FEED_BYTES = 1 << 20;
// The size of the reused buffer that read_zip_text fills on each zip_fread call.
constexpr std::size_t ZIP_READ_CHUNK = 1 << 16;

ConversionError generic_failure(std::string reason) { return ConversionError{scrape::GENERIC_FAILURE, std::move(reason)}; }

// An element counts as WordprocessingML when its namespace URI exactly equals one of the listed
// namespaces.
bool is_wordprocessing(const XmlElement& e) {
  return std::ranges::find(scrape::WORDPROCESSINGML_NAMESPACES, e.ns) != std::end(scrape::WORDPROCESSINGML_NAMESPACES);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// --- XML tree building on expat -----------------------------------------------------

struct TreeBuilder {
  XML_Parser parser = nullptr;
  XmlTree tree;
  // Indices of the elements whose start tag has been seen but whose end tag has not. The last one
  // is the innermost, which receives text and is closed by on_end.
  std::vector<std::size_t> open;
  // Set once a handler throws. Every later callback then does nothing.
  bool failed = false;
};

// When there is no separator, the name has no namespace and ns is left untouched, which is empty
// for a newly made element or attribute.
void split_name(std::string_view expanded, std::string& ns, std::string& local) {
  const auto sep = expanded.find(NAMESPACE_SEPARATOR);
  if (sep == std::string_view::npos) {
    local = expanded;
  } else {
    ns = expanded.substr(0, sep);
    local = expanded.substr(sep + 1);
  }
}

// Expat is C: nothing may be thrown through it, so a failure stops the parser.
template <class Fn>
void guarded(TreeBuilder& builder, Fn&& fn) {
  if (builder.failed) return;
  try {
    fn();
  } catch (...) {
    builder.failed = true;
    // XML_FALSE asks for a stop that cannot be resumed. XML_Parse then reports an error, and
    // parse_xml_bounded returns none.
    XML_StopParser(builder.parser, XML_FALSE);
  }
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto& b = *static_cast<TreeBuilder*>(data);
  guarded(b, [&] {
    XmlElement element;
    split_name(name, element.ns, element.name);
    // expat passes attributes as name and value pairs, ending with a null name.
    for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
      XmlAttribute attribute;
      split_name(a[0], attribute.ns, attribute.name);
      attribute.value = a[1];
      element.attributes.push_back(std::move(attribute));
    }
    // The index is pushed before the element is stored, so it equals the element's position in the
    // list.
    b.open.push_back(b.tree.elements.size());
    b.tree.elements.push_back(std::move(element));
  });
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& b = *static_cast<TreeBuilder*>(data);
  guarded(b, [&] {
    // Setting end to the current size marks every element stored since this one's start as its
    // descendant.
    b.tree.elements[b.open.back()].end = b.tree.elements.size();
    b.open.pop_back();
  });
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto& b = *static_cast<TreeBuilder*>(data);
  guarded(b, [&] {
    // Character data can arrive over several callbacks, and appending joins the pieces. Text after
    // a child closes goes to the parent, so the pieces of one element may come from both sides of
    // a child.
    if (!b.open.empty()) b.tree.elements[b.open.back()].text.append(s, static_cast<std::size_t>(len));
  });
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// The buffer source is created with freep 0, so libzip never frees bytes, and the archive must not
// outlive them. If the open fails, the source is freed here. If it succeeds, ZipDiscard later
// closes the archive without writing anything.
ZipArchive open_zip(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) zip_source_free(source);
  zip_error_fini(&error);
  return ZipArchive(archive);
}

std::optional<XmlTree> read_xml_part(zip_t* archive, std::string_view name, ReadBudget& budget) {
  const auto text = read_zip_text(archive, name, budget);
  if (!text) return std::nullopt;
  return parse_xml_bounded(*text);
}

// The main part's name from the package relationships; "word/document.xml" when
// they do not say.
std::string main_part_name(zip_t* archive, ReadBudget& budget) {
  // Only the first officeDocument relationship is looked at. If it has no Target, or its Target
  // normalizes to nothing, the fallback name is used and later relationships are ignored.
  std::string fallback = "word/document.xml";
  const auto rels = read_xml_part(archive, "_rels/.rels", budget);
  if (!rels) return fallback;
  for (const auto& e : rels->elements) {
    if (e.name != "Relationship") continue;
    const auto* type = e.attribute("Type");
    if (type == nullptr || !type->ends_with("/officeDocument")) continue;
    const auto* target = e.attribute("Target");
    if (target == nullptr) return fallback;
    return normalize_part(*target).value_or(fallback);
  }
  return fallback;
}

// External targets are skipped because they name nothing inside the package. When an Id repeats,
// insert_or_assign keeps the last entry.
std::map<std::string, Relationship> repeating_part_relationships(const XmlTree& rels) {
  std::map<std::string, Relationship> out;
  for (const auto& e : rels.elements) {
    if (e.name != "Relationship") continue;
    const auto* mode = e.attribute("TargetMode");
    if (mode != nullptr && text::equals_ascii_ci(*mode, "external")) continue;
    const auto* type = e.attribute("Type");
    if (type == nullptr) continue;
    RepeatingPartKind kind;
    if (type->ends_with("/header")) {
      kind = RepeatingPartKind::Header;
    } else if (type->ends_with("/footer")) {
      kind = RepeatingPartKind::Footer;
    } else {
      continue;
    }
    const auto* id = e.attribute("Id");
    const auto* target = e.attribute("Target");
    if (id == nullptr || target == nullptr) continue;
    out.insert_or_assign(*id, Relationship{*target, kind});
  }
  return out;
}

}  // namespace

std::string ConversionError::text() const { return reason.empty() ? status : status + ", " + reason; }

std::optional<Format> format_for_hint(std::string_view hint) {
  while (hint.starts_with('.')) hint.remove_prefix(1);
  const std::string lower = text::ascii_lower(hint);
  for (const auto& entry : HINT_TABLE) {
    if (entry.hint == lower) return entry.format;
  }
  return std::nullopt;
}

std::string reason_text(const ConvertError& error) { return quirewell::error::to_string(error); }

// Content detection wins even when a hint is given. The hint is used only when detection returns
// none.
std::optional<Format> settle_format(std::string_view bytes, const std::optional<std::string>& hint,
                                   const OfficeLibrary& office) {
  auto format = office.format_from_bytes(bytes);
  if (!format && hint) format = format_for_hint(*hint);
  return format;
}

std::expected<std::string, ConversionError> convert_document_bytes_to_markdown(std::string_view bytes,
                                                                               const std::optional<std::string>& hint,
                                                                               const OfficeLibrary& office) {
  return convert_settled(bytes, settle_format(bytes, hint, office), office);
}

std::expected<std::string, ConversionError> convert_settled(std::string_view bytes, std::optional<Format> format,
                                                            const OfficeLibrary& office) {
  if (!format) {
    return std::unexpected(generic_failure(reason_text({ConvertError::Unsupported{scrape::UNRECOGNIZED_DOCUMENT}})));
  }
  // Without a PDF adapter a PDF goes to the reader dispatch, which names it unsupported.
  auto markdown = *format == Format::Pdf && office.pdf_to_markdown ? office.pdf_to_markdown(bytes)
                                                                   : office.parse_to_markdown(bytes, *format);
  if (!markdown) return std::unexpected(generic_failure(reason_text(markdown.error())));
  // Only Docx gets the header and footer pass. The hint table maps docm to Docx as well, so a
  // macro-enabled document settled by its hint gets the pass too.
  if (*format == Format::Docx) return add_headers_and_footers(std::move(*markdown), bytes);
  return std::move(*markdown);
}

const std::string* XmlElement::attribute(std::string_view local_name) const {
  for (const auto& a : attributes) {
    if (a.name == local_name) return &a.value;
  }
  return nullptr;
}

std::optional<std::string> read_zip_text(zip_t* archive, std::string_view name, ReadBudget& budget) {
  // An exhausted budget refuses a read before the archive is touched.
  if (budget.bytes == 0 || budget.reads == 0) return std::nullopt;
  while (name.starts_with('/')) name.remove_prefix(1);
  // A name with a NUL byte would be cut short by the C interface.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string entry_name(name);
  const zip_int64_t index = zip_name_locate(archive, entry_name.c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    return std::nullopt;
  }
  // The declared size is checked against both caps first, so a part declared too large uses up no
  // read.
  if (stat.size > MAX_PART_BYTES || stat.size > budget.bytes) return std::nullopt;

  // The read is counted once the size checks pass, even if opening or reading the entry then
  // fails.
  budget.reads -= 1;
  // Example: budget.bytes 100, and a part declared as 80 bytes that is really 150. limit is 100,
  // so the loop stops after 101 bytes. The budget is charged down to 0, data.size() is more than
  // limit, and the result is none.
  const std::uint64_t limit = std::min(budget.bytes, MAX_PART_BYTES);
  zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) return std::nullopt;
  // The declared size may lie: read at most one byte past the limit to find out.
  std::string data;
  bool read_error = false;
  std::vector<char> chunk(ZIP_READ_CHUNK);
  while (data.size() <= limit) {
    const auto want = std::min<std::uint64_t>(chunk.size(), limit + 1 - data.size());
    const zip_int64_t got = zip_fread(file, chunk.data(), want);
    if (got < 0) {
      read_error = true;
      break;
    }
    if (got == 0) break;
    data.append(chunk.data(), static_cast<std::size_t>(got));
  }
  zip_fclose(file);

  // The bytes actually read are charged, even when the result is then refused for a read error,
  // its size or its encoding.
  budget.bytes -= std::min<std::uint64_t>(budget.bytes, data.size());
  if (read_error) return std::nullopt;
  if (data.size() > limit) {
    // A part that understated its size uses up the whole byte budget, so every later read in this
    // pass returns none.
    budget.bytes = 0;
    return std::nullopt;
  }
  if (!text::is_valid_utf8(data)) return std::nullopt;
  return data;
}

std::optional<XmlTree> parse_xml_bounded(std::string_view text) {
  // Depth is checked on the raw text before any parser is created.
  if (xml::exceeds_element_depth(text, MAX_XML_DEPTH)) return std::nullopt;
  TreeBuilder builder;
  // No external-entity handler and no parameter-entity parsing: nothing outside
  // the text is ever loaded. Expat bounds internal entity expansion itself.
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR));
  if (!parser) return std::nullopt;
  builder.parser = parser.get();
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  std::size_t offset = 0;
  // A do-while is used so that empty text still gets one final XML_Parse call. That call reports a
  // missing root element, and the result is none.
  do {
    const std::size_t n = std::min(XML_FEED_BYTES, text.size() - offset);
    const bool last = offset + n == text.size();
    if (XML_Parse(parser.get(), text.data() + offset, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      return std::nullopt;
    }
    offset += n;
  } while (offset < text.size());
  // A builder failure, or a document with no elements, gives none even when expat returned OK.
  if (builder.failed || builder.tree.elements.empty()) return std::nullopt;
  return std::move(builder.tree);
}

// Example: "word/./../word//media/x.xml" keeps word, drops ".", pops word on "..", keeps word
// again, skips the empty segment, then adds media and x.xml, giving "word/media/x.xml". "../a"
// gives none.
std::optional<std::string> normalize_part(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // The <= comparison visits the text after the last slash. A slash not found becomes path.size(),
  // so the final segment ends at the path's end.
  while (start <= path.size()) {
    const auto slash = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  if (segments.empty()) return std::nullopt;
  std::string out;
  for (const auto segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

std::vector<std::string> extract_wordprocessing_text(const XmlTree& tree) {
  std::vector<std::string> paragraphs;
  const auto& elements = tree.elements;
  std::size_t i = 0;
  while (i < elements.size()) {
    const XmlElement& p = elements[i];
    if (p.name != "p" || !is_wordprocessing(p)) {
      ++i;
      continue;
    }
    // The paragraph's descendants follow it up to its end; paragraphs nested in
    // it (text boxes) add their text to it without a separator.
    std::string paragraph;
    // Only the paragraph's descendants are scanned, from i + 1 up to its end index. Elements from
    // other namespaces add nothing.
    for (std::size_t j = i + 1; j < p.end; ++j) {
      const XmlElement& e = elements[j];
      if (!is_wordprocessing(e)) continue;
      if (e.name == "t") {
        paragraph += e.text;
      } else if (e.name == "tab") {
        paragraph += '\t';
      } else if (e.name == "br" || e.name == "cr") {
        paragraph += '\n';
      }
    }
    const auto trimmed = text::trim(paragraph);
    if (!trimmed.empty()) paragraphs.emplace_back(trimmed);
    // Jumping to p.end skips the nested paragraphs already folded into this one. std::max keeps
    // the scan moving when end is not past i.
    i = std::max(p.end, i + 1);
  }
  return paragraphs;
}

std::string add_headers_and_footers(std::string markdown, std::string_view bytes) {
  const ZipArchive archive = open_zip(bytes);
  if (!archive) return markdown;
  // One budget covers the package relationships, the main part, its relationships file, and every
  // header and footer part in this call.
  ReadBudget budget;

  const std::string main_part = main_part_name(archive.get(), budget);
  const auto main_text = read_zip_text(archive.get(), main_part, budget);
  if (!main_text) return markdown;

  // "word/document.xml" gives folder "word" and "word/_rels/document.xml.rels". A main part at the
  // root, such as "document.xml", gives an empty folder and "_rels/document.xml.rels".
  const auto slash = main_part.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : main_part.substr(0, slash);
  const std::string rels_name = slash == std::string::npos
                                    ? fmt::format("_rels/{}.rels", main_part)
                                    : fmt::format("{}/_rels/{}.rels", folder, main_part.substr(slash + 1));
  const auto rels_text = read_zip_text(archive.get(), rels_name, budget);
  // Without the relationships file no reference can be resolved, so the markdown is returned
  // unchanged.
  if (!rels_text) return markdown;
  const auto rels_tree = parse_xml_bounded(*rels_text);
  // An unparsable relationships file leaves the map empty. No reference then resolves, and the
  // markdown comes back unchanged.
  const auto relationships = rels_tree ? repeating_part_relationships(*rels_tree) : std::map<std::string, Relationship>();

  const auto main_tree = parse_xml_bounded(*main_text);
  if (!main_tree) return markdown;

  std::vector<std::string> headers;
  std::vector<std::string> footers;
  std::set<std::pair<RepeatingPartKind, std::string>> handled;
  std::size_t references = 0;
  for (const auto& e : main_tree->elements) {
    RepeatingPartKind kind;
    if (e.name == "headerReference") {
      kind = RepeatingPartKind::Header;
    } else if (e.name == "footerReference") {
      kind = RepeatingPartKind::Footer;
    } else {
      continue;
    }
    if (!is_wordprocessing(e)) continue;
    // Every WordprocessingML reference is counted, including those skipped later, so the cap
    // limits the work even when ids do not resolve.
    if (++references > MAX_REPEATING_REFERENCES) break;

    const auto* id = e.attribute("id");
    if (id == nullptr) continue;
    const auto rel = relationships.find(*id);
    // A reference must point to a relationship of its own kind. A headerReference that names a
    // footer relationship is skipped.
    if (rel == relationships.end() || rel->second.kind != kind) continue;
    const std::string& target = rel->second.target;
    // Relative targets are resolved against the main part's folder. For a main part at the root
    // the folder is empty, and normalize_part drops the leading slash that results.
    auto part = target.starts_with('/') ? normalize_part(target) : normalize_part(folder + "/" + target);
    if (!part) continue;
    // A part referenced again with the same kind is read and added only once.
    if (!handled.emplace(kind, *part).second) continue;

    const auto tree = read_xml_part(archive.get(), *part, budget);
    if (!tree) continue;
    const auto paragraphs = extract_wordprocessing_text(*tree);
    if (paragraphs.empty()) continue;
    (kind == RepeatingPartKind::Header ? headers : footers).push_back(join(paragraphs, "\n\n"));
  }

  const std::string header_text = join(headers, "\n\n");
  const std::string footer_text = join(footers, "\n\n");
  if (header_text.empty() && footer_text.empty()) return markdown;
  // The order is headers, then the trimmed body, then footers. Empty pieces are dropped, the rest
  // are separated by a blank line, and one newline ends the text.
  std::vector<std::string> pieces;
  for (std::string_view piece : {std::string_view(header_text), text::trim(markdown), std::string_view(footer_text)}) {
    if (!piece.empty()) pieces.emplace_back(piece);
  }
  return join(pieces, "\n\n") + "\n";
}

}  // namespace document
