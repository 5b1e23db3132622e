/*
 * Checks the page-settling helpers: duration formatting, parsing of colon-separated page polls,
 * the step function that decides when a page has settled, and the network watcher that tracks open
 * requests and quiet time. Tables feed each helper its cases. A local driver replays poll
 * sequences 100 ms apart through one SettleState, so expected results are 1-based poll numbers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "browser/settle.hpp"

namespace {

using namespace std::chrono_literals;
using browser::Clock;

// Each duration is written in the largest unit that keeps it at least 1, with trailing zero
// decimals dropped: 1500ms gives 1.5s, 1000ns gives 1µs, and 1000001ns keeps all six decimals as
// 1.000001ms.
TEST(DurationText, LargestUnitWithTrimmedFraction) {
  const std::pair<std::chrono::nanoseconds, const char*> rows[] = {
      {1500ms, "1.5s"},     {350ms, "350ms"}, {12500ns, "12.5µs"}, {80ns, "80ns"},
      {2s, "2s"},           {0ns, "0ns"},     {1ns, "1ns"},         {999ns, "999ns"},
      {1000ns, "1µs"},      {3062296126ns, "3.062296126s"},         {1000001ns, "1.000001ms"}};
  for (const auto& [d, text] : rows) EXPECT_EQ(browser::duration_text(d), text) << d.count();
}

// Only digits, with one optional leading plus, are read. A sign alone, a minus, a leading space,
// trailing letters and a value one above the 64-bit maximum all give 0.
TEST(PollNumber, UnsignedDecimalWithOptionalPlus) {
  const std::pair<const char*, std::uint64_t> rows[] = {
      {"12", 12}, {"+12", 12}, {"1x", 0},  {"", 0},  {"+", 0}, {"-3", 0}, {" 4", 0},
      {"18446744073709551615", 18446744073709551615ULL},        {"18446744073709551616", 0}};
  for (const auto& [field, n] : rows) EXPECT_EQ(browser::poll_number(field), n) << field;
}

// A poll reads as state:pending:text_length:mutation_age_ms. Complete is set only for the word
// complete, and absent fields read as 0.
TEST(ParsePoll, FieldsAndMissingOnes) {
  auto full = browser::parse_poll("complete:0:1200:450");
  EXPECT_TRUE(full.complete);
  EXPECT_EQ(full.text_length, 1200U);
  EXPECT_EQ(full.mutation_age_ms, 450U);
  auto short_one = browser::parse_poll("complete:0");
  EXPECT_TRUE(short_one.complete);
  EXPECT_EQ(short_one.text_length, 0U);
  EXPECT_EQ(short_one.mutation_age_ms, 0U);
  EXPECT_FALSE(browser::parse_poll("interactive:0:1200:450").complete);
  EXPECT_FALSE(browser::parse_poll("").complete);
  EXPECT_EQ(browser::parse_poll("complete:+2:9:9").pending, 2U);
}

// Runs polls through the step function, 100 ms apart; gives the 1-based poll that ended
// settling, or 0 when none did.
int settles_at(const std::vector<std::string>& polls, bool idle, Clock::duration floor,
               std::vector<bool> idle_per_poll = {}) {
  // One state is carried across every poll so the step function can count steady polls in a row.
  browser::SettleState state;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    // A per-poll idle list, when given, overrides the single flag and must be at least as long as
    // polls.
    bool net_idle = idle_per_poll.empty() ? idle : idle_per_poll[i];
    // Poll i is stamped i × 100 ms after the start, so the first poll is at 0 ms and the fourth at
    // 300 ms.
    if (browser::settle_step(state, browser::parse_poll(polls[i]), net_idle, 100ms * i, floor))
      return static_cast<int>(i) + 1;
  }
  return 0;
}

// With 1200 characters of text and a 450 ms old mutation, three steady polls end settling. After
// an empty poll the count starts over: with the failure third, polls four to six are needed. A
// single odd second poll delays the end only to the fourth.
TEST(SettleStep, Table) {
  const std::string ok = "complete:0:1200:450";
  struct Row {
    const char* what;
    std::vector<std::string> polls;
    bool idle;
    Clock::duration floor;
    int expected;
  };
  const Row rows[] = {
      {"three steady polls end at the third", {ok, ok, ok, ok}, true, 3s, 3},
      {"network busy never settles", {ok, ok, ok, ok}, false, 3s, 0},
      {"missing fields are never steady", {"complete:0", "complete:0", "complete:0", "complete:0"}, true, 0s, 0},
      {"a failed poll resets the count", {ok, ok, "", ok, ok, ok}, true, 3s, 6},
      {"growing text is not steady", {"complete:0:100:450", "complete:0:120:450", "complete:0:120:450",
                                      "complete:0:120:450"}, true, 3s, 4},
      {"young mutation is not steady", {ok, "complete:0:1200:299", ok, ok}, true, 3s, 4},
      {"pending requests are not steady", {ok, "complete:1:1200:450", ok, ok}, true, 3s, 4},
      {"not complete is not steady", {ok, "interactive:0:1200:450", ok, ok}, true, 3s, 4},
  };
  for (const auto& row : rows) EXPECT_EQ(settles_at(row.polls, row.idle, row.floor), row.expected) << row.what;
}

// Forty characters of text makes settling also wait until the elapsed time reaches the floor. With
// a zero floor it ends at the third poll as usual.
TEST(SettleStep, ShortTextWaitsForTheFloor) {
  std::vector<std::string> polls(40, "complete:0:40:450");
  // Polls are 100 ms apart: the one at 3 s is the 31st.
  EXPECT_EQ(settles_at(polls, true, 3s), 31);
  EXPECT_EQ(settles_at(polls, true, 0s), 3);
  // The count is kept while waiting: a floor reached later ends at once.
  EXPECT_EQ(settles_at(polls, true, 1s), 11);
}

// The network is idle after 350 ms without events. An open request blocks idling only while it is
// younger than 1500 ms, and one young request among old ones is enough to keep it busy.
TEST(NetWatchIdle, QuietAndYoungRequestEdges) {
  const auto now = Clock::now();
  using browser::NetWatch;
  EXPECT_TRUE(NetWatch::idle_at(now, now - 350ms, {}));
  EXPECT_FALSE(NetWatch::idle_at(now, now - 349ms, {}));
  EXPECT_TRUE(NetWatch::idle_at(now, now - 1s, {now - 1500ms}));
  EXPECT_FALSE(NetWatch::idle_at(now, now - 1s, {now - 1499ms}));
  EXPECT_FALSE(NetWatch::idle_at(now, now - 1s, {now - 5s, now - 100ms}));
}

TEST(NetWatchEvents, RedirectReplacesItsEntryAndTheDocumentUrl) {
  const auto t0 = Clock::now();
  browser::NetWatch watch(t0);
  auto request = [](const char* id, const char* url, const char* type) {
    cdp::Json params = cdp::Json::object();
    params["requestId"] = id;
    params["request"] = cdp::Json::object();
    params["request"]["url"] = url;
    params["type"] = type;
    return params;
  };
  // Document requests set the last document URL. A later request with the same id replaces the
  // entry, taking over its URL and start time, so two entries stay open.
  watch.on_request(request("L1", "http://a.test/start", "Document"), t0 + 10ms);
  watch.on_request(request("R2", "http://a.test/app.js", "Script"), t0 + 20ms);
  EXPECT_EQ(watch.last_document_url(), "http://a.test/start");
  // A redirect keeps its request id.
  watch.on_request(request("L1", "http://b.test/next", "Document"), t0 + 30ms);
  EXPECT_EQ(watch.last_document_url(), "http://b.test/next");
  auto open = watch.open_requests();
  ASSERT_EQ(open.size(), 2U);
  for (const auto& r : open)
    if (r.url.find("b.test") != std::string::npos) {
      EXPECT_EQ(r.started, t0 + 30ms);
    }
  EXPECT_EQ(watch.last_event(), t0 + 30ms);

  cdp::Json done = cdp::Json::object();
  done["requestId"] = "R2";
  watch.on_done(done, t0 + 40ms);
  done["requestId"] = "unknown";
  // Finishing an id that is not open removes nothing but still counts as an event, which moves
  // last_event to 50 ms.
  watch.on_done(done, t0 + 50ms);
  ASSERT_EQ(watch.open_requests().size(), 1U);
  EXPECT_EQ(watch.open_requests()[0].url, "http://b.test/next");
  EXPECT_EQ(watch.last_event(), t0 + 50ms);
  EXPECT_FALSE(watch.idle(t0 + 1s));      // the redirect target is still young
  EXPECT_TRUE(watch.idle(t0 + 1530ms));   // now it counts as a long poll
}

}  // namespace
