#pragma once
// Workbook packages for the workbook reader tests: a workbook part listing sheets, its
// relationships, and any further parts.
#include <string>
#include <utility>
#include <vector>

#include "quirewell/formats/parse.hpp"
#include "quirewell/render/markdown.hpp"
#include "support/zip_writer.hpp"

namespace quirewell_test {

// A workbook's markdown through the reader dispatch, or "error: " and the error's text.
inline std::string convert(const std::string& bytes) {
  const auto document = quirewell::formats::parse(bytes, quirewell::Format::Sheet);
  if (!document) return "error: " + quirewell::error::to_string(document.error());
  return quirewell::render::markdown::document_to_markdown(*document);
}

// One row without a header row ("a | b"): a blank markdown header over as many columns.
inline std::string one(const std::string& text) {
  std::string head = "|  |";
  std::string rule = "| --- |";
  for (std::size_t at = text.find(" | "); at != std::string::npos; at = text.find(" | ", at + 3)) head += "  |", rule += " --- |";
  return head + "\n" + rule + "\n| " + text + " |\n";
}

inline constexpr char SML_NS[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char OFFICE_REL_NS[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

struct XlsxSheet {
  XlsxSheet(std::string name_, std::string body_ = "", std::string state_ = "", bool part_ = true, bool external_ = false)
      : name(std::move(name_)), body(std::move(body_)), state(std::move(state_)), part(part_), external(external_) {}
  std::string name;
  std::string body;   // the worksheet's children
  std::string state;  // "", "hidden", "veryHidden"
  bool part = true;   // false: the relationship names a part the package lacks
  bool external = false;
};

// "<c r=... t=...><v>...</v></c>" rows are given by the caller inside `body`.
inline std::string worksheet(const std::string& body) {
  return std::string("<worksheet xmlns=\"") + SML_NS + "\" xmlns:r=\"" + OFFICE_REL_NS + "\">" + body + "</worksheet>";
}

// A package with xl/workbook.xml, its sheets as xl/worksheets/sheetN.xml and `extra` parts.
inline std::string workbook_package(const std::vector<XlsxSheet>& sheets, testsupport::ZipParts extra = {},
                                    const std::string& workbook_pr = "") {
  std::string sheet_list;
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  testsupport::ZipParts parts;
  parts.emplace_back("_rels/.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const auto& s = sheets[i];
    const std::string n = std::to_string(i + 1);
    sheet_list += "<sheet name=\"" + s.name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
                  (s.state.empty() ? "" : " state=\"" + s.state + "\"") + "/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"" +
            (s.external ? "http://example.com/x.xml\" TargetMode=\"External" : "worksheets/sheet" + n + ".xml") + "\"/>";
    if (s.part) parts.emplace_back("xl/worksheets/sheet" + n + ".xml", worksheet(s.body));
  }
  rels += "</Relationships>";
  parts.emplace_back("xl/workbook.xml", std::string("<workbook xmlns=\"") + SML_NS + "\" xmlns:r=\"" + OFFICE_REL_NS + "\">" +
                                            workbook_pr + "<sheets>" + sheet_list + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels);
  for (auto& p : extra) parts.push_back(std::move(p));
  return testsupport::make_zip(parts);
}

inline std::string shared_strings_part(const std::vector<std::string>& items) {
  std::string out = std::string("<sst xmlns=\"") + SML_NS + "\">";
  for (const auto& item : items) out += "<si>" + item + "</si>";
  return out + "</sst>";
}

}  // namespace quirewell_test

namespace quirewell_test {

// Binary workbook records: the type in one or two bytes of 7 bits, the size in one to four.
inline std::string xlsb_record(std::uint32_t type, const std::string& payload) {
  std::string out;
  if (type < 0x80) {
    out.push_back(static_cast<char>(type));
  } else {
    out.push_back(static_cast<char>((type & 0x7F) | 0x80));
    out.push_back(static_cast<char>(type >> 7));
  }
  std::size_t size = payload.size();
  do {
    const auto b = static_cast<unsigned char>(size & 0x7F);
    size >>= 7;
    out.push_back(static_cast<char>(size != 0 ? b | 0x80 : b));
  } while (size != 0);
  return out + payload;
}

inline std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A wide string of ASCII text (or of the given UTF-16 units).
inline std::string wide(const std::string& ascii) {
  std::string out = le32(static_cast<std::uint32_t>(ascii.size()));
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

struct XlsbSheet {
  XlsbSheet(std::string name_, std::string records_, std::uint32_t state_ = 0) : name(std::move(name_)), records(std::move(records_)), state(state_) {}
  std::string name;
  std::string records;  // the sheet part's records
  std::uint32_t state = 0;
};

// A binary workbook package: xl/workbook.bin, its relationships, sheets and `extra` parts.
inline std::string xlsb_package(const std::vector<XlsbSheet>& sheets, testsupport::ZipParts extra = {}, const std::string& before = "") {
  std::string wb = before;
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  testsupport::ZipParts parts;
  parts.emplace_back("_rels/.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                     "officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>");
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    wb += xlsb_record(156, le32(sheets[i].state) + le32(static_cast<std::uint32_t>(i + 1)) + wide("rId" + n) + wide(sheets[i].name));
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" + n +
            ".bin\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".bin", sheets[i].records);
  }
  parts.emplace_back("xl/workbook.bin", wb);
  parts.emplace_back("xl/_rels/workbook.bin.rels", rels + "</Relationships>");
  for (auto& p : extra) parts.push_back(std::move(p));
  return testsupport::make_zip(parts);
}

// Cell records: BrtRowHdr and the cells' common head (column, style).
inline std::string row_header(std::uint32_t row, std::uint8_t flags = 0) {
  return xlsb_record(0, le32(row) + std::string(7, '\0') + std::string(1, static_cast<char>(flags)) + std::string(4, '\0'));
}
inline std::string cell_head(std::uint32_t col, std::uint32_t style = 0) { return le32(col) + le32(style); }

}  // namespace quirewell_test

#include "support/cfb_writer.hpp"

namespace quirewell_test {

// BIFF records: a u16 type, a u16 size, the payload.
inline std::string biff(std::uint16_t type, const std::string& payload) {
  return le16(type) + le16(static_cast<std::uint16_t>(payload.size())) + payload;
}

// The record split at byte `at` of its payload, the rest in a CONTINUE record.
inline std::string biff_split(std::uint16_t type, const std::string& payload, std::size_t at) {
  return biff(type, payload.substr(0, at)) + biff(0x003C, payload.substr(at));
}

// A BIFF8 string of one-byte characters: count (8 or 16 bits), flags 0, characters.
inline std::string biff8_text(const std::string& text, bool eight_bit_count = false) {
  const auto n = static_cast<std::uint16_t>(text.size());
  return (eight_bit_count ? std::string(1, static_cast<char>(n)) : le16(n)) + std::string(1, '\0') + text;
}

inline std::string bof(std::uint16_t version, std::uint16_t kind) { return biff(0x0809, le16(version) + le16(kind) + std::string(12, '\0')); }
inline std::string biff_eof() { return biff(0x000A, ""); }

// Row, column and XF: the head of every cell record.
inline std::string rcx(std::uint16_t row, std::uint16_t col, std::uint16_t xf = 0) { return le16(row) + le16(col) + le16(xf); }

struct XlsSheet {
  XlsSheet(std::string name_, std::string records_, std::uint8_t visibility_ = 0, std::uint16_t kind_ = 0x0010, bool eof_ = true)
      : name(std::move(name_)), records(std::move(records_)), visibility(visibility_), kind(kind_), eof(eof_) {}
  std::string name;
  std::string records;          // between the sheet's BOF and EOF
  std::uint8_t visibility = 0;
  std::uint16_t kind = 0x0010;  // substream type of the sheet's BOF
  bool eof = true;
};

// A workbook stream: globals (BOF, `globals`, BOUNDSHEETs, EOF), then each sheet's substream.
inline std::string xls_stream(const std::string& globals, const std::vector<XlsSheet>& sheets, std::uint16_t version = 0x0600,
                              bool eight_bit_names_biff8 = true) {
  auto sheet_entry = [&](const XlsSheet& s, std::uint32_t offset) {
    const std::string name = version == 0x0600 && eight_bit_names_biff8 ? biff8_text(s.name, true)
                                                                        : std::string(1, static_cast<char>(s.name.size())) + s.name;
    return biff(0x0085, le32(offset) + std::string(1, static_cast<char>(s.visibility)) + std::string(1, '\0') + name);
  };
  std::size_t globals_size = bof(version, 0x0005).size() + globals.size() + biff_eof().size();
  for (const auto& s : sheets) globals_size += sheet_entry(s, 0).size();
  std::string bodies;
  std::string entries;
  for (const auto& s : sheets) {
    entries += sheet_entry(s, static_cast<std::uint32_t>(globals_size + bodies.size()));
    bodies += bof(version, s.kind) + s.records + (s.eof ? biff_eof() : "");
  }
  return bof(version, 0x0005) + globals + entries + biff_eof() + bodies;
}

inline std::string xls_file(const std::string& stream, const std::string& name = "Workbook") {
  testsupport::CfbWriter writer;
  writer.add_stream(name, stream);
  return writer.bytes();
}

}  // namespace quirewell_test
