/*
 * Decides when a tab's page has settled. NetWatch follows three DevTools request events in
 * detached tasks, keeping the open requests by id, the last Document URL and the time of the last
 * event, each under its own mutex. The follow tasks write them, and the render coroutine reads
 * them. settle polls POLL_JS every 100 ms, parses the "state:pending:length:age" answer with
 * parse_poll, and settle_step counts the steady polls in a row, using NetWatch::idle as one of the
 * conditions. duration_text and tracing serve the optional trace lines on stderr.
 */
#include "browser/settle.hpp"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "browser/scripts.hpp"

namespace browser {

namespace {

// SHORT_TEXT is the text length below which a page must also outlast the floor;
// MIN_MUTATION_AGE_MS is how long the DOM must have been unchanged.
constexpr std::uint64_t SHORT_TEXT = 50;
constexpr std::uint64_t MIN_MUTATION_AGE_MS = 300;
constexpr std::chrono::seconds SHORT_TEXT_FLOOR{3};
constexpr std::chrono::milliseconds POLL_EVERY{100};

// Empty for a missing key or a value that is not a string.
std::string text_field(const cdp::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Whole units and the remainder in nanoseconds of one unit, fraction digits trimmed.
std::string in_unit(std::uint64_t ns, std::uint64_t unit, int digits, std::string_view suffix) {
  // 1'005'000'000 ns in seconds: whole part 1, rest 5'000'000 padded to nine digits as
  // "005000000", trimmed to "005", giving "1.005s".
  std::string out = std::to_string(ns / unit);
  std::uint64_t rest = ns % unit;
  if (rest != 0) {
    std::string fraction = fmt::format("{:0{}}", rest, digits);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  out += suffix;
  return out;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds d) {
  // A negative duration prints as 0ns.
  const std::uint64_t ns = d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
  if (ns >= 1'000'000'000) return in_unit(ns, 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return in_unit(ns, 1'000'000, 6, "ms");
  if (ns >= 1'000) return in_unit(ns, 1'000, 3, "µs");
  return std::to_string(ns) + "ns";
}

bool tracing() { return std::getenv("TIDEWRACK_LOCAL_TRACE") != nullptr; }

NetWatch::NetWatch(Clock::time_point now) : last_event_(now) {}

// Each event kind gets its own stream and follow task, and a stream already closed at subscription
// is skipped. Each task holds the watch's shared_ptr, so the watch lives as long as any task, and
// a task ends when next() yields nothing.
std::shared_ptr<NetWatch> NetWatch::start(cdp::Tab& tab) {
  auto watch = std::make_shared<NetWatch>();
  auto follow = [](std::shared_ptr<NetWatch> w, std::shared_ptr<cdp::Events> events,
                   bool sent) -> asio::awaitable<void> {
    for (;;) {
      auto event = co_await events->next();
      if (!event) break;
      if (sent)
        w->on_request(*event, Clock::now());
      else
        w->on_done(*event, Clock::now());
    }
  };
  const std::pair<const char*, bool> kinds[] = {
      {"Network.requestWillBeSent", true}, {"Network.loadingFinished", false}, {"Network.loadingFailed", false}};
  for (const auto& [method, sent] : kinds) {
    auto events = tab.subscribe(method);
    if (events->closed()) continue;
    watch->streams_.push_back(events);
    asio::co_spawn(tab.connection().executor(), follow(watch, events, sent), asio::detached);
  }
  return watch;
}

void NetWatch::stop() {
  // Closing the streams is what ends the follow tasks; stop() waits for none of them.
  for (auto& s : streams_) s->close();
}

// The locks are taken one after another and never nested. A repeated requestId replaces its entry
// with the new start time and URL, and a Document request records its URL even when it is empty.
void NetWatch::on_request(const cdp::Json& params, Clock::time_point now) {
  std::string id = text_field(params, "requestId");
  std::string url;
  if (auto request = params.find("request"); request != params.end() && request->is_object())
    url = text_field(*request, "url");
  if (text_field(params, "type") == "Document") {
    std::lock_guard lock(url_mu_);
    last_document_url_ = url;
  }
  {
    std::lock_guard lock(open_mu_);
    open_.insert_or_assign(std::move(id), OpenRequest{now, std::move(url)});
  }
  std::lock_guard lock(event_mu_);
  last_event_ = now;
}

// An unknown id erases nothing but still counts as network activity.
void NetWatch::on_done(const cdp::Json& params, Clock::time_point now) {
  {
    std::lock_guard lock(open_mu_);
    open_.erase(text_field(params, "requestId"));
  }
  std::lock_guard lock(event_mu_);
  last_event_ = now;
}

// If the last event was 400 ms ago, QUIET (350 ms) is met. A request open for 2 s is past
// LONG_REQUEST and ignored, but one open for 1 s keeps the tab busy.
bool NetWatch::idle_at(Clock::time_point now, Clock::time_point last_event,
                       const std::vector<Clock::time_point>& open_starts) {
  if (now - last_event < QUIET) return false;
  for (auto started : open_starts)
    if (now - started < LONG_REQUEST) return false;
  return true;
}

bool NetWatch::idle(Clock::time_point now) const {
  Clock::time_point last = last_event();
  std::vector<Clock::time_point> starts;
  {
    std::lock_guard lock(open_mu_);
    starts.reserve(open_.size());
    for (const auto& [id, request] : open_) starts.push_back(request.started);
  }
  return idle_at(now, last, starts);
}

std::optional<std::string> NetWatch::last_document_url() const {
  std::lock_guard lock(url_mu_);
  return last_document_url_;
}

Clock::time_point NetWatch::last_event() const {
  std::lock_guard lock(event_mu_);
  return last_event_;
}

std::vector<NetWatch::OpenRequest> NetWatch::open_requests() const {
  std::lock_guard lock(open_mu_);
  std::vector<OpenRequest> out;
  out.reserve(open_.size());
  for (const auto& [id, request] : open_) out.push_back(request);
  return out;
}

std::uint64_t poll_number(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying: value * 10 + digit fits exactly when value <= (UINT64_MAX -
    // digit) / 10. Input such as "-1", "1.5" or "+" gives 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

Poll parse_poll(std::string_view result) {
  std::vector<std::string_view> fields;
  // Splits on every colon, and even an empty result yields one empty field, so fields[0] always
  // exists. "complete:0:1200:450" gives complete, 0 pending, length 1200 and age 450 ms; extra
  // fields are ignored.
  for (;;) {
    auto colon = result.find(':');
    fields.push_back(result.substr(0, colon));
    if (colon == std::string_view::npos) break;
    result.remove_prefix(colon + 1);
  }
  auto field = [&](std::size_t i) { return i < fields.size() ? poll_number(fields[i]) : 0; };
  return Poll{fields[0] == "complete", field(1), field(2), field(3)};
}

bool settle_step(SettleState& state, const Poll& poll, bool net_idle, Clock::duration elapsed,
                 Clock::duration floor) {
  // The first poll is never steady, since previous_length starts empty. With a 3 s floor, a
  // 20-character page steady from 0.5 s keeps returning false until 3 s have passed, while an
  // 800-character page stops after two steady polls in a row. stable stops counting at 255.
  const bool steady = poll.complete && poll.pending == 0 && net_idle && poll.mutation_age_ms >= MIN_MUTATION_AGE_MS &&
                      state.previous_length == poll.text_length;
  if (!steady) {
    state.stable = 0;
  } else {
    if (state.stable < UINT8_MAX) ++state.stable;
    if (state.stable >= 2 && (poll.text_length >= SHORT_TEXT || elapsed >= floor)) return true;
  }
  state.previous_length = poll.text_length;
  return false;
}

asio::awaitable<void> settle(cdp::Tab& tab, const NetWatch& watch, Clock::duration budget, bool min_wait) {
  const auto start = Clock::now();
  // 3 s, or the whole budget when that is shorter, and only when min_wait is set.
  const Clock::duration floor = min_wait ? std::min<Clock::duration>(budget, SHORT_TEXT_FLOOR) : Clock::duration::zero();
  SettleState state;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const std::string poll_script(POLL_JS);
  for (;;) {
    // The budget is checked before each poll, and running out of it ends the settle like success
    // does.
    if (Clock::now() - start >= budget) co_return;
    auto value = co_await tab.evaluate(poll_script);
    // A failed or non-string evaluation becomes "", which parses as not complete and resets the
    // steady count.
    std::string result = value && value->is_string() ? value->get<std::string>() : std::string();
    const bool idle = watch.idle();
    if (tracing()) {
      std::string line = fmt::format("[settle] {} state={} net_idle={}\n", duration_text(Clock::now() - start), result,
                                     idle ? "true" : "false");
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    if (settle_step(state, parse_poll(result), idle, Clock::now() - start, floor)) co_return;
    // The 100 ms come on top of the poll's own time, so polls are at least that far apart.
    timer.expires_after(POLL_EVERY);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace browser
