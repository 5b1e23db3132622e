// Crafted office documents served to `serve` while another client keeps scraping a small page:
// every request is answered (the crafted ones converted or refused with 422), the server stays
// up, and its memory comes back to where it was once the burst is over.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "hostile_builders.hpp"
#include "serve_fixture.hpp"

namespace {

using serve_e2e::free_port;
using serve_e2e::ServeTest;
namespace hostile = quirewell_test::hostile;

// The small page used for the baseline and for the scraping that runs during the burst.
constexpr char PAGE[] = "<html><head><title>Small</title></head><body><p>A small page.</p></body></html>";

// Resident memory of a process in KiB, read from the VmRSS line of /proc/<pid>/status; stol skips
// the padding and stops at " kB", and -1 comes back when the file or line is absent.
long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// One crafted route: its path, the content type it is served with, and the document bytes.
struct Crafted {
  std::string path;
  std::string content_type;
  std::string bytes;
};

TEST_F(ServeTest, CraftedDocumentsNeitherPinNorTakeDownTheServer) {
  const std::vector<Crafted> crafted = {
      {"/chain.odt", "application/vnd.oasis.opendocument.text", hostile::odt_style_chain(20000)},
      {"/sheets.ods", "application/vnd.oasis.opendocument.spreadsheet", hostile::ods_repeated_sheets(12, 1999, 2000)},
      {"/tables.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       hostile::docx_filler_tables(3, 1999)},
      {"/anchors.epub", "application/epub+zip", hostile::epub_anchor_run(160000)},
      {"/notes.doc", "application/msword", hostile::doc_overlapping_notes(20000, 20000)},
  };
  fixture::Server site;
  site.route("GET", "/page", fixture::Response::text(PAGE, "text/html; charset=utf-8"));
  for (const auto& c : crafted) site.route("GET", c.path, fixture::Response::text(c.bytes, c.content_type));

  const auto port = free_port();
  // --allow-private lets the server scrape the loopback site.
  auto server = start({"--port", std::to_string(port), "--allow-private"});
  const auto scrape = [&](const std::string& path) { return post_scrape(port, R"({"url":")" + site.url(path) + R"("})"); };

  // The baseline: a few scrapes, then a pause for the idle trimmer.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(scrape("/page").first, "200");
  // Five seconds of quiet let the idle trimmer run before the baseline is measured.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long before = resident_kib(server->pid());
  ASSERT_GT(before, 0);

  std::atomic<bool> burst_done{false};
  std::vector<std::string> page_statuses;
  // Keeps scraping the small page until the burst is over; page_statuses is read only after this
  // thread is joined.
  std::thread scraper([&] {
    while (!burst_done.load()) page_statuses.push_back(scrape("/page").first);
  });
  std::vector<std::pair<std::string, json::ordered_json>> answers(crafted.size());
  std::vector<std::thread> burst;
  // One thread per crafted document, all at once; each writes only its own slot of answers.
  for (std::size_t i = 0; i < crafted.size(); ++i) burst.emplace_back([&, i] { answers[i] = scrape(crafted[i].path); });
  for (auto& t : burst) t.join();
  burst_done = true;
  scraper.join();

  for (std::size_t i = 0; i < crafted.size(); ++i) {
    const auto& [status, body] = answers[i];
    // A crafted document may be converted (200) or refused with 422 and DOCUMENT_PARSE_FAILED;
    // either way it got an answer.
    if (status == "200") {
      EXPECT_EQ(body.at("success"), true) << crafted[i].path;
    } else {
      EXPECT_EQ(status, "422") << crafted[i].path << ": " << body.dump();
      EXPECT_EQ(body.value("code", ""), "DOCUMENT_PARSE_FAILED") << crafted[i].path << ": " << body.dump();
    }
  }
  ASSERT_FALSE(page_statuses.empty());
  for (const auto& status : page_statuses) EXPECT_EQ(status, "200");
  EXPECT_EQ(scrape("/page").first, "200");

  // The idle trimmer gives the burst's memory back.
  long after = resident_kib(server->pid());
  // Polls every 500 ms for up to 30 s until memory is at most 1.5 times the baseline; with before
  // = 40000, after may reach 60000. Integer sides avoid floating point.
  for (int wait = 0; wait < 60 && after * 2 > before * 3; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    after = resident_kib(server->pid());
  }
  EXPECT_LE(after * 2, before * 3) << "resident KiB before the burst " << before << ", after " << after;
  std::fprintf(stderr, "server resident KiB: before %ld, after %ld\n", before, after);

  // A clean exit on SIGTERM shows the server was still up after the burst.
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
}

}  // namespace
