#pragma once
// The local HTTP API server: what the command runner hands over, the state every
// request shares, and the operations that start and run the server.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "cloud/cloud.hpp"

namespace scrape {
class Engine;
}

namespace serve {

namespace asio = boost::asio;

// How long a client may hold a connection without doing its part. Answers in
// progress (a long scrape, a job status) are never cut by these.
struct ConnectionLimits {
  // The request head, complete within this of its first byte (the first request
  // of a connection: of the accept).
  std::chrono::milliseconds head{30'000};
  // The next bytes of a request body.
  std::chrono::milliseconds body_gap{30'000};
  // No byte after an answer on a keep-alive connection; over HTTP/2, no open
  // stream and no frame.
  std::chrono::milliseconds idle{75'000};

  // The defaults, or the test seam TIDEWRACK_SERVE_TEST_LIMITS_MS="HEAD,BODY,IDLE"
  // (milliseconds) when it is set and well formed.
  static ConnectionLimits from_env();
};

struct ServeConfig {
  std::vector<std::string> allowed_hosts;  // extra names the gate accepts in Host
  cloud::Cloud cloud;                      // with its mode and the surface's label
  std::optional<std::string> token;        // bearer token; never an empty text
  asio::ip::tcp::endpoint addr;            // where to listen (or where the listener is bound)
  bool forward_client_key = true;          // pass the caller's own key on when there is no token
  ConnectionLimits limits;
};

struct Job;

// Fills 16 bytes from the system's random source; false when it cannot.
using RandomSource = std::function<bool(unsigned char (&bytes)[16])>;

// Jobs by id. The table lock is taken before a job's own lock, never the other way.
struct JobTable {
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<Job>> jobs;
  // Seams for tests: the clock that ages jobs and the source of job ids.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  RandomSource random;  // empty: getrandom(2)
};

// Shared by the gate, every handler and every job task; only `jobs` changes after
// creation, under its own lock.
struct AppState {
  cloud::Cloud cloud;                      // copied per request when a client names its origin
  std::vector<std::string> allowed_hosts;  // configured names, then the listen IP unless unspecified
  std::optional<std::string> token;
  std::shared_ptr<scrape::Engine> engine;
  JobTable jobs;
  bool forward_client_key = true;
  ConnectionLimits limits;
};

// Binds and runs the server until Ctrl-C or SIGTERM; nothing on a clean shutdown,
// else the error text for the user.
asio::awaitable<std::optional<std::string>> serve(std::shared_ptr<scrape::Engine> engine, ServeConfig config);

// Runs the server on a bound listener until `shutdown` completes, then drains:
// in-flight requests finish, idle connections close. Errors come back as
// "server error: {}".
asio::awaitable<std::optional<std::string>> serve_on(asio::ip::tcp::acceptor listener,
                                                     std::shared_ptr<scrape::Engine> engine, ServeConfig config,
                                                     asio::awaitable<void> shutdown);

// Completes on the first SIGINT or SIGTERM (SIGINT alone when SIGTERM cannot be watched).
asio::awaitable<void> shutdown_signal();

// The allowed hosts of the state: the configured ones, then the text of `addr`'s IP
// unless it is unspecified (0.0.0.0 or ::).
std::vector<std::string> state_hosts(const ServeConfig& config);

}  // namespace serve
