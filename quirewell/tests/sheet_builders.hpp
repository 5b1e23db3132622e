#pragma once
// Workbook packages for the workbook reader tests: a workbook part listing sheets, its
// relationships, and any further parts.
#include <string>
#include <utility>
#include <vector>

#include "support/zip_writer.hpp"

namespace quirewell_test {

inline constexpr char SML_NS[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char OFFICE_REL_NS[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

struct SheetSpec {
  std::string name;
  std::string body;   // the worksheet's children; empty `body` with `part` false: no part at all
  std::string state;  // "", "hidden", "veryHidden"
  bool part = true;
  bool external = false;
};

// "<c r=... t=...><v>...</v></c>" rows are given by the caller inside `body`.
inline std::string worksheet(const std::string& body) {
  return std::string("<worksheet xmlns=\"") + SML_NS + "\" xmlns:r=\"" + OFFICE_REL_NS + "\">" + body + "</worksheet>";
}

// A package with xl/workbook.xml, its sheets as xl/worksheets/sheetN.xml and `extra` parts.
inline std::string workbook_package(const std::vector<SheetSpec>& sheets, testsupport::ZipParts extra = {},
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
