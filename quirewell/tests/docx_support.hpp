#pragma once
// WordprocessingML packages for the reader's tests: XML written inline, zipped by the test
// support's package writer.
#include <string>
#include <utility>

#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "support/zip_writer.hpp"

namespace qdocx {

inline const std::string NS =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart")"
    R"( xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram")"
    R"( xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office")";

inline const std::string REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

inline std::string document(const std::string& body) { return "<w:document" + NS + "><w:body>" + body + "</w:body></w:document>"; }
inline std::string styles_part(const std::string& inner) { return "<w:styles" + NS + ">" + inner + "</w:styles>"; }
inline std::string numbering_part(const std::string& inner) { return "<w:numbering" + NS + ">" + inner + "</w:numbering>"; }
inline std::string footnotes(const std::string& inner) { return "<w:footnotes" + NS + ">" + inner + "</w:footnotes>"; }
inline std::string endnotes(const std::string& inner) { return "<w:endnotes" + NS + ">" + inner + "</w:endnotes>"; }

// One relationship element; `type` is the last segment of the standard type URI unless it
// holds a ":".
inline std::string rel(const std::string& id, const std::string& type, const std::string& target, bool external = false) {
  const std::string full = type.find(':') == std::string::npos ? REL + type : type;
  return "<Relationship Id=\"" + id + "\" Type=\"" + full + "\" Target=\"" + target + "\"" +
         (external ? " TargetMode=\"External\"" : "") + "/>";
}
inline std::string rels(const std::string& inner) {
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + inner +
         "</Relationships>";
}

inline std::string p(const std::string& inner, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + inner + "</w:p>";
}
inline std::string r(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
inline std::string style_p(const std::string& style) { return "<w:pStyle w:val=\"" + style + "\"/>"; }
inline std::string num_pr(int num_id, int level) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::to_string(num_id) +
         "\"/></w:numPr>";
}

// A package with word/document.xml and the given further parts (no package relationships:
// the reader falls back to the fixed names).
inline std::string package(const std::string& body, testsupport::ZipParts extra = {}) {
  extra.insert(extra.begin(), {"word/document.xml", document(body)});
  return testsupport::make_zip(extra);
}

// The markdown of a package, or the error's display text prefixed by "error: ".
inline std::string convert(const std::string& bytes) {
  auto result = quirewell::formats::parse(bytes, quirewell::Format::Docx);
  if (!result) return "error: " + quirewell::error::to_string(result.error());
  return quirewell::render::markdown::document_to_markdown(*result);
}

}  // namespace qdocx
