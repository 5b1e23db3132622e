#pragma once
// Pure tests on one fetched response: does it ask for a meta refresh, is it a PDF
// or an office document, is it HTML, did the site refuse us, is the page an empty
// script shell, does it need scripts. None does I/O, keeps state or fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace scrape {

// What the document conversion is told with the body bytes.
struct DocumentKind {
  enum class Type : std::uint8_t { Pdf, Office };
  Type type = Type::Pdf;
  // Office only: the final URL's extension, ASCII lower-case, at most five ASCII
  // letters or digits.
  std::optional<std::string> hint;

  static DocumentKind pdf() { return {}; }
  static DocumentKind office(std::optional<std::string> hint) { return {Type::Office, std::move(hint)}; }
  bool is_pdf() const { return type == Type::Pdf; }
  friend bool operator==(const DocumentKind&, const DocumentKind&) = default;
};

// How many bytes of a page the marker tests read.
inline constexpr std::size_t HEAD_BYTES = 200000;

// The head of a page: its first 200000 bytes, cut back to a character boundary,
// ASCII-lower-cased. Lowering happens on the first call to lowered(), so pages
// that no marker test reaches never pay for it.
class PageHead {
 public:
  explicit PageHead(std::string_view page_text) : page_text_(page_text) {}
  const std::string& lowered() const;

 private:
  std::string_view page_text_;
  mutable std::optional<std::string> lowered_;
};

// The URL an HTML meta refresh asks to follow now (delay of at most 5 seconds), or
// none. Targets that are not http or https, and the page itself, are no target.
std::optional<url::Url> meta_refresh_target(std::string_view page_text, const url::Url& page_url);

// PDF by signature or media type, office by media type, signature and extension.
std::optional<DocumentKind> classify_document(const std::optional<std::string>& media_type, std::string_view body,
                                              const url::Url& final_url);

bool looks_like_html(const std::optional<std::string>& media_type, std::string_view body);
// The first 1024 bytes begin with an html doctype or tag, or hold "<head".
bool sniff_html(std::string_view body);

// Characters that are not Unicode white space.
std::size_t visible_chars(std::string_view text);

// The share of visible characters that stand in link texts; none when nothing
// visible stands outside link destinations.
std::optional<double> link_share(std::string_view markdown);

bool looks_like_bot_check(std::string_view markdown);
bool is_blocked(bool auto_with_browser, std::uint16_t status, std::string_view markdown);
// `visible` is visible_chars of the page's markdown.
bool is_shell(std::size_t visible, const PageHead& head, std::string_view markdown);
bool needs_scripts(std::uint16_t status, std::size_t visible, const PageHead& head, std::size_t page_length_bytes,
                   bool shell);

}  // namespace scrape
