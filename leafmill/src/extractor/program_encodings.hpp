#pragma once
// What a simple font's codes mean according to its embedded program: the Type 1 program's own
// /Encoding, numbered glyph names read through TrueType and CFF programs, blank glyphs of
// symbolic TrueType fonts and stale identity ToUnicode maps; and the encoding records of all
// simple fonts of one resource dictionary.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "encodings.hpp"
#include "fonts.hpp"
#include "leafmill/pdf.hpp"
#include "../tounicode/entry.hpp"  // relative, for tools outside the library

namespace leafmill::extractor::fonts {

// Code to text, as the program reads it.
using ProgramReadings = std::map<std::uint8_t, std::string>;

void apply_program_encoding(pdf::Document& doc, const pdf::Object& font, FontStyleCache& cache,
                            std::optional<BaseEncoding>& base_encoding, std::map<std::uint8_t, char32_t>& code_chars,
                            std::map<std::uint8_t, std::string>& code_texts, std::set<std::uint8_t>& masked_codes);
// The keeping of one BuiltinEncoding per Type 1 program stream.
std::optional<BuiltinEncoding> type1_builtin_encoding(pdf::Document& doc, ObjectId program, FontStyleCache& cache);

ProgramReadings glyph_index_chars(pdf::Document& doc, const pdf::Object& font,
                                  const std::vector<std::pair<std::uint8_t, std::string>>& numbered_names,
                                  FontStyleCache& cache);
// Resolves names not yet in the cache entry of one program's bytes.
void resolve_numbered_glyph_names(const std::optional<std::string>& bytes, const std::vector<std::string>& names,
                                  std::map<std::string, std::optional<std::string>>& entry);

void merge_program_readings(ProgramReadings readings, std::map<std::uint8_t, char32_t>& code_chars,
                            std::map<std::uint8_t, std::string>& code_texts);

std::set<std::uint8_t> blank_glyph_codes(pdf::Document& doc, const pdf::Object& font, FontStyleCache& cache);

std::map<std::uint8_t, std::string> stale_identity_cmap_overrides(const pdf::Object& font, const EncodingResult& encoding,
                                                                  pdf::Document& doc,
                                                                  const tounicode::FontCMaps& cmaps);

struct FontEncodings {
  std::map<std::string, FontEncoding> encodings;
  bool undecodable_numbered_glyphs = false;
};

// `fonts`: resource names (bytes, no "/") with their font dictionaries.
FontEncodings build_font_encodings(pdf::Document& doc, const std::vector<std::pair<std::string, pdf::Object>>& fonts,
                                   const tounicode::FontCMaps& cmaps, FontStyleCache& cache);

}  // namespace leafmill::extractor::fonts
