#pragma once
// The last pass over a document's markdown: leader dots, words broken at line ends, stray
// page-number lines, bare URLs, doubled spaces, spaces before closing marks and blank-line runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "leafmill/lib.hpp"

namespace leafmill::markdown::postprocess {

// What to do with the two halves of a word broken at a hyphen.
enum class JoinDecision : std::uint8_t { Join = 0, KeepHyphen = 1, Leave = 2 };

// The document's own spellings: lower-cased letter runs of three or more letters, and
// lower-cased hyphenated pairs "left-right".
struct Vocabulary {
  std::unordered_set<std::string> words;
  std::unordered_set<std::string> hyphenated;
};

// Always ends the text with exactly one line feed; `options` switch the optional steps.
std::string clean_markdown(std::string text, const MarkdownOptions& options);

// A text cut into chunks for the page workers is cut after line feeds into chunks of at least
// this many bytes; a shorter text is cleaned in one go.
inline constexpr std::size_t CLEANUP_CHUNK_BYTES = 16'384;

// As clean_markdown, with the work shared by up to `threads` page workers over chunks of the
// text cut after line feeds (at least `chunk_bytes` each); the result is the same. Every step
// reads within a line but three: the vocabulary of the broken-word repair (gathered chunk by
// chunk, then joined), code fences and bracket counts (carried from chunk to chunk), and the
// page-number lines, which look at their neighbours across chunk ends.
std::string clean_markdown(std::string text, const MarkdownOptions& options, unsigned threads,
                           std::size_t chunk_bytes = CLEANUP_CHUNK_BYTES);

// In every line (cut at line feeds) the leading white space stays; after it, each run of two or
// more U+0020 spaces becomes one.
void collapse_consecutive_spaces(std::string& text);

// Whether `left` and `right` (as found, not lower-cased) are written as one word, as one
// hyphenated word, or left alone.
JoinDecision join_decision(std::string_view left, std::string_view right,
                           const std::unordered_set<std::string>& words,
                           const std::unordered_set<std::string>& hyphenated);

// The steps of `clean_markdown`, each on its own.
std::string collapse_dot_leaders(std::string_view text);
std::string fix_hyphenation(std::string_view text);
std::string dehyphenate_line_breaks(std::string_view text);
std::string drop_page_number_lines(std::string_view text);
std::string format_urls(std::string_view text);

}  // namespace leafmill::markdown::postprocess
