// The last pass over the markdown: one row per input and the options it runs with.
#include <gtest/gtest.h>

#include <string>

#include "leafmill/lib.hpp"
#include "markdown/postprocess.hpp"

namespace {

using leafmill::MarkdownOptions;
using leafmill::markdown::postprocess::clean_markdown;

struct Case {
  const char* name;
  std::string in;
  std::string out;
  MarkdownOptions options = {};
};

MarkdownOptions with(void (*set)(MarkdownOptions&)) {
  MarkdownOptions o;
  set(o);
  return o;
}

TEST(CleanMarkdown, Cases) {
  const Case cases[] = {
      {"empty", "", "\n"},
      {"leaders on", "see.........42", "see ... 42\n", with([](MarkdownOptions& o) { o.collapse_leaders = true; })},
      {"leaders off", "see.........42", "see.........42\n"},
      {"three dots never", "wait...", "wait...\n", with([](MarkdownOptions& o) { o.collapse_leaders = true; })},
      {"spaced hyphen", "well - known", "well-known\n"},
      {"spaced hyphen one sweep", "a - b - c", "a-b - c\n"},
      {"known word joined", "an example here\n\nexam- ple", "an example here\n\nexample\n"},
      {"emphasis break joined", "an example here\n\n**exam-** **ple**", "an example here\n\n**example**\n"},
      {"emphasis markers differ", "an example here\n\n**exam-** *ple*", "an example here\n\n**exam-** *ple*\n"},
      {"hyphenated form kept", "co-operate again\n\nco- operate", "co-operate again\n\nco-operate\n"},
      {"capital after break", "Anglo- Saxon", "Anglo-Saxon\n"},
      {"two known words", "well and being\n\nwell- being", "well and being\n\nwell-being\n"},
      {"short right half", "re- act", "re- act\n"},
      {"unknown halves", "foo- bar", "foo- bar\n"},
      {"long halves untouched", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n\n"
                                "aaaaaaaaaaaaaaaaaaaa- aaaaaaaaaaaaaaaaaaaaa",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n\n"
       "aaaaaaaaaaaaaaaaaaaa- aaaaaaaaaaaaaaaaaaaaa\n"},
      {"fence untouched", "example\n\n```\nexam- ple\n```", "example\n\n```\nexam- ple\n```\n"},
      {"table row untouched", "example\n\n|exam- ple|b|", "example\n\n|exam- ple|b|\n"},
      {"repair off", "well - known", "well - known\n", with([](MarkdownOptions& o) { o.repair_hyphenation = false; })},
      {"lone number between blanks", "a\n\n12\n\nb", "a\n\nb\n"},
      {"number above rule", "a\n12\n---\nb", "a\n---\nb\n"},
      {"number between text lines", "a\n12\nb", "a\n12\nb\n"},
      {"last page line", "a\n\nPage 7", "a\n"},
      {"pages word kept", "a\n\nPages 12", "a\n\nPages 12\n"},
      {"page with letter kept", "a\n\nPage 3a", "a\n\nPage 3a\n"},
      {"page of pages", "a\n\nPage 3 of 10", "a\n"},
      {"paragraph after a page reference kept", "a\n\npage 101 This is not an error, but it helps.\n\nb",
       "a\n\npage 101 This is not an error, but it helps.\n\nb\n"},
      {"page lines off", "a\n\n12\n\nb", "a\n\n12\n\nb\n",
       with([](MarkdownOptions& o) { o.drop_page_number_lines = false; })},
      {"bare url linked", "see https://x.org/a.", "see [https://x.org/a](https://x.org/a).\n"},
      {"link target stays", "[x](https://x.org/a)", "[x](https://x.org/a)\n"},
      {"inside unclosed bracket", "[see https://x.org/a", "[see https://x.org/a\n"},
      {"url after nbsp ends there", "https://x.org/a\u00A0b", "[https://x.org/a](https://x.org/a)\u00A0b\n"},
      {"links off", "see https://x.org/a.", "see https://x.org/a.\n", with([](MarkdownOptions& o) { o.link_urls = false; })},
      {"space before final stop", "word .", "word.\n"},
      {"space before comma", "word , next", "word, next\n"},
      {"decimal keeps space", "value .5", "value .5\n"},
      {"space before bracket", "[a ]", "[a]\n"},
      {"doubled spaces", "a   b\n    indented  x", "a b\n    indented x\n"},
      {"blank runs", "a\n\n\n\nb", "a\n\nb\n"},
      {"long blank run", "a\n\n\n\n\n\n\nb\n\n\nc", "a\n\nb\n\nc\n"},
      {"one space per mark", "x ]] y ,, z . |", "x]] y ,, z. |\n"},
      {"indent kept per line", "a\n  b  c\n\u00A0 d  e", "a\n  b c\n\u00A0 d e\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_markdown(c.in, c.options), c.out) << c.name;
  }
}

}  // namespace

namespace {

// A document-like text whose lines mix every kind the clean-up treats: words broken at line
// ends and their whole spellings elsewhere, emphasis breaks, code fences (a break inside one
// stays), table rows, page numbers beside blank lines and rules, bare and bracketed URLs with
// brackets left open over lines, leader dots, doubled spaces, spaces before closing marks,
// carriage returns and blank runs.
std::string mixed_document(unsigned seed, std::size_t lines) {
  static const char* const kinds[] = {
      "The inter- national office opens at nine.",
      "An international  office , closes late ; really .",
      "a well-known fact and a well- known one",
      "*inter-* *national* and **self-** **made** people",
      "```",
      "int x = inter- national; // code",
      "| cell a - b | inter- national |",
      "42",
      "Page 3 of 9",
      "page 101 This is not an error, it is text",
      "---",
      "",
      "",
      "see https://example.org/a/b. and [a link https://example.org/c] here",
      "an open [bracket https://example.org/d",
      "closed ] later https://example.org/e,",
      "Contents........ 12",
      "word  with   spaces  ]  and more",
      "line with a carriage return\r",
      "Hyphen - ated words a - b c - d",
      "   indented  text   here",
  };
  std::string out;
  unsigned state = seed;
  for (std::size_t i = 0; i < lines; ++i) {
    state = state * 1103515245u + 12345u;
    out += kinds[(state >> 8) % std::size(kinds)];
    out += '\n';
  }
  return out;
}

TEST(CleanupOnThreads, ChunkedCleanUpEqualsTheWholeTextPass) {
  for (unsigned seed = 1; seed <= 2; ++seed) {
    for (const std::size_t lines : {40u, 300u}) {
      for (unsigned flags = 0; flags < 16; ++flags) {
        MarkdownOptions options;
        options.collapse_leaders = (flags & 1) != 0;
        options.repair_hyphenation = (flags & 2) != 0;
        options.drop_page_number_lines = (flags & 4) != 0;
        options.link_urls = (flags & 8) != 0;
        for (const bool trailing_feed : {true, false}) {
          auto text = mixed_document(seed, lines);
          if (!trailing_feed) text.pop_back();
          const auto whole = clean_markdown(text, options);
          // Chunks of a few lines: lines meet their neighbours, fences and brackets across chunk ends.
          for (const unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " lines " << lines << " flags " << flags
                                            << " feed " << trailing_feed << " threads " << threads);
            EXPECT_EQ(clean_markdown(text, options, threads, 1), whole);
          }
        }
      }
    }
  }
}

}  // namespace
