// The character tables of the TeX builder, each sorted by code point and searched by halving.
#include <algorithm>

#include "quirewell/shared/math/tex.hpp"

namespace quirewell::shared::math::tex {
namespace {

// Greek capitals without a command of their own map to the Latin letter of the same look; an
// empty text writes nothing (invisible operators and zero-width characters).
constexpr SymbolEntry SYMBOLS[] = {
    // Latin-1
    {0x00AC, R"(\neg)"}, {0x00B0, R"(^{\circ})"}, {0x00B1, R"(\pm)"}, {0x00B7, R"(\cdot)"},
    {0x00D7, R"(\times)"}, {0x00F7, R"(\div)"},
    // Greek
    {0x0391, "A"}, {0x0392, "B"}, {0x0393, R"(\Gamma)"}, {0x0394, R"(\Delta)"}, {0x0395, "E"},
    {0x0396, "Z"}, {0x0397, "H"}, {0x0398, R"(\Theta)"}, {0x0399, "I"}, {0x039A, "K"},
    {0x039B, R"(\Lambda)"}, {0x039C, "M"}, {0x039D, "N"}, {0x039E, R"(\Xi)"}, {0x039F, "O"},
    {0x03A0, R"(\Pi)"}, {0x03A1, "P"}, {0x03A3, R"(\Sigma)"}, {0x03A4, "T"}, {0x03A5, R"(\Upsilon)"},
    {0x03A6, R"(\Phi)"}, {0x03A7, "X"}, {0x03A8, R"(\Psi)"}, {0x03A9, R"(\Omega)"},
    {0x03B1, R"(\alpha)"}, {0x03B2, R"(\beta)"}, {0x03B3, R"(\gamma)"}, {0x03B4, R"(\delta)"},
    {0x03B5, R"(\varepsilon)"}, {0x03B6, R"(\zeta)"}, {0x03B7, R"(\eta)"}, {0x03B8, R"(\theta)"},
    {0x03B9, R"(\iota)"}, {0x03BA, R"(\kappa)"}, {0x03BB, R"(\lambda)"}, {0x03BC, R"(\mu)"},
    {0x03BD, R"(\nu)"}, {0x03BE, R"(\xi)"}, {0x03BF, "o"}, {0x03C0, R"(\pi)"}, {0x03C1, R"(\rho)"},
    {0x03C2, R"(\varsigma)"}, {0x03C3, R"(\sigma)"}, {0x03C4, R"(\tau)"}, {0x03C5, R"(\upsilon)"},
    {0x03C6, R"(\varphi)"}, {0x03C7, R"(\chi)"}, {0x03C8, R"(\psi)"}, {0x03C9, R"(\omega)"},
    {0x03D1, R"(\vartheta)"}, {0x03D5, R"(\phi)"}, {0x03D6, R"(\varpi)"}, {0x03F0, R"(\varkappa)"},
    {0x03F1, R"(\varrho)"}, {0x03F4, R"(\Theta)"}, {0x03F5, R"(\epsilon)"},
    // Spaces and punctuation
    {0x2002, R"(\;)"}, {0x2003, R"(\;)"}, {0x2004, R"(\:)"}, {0x2005, R"(\:)"}, {0x2006, R"(\,)"},
    {0x2009, R"(\,)"}, {0x200A, R"(\,)"}, {0x200B, ""}, {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"},
    {0x2013, "-"}, {0x2016, R"(\Vert)"}, {0x2020, R"(\dagger)"}, {0x2021, R"(\ddagger)"},
    {0x2026, R"(\ldots)"}, {0x2032, "'"}, {0x2033, "''"}, {0x2034, "'''"}, {0x2057, "''''"},
    {0x2061, ""}, {0x2062, ""}, {0x2063, ""}, {0x2064, ""},
    // Letterlike
    {0x210F, R"(\hbar)"}, {0x2113, R"(\ell)"}, {0x2118, R"(\wp)"}, {0x2127, R"(\mho)"},
    {0x2135, R"(\aleph)"}, {0x2136, R"(\beth)"},
    // Arrows
    {0x2190, R"(\leftarrow)"}, {0x2191, R"(\uparrow)"}, {0x2192, R"(\to)"}, {0x2193, R"(\downarrow)"},
    {0x2194, R"(\leftrightarrow)"}, {0x2195, R"(\updownarrow)"}, {0x2196, R"(\nwarrow)"},
    {0x2197, R"(\nearrow)"}, {0x2198, R"(\searrow)"}, {0x2199, R"(\swarrow)"}, {0x21A6, R"(\mapsto)"},
    {0x21A9, R"(\hookleftarrow)"}, {0x21AA, R"(\hookrightarrow)"}, {0x21B6, R"(\curvearrowleft)"},
    {0x21B7, R"(\curvearrowright)"}, {0x21BC, R"(\leftharpoonup)"}, {0x21C0, R"(\rightharpoonup)"},
    {0x21CC, R"(\rightleftharpoons)"}, {0x21D0, R"(\Leftarrow)"}, {0x21D1, R"(\Uparrow)"},
    {0x21D2, R"(\Rightarrow)"}, {0x21D3, R"(\Downarrow)"}, {0x21D4, R"(\Leftrightarrow)"},
    {0x21D5, R"(\Updownarrow)"},
    // Operators
    {0x2200, R"(\forall)"}, {0x2202, R"(\partial)"}, {0x2203, R"(\exists)"}, {0x2204, R"(\nexists)"},
    {0x2205, R"(\emptyset)"}, {0x2207, R"(\nabla)"}, {0x2208, R"(\in)"}, {0x2209, R"(\notin)"},
    {0x220B, R"(\ni)"}, {0x220C, R"(\not\ni)"}, {0x220F, R"(\prod)"}, {0x2210, R"(\coprod)"},
    {0x2211, R"(\sum)"}, {0x2212, "-"}, {0x2213, R"(\mp)"}, {0x2216, R"(\setminus)"},
    {0x2217, R"(\ast)"}, {0x2218, R"(\circ)"}, {0x2219, R"(\cdot)"}, {0x221A, R"(\surd)"},
    {0x221D, R"(\propto)"}, {0x221E, R"(\infty)"}, {0x2220, R"(\angle)"}, {0x2221, R"(\measuredangle)"},
    {0x2223, R"(\mid)"}, {0x2224, R"(\nmid)"}, {0x2225, R"(\parallel)"}, {0x2226, R"(\nparallel)"},
    {0x2227, R"(\wedge)"}, {0x2228, R"(\vee)"}, {0x2229, R"(\cap)"}, {0x222A, R"(\cup)"},
    {0x222B, R"(\int)"}, {0x222C, R"(\iint)"}, {0x222D, R"(\iiint)"}, {0x222E, R"(\oint)"},
    {0x222F, R"(\oiint)"}, {0x2230, R"(\oiiint)"}, {0x2234, R"(\therefore)"}, {0x2235, R"(\because)"},
    {0x223C, R"(\sim)"}, {0x2240, R"(\wr)"}, {0x2241, R"(\nsim)"}, {0x2243, R"(\simeq)"},
    {0x2245, R"(\cong)"}, {0x2248, R"(\approx)"}, {0x224D, R"(\asymp)"}, {0x2250, R"(\doteq)"},
    {0x2254, R"(\coloneqq)"}, {0x225C, R"(\triangleq)"}, {0x225D, R"(\overset{\mathrm{def}}{=})"},
    {0x2260, R"(\ne)"}, {0x2261, R"(\equiv)"}, {0x2262, R"(\not\equiv)"}, {0x2264, R"(\le)"},
    {0x2265, R"(\ge)"}, {0x226A, R"(\ll)"}, {0x226B, R"(\gg)"}, {0x227A, R"(\prec)"},
    {0x227B, R"(\succ)"}, {0x227C, R"(\preceq)"}, {0x227D, R"(\succeq)"}, {0x2282, R"(\subset)"},
    {0x2283, R"(\supset)"}, {0x2284, R"(\not\subset)"}, {0x2286, R"(\subseteq)"},
    {0x2287, R"(\supseteq)"}, {0x2288, R"(\nsubseteq)"}, {0x228A, R"(\subsetneq)"},
    {0x228B, R"(\supsetneq)"}, {0x228E, R"(\uplus)"}, {0x228F, R"(\sqsubset)"}, {0x2290, R"(\sqsupset)"},
    {0x2291, R"(\sqsubseteq)"}, {0x2292, R"(\sqsupseteq)"}, {0x2293, R"(\sqcap)"}, {0x2294, R"(\sqcup)"},
    {0x2295, R"(\oplus)"}, {0x2296, R"(\ominus)"}, {0x2297, R"(\otimes)"}, {0x2298, R"(\oslash)"},
    {0x2299, R"(\odot)"}, {0x22A2, R"(\vdash)"}, {0x22A3, R"(\dashv)"}, {0x22A4, R"(\top)"},
    {0x22A5, R"(\perp)"}, {0x22A8, R"(\models)"}, {0x22C0, R"(\bigwedge)"}, {0x22C1, R"(\bigvee)"},
    {0x22C2, R"(\bigcap)"}, {0x22C3, R"(\bigcup)"}, {0x22C5, R"(\cdot)"}, {0x22C6, R"(\star)"},
    {0x22C8, R"(\bowtie)"}, {0x22EE, R"(\vdots)"}, {0x22EF, R"(\cdots)"}, {0x22F0, R"(\iddots)"},
    {0x22F1, R"(\ddots)"},
    // Technical
    {0x2300, R"(\emptyset)"}, {0x2308, R"(\lceil)"}, {0x2309, R"(\rceil)"}, {0x230A, R"(\lfloor)"},
    {0x230B, R"(\rfloor)"},
    // Shapes
    {0x25A1, R"(\square)"}, {0x25B3, R"(\triangle)"}, {0x25CA, R"(\lozenge)"}, {0x25FB, R"(\square)"},
    // Brackets and long arrows
    {0x27E8, R"(\langle)"}, {0x27E9, R"(\rangle)"}, {0x27F5, R"(\longleftarrow)"},
    {0x27F6, R"(\longrightarrow)"}, {0x27F7, R"(\longleftrightarrow)"}, {0x27F8, R"(\Longleftarrow)"},
    {0x27F9, R"(\Longrightarrow)"}, {0x27FA, R"(\Longleftrightarrow)"}, {0x27FC, R"(\longmapsto)"},
    // Supplemental operators and others
    {0x2A00, R"(\bigodot)"}, {0x2A01, R"(\bigoplus)"}, {0x2A02, R"(\bigotimes)"}, {0x2A04, R"(\biguplus)"},
    {0x2A06, R"(\bigsqcup)"}, {0x2A0C, R"(\iiiint)"}, {0x2A7D, R"(\le)"}, {0x2A7E, R"(\ge)"},
    {0x2AAF, R"(\preceq)"}, {0x2AB0, R"(\succeq)"}, {0x3008, R"(\langle)"}, {0x3009, R"(\rangle)"},
    {0xFEFF, ""},
};

// Maps accent characters, spacing and combining, to TeX accent commands. Code points such as
// 0x2190 and 0x2192 are also in SYMBOLS with different texts, so the table a caller searches
// decides whether the character prints as a symbol or becomes an accent over its operand. Several
// characters share one command: 0x005E, 0x02C6 and 0x0302 all give \hat.
constexpr SymbolEntry ACCENTS[] = {
    {0x005E, R"(\hat)"}, {0x005F, R"(\underline)"}, {0x0060, R"(\grave)"}, {0x007E, R"(\tilde)"},
    {0x00A8, R"(\ddot)"}, {0x00AF, R"(\bar)"}, {0x00B4, R"(\acute)"}, {0x02C6, R"(\hat)"},
    {0x02C7, R"(\check)"}, {0x02C9, R"(\bar)"}, {0x02D8, R"(\breve)"}, {0x02D9, R"(\dot)"},
    {0x02DA, R"(\mathring)"}, {0x02DC, R"(\tilde)"}, {0x0300, R"(\grave)"}, {0x0301, R"(\acute)"},
    {0x0302, R"(\hat)"}, {0x0303, R"(\tilde)"}, {0x0304, R"(\bar)"}, {0x0305, R"(\overline)"},
    {0x0306, R"(\breve)"}, {0x0307, R"(\dot)"}, {0x0308, R"(\ddot)"}, {0x030A, R"(\mathring)"},
    {0x030C, R"(\check)"}, {0x0332, R"(\underline)"}, {0x203E, R"(\overline)"}, {0x20D6, R"(\overleftarrow)"},
    {0x20D7, R"(\vec)"}, {0x20DB, R"(\dddot)"}, {0x20DC, R"(\ddddot)"}, {0x20E1, R"(\overleftrightarrow)"},
    {0x20EE, R"(\underleftarrow)"}, {0x20EF, R"(\underrightarrow)"}, {0x2190, R"(\overleftarrow)"},
    {0x2192, R"(\vec)"}, {0x2194, R"(\overleftrightarrow)"}, {0x23B4, R"(\overline)"},
    {0x23B5, R"(\underline)"}, {0x23DE, R"(\overbrace)"}, {0x23DF, R"(\underbrace)"},
    {0xFE37, R"(\overbrace)"}, {0xFE38, R"(\underbrace)"},
};

// Maps characters to texts that can stand after \left or \right, with braces escaped as \{ and \}.
// Some entries differ from SYMBOLS: 0x2223 gives a plain bar here but \mid there, and 0x2225 gives
// \Vert here but \parallel there.
constexpr SymbolEntry DELIMITERS[] = {
    {0x0028, "("}, {0x0029, ")"}, {0x002F, "/"}, {0x005B, "["}, {0x005C, R"(\backslash)"},
    {0x005D, "]"}, {0x007B, R"(\{)"}, {0x007C, "|"}, {0x007D, R"(\})"}, {0x2016, R"(\Vert)"},
    {0x2191, R"(\uparrow)"}, {0x2193, R"(\downarrow)"}, {0x2195, R"(\updownarrow)"},
    {0x21D1, R"(\Uparrow)"}, {0x21D3, R"(\Downarrow)"}, {0x21D5, R"(\Updownarrow)"},
    {0x2223, "|"}, {0x2225, R"(\Vert)"}, {0x2308, R"(\lceil)"}, {0x2309, R"(\rceil)"},
    {0x230A, R"(\lfloor)"}, {0x230B, R"(\rfloor)"}, {0x27E8, R"(\langle)"}, {0x27E9, R"(\rangle)"},
    {0x27EE, "("}, {0x27EF, ")"}, {0x3008, R"(\langle)"}, {0x3009, R"(\rangle)"},
};

// Checks that code points strictly increase; being constexpr, it runs at compile time. An empty or
// one-entry table passes because the loop body never runs.
constexpr bool sorted(std::span<const SymbolEntry> table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    // The >= rejects duplicate code points as well as out-of-order ones, so each code point has at
    // most one entry and lower_bound finds a single candidate.
    if (table[i - 1].code_point >= table[i].code_point) return false;
  }
  return true;
}
// An entry added in the wrong place stops the build here. Otherwise lookups could miss it at run
// time, since halving an unsorted range can step past the wanted entry.
static_assert(sorted(SYMBOLS) && sorted(ACCENTS) && sorted(DELIMITERS), "tables are searched by halving");

// Searches by halving, so the 28-entry DELIMITERS table takes about five comparisons. The stored
// text may be empty for SYMBOLS, and callers must tell an empty result (write nothing) from none
// (not listed).
std::optional<std::string_view> lookup(std::span<const SymbolEntry> table, char32_t c) {
  // Finds the first entry whose code point is not below c; the comparator takes the entry first
  // and the searched character second.
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const SymbolEntry& e, char32_t v) { return e.code_point < v; });
  // That first entry may hold a larger code point, or be the end when c exceeds every entry. For
  // example, 0x0041 in DELIMITERS lands on 0x005B and so is rejected.
  if (it == table.end() || it->code_point != c) return std::nullopt;
  // The view points into a constant static table, so it stays valid for the whole run of the
  // program.
  return it->tex;
}

}  // namespace

// Hands out views of the whole static arrays in code point order, for callers that walk a table
// rather than look up one character.
std::span<const SymbolEntry> symbol_table() { return SYMBOLS; }
std::span<const SymbolEntry> accent_table() { return ACCENTS; }
std::span<const SymbolEntry> delimiter_table() { return DELIMITERS; }

// symbol(0x200B) gives an empty view, meaning the character writes nothing, while symbol(0x0041)
// gives none because Latin letters are not listed.
std::optional<std::string_view> symbol(char32_t c) { return lookup(SYMBOLS, c); }
// accent(0x0302) and accent(0x005E) both give \hat; a character absent from ACCENTS, such as
// 0x0041, gives none.
std::optional<std::string_view> accent(char32_t c) { return lookup(ACCENTS, c); }
// Unlisted characters fall back to ".", the empty delimiter TeX accepts after \left or \right, so
// the result is never absent. delimiter(0x0028) is "(" and delimiter(0x0041) is ".".
std::string_view delimiter(char32_t c) { return lookup(DELIMITERS, c).value_or("."); }

}  // namespace quirewell::shared::math::tex
