#pragma once
// When a rendered page counts as settled: the tab's network watch and the settle poll.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cdp/tab.hpp"

namespace browser {

namespace asio = boost::asio;

using Clock = std::chrono::steady_clock;

// A duration in the largest of s, ms, µs and ns in which it is at least one, with the
// fraction in that unit only as far as it is not zero: 1.5s, 350ms, 12.5µs, 80ns, 2s.
std::string duration_text(std::chrono::nanoseconds d);

// True when the trace switch TIDEWRACK_LOCAL_TRACE is set (to any value, also empty).
bool tracing();

// The network activity of one tab, from its DevTools events.
class NetWatch {
 public:
  // Only young requests keep the network busy; older ones are long polls or streams.
  static constexpr std::chrono::milliseconds QUIET{350};
  static constexpr std::chrono::milliseconds LONG_REQUEST{1500};

  struct OpenRequest {
    Clock::time_point started;
    std::string url;
  };

  explicit NetWatch(Clock::time_point now = Clock::now());
  // Subscribes to the tab's request events and follows them until stop().
  static std::shared_ptr<NetWatch> start(cdp::Tab& tab);
  void stop();

  // Quiet for QUIET and no request younger than LONG_REQUEST open, as seen at `now`.
  bool idle(Clock::time_point now = Clock::now()) const;
  static bool idle_at(Clock::time_point now, Clock::time_point last_event,
                      const std::vector<Clock::time_point>& open_starts);

  std::optional<std::string> last_document_url() const;
  Clock::time_point last_event() const;
  std::vector<OpenRequest> open_requests() const;

  // The event handlers, given the event's "params".
  void on_request(const cdp::Json& params, Clock::time_point now);
  void on_done(const cdp::Json& params, Clock::time_point now);

 private:
  mutable std::mutex url_mu_;
  std::optional<std::string> last_document_url_;
  mutable std::mutex open_mu_;
  std::map<std::string, OpenRequest> open_;
  mutable std::mutex event_mu_;
  Clock::time_point last_event_;
  std::vector<std::shared_ptr<cdp::Events>> streams_;
};

// What one settle poll read from the page.
struct Poll {
  bool complete = false;
  std::uint64_t pending = 0;
  std::uint64_t text_length = 0;
  std::uint64_t mutation_age_ms = 0;
};
// "state:pending:text length:mutation age"; a missing or unreadable number counts as 0.
Poll parse_poll(std::string_view result);
// An unsigned decimal with an optional leading "+"; 0 for anything else or too large.
std::uint64_t poll_number(std::string_view field);

struct SettleState {
  std::uint8_t stable = 0;
  std::optional<std::uint64_t> previous_length;
};

// One poll's verdict: true when settling is over. `floor` is how long a page with little
// text is given at least.
bool settle_step(SettleState& state, const Poll& poll, bool net_idle, Clock::duration elapsed,
                 Clock::duration floor);

// Polls the page every 100 ms until it has settled or `budget` is used up; never fails.
asio::awaitable<void> settle(cdp::Tab& tab, const NetWatch& watch, Clock::duration budget, bool min_wait);

}  // namespace browser
