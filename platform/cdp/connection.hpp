#pragma once
// A DevTools protocol client over Chrome's --remote-debugging-pipe: commands go in on one
// pipe and answers and events come out of the other, one JSON text each, ended by a NUL
// byte. No port is opened, so no other local user can drive the browser.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "cdp/queue.hpp"

namespace cdp {

using Json = nlohmann::ordered_json;
using CallResult = std::expected<Json, std::string>;

// Events of one (session, method) for one subscriber: their "params" objects in order.
using Events = Queue<Json>;

inline constexpr std::chrono::seconds DEFAULT_CALL_TIMEOUT{45};
// What calls fail with once the browser's end of the pipes is gone.
inline constexpr const char* CONNECTION_CLOSED = "the connection to the browser is closed";

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  struct Options {
    std::chrono::milliseconds call_timeout = DEFAULT_CALL_TIMEOUT;
  };

  // Takes ownership of both descriptors: commands are written to `to_browser`, answers and
  // events read from `from_browser`. Reading starts at once.
  static std::shared_ptr<Connection> start(asio::any_io_executor ex, int to_browser, int from_browser,
                                           Options options);
  static std::shared_ptr<Connection> start(asio::any_io_executor ex, int to_browser, int from_browser) {
    return start(std::move(ex), to_browser, from_browser, Options{});
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends one command and waits for its answer's "result" (an error answer gives its
  // message). A time-out or the caller's cancellation forgets the command: a late answer is
  // then ignored. `timeout` zero means the connection's own.
  asio::awaitable<CallResult> call(std::string method, Json params = Json::object(), std::string session_id = {},
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

  // Registers at once, so subscribe before sending the command that causes the events. The
  // queue ends when the connection ends; dropping it unsubscribes.
  std::shared_ptr<Events> subscribe(const std::string& session_id, const std::string& method);

  const asio::any_io_executor& executor() const { return ex_; }

  // Ends the connection: pending calls fail, subscriptions end, the pipes close.
  void close();
  bool is_closed() const;

 private:
  Connection(asio::any_io_executor ex, int to_browser, int from_browser, Options options);
  asio::awaitable<void> read_loop();
  asio::awaitable<void> write_loop();
  void dispatch(std::string_view text);
  void finish();

  using Key = std::pair<std::string, std::string>;  // session id ("" for the browser), method

  asio::any_io_executor ex_;
  asio::strand<asio::any_io_executor> strand_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor in_;
  Options options_;
  std::atomic<std::uint64_t> next_id_{1};
  Queue<std::string> writes_;

  mutable std::mutex mu_;
  bool closed_ = false;
  std::map<std::uint64_t, std::shared_ptr<Queue<Json>>> pending_;
  std::map<Key, std::vector<std::weak_ptr<Events>>> subscribers_;
};

}  // namespace cdp
