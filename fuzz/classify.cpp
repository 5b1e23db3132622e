// The page tests of the classification module on arbitrary bytes. The first line
// is the content type (none when it is empty), the next byte the status.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz.hpp"
#include "scrape/classify.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const url::Url page_url = *url::parse("https://example.com/files/report.docx");
  fuzz::Input in(fuzz::bytes_of(data, size));
  const auto type_line = in.line();
  const std::optional<std::string> media_type =
      type_line.empty() ? std::nullopt : std::optional<std::string>(std::string(type_line));
  const std::uint16_t status = static_cast<std::uint16_t>(100 + in.byte() * 2);
  const auto body = in.rest();

  scrape::meta_refresh_target(body, page_url);
  scrape::classify_document(media_type, body, page_url);
  scrape::looks_like_html(media_type, body);
  scrape::sniff_html(body);
  const auto visible = scrape::visible_chars(body);
  if (auto share = scrape::link_share(body)) fuzz::require(*share >= 0.0 && *share <= 1.0, "link share is a share");
  scrape::looks_like_bot_check(body);
  scrape::is_blocked(true, status, body);
  scrape::is_blocked(false, status, body);
  const scrape::PageHead head(body);
  const bool shell = scrape::is_shell(visible, head, body);
  scrape::needs_scripts(status, visible, head, body.size(), shell);
  return 0;
}
