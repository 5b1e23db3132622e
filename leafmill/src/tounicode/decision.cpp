/*
 * Decides which of a composite font's candidate maps turns a shown string's bytes into real text.
 * read_codes reads the bytes with one map into a CidDecode, counting codes, gap-filled codes and
 * missing codes. text_score and score_text grade a reading by its letters, spaces, digits and
 * matched short English words, and take points off for controls and stray symbols.
 * decode_composite compares the primary, alternate and fallback readings of a CMapEntry. For
 * entries with an alternate it keeps a per-key CMapDecision in the caller's CMapDecisionCache,
 * which samples both readings until DECISION_SAMPLE_BYTES bytes have been seen and then fixes the
 * choice for later calls. Each path that returns through output, and the two-byte paths that
 * return otherwise, adds the string's counts to the cache's per-font coverage list.
 */
#include "tounicode/decision.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "leafmill/bidi.hpp"
#include "leafmill/bidi_mirroring.hpp"
#include "leafmill/types.hpp"
#include "text/text.hpp"

namespace leafmill::tounicode {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";

// Saturating increment: a counter at the uint32 maximum stays there instead of wrapping to zero,
// which would upset the missing-share test at the end of read_codes.
void bump(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

// Accepts the one-letter word "a" or a two-letter word from the list. text_score passes lowercased
// text, so "A" and "Of" match too.
bool is_short_word(std::string_view w) {
  static constexpr std::array<std::string_view, 11> TWO = {"of", "to", "in", "is", "on", "as",
                                                           "by", "be", "at", "or", "it"};
  if (w.size() == 1) return w == "a";
  return w.size() == 2 && std::find(TWO.begin(), TWO.end(), w) != TWO.end();
}

bool is_common_word(std::string_view w) {
  static constexpr std::array<std::string_view, 10> WORDS = {"the", "and", "for", "are",  "not",
                                                             "our", "that", "with", "from", "this"};
  return (w.size() == 3 || w.size() == 4) && std::find(WORDS.begin(), WORDS.end(), w) != WORDS.end();
}

// Reads the bytes with the map; `glue` appends each destination as one glyph's reading.
CidDecode read_codes(const ToUnicodeCMap& cmap, std::string_view bytes, bool glue) {
  CidDecode out;
  // Keeps the map so that joined can read the same bytes again with gluing.
  out.cmap = &cmap;
  std::uint32_t controls = 0;
  auto append = [&](std::string_view d) {
    if (glue) {
      bidi::push_glyph_characters(out.text, d);
    } else {
      out.text.append(d);
    }
  };
  auto emit = [&] { ++out.emitted; };
  // A control destination reads as U+FFFD; a clean one (empty included) as itself. False when
  // the destination is absent or holds U+FFFD, which the caller reads its own way.
  auto take_destination = [&](const std::optional<Destination>& d) {
    if (!d) return false;
    // A control destination still counts as emitted and as missing; controls tracks these so the
    // final test can leave them out of the missing share.
    if (destination_is_control(d->text())) {
      text::append_utf8(out.text, REPLACEMENT);
      emit();
      bump(out.missing);
      bump(controls);
      return true;
    }
    // A destination holding U+FFFD is treated as no destination, so the code falls to the Unicode,
    // gap-fill or replacement branches below.
    if (d->text().find(REPLACEMENT_UTF8) != std::string_view::npos) return false;
    append(d->text());
    emit();
    return true;
  };
  // Any map not declared single-byte reads big-endian pairs, and with an odd length the last byte
  // is never read. For bytes 0x01 0x41 the code is 0x0141.
  if (cmap.code_bytes != 1 && !bytes.empty()) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                   static_cast<unsigned char>(bytes[i + 1]));
      bump(out.codes);
      if (take_destination(cmap.destination(code))) {
        continue;
      } else if (cmap.codes_are_unicode) {
        if (code >= 0xD800 && code <= 0xDFFF) {
          bump(out.missing);
        } else if (code == 0x09 || code == 0x0A) {
          out.text.push_back(static_cast<char>(code));
          emit();
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
          bump(out.missing);
        } else {
          text::append_utf8(out.text, code);
          emit();
        }
      } else if (auto fill = cmap.gap_fills.find(code); fill != cmap.gap_fills.end()) {
        text::append_utf8(out.text, fill->second);
        emit();
        bump(out.gap_filled);
      } else {
        text::append_utf8(out.text, REPLACEMENT);
        emit();
        bump(out.missing);
      }
    }
  } else {
    for (unsigned char b : bytes) {
      bump(out.codes);
      if (take_destination(cmap.destination(b))) {
        continue;
      } else if (b > 0x1F) {
        text::append_utf8(out.text, b);
        emit();
        bump(out.missing);
      } else {
        bump(out.missing);
      }
    }
  }
  // Empties the reading when codes missing for reasons other than control destinations exceed half
  // the codes. With 10 codes, 6 such misses give 6 > 5 and an empty text, while 5 keep it. Integer
  // halving lets 3 codes allow only one miss.
  if (out.codes > 0 && out.missing - controls > out.codes / 2) {
    out.text.clear();
    out.emitted = 0;
  }
  return out;
}

bool has_rtl(std::string_view text) {
  for (char32_t c : text::code_points(text)) {
    if (bidi::in_rtl_glyph_set(c)) return true;
  }
  return false;
}

std::size_t chars_of(std::string_view text) { return text::char_count(text); }

}  // namespace

// Scans the code points once. Runs of ASCII letters form words, lowercased into a four-letter
// buffer, and each run is closed at the next non-letter and at the end. CJK ideographs and kana
// count as letters. Every other code point that is not a space or a digit, punctuation and
// accented letters included, counts as bad, and a control, C1 code or U+FFFD counts as three bad.
// For example, "of the" gives base 5 + 2 = 7, and one U+FFFD costs 6.
TextScore text_score(std::string_view text) {
  TextScore score;
  std::int32_t spaces = 0;
  std::int32_t digits = 0;
  std::int32_t bad = 0;
  // Only words of up to four letters are ever matched; longer ones need just their length.
  std::array<char, 4> word{};
  std::size_t word_len = 0;
  auto close_word = [&] {
    // A word longer than four letters gets a four-letter view, but its true length fails both
    // checks below.
    const std::string_view w(word.data(), std::min<std::size_t>(word_len, 4));
    if (word_len <= 2 && is_short_word(w)) ++score.short_words;
    if ((word_len == 3 || word_len == 4) && is_common_word(w)) ++score.common_words;
    word_len = 0;
  };
  for (char32_t c : text::code_points(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      if (word_len < word.size()) word[word_len] = static_cast<char>(c >= 'a' ? c : c + 32);
      ++word_len;
      ++score.letters;
      continue;
    }
    close_word();
    if (c == 0x20) {
      ++spaces;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == REPLACEMENT) {
      bad += 3;
    } else if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) ||
               (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF)) {
      ++score.letters;
    } else {
      ++bad;
    }
  }
  close_word();
  score.base = score.letters + 2 * spaces + digits - 2 * bad;
  return score;
}

// Adds 10 per matched short or common word to base, and takes 15 off when more than 15 letters
// matched no listed word. For example, "of the" scores 20 + 7 = 27.
std::int32_t score_text(std::string_view text) {
  const auto s = text_score(text);
  std::int32_t out = 10 * (s.short_words + s.common_words) + s.base;
  if (s.letters > 15 && s.short_words + s.common_words == 0) out -= 15;
  return out;
}

CidDecode CidDecode::make(const ToUnicodeCMap& cmap, std::string_view bytes) { return read_codes(cmap, bytes, false); }

std::string CidDecode::joined(CidDecode decode, std::string_view bytes) {
  // When the character count equals emitted, each destination gave one character, so there is
  // nothing to glue. Without right-to-left characters gluing is not needed either. Only in the
  // remaining case are the bytes read again with glue set.
  if (chars_of(decode.text) == decode.emitted || !has_rtl(decode.text)) return std::move(decode.text);
  return read_codes(*decode.cmap, bytes, true).text;
}

bool slot_identity_entry(std::uint8_t code, std::string_view text) {
  const auto chars = text::code_points(text);
  // Only a single code point can be an identity reading, so empty or multi-character text returns
  // false.
  if (chars.size() != 1) return false;
  const char32_t c = chars[0];
  if (c == code) return true;
  if (bidi_mirroring::mirrored(code) == c) return true;
  return types::char_for(types::BaseEncoding::StandardEncoding, code) == c;
}

void CMapDecisionCache::record_coverage(std::string_view font_name, CidDecodeStats stats) {
  // A string with no codes adds nothing.
  if (stats.codes == 0) return;
  // Consecutive calls for the same font merge into the last coverage entry, so fonts A, B, A give
  // three entries.
  if (!coverage.empty() && *coverage.back().first == font_name) {
    coverage.back().second += stats;
    return;
  }
  // A new entry shares the held name string when it matches, so a repeated name is not copied
  // again.
  if (!last_font_name || *last_font_name != font_name) {
    last_font_name = std::make_shared<const std::string>(font_name);
  }
  coverage.emplace_back(last_font_name, stats);
}

std::optional<std::string> decode_composite(const CMapEntry& entry, CompositeCall call) {
  const auto bytes = call.bytes;
  const std::size_t n = bytes.size();
  auto& cache = call.cache;
  auto decision_of = [&]() -> CMapDecision* {
    auto it = cache.decisions.find(call.decision_key);
    return it == cache.decisions.end() ? nullptr : &it->second;
  };
  std::optional<CidDecodeStats> odd_stats;

  // A. An odd byte count cannot be two-byte codes throughout: try the bytes one by one.
  if (n % 2 == 1) {
    const auto* decision = decision_of();
    // The alternate map is used for odd strings only once the decision has settled on it.
    const bool alternate_on = entry.alternate && decision && decision->choice == 1;
    std::string text;
    std::uint32_t missing = 0;
    for (unsigned char b : bytes) {
      std::optional<Destination> reading;
      // Each byte takes the first usable reading from primary, alternate, then fallback, glued as
      // one glyph.
      if (auto d = entry.primary.destination(b); usable_destination(d)) {
        reading = d;
      } else if (auto da = alternate_on ? entry.alternate->destination(b) : std::nullopt; usable_destination(da)) {
        reading = da;
      } else if (auto df = entry.fallback ? entry.fallback->destination(b) : std::nullopt; usable_destination(df)) {
        reading = df;
      }
      if (reading) {
        bidi::push_glyph_characters(text, reading->text());
        continue;
      }
      bump(missing);
      // A missing byte writes U+FFFD only when the primary's destination is a control; otherwise
      // it writes nothing.
      if (auto d = entry.primary.destination(b); d && destination_is_control(d->text())) {
        bidi::push_glyph_characters(text, REPLACEMENT_UTF8);
      }
    }
    const CidDecodeStats stats{static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)), 0, missing};
    // Any text ends the call here. An odd string with every byte missing goes on to the two-byte
    // readings, and keeps its counts for no_text when two_byte is set.
    if (!text.empty()) {
      if (call.two_byte) cache.record_coverage(call.stats_font_name, stats);
      return text;
    }
    if (call.two_byte) odd_stats = stats;
  }

  // B. Candidate readings.
  CidDecode p = CidDecode::make(entry.primary, bytes);
  const CidDecodeStats p_stats = p.stats();
  auto output = [&](CidDecode choice) -> std::optional<std::string> {
    cache.record_coverage(call.stats_font_name, choice.stats());
    return CidDecode::joined(std::move(choice), bytes);
  };
  auto no_text = [&]() -> std::optional<std::string> {
    if (call.two_byte) cache.record_coverage(call.stats_font_name, odd_stats ? *odd_stats : p_stats);
    return std::nullopt;
  };
  auto fallback_wins = [&](const CidDecode& f, const CidDecode& current) {
    // The fallback wins outright when it has text and the current reading is empty or holds fewer
    // characters than a quarter of the bytes: with n = 8, a one-character reading gives 2 < 4.
    // Otherwise it must beat the current score by more than 3.
    if (!f.text.empty() && (current.text.empty() || 2 * chars_of(current.text) < n / 2)) return true;
    return score_text(f.text) > score_text(current.text) + 3;
  };

  // Without an alternate no decision is kept: the primary is used, replaced by the fallback when
  // that wins.
  if (!entry.alternate) {
    if (p.text.empty()) return no_text();
    if (!entry.fallback) return output(std::move(p));
    CidDecode f = CidDecode::make(*entry.fallback, bytes);
    if (fallback_wins(f, p)) return output(std::move(f));
    return output(std::move(p));
  }

  // Once decided, only the decided reading is taken (when it gives text).
  if (const auto* decided = decision_of(); decided && decided->choice == 0 && !p.text.empty()) {
    return output(std::move(p));
  }
  CidDecode a = CidDecode::make(*entry.alternate, bytes);
  if (const auto* decided = decision_of(); decided && decided->choice == 1 && !a.text.empty()) {
    return output(std::move(a));
  }
  // Reached while undecided, or when the decided reading came out empty. operator[] creates an
  // undecided record on first use.
  auto& decision = cache.decisions[call.decision_key];
  // Saturating add of this string's length.
  decision.sampled_bytes = n > UINT64_MAX - decision.sampled_bytes ? UINT64_MAX : decision.sampled_bytes + n;
  // Samples are read only while undecided; afterwards they would only grow.
  if (decision.choice == 2) {
    decision.primary_sample += p.text;
    decision.alternate_sample += a.text;
    // At 240 sampled bytes the choice is fixed. Over all samples, the alternate must outscore the
    // primary by more than 5, or the primary is taken. The samples are then freed.
    if (decision.sampled_bytes >= DECISION_SAMPLE_BYTES) {
      decision.choice = score_text(decision.alternate_sample) > score_text(decision.primary_sample) + 5 ? 1 : 0;
      decision.primary_sample.clear();
      decision.primary_sample.shrink_to_fit();
      decision.alternate_sample.clear();
      decision.alternate_sample.shrink_to_fit();
    }
  }
  bool take_alternate = false;
  // A fixed choice is kept even when its reading is empty; the fallback or no_text then handles
  // the string.
  if (decision.choice == 0) {
    take_alternate = false;
  } else if (decision.choice == 1) {
    take_alternate = true;
  } else if (p.text.empty()) {
    take_alternate = true;
  } else if (a.text.empty()) {
    take_alternate = false;
  } else {
    auto sa = score_text(a.text);
    auto sp = score_text(p.text);
    // For strings of at most five bytes the short-word bonus is cancelled, so a lone one- or
    // two-letter match does not decide between readings this short.
    if (n <= 5) {
      sa -= 10 * text_score(a.text).short_words;
      sp -= 10 * text_score(p.text).short_words;
    }
    // The alternate needs more than 3 points over the primary, so ties go to the primary.
    take_alternate = sa > sp + 3;
  }
  CidDecode current = take_alternate ? std::move(a) : std::move(p);
  if (entry.fallback) {
    CidDecode f = CidDecode::make(*entry.fallback, bytes);
    if (fallback_wins(f, current)) current = std::move(f);
  }
  if (current.text.empty()) return no_text();
  return output(std::move(current));
}

}  // namespace leafmill::tounicode
