// HTTP/1.1 for the API server on Boost.Beast: Beast parses and writes the
// messages and enforces the body limits; routing, the gate, 405 and HEAD, the
// connection registry and the graceful shutdown are ours. A connection that opens
// with the HTTP/2 preface goes to the HTTP/2 session instead.
#include "serve/http.hpp"

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "async/strand.hpp"
#include "serve/handlers.hpp"
#include "serve/http2.hpp"
#include "serve/messages.hpp"
#include "text/hex.hpp"
#include "text/text.hpp"

namespace serve {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view ALLOW_POST = "POST";
constexpr std::string_view ALLOW_GET = "GET, HEAD";
constexpr std::string_view ALLOW_JOB = "GET, HEAD, DELETE";
// Requests with longer heads are refused; generous for any client of this API.
constexpr std::uint32_t HEADER_LIMIT = 64 * 1024;
// After an answer that leaves body bytes unread, the socket reads and drops what
// the client still sends for this long before closing, so the client gets to read
// the answer instead of a reset.
constexpr auto LINGER = std::chrono::seconds(2);
// Pause after a transient accept failure (out of descriptors or buffers).
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);

RouteMatch found(Route route, std::string id = {}) {
  RouteMatch m;
  m.kind = RouteMatch::Kind::Found;
  m.route = route;
  m.id = std::move(id);
  return m;
}

RouteMatch wrong_method(std::string_view allow) {
  RouteMatch m;
  m.kind = RouteMatch::Kind::WrongMethod;
  m.allow = allow;
  return m;
}

// A job path: the prefix followed by exactly one non-empty segment.
std::optional<std::string_view> job_id(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view id = path.substr(prefix.size());
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  return id;
}

using text::hex_value;

}  // namespace

RouteMatch match_route(std::string_view method, std::string_view path) {
  struct Exact {
    std::string_view path;
    Route route;
  };
  static constexpr Exact POSTS[] = {
      {"/v2/scrape", Route::Scrape},
      {"/v2/map", Route::Map},
      {"/v2/crawl", Route::Crawl},
      {"/v2/batch/scrape", Route::Batch},
  };
  for (const auto& e : POSTS) {
    if (path == e.path) return method == "POST" ? found(e.route) : wrong_method(ALLOW_POST);
  }
  if (path == "/health") {
    if (method == "GET" || method == "HEAD") {
      auto m = found(Route::Health);
      m.head = method == "HEAD";
      return m;
    }
    return wrong_method(ALLOW_GET);
  }
  struct Jobs {
    std::string_view prefix;
    Route status;
    Route cancel;
  };
  static constexpr Jobs JOBS[] = {
      {"/v2/crawl/", Route::CrawlStatus, Route::CrawlCancel},
      {"/v2/batch/scrape/", Route::BatchStatus, Route::BatchCancel},
  };
  for (const auto& j : JOBS) {
    auto id = job_id(path, j.prefix);
    if (!id) continue;
    if (method == "GET" || method == "HEAD") {
      auto m = found(j.status, std::string(*id));
      m.head = method == "HEAD";
      return m;
    }
    if (method == "DELETE") return found(j.cancel, std::string(*id));
    return wrong_method(ALLOW_JOB);
  }
  return RouteMatch{};
}

Target split_target(std::string_view target) {
  std::string_view rest = target;
  if (!target.starts_with('/')) {
    auto scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos) {
      rest = target.substr(scheme_end + 3);
      auto path_start = rest.find_first_of("/?");
      rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    }
  }
  Target out;
  auto q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  out.path = path.empty() ? std::string(1, '/') : std::string(path);
  if (q != std::string_view::npos) out.query = std::string(rest.substr(q + 1));
  return out;
}

std::optional<std::string> decode_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size()) {
      int hi = hex_value(segment[i + 1]);
      int lo = hex_value(segment[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(segment[i]);
  }
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::variant<Answer, BodyPlan> plan_request(const AppState& state, const Request& request) {
  if (auto refused = gate(state, request.headers)) return std::move(*refused);
  BodyPlan plan;
  plan.match = match_route(request.method, request.path);
  switch (plan.match.kind) {
    case RouteMatch::Kind::WrongMethod: {
      Answer a{405, {}, {}, {}};
      a.headers.push_back({"Allow", std::string(plan.match.allow)});
      return a;
    }
    case RouteMatch::Kind::Fallback:
      if (auto early = forward_early(state, request)) return std::move(*early);
      plan.fallback = true;
      plan.body_limit = messages::FORWARD_BODY_LIMIT;
      return plan;
    case RouteMatch::Kind::Found:
      break;
  }
  switch (plan.match.route) {
    case Route::Scrape:
    case Route::Map:
    case Route::Crawl:
    case Route::Batch:
      plan.body_limit = messages::JSON_BODY_LIMIT;
      break;
    default:
      plan.body_limit = 0;
      break;
  }
  return plan;
}

Answer body_refused(const BodyPlan& plan, bool too_long, std::string_view reason) {
  if (plan.fallback) return forward_body_refused();
  if (too_long) return plain_answer(413, messages::BODY_TOO_LONG);
  return plain_answer(400, fmt::format(fmt::runtime(messages::BODY_UNREADABLE), reason));
}

asio::awaitable<Answer> answer_request(std::shared_ptr<AppState> state, Request request, BodyPlan plan,
                                       std::string body) {
  if (plan.fallback) co_return co_await forward_handler(std::move(state), std::move(request), std::move(body));
  const auto& match = plan.match;
  switch (match.route) {
    case Route::Scrape:
      co_return co_await scrape_handler(std::move(state), std::move(request.headers), std::move(body));
    case Route::Map:
      co_return co_await map_handler(std::move(state), std::move(request.headers), std::move(body));
    case Route::Crawl:
      co_return co_await crawl_handler(std::move(state), std::move(request.target), std::move(request.headers),
                                       std::move(body));
    case Route::Batch:
      co_return co_await batch_handler(std::move(state), std::move(request.target), std::move(request.headers),
                                       std::move(body));
    case Route::Health:
      co_return health();
    case Route::CrawlStatus:
    case Route::CrawlCancel:
    case Route::BatchStatus:
    case Route::BatchCancel:
      break;
  }
  auto id = decode_segment(match.id);
  if (!id) co_return plain_answer(400, messages::INVALID_JOB_ID);
  if (match.route == Route::CrawlStatus || match.route == Route::BatchStatus) {
    co_return job_status(std::move(state), std::move(*id));
  }
  co_return job_cancel(std::move(state), std::move(*id));
}

namespace {

struct Connection {
  explicit Connection(tcp::socket s)
      : socket(std::move(s)), linger(socket.get_executor()), deadline(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer linger;
  // When the client must have done its part; closes the socket when it passes.
  asio::steady_timer deadline;
  const asio::steady_timer::time_point accepted = asio::steady_timer::clock_type::now();
  std::uint64_t deadline_round = 0;  // a fired wait of an older round does nothing
  bool expired = false;              // the deadline closed the connection (on the connection's strand)
  bool idle = false;  // waiting for the head of a next request (guarded by the registry lock)
  std::function<void()> drain;  // an HTTP/2 session's graceful close (used on the connection's strand)
};

// Every open connection, so a shutdown can close the idle ones and wait for the rest.
class Registry : public std::enable_shared_from_this<Registry> {
 public:
  explicit Registry(asio::any_io_executor ex) : strand_(asio::make_strand(ex)), drained_(strand_) {}

  void add(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mutex_);
    conns_.emplace(c.get(), c);
  }

  void remove(const Connection* c) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      conns_.erase(c);
      wake = draining_ && conns_.empty();
    }
    if (wake) asio::post(strand_, [self = shared_from_this()] { self->drained_.cancel(); });
  }

  // Marks the connection idle before it waits for a request head; false when the
  // server drains and the connection should close instead.
  bool begin_wait(Connection& c) {
    std::lock_guard lock(mutex_);
    if (draining_) return false;
    c.idle = true;
    return true;
  }

  void end_wait(Connection& c) {
    std::lock_guard lock(mutex_);
    c.idle = false;
  }

  bool draining() {
    std::lock_guard lock(mutex_);
    return draining_;
  }

  // Stops idle connections and waits until every connection has ended.
  asio::awaitable<void> drain() {
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(mutex_);
      draining_ = true;
      for (auto& [_, c] : conns_) all.push_back(c);
    }
    for (auto& c : all) {
      // On the connection's own strand, so the check and the cancel cannot race
      // with the connection moving on to a request.
      asio::post(c->socket.get_executor(), [self = shared_from_this(), c] {
        if (c->drain) {
          c->drain();
          return;
        }
        bool idle;
        {
          std::lock_guard lock(self->mutex_);
          idle = c->idle;
        }
        if (idle) {
          boost::system::error_code ec;
          c->socket.cancel(ec);
        }
      });
    }
    co_await asio::co_spawn(strand_, wait_empty(shared_from_this()), asio::use_awaitable);
  }

 private:
  static asio::awaitable<void> wait_empty(std::shared_ptr<Registry> self) {
    for (;;) {
      {
        std::lock_guard lock(self->mutex_);
        if (self->conns_.empty()) co_return;
      }
      self->drained_.expires_at(asio::steady_timer::time_point::max());
      co_await self->drained_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer drained_;
  std::mutex mutex_;
  bool draining_ = false;
  std::unordered_map<const Connection*, std::shared_ptr<Connection>> conns_;
};

Headers headers_of(const http::fields& fields) {
  std::vector<Header> items;
  for (const auto& f : fields) items.push_back({std::string(f.name_string()), std::string(f.value())});
  return Headers(std::move(items));
}

bool expects_continue(const http::fields& fields) {
  auto it = fields.find(http::field::expect);
  return it != fields.end() && text::equals_ascii_ci(text::trim(std::string_view(it->value())), "100-continue");
}

asio::awaitable<void> write_answer(Connection& c, const Answer& answer, unsigned version, bool keep_alive,
                                   bool head) {
  http::response<http::string_body> res;
  res.version(version);
  res.result(answer.status);
  if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
  for (const auto& h : answer.headers) res.set(h.name, h.value);
  // 1xx, 204 and 304 answers carry no body (the relayed status of a cloud answer
  // can be one of them).
  const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
  if (!bodiless) res.body() = answer.body;
  res.prepare_payload();
  res.keep_alive(keep_alive);
  http::response_serializer<http::string_body> sr(res);
  if (head) {
    co_await http::async_write_header(c.socket, sr, asio::as_tuple(asio::use_awaitable));
  } else {
    co_await http::async_write(c.socket, sr, asio::as_tuple(asio::use_awaitable));
  }
}

// Closes the connection unless the deadline is moved or cancelled before `at`: a
// client that stalls mid-request or sits idle ends its connection, never the answer
// the server is writing (no deadline runs then).
void arm_deadline(const std::shared_ptr<Connection>& c, asio::steady_timer::time_point at) {
  const std::uint64_t round = ++c->deadline_round;
  c->deadline.expires_at(at);
  c->deadline.async_wait([weak = std::weak_ptr<Connection>(c), round](boost::system::error_code ec) {
    auto c = weak.lock();
    // A wait that fired while the read it guarded was completing is stale.
    if (ec || !c || c->deadline_round != round) return;
    c->expired = true;
    boost::system::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
  });
}

void disarm_deadline(Connection& c) {
  ++c.deadline_round;
  c.deadline.cancel();
}

void arm_deadline_after(const std::shared_ptr<Connection>& c, std::chrono::milliseconds limit) {
  arm_deadline(c, asio::steady_timer::clock_type::now() + limit);
}

// Closes after an answer that left body bytes unread: stop sending, drop what
// still arrives for a short while, then close.
asio::awaitable<void> linger_close(std::shared_ptr<Connection> c) {
  boost::system::error_code ec;
  c->socket.shutdown(tcp::socket::shutdown_send, ec);
  c->linger.expires_after(LINGER);
  c->linger.async_wait([c](boost::system::error_code e) {
    if (!e) {
      boost::system::error_code ignored;
      c->socket.close(ignored);
    }
  });
  char sink[16 * 1024];
  for (;;) {
    auto [e, n] = co_await c->socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (e) break;
  }
  c->linger.cancel();
}

asio::awaitable<void> serve_requests(std::shared_ptr<Registry> registry, std::shared_ptr<AppState> state, std::shared_ptr<Connection> c);

// One connection: requests one after another until either side closes. A
// failure inside a handler ends this connection only, never the server.
asio::awaitable<void> serve_connection(std::shared_ptr<Registry> registry, std::shared_ptr<AppState> state,
                                       std::shared_ptr<Connection> c) {
  struct Unregister {
    Registry& r;
    const Connection* c;
    ~Unregister() { r.remove(c); }
  } unregister{*registry, c.get()};
  try {
    co_await serve_requests(registry, std::move(state), c);
  } catch (...) {
    boost::system::error_code ignored;
    c->socket.close(ignored);
  }
}

enum class Protocol : std::uint8_t { Http1, Http2, Closed };

// Reads until the bytes either differ from the HTTP/2 preface (HTTP/1.1, the bytes
// stay in the buffer for its parser) or match all of it. Never waits for more
// bytes than it needs: a whole HTTP/1.0 request can be shorter than the preface.
asio::awaitable<Protocol> read_preface(tcp::socket& socket, beast::flat_buffer& buffer) {
  for (;;) {
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t n = std::min(got.size(), HTTP2_PREFACE.size());
    if (got.substr(0, n) != HTTP2_PREFACE.substr(0, n)) co_return Protocol::Http1;
    if (n == HTTP2_PREFACE.size()) co_return Protocol::Http2;
    auto [ec, read] = co_await socket.async_read_some(buffer.prepare(16 * 1024), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return buffer.size() == 0 ? Protocol::Closed : Protocol::Http1;
    buffer.commit(read);
  }
}

asio::awaitable<void> serve_requests(std::shared_ptr<Registry> registry, std::shared_ptr<AppState> state,
                                     std::shared_ptr<Connection> c) {

  beast::flat_buffer buffer;
  bool lingering = false;
  const ConnectionLimits limits = state->limits;
  // The first head (the preface included) counts from the accept.
  arm_deadline(c, c->accepted + limits.head);
  Protocol protocol = Protocol::Closed;
  if (registry->begin_wait(*c)) {
    protocol = co_await read_preface(c->socket, buffer);
    registry->end_wait(*c);
  }
  if (protocol == Protocol::Http2) {
    // The session keeps its own idle limit.
    disarm_deadline(*c);
    std::string received(static_cast<const char*>(buffer.data().data()), buffer.size());
    // Built as a local: GCC 12 destroys a temporary in a co_await's arguments twice.
    std::function<bool()> draining = [registry] { return registry->draining(); };
    co_await serve_http2(c->socket, std::move(state), std::move(received), HEADER_LIMIT, c->drain,
                         std::move(draining));
    co_return;
  }
  for (bool first = true;; first = false) {
    if (protocol == Protocol::Closed) break;
    if (!registry->begin_wait(*c)) break;
    if (!first && buffer.size() == 0) {
      // Between requests: the idle limit until the next request's first byte, then
      // the head limit from there.
      arm_deadline_after(c, limits.idle);
      auto [wec] = co_await c->socket.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
      if (wec || c->expired) {
        registry->end_wait(*c);
        break;
      }
      arm_deadline_after(c, limits.head);
    } else if (!first) {
      arm_deadline_after(c, limits.head);
    }
    http::request_parser<http::empty_body> head_parser;
    head_parser.header_limit(HEADER_LIMIT);
    // No limit while the head is read: the parser would compare Content-Length
    // with it before the route is known.
    head_parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(c->socket, buffer, head_parser, asio::as_tuple(asio::use_awaitable));
    registry->end_wait(*c);
    disarm_deadline(*c);
    if (c->expired) break;
    if (ec) {
      // A head that does not parse gets a bare 400 (431 when too long); a closed
      // or reset connection gets nothing.
      const bool parse_error = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                               ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (parse_error) {
        // Named first: g++ 12 destroys a braced temporary in a co_await's arguments twice.
        Answer refusal{ec == http::error::header_limit ? 431u : 400u, {}, {}, {}};
        co_await write_answer(*c, refusal, 11, false, false);
        lingering = true;
      }
      break;
    }

    const auto& req = head_parser.get();
    const unsigned version = req.version();
    bool keep_alive = req.keep_alive();
    Request request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    auto target = split_target(request.target);
    request.path = std::move(target.path);
    request.query = std::move(target.query);
    request.headers = headers_of(req.base());
    const bool head_only = req.method() == http::verb::head;
    bool body_unread = !head_parser.is_done();

    Answer answer;
    auto planned = plan_request(*state, request);
    if (auto* early = std::get_if<Answer>(&planned)) {
      answer = std::move(*early);
    } else {
      auto plan = std::get<BodyPlan>(std::move(planned));
      std::string body;
      bool refused = false;
      if (plan.body_limit > 0 && body_unread) {
        auto length = head_parser.content_length();
        if (length && *length > plan.body_limit) {
          answer = body_refused(plan, true, {});
          refused = true;
        } else {
          if (version >= 11 && expects_continue(req.base())) {
            static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(c->socket, asio::buffer(CONTINUE), asio::as_tuple(asio::use_awaitable));
          }
          http::request_parser<http::string_body> body_parser(std::move(head_parser));
          body_parser.body_limit(plan.body_limit);
          // Read by pieces, so a body that stops arriving meets the gap limit.
          boost::system::error_code rec;
          while (!body_parser.is_done()) {
            arm_deadline_after(c, limits.body_gap);
            auto [e, rn] =
                co_await http::async_read_some(c->socket, buffer, body_parser, asio::as_tuple(asio::use_awaitable));
            if (e) {
              rec = e;
              break;
            }
          }
          disarm_deadline(*c);
          if (c->expired) break;
          if (rec) {
            answer = body_refused(plan, rec == http::error::body_limit, rec.message());
            refused = true;
            keep_alive = false;
          } else {
            body = std::move(body_parser.get().body());
            body_unread = false;
          }
        }
      }
      if (!refused) answer = co_await answer_request(state, std::move(request), std::move(plan), std::move(body));
    }

    // Unread body bytes must never be parsed as a next request.
    if (body_unread) keep_alive = false;
    if (registry->draining()) keep_alive = false;
    co_await write_answer(*c, answer, version, keep_alive, head_only);
    if (!keep_alive) {
      lingering = body_unread;
      break;
    }
  }
  disarm_deadline(*c);
  if (lingering) co_await linger_close(c);
  boost::system::error_code ignored;
  c->socket.shutdown(tcp::socket::shutdown_both, ignored);
  c->socket.close(ignored);
}

bool transient_accept_error(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ECONNABORTED:
      return true;
    default:
      return false;
  }
}

// Accepts until the listener fails; returns the failure's text.
asio::awaitable<std::string> accept_loop(tcp::acceptor& listener, std::shared_ptr<Registry> registry,
                                         std::shared_ptr<AppState> state) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  for (;;) {
    // Each connection on a strand of the I/O context of its own, never of the caller's strand.
    auto [ec, socket] =
        co_await listener.async_accept(asio::make_strand(listener.get_executor()), asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (!transient_accept_error(ec)) co_return ec.message();
      pause.expires_after(ACCEPT_PAUSE);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(std::move(socket));
    registry->add(c);
    asio::co_spawn(c->socket.get_executor(), serve_connection(registry, state, c), asio::detached);
  }
}

asio::awaitable<void> until_shutdown(asio::awaitable<void> shutdown) {
  try {
    co_await std::move(shutdown);
  } catch (...) {
    // A shutdown future that fails still means: stop.
  }
}

}  // namespace

asio::awaitable<std::optional<std::string>> run_server(tcp::acceptor listener, std::shared_ptr<AppState> state,
                                                       asio::awaitable<void> shutdown) {
  auto ex = co_await asio::this_coro::executor;
  auto registry = std::make_shared<Registry>(ex);
  std::optional<std::string> error;
  auto race = until_shutdown(std::move(shutdown)) || accept_loop(listener, registry, state);
  auto ended = co_await async::on_strand(std::move(race));
  if (ended.index() == 1) error = std::get<1>(std::move(ended));
  boost::system::error_code ignored;
  listener.close(ignored);
  co_await registry->drain();
  co_return error;
}

}  // namespace serve
