// `tidewrack-local scrape` as a user runs it: records in URL order, the bound on
// scrapes in flight, the markdown output, and the cloud fallback against a fake
// cloud on loopback.
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../quirewell/tests/doc_builders.hpp"
#include "fixture/server.hpp"
#include "support/cfb_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using json = nlohmann::ordered_json;
using testsupport::EnvOverrides;
using testsupport::ProgramResult;

// Routed under several paths below; its h1 and paragraph are the text the markdown checks look
// for, and all of it sits inside main.
const std::string PAGE_HTML =
    "<html><head><title>Tide</title></head><body><main><h1>Tide tables</h1>"
    "<p>High water comes twice a day along this coast.</p></main></body></html>";

// An absolute URL used as a route path: only a request sent through the site as a proxy carries
// this whole URL as its target and so matches the route registered for it.
const std::string PUBLIC_REFUSED = "http://site.test/refused";

// gtest builds a new fixture for each test, so every test starts with a fresh temp folder, its own
// site routes and an empty cloud log.
class ScrapeCommand : public ::testing::Test {
 protected:
  // Holds the local home, the credentials file and HOME for every run of the program.
  testsupport::TempDir dir;
  fixture::Server site;
  // Its request log is how the tests tell whether the program called the cloud at all.
  fixture::Server cloud;

  ScrapeCommand() {
    // The charset is kept in the content type because the first test expects metadata.contentType
    // to repeat it verbatim.
    site.route("GET", "/page", fixture::Response::text(PAGE_HTML, "text/html; charset=UTF-8"));
    site.route("GET", "/page2", fixture::Response::text(PAGE_HTML, "text/html"));
    // The same readable page but with status 403, so only the status marks it as refused.
    site.route("GET", "/refused", fixture::Response::text(PAGE_HTML, "text/html", 403));
    // The same page under a public-looking name, reached through the site as an HTTP
    // proxy: private targets never go to the cloud, and no test leaves loopback.
    site.route("GET", PUBLIC_REFUSED, fixture::Response::text(PAGE_HTML, "text/html", 403));
    // Stall makes the site never answer; the timeout test relies on it.
    fixture::Response silent;
    silent.action = fixture::Response::Action::Stall;
    site.route("GET", "/silent", silent);
  }

  // Cloud calls go to the fake cloud, files into the temp folder; no key.
  ProgramResult tw(std::vector<std::string> args, EnvOverrides env = {}) {
    // The program and fixed flags go in front of the caller's arguments; with --browser never no
    // run starts a browser.
    args.insert(args.begin(), {TW_PROGRAM, "--browser", "never", "scrape"});
    // Added with emplace, so a value the test already passed for the same key is the one kept, as
    // RefusedPageComesFromTheCloud does for the API URL.
    env.emplace("TIDEWRACK_API_URL", cloud.url("/"));
    // The program writes its install-id file under this folder; the cloud fallback test reads it
    // back from dir/local.
    env.emplace("TIDEWRACK_LOCAL_HOME", (dir / "local").string());
    env.emplace("TIDEWRACK_CLI_CREDENTIALS", (dir / "credentials.json").string());
    // HOME points into the temp folder so no run reads or writes the real home of the user running
    // the tests.
    env.emplace("HOME", dir.path().string());
    return testsupport::run_program(args, env);
  }
};

// One URL prints a bare object rather than an array, as one compact line ending in a newline.
TEST_F(ScrapeCommand, OneUrlIsOneRecordOnOneLine) {
  auto r = tw({site.url("/page")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("}\n"));
  // The first newline is the last character, so the whole record sits on a single line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  json record = json::parse(r.out);
  // ordered_json keeps keys in the order they were printed, so this checks that success is the
  // first key of the record.
  EXPECT_EQ(record.begin().key(), "success");
  EXPECT_EQ(record["success"], true);
  const json& data = record["data"];
  EXPECT_NE(data["markdown"].get<std::string>().find("High water comes twice a day"), std::string::npos);
  // back() is the value of the last key; with the next line it checks that "source":"local" closes
  // the data object.
  EXPECT_EQ(data.back(), "local");
  EXPECT_EQ((--data.end()).key(), "source");
  std::vector<std::string> tail;
  for (auto it = data["metadata"].begin(); it != data["metadata"].end(); ++it) tail.push_back(it.key());
  // Only the last six keys are checked: keys such as the title may come before them, but these six
  // must end the object in this order.
  ASSERT_GE(tail.size(), 6u);
  tail.erase(tail.begin(), tail.end() - 6);
  EXPECT_EQ(tail, (std::vector<std::string>{"sourceURL", "url", "statusCode", "contentType", "engine", "creditsUsed"}));
  EXPECT_EQ(data["metadata"]["sourceURL"], site.url("/page"));
  EXPECT_EQ(data["metadata"]["statusCode"], 200);
  EXPECT_EQ(data["metadata"]["contentType"], "text/html; charset=UTF-8");
  EXPECT_EQ(data["metadata"]["engine"], "local-fetch");
  EXPECT_EQ(data["metadata"]["creditsUsed"], 0);
  // A successful local scrape never reaches the cloud.
  EXPECT_TRUE(cloud.log().empty());
}

// Each URL keeps its own slot: the blocked one in the middle becomes a failure record between the
// two pages, and one failure is enough for exit status 1.
TEST_F(ScrapeCommand, SeveralUrlsAreAnArrayInUrlOrder) {
  auto r = tw({site.url("/page"), "http://169.254.169.254/", site.url("/page2")});
  EXPECT_EQ(r.status, 1);
  json records = json::parse(r.out);
  ASSERT_TRUE(records.is_array());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["data"]["metadata"]["url"], site.url("/page"));
  // dump() compares the exact failure record, key order and error text included.
  EXPECT_EQ(records[1].dump(),
            R"({"success":false,"url":"http://169.254.169.254/","code":"BLOCKED_TARGET","error":"169.254.169.254 is a )"
            R"(link-local or metadata address and is never reachable"})");
  EXPECT_EQ(records[2]["data"]["metadata"]["url"], site.url("/page2"));
  EXPECT_TRUE(cloud.log().empty());
}

// With -c 0 the two scrapes must not overlap: the second page is requested only after the first
// has been answered.
TEST_F(ScrapeCommand, ConcurrencyZeroScrapesOneAtATime) {
  std::mutex mu;
  std::vector<std::string> events;
  // Each route logs its start and end around a 200 ms wait; had the scrapes overlapped, "start 2"
  // would appear before "end 1".
  auto slow = [&](std::string name) {
    // name is captured by value because the parameter is gone once slow returns; the mutex guards
    // events, which the handlers fill while the test waits on the program.
    return [&mu, &events, name](fixture::Request) -> asio::awaitable<fixture::Response> {
      {
        std::lock_guard lock(mu);
        events.push_back("start " + name);
      }
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
      co_await timer.async_wait(asio::use_awaitable);
      {
        std::lock_guard lock(mu);
        events.push_back("end " + name);
      }
      co_return fixture::Response::text(PAGE_HTML, "text/html");
    };
  };
  site.route("GET", "/slow1", slow("1"));
  site.route("GET", "/slow2", slow("2"));
  auto r = tw({"-c", "0", site.url("/slow1"), site.url("/slow2")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Taken before reading events, since the handlers write them from the site's own execution
  // context.
  std::lock_guard lock(mu);
  EXPECT_EQ(events, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
}

TEST_F(ScrapeCommand, MarkdownOutput) {
  // Asking only for html under --markdown leaves nothing to print: stdout stays empty, stderr says
  // why and the status is still 0.
  auto html_only = tw({"--markdown", "-f", "html", site.url("/page")});
  EXPECT_EQ(html_only.status, 0);
  EXPECT_EQ(html_only.out, "");
  EXPECT_EQ(html_only.err, "no markdown produced\n");

  // A format the local engine cannot make is skipped with a warning on stderr, and the markdown is
  // still printed.
  auto with_screenshot = tw({"--markdown", "-f", "markdown,screenshot", site.url("/page")});
  EXPECT_EQ(with_screenshot.status, 0);
  EXPECT_EQ(with_screenshot.err,
            "warning: These formats are not produced by the local engine and were skipped: screenshot (no Chrome found "
            "on this machine).\n");
  EXPECT_TRUE(with_screenshot.out.starts_with("# Tide tables")) << with_screenshot.out;
  // The markdown ends with the paragraph text followed by an empty line.
  EXPECT_TRUE(with_screenshot.out.ends_with("twice a day along this coast.\n\n")) << with_screenshot.out;

  // A failed scrape under --markdown prints only its error text on stderr, with no JSON on stdout,
  // and exits with 1.
  auto failed = tw({"--markdown", "http://169.254.169.254/"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "169.254.169.254 is a link-local or metadata address and is never reachable\n");
}

// With TIDEWRACK_CLOUD=auto and a key, a 403 from a public-looking host is fetched again by the
// cloud and the cloud's answer replaces the local one.
TEST_F(ScrapeCommand, RefusedPageComesFromTheCloud) {
  cloud.route("POST", "/v2/scrape",
              fixture::Response::text(R"({"success":true,"data":{"markdown":"cloud"}})", "application/json"));
  // The API URL ends in extra slashes, yet the logged target is still "/v2/scrape", so base and
  // path are joined without doubled slashes.
  auto r = tw({PUBLIC_REFUSED}, {{"TIDEWRACK_CLOUD", "auto"},
                                 {"TIDEWRACK_API_URL", cloud.url("///")},
                                 {"TIDEWRACK_API_KEY", "k"},
                                 {"HTTP_PROXY", site.url("")}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The cloud's data object comes back unchanged, with "source":"tidewrack-cloud" appended as its
  // last key.
  EXPECT_EQ(r.out, R"({"success":true,"data":{"markdown":"cloud","source":"tidewrack-cloud"}})" "\n");
  auto log = cloud.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "/v2/scrape");
  // The exact request body, key order included: the formats, onlyMainContent, the URL and the
  // origin tag that the x-origin header repeats.
  EXPECT_EQ(log[0].body, R"({"formats":["markdown"],"onlyMainContent":true,"url":")" + PUBLIC_REFUSED +
                             R"(","origin":"cli@local-0.1.1"})");
  EXPECT_EQ(log[0].header("x-origin"), "cli@local-0.1.1");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer k");
  // The program writes its install id under the local home, and the same text must be sent as the
  // x-tidewrack-install header.
  std::ifstream id_file(dir / "local" / "install-id");
  std::stringstream id;
  id << id_file.rdbuf();
  // A lowercase version-4 UUID: 8-4-4-4-12 hex digits, a 4 opening the third group and 8, 9, a or
  // b opening the fourth.
  EXPECT_TRUE(std::regex_match(id.str(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id.str();
  EXPECT_EQ(log[0].header("x-tidewrack-install"), id.str());
}

TEST_F(ScrapeCommand, RefusedPageStaysLocalWhenTheCloudMayNotHelp) {
  // The part of the warning common to both modes; each row appends its own sentence.
  const std::string base =
      "This site did not serve the page to this machine (status 403), so the content is missing or is a bot check.";
  // The cloud refuses with 401; the expected warning quotes only "Sign in", the text before the
  // newline, and ends with the signupUrl value.
  cloud.route("POST", "/v2/scrape",
              fixture::Response::text(R"({"error":"Sign in\nplease","signupUrl":"U"})", "application/json", 401));
  struct Row {
    const char* mode;
    std::string warning;
  };
  // In search mode the cloud is never asked and the warning points at auto; in auto it is asked
  // once and its refusal becomes a sign-in hint.
  const Row rows[] = {
      {"search", base + " Tidewrack cloud can fetch pages like this when TIDEWRACK_CLOUD is auto."},
      {"auto", base + " Tidewrack cloud did not fetch it either. Tidewrack cloud needs a sign-in for this (Sign in). "
                      "Run `tidewrack-local login`, or set TIDEWRACK_API_KEY. Or sign up at U"},
  };
  for (const Row& row : rows) {
    // Cleared for each row so the count checked at the end belongs to that row alone.
    cloud.clear_log();
    auto r = tw({PUBLIC_REFUSED}, {{"TIDEWRACK_CLOUD", row.mode}, {"HTTP_PROXY", site.url("")}});
    EXPECT_EQ(r.status, 0) << r.err;
    json data = json::parse(r.out)["data"];
    EXPECT_EQ(data["metadata"]["statusCode"], 403);
    EXPECT_EQ(data["source"], "local");
    EXPECT_EQ(data["blocked"], true);
    EXPECT_EQ(data["warning"], row.warning);
    // One cloud request in auto mode, none in search mode.
    EXPECT_EQ(cloud.log().size(), std::string(row.mode) == "auto" ? 1u : 0u);
  }
}

// Pages of this machine are never offered to the cloud, whether they failed or refused.
TEST_F(ScrapeCommand, PrivateTargetsNeverGoToTheCloud) {
  // The cloud would answer with success, so any request it got would show in the log that the last
  // line expects to be empty.
  cloud.route("POST", "/v2/scrape",
              fixture::Response::text(R"({"success":true,"data":{"markdown":"cloud"}})", "application/json"));
  // A server started and dropped inside this block leaves a loopback URL whose port no longer
  // listens, so fetching it fails outright.
  std::string closed;
  {
    fixture::Server gone;
    closed = gone.url("/secret?token=abc");
  }
  // auto mode, yet a failed loopback fetch ends as FETCH_FAILED without asking the cloud.
  auto failed = tw({closed}, {{"TIDEWRACK_CLOUD", "auto"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(json::parse(failed.out)["code"], "FETCH_FAILED") << failed.out;
  // A 403 from a loopback host stays local, and its warning is only the base sentence, with no
  // cloud hint added.
  auto refused = tw({site.url("/refused")}, {{"TIDEWRACK_CLOUD", "auto"}});
  EXPECT_EQ(refused.status, 0) << refused.err;
  json data = json::parse(refused.out)["data"];
  EXPECT_EQ(data["source"], "local");
  EXPECT_EQ(data["blocked"], true);
  EXPECT_EQ(data["warning"],
            "This site did not serve the page to this machine (status 403), so the content is missing or is a bot "
            "check.");
  EXPECT_TRUE(cloud.log().empty());
}

TEST_F(ScrapeCommand, TimeoutWithTheCloudOffIsTheLocalError) {
  // The site stalls on /silent, so the program's own timeout ends the scrape; with the cloud off
  // the record is the local SCRAPE_TIMEOUT failure.
  auto r = tw({"--timeout", "1", site.url("/silent")}, {{"TIDEWRACK_CLOUD", "off"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, R"({"success":false,"url":")" + site.url("/silent") +
                       R"(","code":"SCRAPE_TIMEOUT","error":"The scrape timed out."})" "\n");
  EXPECT_TRUE(cloud.log().empty());
}

// Reads a sample file from the office library's test data in the source tree.
std::string office_data(const std::string& name) {
  return testsupport::read_file(std::filesystem::path(TW_SOURCE_DIR) / "quirewell/tests/data" / name);
}

// Office documents on a loopback site come back as the office library's markdown.
TEST_F(ScrapeCommand, OfficeDocuments) {
  // A Word 97 document built in memory, holding one paragraph that ends in "\r".
  quirewell_test::doc::DocBuilder word97;
  word97.text(u"Minutes of the meeting\r");
  struct Row {
    std::string path;
    std::string media_type;
    std::string body;
    std::string markdown;
  };
  // For the docx the expected text is the library's own markdown with its final character dropped,
  // wrapped in the page header and footer: "Body\n" becomes "Quarterly report\n\nBody\n\nPrepared
  // by the team\n".
  const std::string report = office_data("report.docx.md");
  const Row rows[] = {
      // The page header and footer go around the text.
      {"/report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       office_data("report.docx"), "Quarterly report\n\n" + report.substr(0, report.size() - 1) +
                                       "\n\nPrepared by the team\n"},
      {"/budget.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       office_data("workbooks/budget.xlsx"), office_data("workbooks/budget.xlsx.md")},
      {"/deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
       office_data("deck.pptx"), office_data("deck.pptx.md")},
      {"/report.odt", "application/vnd.oasis.opendocument.text", office_data("report.odt"),
       office_data("report.odt.md")},
      {"/report.epub", "application/epub+zip", office_data("report.epub"), office_data("report.epub.md")},
      {"/report.rtf", "application/rtf", "{\\rtf1\\ansi Plain and {\\b bold} words.\\par}",
       "Plain and **bold** words.\n"},
      {"/report.doc", "application/msword", word97.bytes(), "Minutes of the meeting\n"},
  };
  // All routes are registered before the first run.
  for (const Row& row : rows) site.route("GET", row.path, fixture::Response::text(row.body, row.media_type));
  for (const Row& row : rows) {
    // Each document is scraped twice: once under --markdown to check the text, once as a JSON
    // record to check the engine.
    auto markdown = tw({"--markdown", site.url(row.path)}, {{"TIDEWRACK_CLOUD", "off"}});
    EXPECT_EQ(markdown.status, 0) << row.path << ": " << markdown.err;
    // The command puts an empty line after each markdown.
    EXPECT_EQ(markdown.out, row.markdown + "\n\n") << row.path;
    auto record = tw({site.url(row.path)}, {{"TIDEWRACK_CLOUD", "off"}});
    ASSERT_EQ(record.status, 0) << row.path << ": " << record.out;
    // Documents report local-document as the engine, where the HTML page in the first test reports
    // local-fetch.
    EXPECT_EQ(json::parse(record.out)["data"]["metadata"]["engine"], "local-document") << row.path;
  }

  // A compound file holding only an EncryptionInfo and an EncryptedPackage stream, each filled
  // with one repeated byte; the expected error shows these are read as an encrypted document.
  testsupport::CfbWriter encrypted;
  encrypted.add_stream("EncryptionInfo", std::string(64, '\x01'));
  encrypted.add_stream("EncryptedPackage", std::string(64, '\x02'));
  site.route("GET", "/locked.docx",
             fixture::Response::text(encrypted.bytes(),
                                     "application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
  auto locked = tw({site.url("/locked.docx")}, {{"TIDEWRACK_CLOUD", "off"}});
  EXPECT_EQ(locked.status, 1);
  // A document that cannot be read gives DOCUMENT_PARSE_FAILED, the reader's message, and exit
  // status 1.
  EXPECT_EQ(locked.out, R"({"success":false,"url":")" + site.url("/locked.docx") +
                            R"(","code":"DOCUMENT_PARSE_FAILED","error":"could not read the document: GenericFailure, )"
                            R"(document is encrypted"})" "\n");
  EXPECT_TRUE(cloud.log().empty());
}

}  // namespace
