/*
 * Table tests for the page classification helpers: meta refresh targets, document kind, HTML
 * sniffing, link share, bot checks, the needs-scripts decision, the page head and visible
 * character counts. Each row pairs an input with its expected result, and the row's input goes
 * into the failure message so a failing row can be found.
 */
#include "scrape/classify.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using scrape::DocumentKind;

// Dereferenced without a check; every URL given here parses.
url::Url parse(std::string_view text) { return *url::parse(text); }

std::string refresh_page(std::string_view content) {
  return "<html><head><meta http-equiv=\"refresh\" content=\"" + std::string(content) + "\"></head></html>";
}

TEST(MetaRefresh, Table) {
  const url::Url page = parse("https://a.test/dir/page");
  struct Case {
    std::string text;
    std::optional<std::string> target;
  };
  // A delay of 5 gives a target and 6 does not; "+1.5e0" and a comma separator are accepted. An
  // empty URL, the page's own URL, a javascript URL or a word as the delay give none. Attribute
  // names match in any case while the path keeps its case, and a tag without http-equiv gives
  // none.
  const Case cases[] = {
      {refresh_page("0; url=next"), "https://a.test/dir/next"},
      {refresh_page("6; url=/next"), std::nullopt},
      {refresh_page("5;url=/next"), "https://a.test/next"},
      {refresh_page("+1.5e0 , url='/q'"), "https://a.test/q"},
      {refresh_page("0"), std::nullopt},
      {refresh_page("soon; url=/next"), std::nullopt},
      {refresh_page("0; url="), std::nullopt},
      {refresh_page("0; url=/dir/page"), std::nullopt},
      {refresh_page("0; url=javascript:x"), std::nullopt},
      {"<META HTTP-EQUIV=refresh CONTENT='0; URL=/Next'>", "https://a.test/Next"},
      {"<meta content=\"0; url=/x\">", std::nullopt},
      {"http-equiv=\"refresh\" content=\"0; url=/x\">", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = scrape::meta_refresh_target(c.text, page);
    // Comparing hrefs lets a missing target on both sides count as equal.
    EXPECT_EQ(got ? std::optional(got->href()) : std::nullopt, c.target) << c.text;
  }
}

TEST(ClassifyDocument, Table) {
  const std::string zip = std::string("PK\x03\x04", 4) + "rest";
  const std::string cfb = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  const std::string docx_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  struct Case {
    std::optional<std::string> type;
    std::string body;
    std::string url;
    std::optional<DocumentKind> kind;
  };
  // A PDF signature after a BOM and white space wins over text/html, but 28 spaces before it are
  // too many unless the type is application/pdf. A ZIP body is office only with an office
  // extension. An office media type takes whatever extension the URL has, and none for ".backup".
  const Case cases[] = {
      {"text/html", "\xEF\xBB\xBF\n%PDF-1.7\n", "https://a.test/", DocumentKind::pdf()},
      {std::nullopt, " \t\r\n%PDF-", "https://a.test/x.html", DocumentKind::pdf()},
      {"text/plain", std::string(28, ' ') + "%PDF-1.7", "https://a.test/", std::nullopt},
      {"application/pdf", std::string(28, ' ') + "%PDF-1.7", "https://a.test/", DocumentKind::pdf()},
      {"application/zip", zip, "https://a.test/f.zip", std::nullopt},
      {"application/zip", zip, "https://a.test/f.DOCX", DocumentKind::office("docx")},
      {docx_type, "<html>", "https://a.test/f.php", DocumentKind::office("php")},
      {docx_type, "<html>", "https://a.test/f.backup", DocumentKind::office(std::nullopt)},
      {"application/octet-stream", cfb, "https://a.test/a.xls", DocumentKind::office("xls")},
      {"application/octet-stream", cfb, "https://a.test/a.bin", std::nullopt},
      {"text/plain", "{\\rtf1 hi}", "https://a.test/a", DocumentKind::office(std::nullopt)},
      // A ZIP body that is no office package still follows its PDF media type.
      {"application/pdf", zip, "https://a.test/a.zip", DocumentKind::pdf()},
      // Under four bytes only the media type decides.
      {"application/msword", "PK", "https://a.test/a.doc", DocumentKind::office("doc")},
      {"application/octet-stream", "PK", "https://a.test/a.doc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrape::classify_document(c.type, c.body, parse(c.url)), c.kind) << c.url << " " << c.body;
  }
}

TEST(LooksLikeHtml, Table) {
  struct Case {
    std::optional<std::string> type;
    std::string body;
    bool html;
  };
  // A non-HTML type like JSON or octet-stream wins over an HTML-looking body; text/html and XHTML
  // hold even for "{}" or nothing. XML needs a head as well as an html tag, and a head starting at
  // byte 1020 is not seen.
  const Case cases[] = {
      {"application/json", "<html><body>x</body></html>", false},
      {"text/plain", "  <!DOCTYPE HTML><p>x", true},
      {std::nullopt, "<head><title>x</title>", true},
      {std::nullopt, "plain words", false},
      {"text/html", "{}", true},
      {"application/xhtml+xml", "", true},
      {"application/xml", "<?xml version='1.0'?><html><head>", true},
      {"application/xml", "<?xml version='1.0'?><html>", false},
      {"application/octet-stream", "<html>", false},
      {"text/plain", std::string(1020, 'x') + "<head>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scrape::looks_like_html(c.type, c.body), c.html) << c.body;
}

TEST(LinkShare, CountsLinkTextAgainstAllVisibleText) {
  // Link text "Home" and "About" is 9 characters out of 13 visible, white space excluded.
  EXPECT_DOUBLE_EQ(*scrape::link_share("[Home](/) [About](/a) News"), 9.0 / 13.0);
  // Brackets without a destination are no link; a stray "]" is text.
  EXPECT_DOUBLE_EQ(*scrape::link_share("[a] b]"), 0.0);
  // Inside nested links both visible characters count as link text.
  EXPECT_DOUBLE_EQ(*scrape::link_share("[[a](x) b](y)"), 2.0 / 2.0);
  // No visible text gives none instead of a division by zero.
  EXPECT_EQ(scrape::link_share("[](/only-destination)  "), std::nullopt);
  EXPECT_EQ(scrape::link_share(""), std::nullopt);
}

TEST(BotCheck, PhrasesInShortTextsOnly) {
  EXPECT_TRUE(scrape::looks_like_bot_check("Access Denied"));
  EXPECT_TRUE(scrape::looks_like_bot_check("# Just a moment\n\nChecking your browser before accessing."));
  // "Access Denied" is 13 characters, so these texts total 2001 and 2000: phrases count only up to
  // 2000.
  EXPECT_FALSE(scrape::looks_like_bot_check("Access Denied" + std::string(2001 - 13, 'x')));
  EXPECT_TRUE(scrape::looks_like_bot_check("Access Denied" + std::string(2000 - 13, 'x')));
  EXPECT_FALSE(scrape::looks_like_bot_check(""));

  // With the first argument false nothing is blocked; with it true, 403, 503 or a bot phrase is.
  EXPECT_FALSE(scrape::is_blocked(false, 403, "fine"));
  EXPECT_TRUE(scrape::is_blocked(true, 403, "fine"));
  EXPECT_TRUE(scrape::is_blocked(true, 503, "fine"));
  EXPECT_TRUE(scrape::is_blocked(true, 200, "Please verify you are human"));
  EXPECT_FALSE(scrape::is_blocked(true, 200, "fine"));
}

// A page of `bytes` bytes whose head holds `head`.
std::string page(std::string_view head, std::size_t bytes) {
  std::string out(head);
  // Pads with spaces and never shortens the head.
  out.resize(std::max(bytes, out.size()), ' ');
  return out;
}

TEST(NeedsScripts, Table) {
  const std::string script = "<html><script src=a.js></script>";
  const std::string links = "[Home](/) [About](/a) ";  // link text share well above 0.6
  struct Case {
    std::uint16_t status;
    std::size_t visible;
    std::string page;
    std::string markdown;
    bool needs;
  };
  // At status 200 with a script and 250 visible characters scripts are needed; 400 need a root div
  // or "enable javascript" in any case. No script or a 404 gives false. A framework root over
  // link-heavy markdown counts at 2000 visible characters, not at 12000.
  const Case cases[] = {
      {200, 250, page(script, 30000), "", true},
      {200, 250, page(script, 10000), "", true},
      {200, 400, page(script, 10000), "", false},
      {200, 250, page("<html>", 30000), "", false},
      {200, 250, page("<html>", 10000), "", false},
      {404, 250, page(script, 30000), "", false},
      {200, 40, page(script, 500), "", true},
      {200, 400, page(script + "<div id=\"root\">", 10000), "", true},
      {200, 400, page(script + "Please ENABLE JavaScript", 10000), "", true},
      {200, 2000, page(script + "<div id=\"__next\">", 10000), links, true},
      {200, 2000, page(script, 10000), links, false},
      {200, 2000, page(script + "<div id=\"__next\">", 10000), "plain words only", false},
      {200, 12000, page(script + "<div id=\"__next\">", 10000), links, false},
  };
  for (const auto& c : cases) {
    const scrape::PageHead head(c.page);
    // is_shell is worked out first and passed in.
    const bool shell = scrape::is_shell(c.visible, head, c.markdown);
    EXPECT_EQ(scrape::needs_scripts(c.status, c.visible, head, c.page.size(), shell), c.needs)
        << c.status << " V=" << c.visible << " " << c.page.substr(0, 60);
  }
}

TEST(PageHead, FirstBytesCutAtACharacterAndLowered) {
  // HEAD_BYTES - 1 ASCII bytes put the two-byte character across the cut, which is dropped whole
  // rather than split.
  std::string text(scrape::HEAD_BYTES - 1, 'A');
  text += "\xC3\xA9tail";  // a two-byte character across the cut
  const scrape::PageHead head(text);
  EXPECT_EQ(head.lowered().size(), scrape::HEAD_BYTES - 1);
  EXPECT_EQ(head.lowered().front(), 'a');
}

TEST(VisibleChars, CountsCharactersThatAreNotWhiteSpace) {
  // Spaces, line feeds, non-breaking and ideographic spaces are not counted; the two-byte é counts
  // once.
  EXPECT_EQ(scrape::visible_chars(" a\u00A0b\u3000\xC3\xA9\n"), 3u);
}

}  // namespace
