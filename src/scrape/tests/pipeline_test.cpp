// The scrape pipeline against the fixture server on 127.0.0.1, with a fake browser
// and fake document libraries where a road needs them.
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "fixture/server.hpp"
#include "support/pdf_writer.hpp"
#include "scrape/engine.hpp"

namespace {

using nlohmann::ordered_json;
using scrape::Engine;
using scrape::ScrapeOptions;
using Result = std::expected<scrape::ScrapeDocument, scrape::ScrapeError>;
using std::chrono::milliseconds;

// Walks an ordered_json in insertion order, so tests can pin the order of keys and not just their
// presence.
std::vector<std::string> keys(const ordered_json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

ScrapeOptions with_formats(std::vector<std::string> names) {
  ScrapeOptions options;
  // Clears the default formats first, so only the named ones are asked for.
  options.formats.clear();
  for (auto& name : names) options.formats.emplace_back(std::move(name));
  return options;
}

// The paragraph sits in a div with id root, and extra is appended after that div inside body.
std::string paragraph_page(std::size_t letters, std::string_view extra = "") {
  return "<html><body><div id=\"root\"><p>" + std::string(letters, 'x') + "</p></div>" + std::string(extra) +
         "</body></html>";
}

// A page that needs scripts: about 800 visible characters, a script and a root id.
const std::string SCRIPT_PAGE = paragraph_page(800, "<script>var app = 1;</script>");

// One recorded call to the fake render backend, with the wait and budget it was given.
struct RenderCall {
  std::string url;
  milliseconds wait;
  milliseconds budget;
  bool screenshot;
};

struct FakeBrowser {
  std::vector<RenderCall> calls;
  // Until a test sets answer, every render fails with this message.
  std::function<browser::BrowserPool::RenderResult(const std::string& url)> answer = [](const std::string&) {
    return browser::BrowserPool::RenderResult(std::unexpected("no answer set"));
  };

  // Static and taking the shared_ptr by value, so the coroutine keeps the fake alive. It records
  // the call before answering.
  static asio::awaitable<browser::BrowserPool::RenderResult> render(std::shared_ptr<FakeBrowser> self, std::string url,
                                                                   milliseconds wait, milliseconds budget,
                                                                   bool screenshot) {
    self->calls.push_back({url, wait, budget, screenshot});
    co_return self->answer(url);
  }
};

browser::Rendered rendered_page(std::string html, std::string final_url) {
  // A rendered page with no screenshot and the fourth field left empty.
  return browser::Rendered{std::move(html), std::move(final_url), std::nullopt, std::nullopt};
}

class Pipeline : public ::testing::Test {
 protected:
  void build(BrowserMode mode, bool with_browser) {
    auto fetcher = fetch::Fetcher::create("tidewrack-test", true);
    ASSERT_TRUE(fetcher) << fetcher.error();
    std::shared_ptr<browser::BrowserPool> pool;
    if (with_browser) {
      pool = std::make_shared<browser::BrowserPool>("/fake/chrome", "tidewrack-test", true);
      // The pool never starts a browser, because its backend is replaced by the fake. fake_ is
      // shared across rebuilds, so calls accumulate over the whole test.
      pool->set_backend([fake = fake_](browser::BrowserPool&, std::string url, milliseconds wait, milliseconds budget,
                                       bool screenshot) {
        return FakeBrowser::render(fake, std::move(url), wait, budget, screenshot);
      });
    }
    // Rebuilding replaces engine_, so a test can switch mode and browser presence midway against
    // the same fixture server.
    engine_ = std::make_shared<Engine>(std::move(*fetcher), std::move(pool), 2, mode);
  }

  void SetUp() override {
    auto runtime = async::Runtime::build({.worker_threads = 1, .blocking_threads = 2});
    ASSERT_TRUE(runtime) << runtime.error();
    runtime_ = std::move(*runtime);
    // Tests start with mode Never and no pool unless they call build again.
    build(BrowserMode::Never, false);
  }

  Result scrape(const std::string& url, ScrapeOptions options = {}) {
    return runtime_->block_on(engine_->scrape(url, std::move(options)));
  }

  fixture::Server server_;
  std::unique_ptr<async::Runtime> runtime_;
  std::shared_ptr<FakeBrowser> fake_ = std::make_shared<FakeBrowser>();
  std::shared_ptr<Engine> engine_;
};

void expect_error(const Result& result, std::string_view code, std::uint16_t status, std::string_view message = "") {
  // An ASSERT here ends only this helper. The message is compared only when one is given.
  ASSERT_FALSE(result) << result->dump();
  EXPECT_EQ(result.error().code, code);
  EXPECT_EQ(result.error().status, status);
  if (!message.empty()) {
    EXPECT_EQ(result.error().message, message);
  }
}

TEST(ParseUrl, Table) {
  // A missing scheme becomes https, surrounding whitespace is trimmed, and other schemes such as
  // ftp still parse.
  EXPECT_EQ(scrape::parse_url("a.test/p")->href(), "https://a.test/p");
  EXPECT_EQ(scrape::parse_url("  http://a.test/x \n")->href(), "http://a.test/x");
  EXPECT_EQ(scrape::parse_url("ftp://a.test/")->href(), "ftp://a.test/");
  // Rejected text is quoted untrimmed in the message, under code BAD_REQUEST with status 400.
  for (const std::string text : {"a.test/?u=http://b", "  http://  "}) {
    const auto got = scrape::parse_url(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().code, "BAD_REQUEST");
    EXPECT_EQ(got.error().status, 400);
    EXPECT_TRUE(got.error().message.starts_with("Invalid URL '" + text + "': ")) << got.error().message;
  }
}

TEST(ScrapeDocumentKeys, WarningsMetadataAndLinkRemoval) {
  ordered_json doc = {{"markdown", "m"}};
  // Warnings are joined with one space into a single warning key.
  scrape::add_warning(doc, "first");
  scrape::add_warning(doc, "second");
  EXPECT_EQ(doc["warning"], "first second");

  ordered_json metadata = {{"title", "T"}, {"url", "old"}};
  // The existing url is overwritten where it stands, and the other fields are appended in this
  // order. A nullopt content type means no contentType key at all.
  scrape::finish_metadata(metadata, "https://s/", "https://f/", 404, std::nullopt, "local-fetch");
  EXPECT_EQ(keys(metadata),
            (std::vector<std::string>{"title", "url", "sourceURL", "statusCode", "engine", "creditsUsed"}));
  EXPECT_EQ(metadata["url"], "https://f/");

  // Without links the document is unchanged. When links is present it is removed, and in these
  // cases metadata ends up first while the other keys keep their order.
  const std::pair<ordered_json, std::vector<std::string>> cases[] = {
      {ordered_json{{"links", 1}, {"markdown", 2}, {"metadata", 3}}, {"metadata", "markdown"}},
      {ordered_json{{"links", 1}, {"markdown", 2}, {"warning", 3}, {"metadata", 4}}, {"metadata", "markdown", "warning"}},
      {ordered_json{{"markdown", 2}, {"links", 1}}, {"markdown"}},
      {ordered_json{{"markdown", 2}}, {"markdown"}},
  };
  for (auto [doc_in, expected] : cases) {
    scrape::remove_links(doc_in);
    EXPECT_EQ(keys(doc_in), expected);
  }
  // Four bytes encode to eight characters ending in two padding signs.
  EXPECT_EQ(scrape::base64_encode(std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}), "YWJjZA==");
}

TEST(BrowserWarning, Table) {
  using scrape::RenderOutcome;
  const std::string b = "This page builds its content with JavaScript, so this result is probably incomplete.";
  // Never gives no warning, and Always without a pool names the missing browser. Auto with a pool
  // warns only when an outcome is given, adding either the failure reason or the note that the
  // plain fetch was kept.
  EXPECT_EQ(scrape::browser_warning(BrowserMode::Never, false, {}), std::nullopt);
  EXPECT_EQ(scrape::browser_warning(BrowserMode::Always, false, {}),
            b + " No Chrome or Chromium was found on this machine. Install one, or point TIDEWRACK_CHROME_PATH at it.");
  EXPECT_EQ(scrape::browser_warning(BrowserMode::Auto, true, {}), std::nullopt);
  EXPECT_EQ(scrape::browser_warning(BrowserMode::Auto, true, {RenderOutcome::Failed{"boom"}}),
            b + " The local Chrome could not render it. boom");
  EXPECT_TRUE(scrape::browser_warning(BrowserMode::Auto, true, {RenderOutcome::LessText{}})->ends_with("the plain fetch was kept."));
}

TEST_F(Pipeline, MetaRefreshesAreFollowedThreeTimes) {
  // Five pages chain r0 toward r5 through zero-delay refreshes. Only three refreshes are followed,
  // so the scrape ends on r3 after four requests.
  for (int i = 0; i < 5; ++i) {
    server_.route("GET", "/r" + std::to_string(i),
                  fixture::Response::text("<html><head><meta http-equiv=\"refresh\" content=\"0; url=/r" +
                                              std::to_string(i + 1) + "\"></head><body><p>page " + std::to_string(i) +
                                              "</p></body></html>",
                                          "text/html"));
  }
  const auto result = scrape(server_.url("/r0"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_NE((*result)["markdown"].get<std::string>().find("page 3"), std::string::npos);
  const auto& metadata = (*result)["metadata"];
  EXPECT_EQ(metadata["sourceURL"], server_.url("/r0"));
  EXPECT_EQ(metadata["url"], server_.url("/r3"));
  EXPECT_EQ(server_.log().size(), 4u);
  const auto names = keys(metadata);
  ASSERT_GE(names.size(), 6u);
  // The fields finish_metadata adds come last and in this order, after whatever metadata the page
  // itself produced.
  EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()),
            (std::vector<std::string>{"sourceURL", "url", "statusCode", "contentType", "engine", "creditsUsed"}));
  EXPECT_EQ(metadata["contentType"], "text/html");
  EXPECT_EQ(metadata["engine"], "local-fetch");
  EXPECT_EQ(metadata["creditsUsed"], 0);
}

TEST_F(Pipeline, RefreshesThatAreNotFollowed) {
  // A refresh on a page with over 100000 letters is not followed, and neither is a javascript:
  // target. Each scrape makes one request and keeps its own url.
  server_.route("GET", "/big",
                fixture::Response::text("<meta http-equiv=\"refresh\" content=\"0; url=/next\">" +
                                            paragraph_page(100001),
                                        "text/html"));
  server_.route("GET", "/js",
                fixture::Response::text("<meta http-equiv=\"refresh\" content=\"0; url=javascript:x\"><p>here</p>",
                                        "text/html"));
  for (const std::string path : {"/big", "/js"}) {
    const auto result = scrape(server_.url(path));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["metadata"]["url"], server_.url(path));
  }
  EXPECT_EQ(server_.log().size(), 2u);
}

TEST_F(Pipeline, UnsupportedAndPlainTextBodies) {
  fixture::Response zip;
  zip.headers = {{"Content-Type", "application/zip"}};
  zip.body = std::string("PK\x03\x04", 4) + "zipped";
  server_.route("GET", "/f.zip", zip);
  server_.route("GET", "/f.docx", zip);
  fixture::Response untyped;
  untyped.body = "just some bytes";
  server_.route("GET", "/untyped", untyped);
  fixture::Response untyped_docx;
  untyped_docx.body = zip.body;
  server_.route("GET", "/g.docx", untyped_docx);
  server_.route("GET", "/doc.pdf", fixture::Response::text("%PDF-1.7\n", "application/pdf"));
  server_.route("GET", "/r.docx",
                fixture::Response::text(std::string(28, ' ') + "%PDF-1.7\n",
                                        "application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
  server_.route("GET", "/data", fixture::Response::text("<html><p>json</p></html>", "application/json"));
  server_.route("GET", "/plain", fixture::Response::text("<b>plain</b>", "text/plain; charset=utf-8"));

  // A known unsupported type is named in the message, and a body with no Content-Type is reported
  // as unknown.
  expect_error(scrape(server_.url("/f.zip")), "UNSUPPORTED_CONTENT_TYPE", 415,
               "The local engine does not parse 'application/zip' yet.");
  expect_error(scrape(server_.url("/untyped")), "UNSUPPORTED_CONTENT_TYPE", 415,
               "The local engine does not parse 'unknown content type' yet.");
  // Office bodies go to the office library, which names what is wrong with them.
  for (const std::string path : {"/f.docx", "/g.docx"}) {
    // A .docx path goes to the office library whether the type says zip or is missing, while
    // /f.zip with the same type is refused outright.
    const auto broken = scrape(server_.url(path));
    expect_error(broken, "DOCUMENT_PARSE_FAILED", 422);
    if (!broken) {
      EXPECT_TRUE(broken.error().message.starts_with(
          "could not read the document: GenericFailure, malformed document: not a readable zip archive"))
          << broken.error().message;
    }
  }
  // A PDF always reaches the PDF library, which says what is wrong with it; an office
  // body whose content is a PDF reaches it through the office library's PDF adapter.
  expect_error(scrape(server_.url("/doc.pdf")), "DOCUMENT_PARSE_FAILED", 422,
               "could not read the PDF: Invalid PDF structure");
  // The body has spaces before the PDF header, yet the office content type still routes it through
  // the office library.
  expect_error(scrape(server_.url("/r.docx")), "DOCUMENT_PARSE_FAILED", 422,
               "could not read the document: GenericFailure, malformed document: invalid PDF structure");

  // A JSON body comes back verbatim as markdown, and rawHtml is present because it was asked for.
  const auto json = scrape(server_.url("/data"), with_formats({"markdown", "rawHtml"}));
  ASSERT_TRUE(json) << json.error().message;
  EXPECT_EQ(keys(*json), (std::vector<std::string>{"markdown", "rawHtml", "metadata"}));
  EXPECT_EQ((*json)["markdown"], "<html><p>json</p></html>");
  EXPECT_EQ((*json)["metadata"]["contentType"], "application/json");

  // Plain text produces neither html nor links, which leaves only metadata.
  const auto plain = scrape(server_.url("/plain"), with_formats({"html", "links"}));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(keys(*plain), (std::vector<std::string>{"metadata"}));
  EXPECT_EQ(keys((*plain)["metadata"]),
            (std::vector<std::string>{"sourceURL", "url", "statusCode", "contentType", "engine", "creditsUsed"}));
}

TEST_F(Pipeline, OfficeBodyHoldingAPdfConvertsThroughTheOfficeLibrary) {
  // Builds a one-page PDF with one line of text and serves it after leading spaces under the
  // office type. The conversion succeeds and is reported as local-document.
  testsupport::PdfWriter w;
  const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  w.add_document({"BT /F1 12 Tf 72 700 Td (Harbour gates open at noon) Tj ET"}, "",
                 "/Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >>");
  server_.route("GET", "/r.docx",
                fixture::Response::text(std::string(28, ' ') + w.bytes(),
                                        "application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
  const auto got = scrape(server_.url("/r.docx"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["metadata"]["engine"], "local-document");
  EXPECT_NE((*got)["markdown"].get<std::string>().find("Harbour gates open at noon"), std::string::npos) << *got;
}

documents::PdfEntry fake_pdf(std::vector<std::uint32_t> scanned) {
  // Throws when the body contains broken. Otherwise it returns fixed text, title Report, three
  // pages and the given scanned page numbers.
  return [scanned](std::string_view bytes) -> std::expected<documents::PdfOutput, std::string> {
    if (bytes.find("broken") != std::string_view::npos) throw std::runtime_error("the PDF reader broke");
    return documents::PdfOutput{"pdf text", "Report", 3, scanned, {}};
  };
}

TEST_F(Pipeline, PdfBodiesAreConverted) {
  // The body starts with a byte-order mark and a newline before the PDF header. It is still read
  // as a PDF despite the HTML type, and the 404 is reported as statusCode.
  server_.route("GET", "/missing", fixture::Response::text("\xEF\xBB\xBF\n%PDF-1.7 body", "text/html", 404));
  server_.route("GET", "/scanned.pdf", fixture::Response::text("%PDF-1.4", "application/pdf"));
  server_.route("GET", "/broken.pdf", fixture::Response::text("%PDF-1.4 broken", "application/pdf"));

  engine_->documents.pdf = fake_pdf({});
  const auto missing = scrape(server_.url("/missing"));
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(keys(*missing), (std::vector<std::string>{"markdown", "metadata"}));
  EXPECT_EQ((*missing)["markdown"], "pdf text");
  // title and numPages from the PDF come before the fields finish_metadata appends.
  EXPECT_EQ(keys((*missing)["metadata"]), (std::vector<std::string>{"title", "numPages", "sourceURL", "url", "statusCode",
                                                                    "contentType", "engine", "creditsUsed"}));
  EXPECT_EQ((*missing)["metadata"]["statusCode"], 404);
  EXPECT_EQ((*missing)["metadata"]["engine"], "local-pdf");

  engine_->documents.pdf = fake_pdf({1, 3});
  // Scanned pages 1 and 3 trigger the no-OCR warning. The skipped summary format joins the same
  // warning, which is the first key here.
  const auto scanned = scrape(server_.url("/scanned.pdf"), with_formats({"markdown", "summary"}));
  ASSERT_TRUE(scanned) << scanned.error().message;
  EXPECT_EQ(keys(*scanned), (std::vector<std::string>{"warning", "markdown", "metadata"}));
  EXPECT_EQ((*scanned)["warning"],
            "Pages 1, 3 of 3 are scanned images; the local engine has no OCR, so their text is missing. These "
            "formats are not produced by the local engine and were skipped: summary.");

  // An exception from the PDF reader becomes PARSE_FAILED with status 500 and carries the
  // exception's message.
  expect_error(scrape(server_.url("/broken.pdf")), "PARSE_FAILED", 500, "the PDF reader broke");
}

TEST_F(Pipeline, ScreenshotWithoutChromeIsSkipped) {
  server_.route("GET", "/", fixture::Response::text(paragraph_page(10), "text/html"));
  const std::string skipped = "These formats are not produced by the local engine and were skipped: ";
  const auto alone = scrape(server_.url("/"), with_formats({"markdown", "screenshot"}));
  ASSERT_TRUE(alone) << alone.error().message;
  // Without a pool the screenshot is skipped with a reason, and the warning comes last.
  EXPECT_EQ((*alone)["warning"], skipped + "screenshot (no Chrome found on this machine).");
  EXPECT_EQ(keys(*alone).back(), "warning");
  const auto both = scrape(server_.url("/"), with_formats({"screenshot", "summary"}));
  ASSERT_TRUE(both) << both.error().message;
  // summary is listed before screenshot, even though screenshot was asked for first.
  EXPECT_EQ((*both)["warning"], skipped + "summary, screenshot (no Chrome found on this machine).");
}

TEST_F(Pipeline, RenderFirst) {
  // Port 9 serves nothing here. The scrape succeeds only because Auto with a screenshot asked for
  // renders first and never fetches.
  build(BrowserMode::Auto, true);
  fake_->answer = [](const std::string& url) {
    auto page = rendered_page(paragraph_page(20), url);
    page.screenshot = std::vector<std::uint8_t>{'a', 'b', 'c', 'd'};
    return browser::BrowserPool::RenderResult(page);
  };
  ScrapeOptions waiting = with_formats({"markdown", "screenshot"});
  waiting.wait_for = 60000;
  const auto result = scrape("http://127.0.0.1:9/page", waiting);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(fake_->calls.size(), 1u);
  EXPECT_EQ(fake_->calls[0].url, "http://127.0.0.1:9/page");
  // The 60000 ms wait is capped: both wait and budget come out at 30000 ms.
  EXPECT_EQ(fake_->calls[0].wait, milliseconds(30000));
  EXPECT_EQ(fake_->calls[0].budget, milliseconds(30000));
  EXPECT_TRUE(fake_->calls[0].screenshot);
  EXPECT_EQ(keys(*result), (std::vector<std::string>{"markdown", "screenshot", "metadata"}));
  // The screenshot becomes a base64 PNG data URL, and a render reports status 200 and text/html.
  EXPECT_EQ((*result)["screenshot"], "data:image/png;base64,YWJjZA==");
  EXPECT_EQ((*result)["metadata"]["engine"], "local-browser");
  EXPECT_EQ((*result)["metadata"]["contentType"], "text/html");
  EXPECT_EQ((*result)["metadata"]["statusCode"], 200);

  // A short time limit still gives the render ten seconds.
  ScrapeOptions quick;
  quick.wait_for = 1;
  quick.timeout = 500;
  ASSERT_TRUE(scrape("http://127.0.0.1:9/page", quick));
  EXPECT_EQ(fake_->calls.back().budget, milliseconds(10000));

  // A failing render is final: no fetch follows.
  fake_->answer = [](const std::string&) { return browser::BrowserPool::RenderResult(std::unexpected("Chrome did not start")); };
  expect_error(scrape(server_.url("/"), waiting), "RENDER_FAILED", 502, "Chrome did not start");
  // RENDER_FAILED 502 carries the browser's message verbatim, while a message about a private
  // address maps to BLOCKED_TARGET 403.
  fake_->answer = [](const std::string&) {
    return browser::BrowserPool::RenderResult(std::unexpected("127.0.0.1 is a private address; private targets are off"));
  };
  expect_error(scrape(server_.url("/"), waiting), "BLOCKED_TARGET", 403);
  // None of the render-first scrapes, the two failures included, sent a request to the fixture
  // server.
  EXPECT_TRUE(server_.log().empty());
}

TEST_F(Pipeline, FetchTimeoutWithAFailingRender) {
  build(BrowserMode::Auto, true);
  fixture::Response stall;
  stall.action = fixture::Response::Action::Stall;
  server_.route("GET", "/silent", stall);
  ScrapeOptions options;
  // The stalled route never answers, so the 300 ms fetch times out. One render of the same URL,
  // without a screenshot, is also tried, and its failure leaves the timeout as the reported error.
  options.timeout = 300;
  fake_->answer = [](const std::string&) { return browser::BrowserPool::RenderResult(std::unexpected("render broke")); };
  expect_error(scrape(server_.url("/silent"), options), "SCRAPE_TIMEOUT", 408);
  ASSERT_EQ(fake_->calls.size(), 1u);
  EXPECT_EQ(fake_->calls[0].url, server_.url("/silent"));
  EXPECT_FALSE(fake_->calls[0].screenshot);
}

TEST_F(Pipeline, PagesThatNeedScripts) {
  server_.route("GET", "/app", fixture::Response::text(SCRIPT_PAGE, "text/html"));
  const std::string url = server_.url("/app");

  build(BrowserMode::Never, false);
  // Never ignores that the page needs scripts and adds no warning.
  auto never = scrape(url);
  ASSERT_TRUE(never) << never.error().message;
  EXPECT_FALSE(never->contains("warning"));

  build(BrowserMode::Always, false);
  // Always without a pool keeps the fetch and warns that no browser was found.
  auto no_chrome = scrape(url);
  ASSERT_TRUE(no_chrome) << no_chrome.error().message;
  EXPECT_EQ(keys(*no_chrome), (std::vector<std::string>{"markdown", "warning", "metadata"}));
  EXPECT_TRUE((*no_chrome)["warning"].get<std::string>().ends_with("point TIDEWRACK_CHROME_PATH at it."));

  build(BrowserMode::Auto, true);
  struct Case {
    std::size_t rendered_letters;
    bool render_kept;
  };
  // Against the 800 fetched letters, a 560-letter render (70 %) loses to the fetch and brings a
  // less-text warning. A 640-letter render (80 %) replaces the fetch with no warning.
  for (const auto& c : {Case{560, false}, Case{640, true}}) {
    fake_->answer = [&](const std::string& u) {
      return browser::BrowserPool::RenderResult(rendered_page(paragraph_page(c.rendered_letters), u));
    };
    auto result = scrape(url);
    ASSERT_TRUE(result) << result.error().message;
    if (c.render_kept) {
      EXPECT_EQ((*result)["metadata"]["engine"], "local-browser");
      EXPECT_FALSE(result->contains("warning"));
    } else {
      EXPECT_EQ((*result)["metadata"]["engine"], "local-fetch");
      EXPECT_TRUE((*result)["warning"].get<std::string>().find("came back with less text") != std::string::npos);
    }
  }

  fake_->answer = [](const std::string&) { return browser::BrowserPool::RenderResult(std::unexpected("tab crashed")); };
  // A failed render keeps the fetch and adds the failure reason to the warning.
  auto failed = scrape(url);
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_TRUE((*failed)["warning"].get<std::string>().ends_with("The local Chrome could not render it. tab crashed"));
}

TEST_F(Pipeline, ShellPagesKeepTheRender) {
  std::string shell = "<html><body><div id=\"__next\">";
  // Sixty links of 31 or 32 characters inside an __next root, plus a script, make up the page. The
  // 100-letter render replaces it even though the fetch has more text.
  for (int i = 0; i < 60; ++i) shell += "<a href=\"/p" + std::to_string(i) + "\">Linkword" + std::string(22, 'w') + std::to_string(i) + "</a> ";
  shell += "</div><script>boot()</script></body></html>";
  server_.route("GET", "/shell", fixture::Response::text(shell, "text/html"));
  build(BrowserMode::Auto, true);
  fake_->answer = [](const std::string& u) {
    return browser::BrowserPool::RenderResult(rendered_page(paragraph_page(100), u));
  };
  ScrapeOptions options;
  options.only_main_content = false;
  const auto result = scrape(server_.url("/shell"), options);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(fake_->calls.size(), 1u);
  EXPECT_EQ((*result)["metadata"]["engine"], "local-browser");
}

TEST_F(Pipeline, RefusedPagesAreReplacedOnlyByBetterRenders) {
  server_.route("GET", "/denied", fixture::Response::text(paragraph_page(300), "text/html", 403));
  const std::string url = server_.url("/denied");
  build(BrowserMode::Auto, true);
  struct Case {
    std::string html;
    bool render_kept;
  };
  // The 403 page has 300 letters. A render with more text replaces it and reports 200, while one
  // with equal text does not. One that mentions captcha does not replace it either, despite having
  // more text. None of the three adds a warning.
  const Case cases[] = {
      {paragraph_page(400), true},
      {paragraph_page(300), false},
      {paragraph_page(400, "<p>captcha</p>"), false},
  };
  for (const auto& c : cases) {
    fake_->answer = [&](const std::string& u) { return browser::BrowserPool::RenderResult(rendered_page(c.html, u)); };
    const auto result = scrape(url);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["metadata"]["engine"], c.render_kept ? "local-browser" : "local-fetch");
    EXPECT_EQ((*result)["metadata"]["statusCode"], c.render_kept ? 200 : 403);
    EXPECT_FALSE(result->contains("warning"));
  }
}

TEST_F(Pipeline, ScrapeWithLinks) {
  server_.route("GET", "/", fixture::Response::text(
                                "<html><body><p>Hello <a href=\"/a\">A</a> and <a href=\"https://b.test/\">B</a></p>"
                                "</body></html>",
                                "text/html"));
  server_.route("GET", "/app", fixture::Response::text(SCRIPT_PAGE, "text/html"));
  // Links come back resolved to absolute URLs in page order even when they were not asked for. The
  // document then holds metadata first, then markdown.
  auto plain = runtime_->block_on(engine_->scrape_with_links(server_.url("/"), {}));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->links, (std::vector<std::string>{server_.url("/a"), "https://b.test/"}));
  EXPECT_EQ(keys(plain->document), (std::vector<std::string>{"metadata", "markdown"}));

  build(BrowserMode::Always, false);
  // The warning for a script page without a browser comes after markdown.
  auto warned = runtime_->block_on(engine_->scrape_with_links(server_.url("/app"), {}));
  ASSERT_TRUE(warned) << warned.error().message;
  EXPECT_EQ(keys(warned->document), (std::vector<std::string>{"metadata", "markdown", "warning"}));

  // Asking for links also puts them into the document, ahead of metadata.
  auto asked = runtime_->block_on(engine_->scrape_with_links(server_.url("/"), with_formats({"links"})));
  ASSERT_TRUE(asked) << asked.error().message;
  EXPECT_EQ(keys(asked->document), (std::vector<std::string>{"links", "metadata"}));
  EXPECT_EQ(asked->links.size(), 2u);
}

TEST_F(Pipeline, ADroppedScrapeStillCountsAsEnded) {
  fixture::Response stall;
  stall.action = fixture::Response::Action::Stall;
  server_.route("GET", "/silent", stall);
  asio::cancellation_signal cancel;
  std::promise<void> ended;
  asio::co_spawn(runtime_->executor(), engine_->scrape(server_.url("/silent"), {}),
                 asio::bind_cancellation_slot(cancel.slot(), [&ended](std::exception_ptr, Result) { ended.set_value(); }));
  // The scrape stalls on the silent route. Waiting for its request guarantees active has been
  // raised before it is read.
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_EQ(engine_->active.load(), 1u);
  // A terminal cancel emitted on the runtime's executor drops the scrape. Once its handler has
  // run, active is back to 0 and touched is set, so the trimmer treats the dropped scrape as
  // ended.
  asio::post(runtime_->executor(), [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
  ended.get_future().wait();
  EXPECT_EQ(engine_->active.load(), 0u);
  EXPECT_TRUE(engine_->touched.load());
}

}  // namespace
