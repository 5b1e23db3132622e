#pragma once
// The logical structure tree of tagged PDFs: which structure role owns each marked-content
// id of a page, and the tables the tree declares. The tree is untrusted, so the walk is
// bounded (depth, nodes, array items, role-map look-ups) and stops silently at its limits.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "leafmill/pdf.hpp"

namespace leafmill::structure_tree {

inline constexpr std::size_t MAX_NODES = 500'000;
inline constexpr std::size_t MAX_KID_VISITS = 2'000'000;
inline constexpr int MAX_DEPTH = 64;
inline constexpr int MAX_ROLE_LOOKUPS = 8;

// The standard structure types; the order is shared with the slash-less /S repair.
inline constexpr std::array<std::string_view, 49> STANDARD_ROLE_NAMES = {
    "Document", "Part",   "Art",   "Sect",   "Div",   "BlockQuote", "Caption",  "TOC",       "TOCI",     "Index",
    "NonStruct", "Private", "H",   "H1",     "H2",    "H3",         "H4",       "H5",        "H6",       "P",
    "L",        "LI",     "Lbl",   "LBody",  "Table", "TR",         "TH",       "TD",        "THead",    "TBody",
    "TFoot",    "Span",   "Quote", "Note",   "Reference", "BibEntry", "Code",   "Link",      "Annot",    "Figure",
    "Formula",  "Form",   "Ruby",  "RB",     "RT",    "RP",         "Warichu",  "WT",        "WP"};

using RoleMap = std::map<std::string, std::string, std::less<>>;

struct StructRole {
  enum class Kind : std::uint8_t {
    Document, Part, Art, Sect, Div, BlockQuote, Caption, TOC, TOCI, Index,
    NonStruct, Private, H, H1, H2, H3, H4, H5, H6, P,
    L, LI, Lbl, LBody, Table, TR, TH, TD, THead, TBody,
    TFoot, Span, Quote, Note, Reference, BibEntry, Code, Link, Annot, Figure,
    Formula, Form, Ruby, RB, RT, RP, Warichu, WT, WP, Custom
  };
  Kind kind = Kind::Custom;
  std::string custom;  // the type name, for Custom

  static StructRole standard(Kind kind) { return StructRole{kind, {}}; }
  // The standard role named exactly `name`, if any.
  static std::optional<StructRole> from_standard_name(std::string_view name);
  // Resolves `name` through the role map (at most MAX_ROLE_LOOKUPS look-ups).
  static StructRole from_name_with_role_map(std::string_view name, const RoleMap& role_map);
  // "H1", or "Custom(Name)".
  std::string debug_name() const;
  bool operator==(const StructRole&) const = default;
};

struct McidRef {
  std::int64_t mcid = 0;
  std::optional<pdf::ObjectId> page;
};

struct StructElement {
  std::vector<McidRef> mcids;
  std::vector<StructElement> children;
  std::optional<std::string> alt;
  std::optional<std::string> actual_text;
  std::optional<std::string> lang;
  StructRole role;
};

using PageMap = std::map<pdf::ObjectId, std::uint32_t>;

// Page number → MCID → role of the innermost element owning it.
struct StructTree {
  std::map<std::uint32_t, std::map<std::int64_t, StructRole>> roles;

  static void collect_mcid_roles(const std::vector<StructElement>& elements, const PageMap& page_map,
                                 std::map<std::uint32_t, std::map<std::int64_t, StructRole>>& out);
};

struct StructTableCell {
  std::vector<std::pair<std::int64_t, std::uint32_t>> mcids;  // (MCID, page number)
  bool is_header = false;
};
struct StructTableRow {
  std::vector<StructTableCell> cells;
};
struct StructTable {
  std::vector<StructTableRow> rows;
};

// The walk's budgets and flags, one per document.
struct WalkState {
  std::vector<pdf::ObjectId> path;  // indirect references from the root to here
  std::size_t nodes_left = MAX_NODES;
  std::size_t kid_visits_left = MAX_KID_VISITS;
  bool truncated = false;
  bool stopped = false;
};

struct StructureResult {
  std::optional<StructTree> tree;  // absent when no MCID was mapped
  std::vector<StructTable> tables;
  std::vector<StructElement> elements;
  bool truncated = false;
};

// Reads the document's structure tree; never fails.
StructureResult build(pdf::Document& document);

// The parsed root kids, before any mapping.
std::vector<StructElement> parse_elements(pdf::Document& document, WalkState& state);

std::vector<StructTable> collect_tables(const std::vector<StructElement>& elements, const PageMap& page_map);
void collect_rows(const std::vector<StructElement>& elements, const PageMap& page_map,
                  std::vector<StructTableRow>& rows);
void collect_mcids_recursive(const StructElement& element, const PageMap& page_map,
                             std::vector<std::pair<std::int64_t, std::uint32_t>>& out);

}  // namespace leafmill::structure_tree
