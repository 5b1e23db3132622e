// Starting the API server: the start-up checks and banner of the serve command,
// the shared state, and the shutdown signal.
#include "serve/serve.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "serve/http.hpp"
#include "serve/messages.hpp"

namespace serve {

using tcp = asio::ip::tcp;

namespace {

// Loopback for the token rule: any 127.x.y.z, and ::1 exactly (an IPv4 address
// written in IPv6 form is not).
bool is_loopback(const asio::ip::address& ip) {
  if (ip.is_v4()) return ip.to_v4().to_bytes()[0] == 127;
  return ip.to_v6() == asio::ip::address_v6::loopback();
}

// "127.0.0.1:3002", "[::1]:3002".
std::string socket_text(const tcp::endpoint& addr) {
  // IPv6 text is bracketed because its own colons would otherwise run into the port separator,
  // giving [::1]:3002 rather than ::1:3002.
  if (addr.address().is_v6()) return fmt::format("[{}]:{}", addr.address().to_string(), addr.port());
  return fmt::format("{}:{}", addr.address().to_string(), addr.port());
}

std::shared_ptr<asio::signal_set> watch_signals(asio::any_io_executor ex) {
  auto signals = std::make_shared<asio::signal_set>(ex);
  boost::system::error_code ec;
  // Errors go into ec and are dropped, so registration never throws; a signal that cannot be added
  // is simply not watched.
  signals->add(SIGINT, ec);
  // Without SIGTERM the server still stops on Ctrl-C.
  signals->add(SIGTERM, ec);
  return signals;
}

asio::awaitable<void> wait_signals(std::shared_ptr<asio::signal_set> signals) {
  // as_tuple turns an error or a cancellation into a result instead of an exception, so the wait
  // ends quietly either way and the coroutine completes.
  co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

ConnectionLimits ConnectionLimits::from_env() {
  ConnectionLimits limits;
  const char* seam = std::getenv("TIDEWRACK_SERVE_TEST_LIMITS_MS");
  if (seam == nullptr) return limits;
  // Three positive millisecond counts, "HEAD,BODY,IDLE"; anything else keeps the defaults.
  std::string_view rest(seam);
  std::chrono::milliseconds values[3];
  for (std::size_t k = 0; k < 3; ++k) {
    // The first two fields end at a comma, the last at the end of the text: "500,1000,2000" gives
    // head 500 ms, body_gap 1000 ms and idle 2000 ms, while "1,2" fails at the empty third field
    // and "1,2,3,4" fails because "3,4" does not parse whole.
    std::size_t end = k < 2 ? rest.find(',') : rest.size();
    if (end == std::string_view::npos) return ConnectionLimits{};
    std::string_view field = rest.substr(0, end);
    long long ms = 0;
    auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), ms);
    if (ec != std::errc{} || ptr != field.data() + field.size() || ms <= 0) return ConnectionLimits{};
    values[k] = std::chrono::milliseconds(ms);
    // The comma is skipped as well for the first two fields, so the next field starts at its first
    // digit.
    rest.remove_prefix(k < 2 ? end + 1 : end);
  }
  // limits is written only after all three fields pass, so any failure above leaves every default
  // in place.
  limits.head = values[0];
  limits.body_gap = values[1];
  limits.idle = values[2];
  return limits;
}

std::vector<std::string> state_hosts(const ServeConfig& config) {
  std::vector<std::string> hosts = config.allowed_hosts;
  // Configured names come first and the listen IP is appended without removing duplicates; an
  // unspecified address adds no entry.
  if (!config.addr.address().is_unspecified()) hosts.push_back(config.addr.address().to_string());
  return hosts;
}

asio::awaitable<void> shutdown_signal() {
  auto ex = co_await asio::this_coro::executor;
  // The signals are registered only once this coroutine runs, unlike serve, which registers them
  // before printing its banner.
  co_await wait_signals(watch_signals(ex));
}

asio::awaitable<std::optional<std::string>> serve_on(tcp::acceptor listener, std::shared_ptr<scrape::Engine> engine,
                                                     ServeConfig config, asio::awaitable<void> shutdown) {
  auto state = std::make_shared<AppState>();
  state->cloud = config.cloud;
  state->allowed_hosts = state_hosts(config);
  state->token = std::move(config.token);
  state->engine = std::move(engine);
  state->forward_client_key = config.forward_client_key;
  state->limits = config.limits;
  // The accept loop and the shutdown wait cancel each other, so they share a strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The server is awaited to its end on the strand; its optional error becomes the SERVER_ERROR
  // text, and an empty one means a clean shutdown.
  auto error = co_await asio::co_spawn(strand, run_server(std::move(listener), std::move(state), std::move(shutdown)),
                                       asio::use_awaitable);
  if (error) co_return fmt::format(fmt::runtime(messages::SERVER_ERROR), *error);
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> serve(std::shared_ptr<scrape::Engine> engine, ServeConfig config) {
  const std::string where = socket_text(config.addr);
  // The token rule is checked before anything binds: a non-loopback address without a token is
  // refused with its address text and no socket is opened.
  if (!is_loopback(config.addr.address()) && !config.token) {
    co_return fmt::format(fmt::runtime(messages::REFUSE_WITHOUT_TOKEN), where);
  }
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor listener(ex);
  boost::system::error_code ec;
  listener.open(config.addr.protocol(), ec);
  // Each step runs only if every step before it succeeded, so ec holds the first failure, reported
  // with the address; reuse_address lets a restart bind a port still in TIME_WAIT.
  if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) listener.bind(config.addr, ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return fmt::format(fmt::runtime(messages::COULD_NOT_LISTEN), where, ec.message());
  // Watch the signals before the banner: a client that waits for it may signal at once.
  auto signals = watch_signals(ex);
  // Auto is the line by default; Off and Search replace it, and any other mode keeps the Auto
  // line.
  std::string_view mode_line = messages::CLOUD_AUTO_LINE;
  if (config.cloud.mode == cloud::CloudMode::Off) mode_line = messages::CLOUD_OFF_LINE;
  if (config.cloud.mode == cloud::CloudMode::Search) mode_line = messages::CLOUD_SEARCH_LINE;
  fmt::print(stderr, "{}\n{}\n", fmt::format(fmt::runtime(messages::LISTENING), where), mode_line);
  // Flushing makes the banner reach a client reading stderr before the server starts accepting.
  std::fflush(stderr);
  // The set registered before the banner is the one shutdown waits on, so a signal sent right
  // after the banner is not lost.
  co_return co_await serve_on(std::move(listener), std::move(engine), std::move(config), wait_signals(signals));
}

}  // namespace serve
