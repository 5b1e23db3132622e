// Domain to ASCII on ICU's UTS #46 implementation, non-strict as URLs use it.
#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

#include "url/url.hpp"

namespace url {
namespace {

// The URL tests compare these messages as exact text, so the wording is part of the behaviour.
constexpr ParseError BAD_IDN{"invalid international domain name"};
constexpr ParseError BAD_DOMAIN_CHAR{"invalid domain character"};

// The errors that non-strict domain to ASCII does not check: DNS lengths
// (VerifyDnsLength false) and hyphen placement (CheckHyphens false).
constexpr std::uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One UTS #46 object for the whole process; ICU documents it as safe to share between threads.
const UIDNA* uts46() {
  // Opened on first call; if ICU fails to open it, nullptr is kept and every later ICU conversion
  // fails with BAD_IDN.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Bidi and ContextJ checks are on and both directions use nontransitional processing; hyphen
    // and length problems are left to IGNORED_ERRORS.
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

// Applied to the ASCII result of either path in domain_to_ascii.
bool is_forbidden_domain_byte(unsigned char c) {
  switch (c) {
    case '#': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
    case ']': case '^': case '|': case '%': case ' ':
      return true;
    default:
      return c <= 0x1f || c == 0x7f;
  }
}

bool starts_with_ace_prefix(std::string_view label) {
  // OR with 0x20 folds only the two letters, so XN--, Xn-- and xn-- all match.
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// Plain ASCII without a "xn--" label: UTS #46 only lower-cases it, so ICU is skipped.
bool takes_fast_path(std::string_view domain) {
  if (!std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    // With no further dot the count is npos, which substr reads as to the end, so the last label
    // is checked too.
    if (starts_with_ace_prefix(domain.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::expected<std::string, ParseError> icu_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // Capping the input keeps the int32_t sizes handed to ICU, and the doubled buffer below, in
  // range.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::unexpected(BAD_IDN);
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs; one retry uses that size plus one, and a second
    // overflow falls through to BAD_IDN.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    // Error bits from the non-strict set are masked off; any other bit, such as a bidi or ContextJ
    // failure, rejects the domain.
    if (U_FAILURE(status) || (info.errors & ~IGNORED_ERRORS) != 0) return std::unexpected(BAD_IDN);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::unexpected(BAD_IDN);
}

}  // namespace

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  // Lower-casing ASCII letters here stands in for the ICU round trip on domains the fast path
  // accepts.
  if (takes_fast_path(domain)) {
    ascii.assign(domain);
    for (char& c : ascii) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
  } else {
    auto converted = icu_to_ascii(domain);
    if (!converted) return converted;
    ascii = std::move(*converted);
  }
  // Either path can yield nothing, for instance a domain whose only character maps to nothing.
  if (ascii.empty()) return std::unexpected(BAD_IDN);
  if (std::any_of(ascii.begin(), ascii.end(), [](char c) { return is_forbidden_domain_byte(static_cast<unsigned char>(c)); })) {
    return std::unexpected(BAD_DOMAIN_CHAR);
  }
  return ascii;
}

}  // namespace url
