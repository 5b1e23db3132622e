// OCR reasons and the checks that recognise garbled text.
#include "leafmill/text_quality.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "extractor/page_workers.hpp"
#include "text/text.hpp"

namespace leafmill {

// Creates the page's entry if it is absent and appends the reason only when the list lacks it.
// Repeated flags for one page therefore keep a single copy, in first-seen order.
void add_ocr_reason(OcrReasonMap& map, std::uint32_t page, std::string_view reason) {
  auto& list = map[page];
  if (std::find(list.begin(), list.end(), reason) == list.end()) list.emplace_back(reason);
}

// Every reason moved in passes through add_ocr_reason, so the target gains no duplicates.
void merge_ocr_reasons(OcrReasonMap& target, OcrReasonMap source) {
  for (auto& [page, reasons] : source)
    for (auto& reason : reasons) add_ocr_reason(target, page, reason);
}

}  // namespace leafmill

namespace leafmill::text_quality {

namespace {

// Per-letter reference weights for a to z, indexed by the letter minus 'a'; both cosine checks
// below compare counts against them.
constexpr double ENGLISH_PROFILE[26] = {8.2, 1.5, 2.8, 4.3, 12.7, 2.2, 2.0, 6.1, 7.0, 0.15, 0.8, 4.0, 2.4,
                                        6.7, 7.5, 1.9, 0.1, 6.0, 6.3, 9.1, 2.8, 1.0, 2.4, 0.15, 2.0, 0.07};

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_c1(char32_t c) { return c >= 0x80 && c <= 0x9F; }
// The three Unicode private-use areas: one in the Basic Multilingual Plane and one each in planes
// 15 and 16.
bool is_private_use(char32_t c) {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}

// Calls f for each character of the text.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  // Each decode_one call reports in len how many bytes the character took, and the loop moves
  // ahead by that many.
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t len = 0;
    const char32_t c = text::decode_one(s.substr(at), len);
    at += len;
    f(c);
  }
}

struct ReplacementCount {
  std::uint64_t count = 0;
  std::uint64_t longest_run = 0;
};

// Counts text::REPLACEMENT_CHARACTER and its longest unbroken run. With R standing for it, "aRRbR"
// gives count 3 and run 2.
ReplacementCount replacements(std::string_view s) {
  ReplacementCount r;
  std::uint64_t run = 0;
  for_each_char(s, [&](char32_t c) {
    if (c == text::REPLACEMENT_CHARACTER) {
      ++r.count;
      r.longest_run = std::max(r.longest_run, ++run);
    } else {
      run = 0;
    }
  });
  return r;
}

// j counts non-space characters and k private-use ones. The text is soup when three private-use
// characters stand together, or when more than four non-space characters include at least two
// private-use ones that make up half or more. Six non-space characters with three scattered
// private-use ones qualify, since 2 * 3 >= 6.
bool private_use_soup(std::string_view s) {
  std::uint64_t j = 0, k = 0, run = 0, longest = 0;
  for_each_char(s, [&](char32_t c) {
    if (!text::is_white_space(c)) ++j;
    if (is_private_use(c)) {
      ++k;
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  });
  return k > 0 && (longest > 2 || (j > 4 && k >= 2 && 2 * k >= j));
}

// Judged per whitespace-delimited word: five or more characters, at least two of them C1 controls,
// and those at least one twentieth of the word. A 30-character word needs only 2 controls, since
// 20 * 2 >= 30.
bool word_has_c1_soup(std::string_view s) {
  std::uint64_t length = 0, c1 = 0;
  bool found = false;
  const auto end_word = [&] {
    if (length >= 5 && c1 >= 2 && 20 * c1 >= length) found = true;
    length = c1 = 0;
  };
  for_each_char(s, [&](char32_t c) {
    if (text::is_white_space(c)) {
      end_word();
    } else {
      ++length;
      if (is_c1(c)) ++c1;
    }
  });
  // The last word has no trailing space to close it, so it is judged here.
  end_word();
  return found;
}

}  // namespace

// ICU's alphabetic property plus the three number categories: decimal digit, letter number and
// other number.
bool is_alphanumeric(char32_t c) {
  if (u_isUAlphabetic(static_cast<UChar32>(c))) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Garbage means at least 50 counted characters, fewer than half of them letters or digits. A run
// of one repeated character is handled in a single step.
bool is_garbage_text(std::string_view text) {
  // Fewer than 50 bytes hold fewer than the 50 counted characters the verdict needs.
  if (text.size() < 50) return false;
  const auto chars = text::code_points(text);
  const auto leader = [](char32_t c) { return c == U'.' || c == U'_' || c == 0xB7; };
  std::uint64_t counted = 0, alnum = 0;
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i;
    while (j < chars.size() && chars[j] == chars[i]) ++j;
    const char32_t c = chars[i];
    std::size_t run = j - i;
    // Dot leaders are layout, not text, also when spaced out (". . . . 12" in a contents page).
    if (run == 1 && leader(c)) {
      // A lone leader followed by pairs of space and the same leader is measured as one spaced
      // run. ". . . . 12" gives run 4, and the run stops before the space that precedes "12".
      while (j + 1 < chars.size() && text::is_white_space(chars[j]) && chars[j + 1] == c) {
        j += 2;
        ++run;
      }
      // Fewer than three spaced leaders do not make a leader run. Rewinding to i + 1 counts only
      // this one character and leaves the spaces to be read as spaces.
      if (run < 3) j = i + 1;
    }
    i = j;
    if (run >= 3 && leader(c)) continue;
    // White space and the marks # * - | are left out of both counts.
    if (text::is_white_space(c) || c == U'#' || c == U'*' || c == U'-' || c == U'|') continue;
    counted += run;
    if (is_alphanumeric(c)) alnum += run;
  }
  return counted >= 50 && 2 * alnum < counted;
}

// Beyond is_garbage_text, this is also true in two cases. First, among at least 5 non-space
// characters, C1 controls number at least two and make up at least 5%. Second, among at least 20,
// Latin-1 supplement characters other than U+00B7 make up 40% or more while ASCII letters are
// under a third. For example, 20 characters with 8 Latin-1 and 6 ASCII letters give 40 >= 40 and
// 18 < 20, so the text is garbage.
bool is_cid_garbage(std::string_view text) {
  if (is_garbage_text(text)) return true;
  std::uint64_t n = 0, c1 = 0, latin = 0, ascii_letters = 0;
  for_each_char(text, [&](char32_t c) {
    if (is_ascii_letter(c)) ++ascii_letters;
    if (text::is_white_space(c)) return;
    ++n;
    if (is_c1(c)) ++c1;
    if (c >= 0xA0 && c <= 0xFF && c != 0xB7) ++latin;
  });
  if (n < 5) return false;
  if (c1 >= 2 && 20 * c1 >= n) return true;
  if (n < 20) return false;
  return 5 * latin >= 2 * n && 3 * ascii_letters < n;
}

// Works on bytes. It needs more than ten '$', then counts letter-$-letter triples, and is true for
// more than 20 triples or when twice the triples exceed the dollars. With 12 dollars and 7
// triples, 14 > 12, so true.
bool has_dollar_as_space_pattern(std::string_view text) {
  const auto letter = [](char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); };
  const auto d = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '$'));
  if (d <= 10) return false;
  std::uint64_t l = 0;
  for (std::size_t i = 0; i + 2 < text.size(); ++i)
    if (letter(text[i]) && text[i + 1] == '$' && letter(text[i + 2])) ++l;
  return l > 20 || 2 * l > d;
}

// Adds to the same stats on every call. A letter pair is two adjacent ASCII letters; any other
// character breaks the chain. A case flip is a lower-case letter followed by an upper-case one.
void CipherGarbleStats::add_text(std::string_view text) {
  std::optional<char32_t> prev;
  for_each_char(text, [&](char32_t c) {
    if (is_ascii_letter(c)) {
      const bool lower = c >= U'a';
      const char32_t folded = lower ? c : c + 32;
      ++letter_counts[folded - U'a'];
      ++letters;
      if (folded == U'a' || folded == U'e' || folded == U'i' || folded == U'o' || folded == U'u') ++vowels;
      if (prev) {
        ++letter_pairs;
        if (*prev >= U'a' && !lower) ++case_flips;
      }
      prev = c;
      return;
    }
    // Non-ASCII letters from U+00AA on are sorted into two groups: Latin (Latin-1 letters,
    // Extended-A/B and Extended Additional) and all others. looks_garbled uses this split to leave
    // text mostly in other scripts alone.
    if (c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c))) {
      if ((c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF)) {
        ++latin_ext_letters;
      } else {
        ++other_letters;
      }
    }
    prev.reset();
  });
}

// Sorts both the letter frequencies and the profile before comparing them. Only the shape of the
// distribution counts, not which letter is which, so text whose letters were consistently swapped
// keeps a high value. With no letters the result is 1.0.
double CipherGarbleStats::english_shape_cosine() const {
  if (letters == 0) return 1.0;
  std::array<double, 26> f{}, w{};
  for (std::size_t i = 0; i < 26; ++i) {
    f[i] = static_cast<double>(letter_counts[i]) / static_cast<double>(letters);
    w[i] = ENGLISH_PROFILE[i];
  }
  std::sort(f.begin(), f.end(), std::greater<>());
  std::sort(w.begin(), w.end(), std::greater<>());
  double dot = 0, ff = 0, ww = 0;
  for (std::size_t i = 0; i < 26; ++i) {
    dot += f[i] * w[i];
    ff += f[i] * f[i];
    ww += w[i] * w[i];
  }
  return dot / (std::sqrt(ff) * std::sqrt(ww));
}

// Needs at least 200 ASCII letters, text not dominated by non-Latin letters, and at most 30%
// vowels. The text is garbled when the per-letter cosine falls below 0.6 while the sorted shape
// stays at 0.9 or more. With 100 or more letter pairs, a lower-to-upper flip in at least one pair
// in ten is also enough.
bool CipherGarbleStats::looks_garbled() const {
  if (letters < 200) return false;
  if (other_letters > letters + latin_ext_letters) return false;
  if (static_cast<double>(vowels) / static_cast<double>(letters) > 0.3) return false;
  double dot = 0, ff = 0;
  for (std::size_t i = 0; i < 26; ++i) {
    const double f = static_cast<double>(letter_counts[i]) / static_cast<double>(letters);
    dot += f * ENGLISH_PROFILE[i];
    ff += f * f;
  }
  const double cos = dot / (std::sqrt(ff) * ENGLISH_PROFILE_NORM);
  const bool profile = cos < 0.6 && english_shape_cosine() >= 0.9;
  if (letter_pairs >= 100)
    return static_cast<double>(case_flips) >= 0.1 * static_cast<double>(letter_pairs) || profile;
  return profile;
}

namespace {

// One text item's share of its page's evidence; true when the item alone shows the page garbled.
bool add_item(PageTextQualityEvidence& e, const types::TextItem& item) {
  // Visible characters and letter stats use the untrimmed text; the pattern checks use the trimmed
  // one.
  e.visible_chars += text::visible_char_count(item.text);
  e.stats.add_text(item.text);
  const std::string_view s = text::trim(item.text);
  if (s.empty()) return false;
  if (has_dollar_as_space_pattern(s) || private_use_soup(s) || is_cid_garbage(s) || word_has_c1_soup(s)) return true;
  const auto trimmed = replacements(s);
  // Scattered single replacement characters are ignored. Once an item shows three of them, or two
  // in a row, the counts from its whole text join the page's evidence.
  if (trimmed.count >= 3 || trimmed.longest_run >= 2) {
    const auto whole = replacements(item.text);
    e.replacement_chars += whole.count;
    e.replacement_items += 1;
    e.longest_replacement_run = std::max(e.longest_replacement_run, whole.longest_run);
  }
  return false;
}

}  // namespace

// Builds evidence per page from the text items and flags every page that a single item shows
// garbled. It then judges each remaining page on its accumulated replacement-character counts and
// letter statistics.
TextQualityReport analyze_text_quality(std::span<const types::TextItem> items, unsigned threads) {
  TextQualityReport report;
  std::map<std::uint32_t, PageTextQualityEvidence> evidence;
  const auto flag = [&](std::uint32_t page) { add_ocr_reason(report.reasons, page, REASON_SUSPECTED_GARBLED_TEXT); };
  // Each page's evidence reads only that page's items, in their order: pages go to the page
  // workers when there are enough of them.
  std::map<std::uint32_t, std::vector<std::size_t>> on_page;
  // Only the threaded path needs the page lists, so a single thread skips building them and takes
  // the serial loop.
  for (std::size_t i = 0; threads > 1 && i < items.size(); ++i) {
    if (items[i].kind.is_text()) on_page[items[i].page].push_back(i);
  }
  const auto workers =
      static_cast<unsigned>(std::min<std::size_t>(threads, on_page.size() / extractor::PAGES_PER_WORKER));
  if (workers < 2) {
    for (const auto& item : items) {
      if (!item.kind.is_text()) continue;
      if (add_item(evidence[item.page], item)) flag(item.page);
    }
  } else {
    struct PageShare {
      std::uint32_t page = 0;
      const std::vector<std::size_t>* indices = nullptr;
      PageTextQualityEvidence evidence;
      bool flagged = false;
    };
    std::vector<PageShare> shares;
    shares.reserve(on_page.size());
    for (const auto& [page, indices] : on_page) shares.push_back({page, &indices, {}, false});
    extractor::for_each_index(shares.size(), workers, 1, [&](std::size_t k) {
      auto& share = shares[k];
      // add_item is evaluated first, so each item still adds its evidence after its page is
      // already flagged.
      for (const std::size_t i : *share.indices) share.flagged = add_item(share.evidence, items[i]) || share.flagged;
    });
    // Evidence and flags are merged only after the workers finish, in page-key order, so the
    // result does not depend on scheduling.
    for (auto& share : shares) {
      evidence.emplace(share.page, std::move(share.evidence));
      if (share.flagged) flag(share.page);
    }
  }
  for (const auto& [page, e] : evidence) {
    if (report.reasons.contains(page)) continue;
    const std::uint64_t n = e.visible_chars, r = e.replacement_chars, i = e.replacement_items,
                        l = e.longest_replacement_run;
    bool flagged = false;
    if (r > 0 && n > 0) {
      // On a page of at most 80 visible characters, any run of two replacement characters flags
      // it.
      if (n <= 80 && l > 1) {
        flagged = true;
      } else {
        // The replacement share is in hundredths of a percent: 30 of 1,000 visible characters
        // gives 300. With more than two contributing items, a share above 249 flags the page. With
        // two or fewer, it needs more than 11 replacements and a share above 499, or a run longer
        // than 7 and a share above 249.
        const std::uint64_t ratio = r * 10000 / n;
        if (i > 2) {
          flagged = ratio > 249;
        } else {
          flagged = (r > 11 && ratio > 499) || (l > 7 && ratio > 249);
        }
      }
    }
    // Pages that the replacement counts leave unflagged still get the letter-statistics check.
    if (!flagged) flagged = e.stats.looks_garbled();
    if (flagged) flag(page);
  }
  // Only pages holding a reason are listed, in the reasons map's iteration order.
  for (const auto& [page, reasons] : report.reasons) report.pages.push_back(page);
  report.has_issues = !report.pages.empty();
  return report;
}

}  // namespace leafmill::text_quality
