/*
 * Holds pure tests on one fetched response that the scrape pipeline uses to choose a path: find a
 * near-immediate meta refresh target, tell PDF and office documents from pages, decide whether a
 * body is HTML, and judge from markdown and the raw page head whether the site refused the fetch,
 * served an empty script shell or needs scripts to show content. Marker lists are fixed lower-case
 * arrays searched as substrings. Tests on the page head go through PageHead, which lowers the
 * first bytes once and reuses them for every later test.
 */
#include "scrape/classify.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "text/text.hpp"

namespace scrape {

namespace {

// Attributes of the root elements of script frameworks' empty pages.
constexpr std::array<std::string_view, 8> SHELL_MARKERS = {
    R"(id="__nuxt")", R"(id="__next")", R"(id="root")", R"(id="app")",
    "ng-version",     "<app-root",      R"(id="___gatsby")", R"(id="svelte")",
};
// Lower case because they are searched in the lowered page head.
constexpr std::array<std::string_view, 5> SCRIPT_PHRASES = {
    "enable javascript", "requires javascript", "javascript is disabled", "javascript is required",
    "need to enable javascript",
};
// needs_scripts matches these only for pages with under 1500 visible characters that hold a
// <script tag.
constexpr std::array<std::string_view, 13> SCRIPT_MARKERS = {
    R"(id="root")", R"(id="app")", R"(id="__next")", R"(id="__nuxt")", R"(id="svelte")",
    R"(id="___gatsby")", "data-reactroot", "ng-app", "ng-view", "ng-version",
    "<app-root", R"(id="q-app")", R"(id="elm")",
};
// Compared whole against url_extension's result, which is lower case and at most five characters
// long.
constexpr std::array<std::string_view, 11> OFFICE_EXTENSIONS = {
    "doc", "xls", "ppt", "odt", "ods", "odp", "rtf", "docx", "xlsx", "pptx", "epub",
};
// Tried in this order; all lower case.
constexpr std::array<std::string_view, 14> BOT_CHECK_PHRASES = {
    "verify you are human",
    "verifying you are human",
    "checking your browser",
    "verifying your browser",
    "quick browser check",
    "security checkpoint",
    "performing security verification",
    "enable javascript and cookies to continue",
    "attention required! | cloudflare",
    "access denied",
    "are you a robot",
    "captcha",
    "unusual traffic",
    "pardon our interruption",
};
// Matched as substrings anywhere in the media type; OFFICE_MEDIA_TYPES below must match exactly.
constexpr std::array<std::string_view, 5> OFFICE_MEDIA_TYPE_PARTS = {
    "officedocument", "msword", "ms-excel", "ms-powerpoint", "opendocument",
};
constexpr std::array<std::string_view, 3> OFFICE_MEDIA_TYPES = {
    "text/rtf", "application/epub+zip", "application/rtf",
};

// The PDF signature is looked for only within this many first bytes, after any leading white space
// or listed lead bytes.
constexpr std::size_t PDF_SIGNATURE_WINDOW = 32;
// sniff_html reads at most this many body bytes.
constexpr std::size_t SNIFF_BYTES = 1024;
// Markdown longer than this is never taken for a bot check.
constexpr std::size_t BOT_CHECK_MAX_BYTES = 2000;
constexpr std::size_t MAX_EXTENSION_CHARS = 5;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  return std::ranges::any_of(needles, [&](std::string_view n) { return contains(haystack, n); });
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A decimal number that is the whole text; one leading "+" is allowed.
std::optional<double> parse_decimal(std::string_view text) {
  // from_chars rejects a leading '+', so one is dropped here; a lone "+" becomes empty and is
  // refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text such as "5s" leaves end short of the view's end, so the whole parse fails.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Any run of either quote kind is skipped; text made only of quotes gives an empty view.
std::string_view drop_leading_quotes(std::string_view s) {
  const auto start = s.find_first_not_of("'\"");
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

// The text after the last "." of the last path segment, ASCII lower-case, when it
// is one to five ASCII letters or digits.
std::optional<std::string> url_extension(const url::Url& url) {
  const std::string path = url.pathname();
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the
  // segment.
  const std::string_view segment = std::string_view(path).substr(path.rfind('/') + 1);
  const auto dot = segment.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = segment.substr(dot + 1);
  // "/files/report.DOCX" gives "docx"; "/a/archive.backup" has six characters after the dot and
  // gives none.
  if (ext.size() > MAX_EXTENSION_CHARS || !std::ranges::all_of(ext, is_ascii_alnum)) return std::nullopt;
  return text::ascii_lower(ext);
}

bool is_office_media_type(std::string_view media_type) {
  return contains_any(media_type, OFFICE_MEDIA_TYPE_PARTS) ||
         std::ranges::find(OFFICE_MEDIA_TYPES, media_type) != OFFICE_MEDIA_TYPES.end();
}

bool is_office_extension(const std::optional<std::string>& ext) {
  return ext && std::ranges::find(OFFICE_EXTENSIONS, *ext) != OFFICE_EXTENSIONS.end();
}

}  // namespace

// The mutable cache lets a const PageHead fill it on the first call; every later call returns the
// same string.
const std::string& PageHead::lowered() const {
  if (!lowered_) lowered_ = text::ascii_lower(text::prefix_bytes(page_text_, HEAD_BYTES));
  return *lowered_;
}

std::optional<url::Url> meta_refresh_target(std::string_view page_text, const url::Url& page_url) {
  // Lower-casing keeps every byte in place, so positions found in `lower` index the
  // page text too.
  const std::string lower = text::ascii_lower(page_text);
  std::size_t at = std::string::npos;
  // Double-quoted, single-quoted and bare forms are tried in that order; the first form found
  // anywhere decides, even if another form sits earlier in the page.
  for (const std::string_view attr : {R"(http-equiv="refresh")", "http-equiv='refresh'", "http-equiv=refresh"}) {
    at = lower.find(attr);
    if (at != std::string::npos) break;
  }
  if (at == std::string::npos) return std::nullopt;
  // The tag spans from the nearest "<meta" before the attribute to the next ">" after it, with the
  // ">" left out.
  const auto tag_start = lower.rfind("<meta", at);
  const auto tag_end = lower.find('>', at);
  if (tag_start == std::string::npos || tag_end == std::string::npos) return std::nullopt;
  const std::string_view tag_lower = std::string_view(lower).substr(tag_start, tag_end - tag_start);
  const std::string_view tag = page_text.substr(tag_start, tag_end - tag_start);

  const auto content = tag_lower.find("content=");
  if (content == std::string_view::npos) return std::nullopt;
  // value_start is an offset within the tag: the rest after "content=" (8 characters), with
  // leading quotes removed, is measured back from the tag's end.
  const std::size_t value_start = tag.size() - drop_leading_quotes(tag.substr(content + 8)).size();
  const std::string_view value = tag.substr(value_start);
  const std::string_view value_lower = tag_lower.substr(value_start);

  // The delay ends at the first ';' or ','. For content="0; url=/next" the delay text is "0" and
  // parses to 0.
  const std::string_view delay_text = value.substr(0, value.find_first_of(";,"));
  const auto delay = parse_decimal(text::trim(delay_text));
  // Only delays of at most five seconds count; a missing or non-numeric delay gives none.
  if (!delay || *delay > 5) return std::nullopt;

  const auto url_at = value_lower.find("url=");
  if (url_at == std::string_view::npos) return std::nullopt;
  // "url=" is 4 characters. The target stops at the first quote or ">" and is trimmed, so
  // url='/next' and url=/next both give "/next".
  std::string_view target = drop_leading_quotes(value.substr(url_at + 4));
  target = text::trim(target.substr(0, target.find_first_of("\"'>")));
  if (target.empty()) return std::nullopt;

  // Relative targets resolve against the page URL.
  auto resolved = url::parse(target, &page_url);
  if (!resolved) return std::nullopt;
  // Only pages are followed: a javascript: or data: target is no target.
  if (resolved->scheme != "http" && resolved->scheme != "https") return std::nullopt;
  // A refresh whose href equals the page's own gives none, so a self-refreshing page is not
  // followed again.
  if (resolved->href() == page_url.href()) return std::nullopt;
  return std::move(*resolved);
}

std::optional<DocumentKind> classify_document(const std::optional<std::string>& media_type, std::string_view body,
                                              const url::Url& final_url) {
  // A body that starts with "%PDF-" after only leading white space or listed lead bytes, within
  // its first 32 bytes, is a PDF whatever its media type says.
  const std::string_view window = body.substr(0, PDF_SIGNATURE_WINDOW);
  const auto first = window.find_first_not_of("\t\n\f\r \xEF\xBB\xBF");
  if (first != std::string_view::npos && window.size() - first >= 5 && window.substr(first).starts_with("%PDF-")) {
    return DocumentKind::pdf();
  }

  const auto extension = url_extension(final_url);
  const bool office_type = media_type && is_office_media_type(*media_type);
  bool office = false;
  // An office media type wins outright. Otherwise the leading bytes decide, and a ZIP or the other
  // listed signature also needs an office extension. Bodies shorter than four bytes rely on the
  // media type alone.
  if (body.size() >= 4) {
    if (office_type) {
      office = true;
    } else if (body.starts_with("{\\rtf")) {
      office = true;
    } else if (body.starts_with("PK\x03\x04")) {
      // A ZIP body is an office package only by its extension.
      office = is_office_extension(extension);
    } else {
      office = is_office_extension(extension) && body.starts_with("\xD0\xCF\x11\xE0");
    }
  } else {
    office = office_type;
  }
  // Office is checked before the PDF media type, so an RTF signature under an application/pdf
  // label is reported as office.
  if (office) return DocumentKind::office(extension);
  if (media_type == "application/pdf") return DocumentKind::pdf();
  return std::nullopt;
}

// With no media type, the body decides. The two HTML types are accepted outright; other text and
// XML types fall back to sniffing; any type holding "json" is refused, as is every other type.
bool looks_like_html(const std::optional<std::string>& media_type, std::string_view body) {
  if (!media_type) return sniff_html(body);
  const std::string_view type = *media_type;
  if (type == "text/html" || type == "application/xhtml+xml") return true;
  if (type.starts_with("text/") || contains(type, "json") || contains(type, "xml")) {
    return !contains(type, "json") && sniff_html(body);
  }
  return false;
}

bool sniff_html(std::string_view body) {
  // The first 1024 bytes are decoded lossily, lowered and left-trimmed before the checks; "<head"
  // may stand anywhere in them.
  const std::string start = text::ascii_lower(text::decode_utf8_lossy(body.substr(0, SNIFF_BYTES)));
  const std::string_view s = text::trim_start(start);
  return s.starts_with("<!doctype html") || s.starts_with("<html") || contains(s, "<head");
}

std::size_t visible_chars(std::string_view text) { return text::visible_char_count(text); }

// Counts non-white-space code points outside link destinations; those between brackets that turn
// out to be link text add to links. For "[ab](x) cd" the total is 4 and links is 2, giving 0.5.
std::optional<double> link_share(std::string_view markdown) {
  const std::vector<char32_t> chars = text::code_points(markdown);
  std::size_t depth = 0;
  std::size_t run = 0;
  std::size_t total = 0;
  std::size_t links = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'[') {
      ++depth;
      // A new '[' restarts the run, so with nested brackets only the text after the most recent
      // '[' counts.
      run = 0;
      continue;
    }
    if (c == U']' && depth > 0) {
      --depth;
      // Brackets not followed by "(" are plain text: their characters stay in the total but add
      // nothing to links.
      if (i + 1 < chars.size() && chars[i + 1] == U'(') {
        links += run;
        // Skip the destination with its parentheses.
        std::size_t close = i + 2;
        while (close < chars.size() && chars[close] != U')') ++close;
        i = close;
      }
      run = 0;
      continue;
    }
    if (text::is_white_space(c)) continue;
    ++total;
    if (depth > 0) ++run;
  }
  if (total == 0) return std::nullopt;
  return static_cast<double>(links) / static_cast<double>(total);
}

bool looks_like_bot_check(std::string_view markdown) {
  // Bot-check pages are short, so longer markdown is refused before the lowering and phrase
  // search.
  if (markdown.size() > BOT_CHECK_MAX_BYTES) return false;
  return contains_any(text::ascii_lower(markdown), BOT_CHECK_PHRASES);
}

// Always false when auto_with_browser is false; otherwise a 403, a 503 or a bot-check phrase in
// the markdown marks a block.
bool is_blocked(bool auto_with_browser, std::uint16_t status, std::string_view markdown) {
  if (!auto_with_browser) return false;
  return status == 403 || status == 503 || looks_like_bot_check(markdown);
}

bool is_shell(std::size_t visible, const PageHead& head, std::string_view markdown) {
  // Only pages with 1500 to 11999 visible characters qualify, and both a framework root marker in
  // the head and a link share above 0.6 are required. Link texts holding 2000 of 3000 counted
  // characters give about 0.67, which is a shell.
  if (visible < 1500 || visible > 11999) return false;
  if (!contains_any(head.lowered(), SHELL_MARKERS)) return false;
  const auto share = link_share(markdown);
  return share && *share > 0.6;
}

bool needs_scripts(std::uint16_t status, std::size_t visible, const PageHead& head, std::size_t page_length_bytes,
                   bool shell) {
  // Only 2xx and 3xx statuses are considered.
  if (status < 200 || status > 399) return false;
  // Pages with 1500 or more visible characters need scripts only when already judged a shell.
  if (visible >= 1500) return shell;
  const std::string& lower = head.lowered();
  // A head with no "<script" never needs scripts.
  if (!contains(lower, "<script")) return false;
  if (contains_any(lower, SCRIPT_PHRASES) || contains_any(lower, SCRIPT_MARKERS)) return true;
  // r is visible characters per page byte; the max keeps a zero page length from dividing by zero.
  const double r = static_cast<double>(visible) / static_cast<double>(std::max<std::size_t>(page_length_bytes, 1));
  // A large page that shows almost nothing: 100 visible characters on 50000 bytes gives r = 0.002.
  if (page_length_bytes > 20000 && r < 0.01) return true;
  if (visible > 299) return false;
  // From 60 to 299 visible characters, scripts are needed when r is below 0.03, for example 200
  // characters on 10000 bytes gives 0.02; under 60 they always are.
  return r < 0.03 || visible < 60;
}

}  // namespace scrape
