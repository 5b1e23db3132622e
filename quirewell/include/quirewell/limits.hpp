#pragma once
// The one table of resource limits of the office library. Each limit is a fixed constant (nothing
// configures them); the error that reports it names the limit and carries one of the detail texts
// below, filled with fmt. A limit is exceeded only when a count goes past its value: a count of
// exactly the value is accepted.
#include <cstdint>
#include <string>
#include <string_view>

#include "quirewell/error.hpp"

namespace quirewell::limits {

struct Limit {
  std::string_view name;  // the name the error carries
  std::uint64_t value;

  constexpr bool exceeded_by(std::uint64_t count) const { return count > value; }

  // The error that reports this limit, with one of its detail texts already filled.
  error::ConvertError make_error(std::string detail) const {
    return {error::ConvertError::ResourceLimit{name, std::move(detail)}};
  }
};

inline constexpr std::uint64_t MIB = 1024 * 1024;

// Entries in the central directory of one ZIP package.
inline constexpr Limit MAX_ENTRY_COUNT{"max_entry_count", 100'000};
inline constexpr char ENTRY_COUNT_DETAIL[] = "archive contains {} entries";  // the actual count

// One ZIP part (declared and decompressed size) or one compound-file stream read whole.
inline constexpr Limit MAX_ENTRY_BYTES{"max_entry_bytes", 128 * MIB};
inline constexpr char ENTRY_DECLARED_BYTES_DETAIL[] = "{} declares {} decompressed bytes";  // part, declared size
inline constexpr char ENTRY_DECOMPRESSION_DETAIL[] = "{} exceeds the decompression cap";    // part
inline constexpr char STREAM_READ_DETAIL[] = "{} stream exceeds the read cap";              // stream

// All bytes decompressed from one package during one conversion.
inline constexpr Limit MAX_TOTAL_BYTES{"max_total_bytes", 512 * MIB};
inline constexpr char TOTAL_BYTES_DETAIL[] = "{} exceeds the archive's remaining decompression budget";  // part

// Part bytes handed out by one package during one conversion, cache hits included: the cache
// makes a repeat free to decompress but not to parse.
inline constexpr Limit MAX_READ_BYTES{"max_read_bytes", 1024 * MIB};
inline constexpr char READ_BYTES_DETAIL[] = "{} exceeds the archive's read budget";  // part

// Elements and text pieces produced while parsing one XML part.
inline constexpr Limit MAX_XML_NODES{"max_xml_nodes", 2'000'000};
inline constexpr char XML_NODES_DETAIL[] = "part exceeds {} xml nodes";  // the value

// Elements open at the same time while parsing one XML part.
inline constexpr Limit MAX_XML_DEPTH{"max_xml_depth", 256};
inline constexpr char XML_DEPTH_DETAIL[] = "element nesting exceeds {}";  // the value

// Attributes read while parsing one XML part; nothing else bounds them (a 128 MiB part holds
// some 26 million "a=''").
inline constexpr Limit MAX_XML_ATTRIBUTES{"max_xml_attributes", 8'000'000};
inline constexpr char XML_ATTRIBUTES_DETAIL[] = "part exceeds {} xml attributes";  // the value

// Grid positions added by expanding spans, merged regions and repeated rows or columns; one
// budget per conversion.
inline constexpr Limit MAX_EXPANSION{"max_expansion", 4'000'000};
inline constexpr char SPAN_EXPANSION_DETAIL[] = "table span expansion exceeds the content budget";
inline constexpr char MERGE_EXPANSION_DETAIL[] = "merge region expansion exceeds the content budget";
inline constexpr char REPEAT_EXPANSION_DETAIL[] = "table repeat expansion exceeds the content budget";
// A chart read as a table of its series by category: (categories + 1) x (series + 1) cells.
inline constexpr char CHART_EXPANSION_DETAIL[] = "chart table exceeds the content budget";

// Grid positions of one word-processing table (filler cells, column spans and the columns
// vertical merges cover), counted while its rows are collected, before any cell is read.
inline constexpr Limit MAX_TABLE_GRID{"max_table_grid", 4'000'000};
inline constexpr char TABLE_GRID_DETAIL[] = "table grid exceeds the content budget";

// Text bytes duplicated by repeated OpenDocument table rows and cells.
inline constexpr Limit MAX_EXPANSION_TEXT_BYTES{"max_expansion_text_bytes", 64 * MIB};
inline constexpr char REPEAT_TEXT_DETAIL[] = "table repeat expansion duplicates more text than the budget";

// Rows times columns of the sheets' used ranges, summed over one workbook.
inline constexpr Limit MAX_GRID_SLOTS{"max_grid_slots", 4'000'000};
inline constexpr char GRID_SLOTS_DETAIL[] = "workbook extent covers {} grid positions";  // the running total
// CSV cells count against the same limit: each costs a few hundred bytes in the model.
inline constexpr char CSV_CELLS_DETAIL[] = "csv file holds more than {} cells";  // the value
// A sheet whose own extent passes the limit is not built: this line (name, rows, columns)
// stands in its place, and the workbook's other sheets still convert.
inline constexpr char SHEET_TOO_LARGE[] = "Sheet '{}' is too large to show: {} rows x {} columns";
// Cells one workbook sheet may store before its table is built.
inline constexpr char SHEET_CELLS_DETAIL[] = "sheet stores more than {} cells";  // the value
// Cell text shown in the tables of one workbook, a shared string counted at every use.
inline constexpr Limit MAX_SHEET_TEXT_BYTES{"max_sheet_text_bytes", 256 * MIB};
inline constexpr char SHEET_TEXT_DETAIL[] = "workbook cell text exceeds the content budget";

// Binary records read from one record stream.
inline constexpr Limit MAX_RECORDS{"max_records", 16'000'000};
inline constexpr char WORKBOOK_RECORDS_DETAIL[] = "workbook stream exceeds {} records";  // the value
inline constexpr char RECORD_STREAM_RECORDS_DETAIL[] = "record stream exceeds {} records";  // the value
inline constexpr char RECORD_BUDGET_DETAIL[] = "record stream exceeds the record budget";

// Presentation binary container records open at the same time.
inline constexpr Limit MAX_RECORD_DEPTH{"max_record_depth", 64};
inline constexpr char RECORD_DEPTH_DETAIL[] = "record nesting exceeds {}";  // the value

// Characters decoded from the text of one binary Word document.
inline constexpr Limit MAX_TEXT_CHARS{"max_text_chars", 67'108'864};
inline constexpr char TEXT_CHARS_DETAIL[] = "document text exceeds {} characters";  // the value

// Bytes of embedded images and objects kept with one converted document.
inline constexpr Limit MAX_ASSET_TOTAL_BYTES{"max_asset_total_bytes", 128 * MIB};
inline constexpr char ASSET_BYTES_DETAIL[] = "embedded assets exceed the retained-bytes cap";

// Groups open at the same time in an RTF file; each saves the formatting state it restores.
inline constexpr Limit MAX_GROUP_DEPTH{"max_group_depth", 65'536};
inline constexpr char GROUP_DEPTH_DETAIL[] = "group nesting exceeds {}";  // the value

}  // namespace quirewell::limits
