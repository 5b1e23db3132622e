// scrape::process_html on arbitrary bytes as the page, with the default options and
// with only-main-content off, asking for all four formats.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz.hpp"
#include "scrape/process_html.hpp"
#include "text/text.hpp"
#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const url::Url page_url = *url::parse("https://example.com/dir/page.html?q=1");
  static const scrape::Format formats[] = {scrape::Format::Markdown, scrape::Format::Html, scrape::Format::RawHtml,
                                           scrape::Format::Links};
  // Pages reach process_html decoded to UTF-8.
  const std::string page = text::decode_utf8_lossy(fuzz::bytes_of(data, size));
  auto main_only = scrape::ScrapeOptions::defaults();
  auto whole = scrape::ScrapeOptions::defaults();
  whole.only_main_content = false;
  for (const auto* options : {&main_only, &whole}) {
    auto parts = scrape::process_html(page, page_url, *options, formats);
    if (parts) fuzz::require(text::is_valid_utf8(parts->markdown), "markdown is UTF-8");
  }
  return 0;
}
