// HTTP/2 on libnghttp2: the library does the framing, HPACK, flow control and the
// protocol checks without touching the socket; the reads, writes and handlers are
// ours and all run on the connection's strand (a session is not thread-safe).
#include "serve/http2.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <charconv>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nghttp2/nghttp2.h>

#include "serve/http.hpp"
#include "serve/messages.hpp"
#include "text/text.hpp"

namespace serve {

namespace {

using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

using Clock = asio::steady_timer::clock_type;

constexpr std::uint32_t MAX_CONCURRENT_STREAMS = 100;
// Frames are gathered up to this size before a write.
constexpr std::size_t WRITE_CHUNK = 64 * 1024;
// Body bytes read and dropped after an early answer before the stream is reset.
constexpr std::uint64_t DROP_LIMIT = messages::FORWARD_BODY_LIMIT;
// Cost of a header field against the header list limit, as HTTP/2 counts it.
constexpr std::size_t FIELD_OVERHEAD = 32;

std::string_view view(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// Fields that name a property of one HTTP/1.1 connection; an HTTP/2 client
// rejects a response carrying any of them.
bool connection_specific(std::string_view name) {
  for (std::string_view f : {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}) {
    if (name == f) return true;
  }
  return false;
}

struct Stream {
  enum class Phase : std::uint8_t { Head, Body, Running, Answered };
  std::int32_t id = 0;
  Phase phase = Phase::Head;
  bool dropped = false;  // reset by the server while its head was arriving
  bool closed = false;
  bool over_limit = false;   // the body passed the route's limit while arriving
  bool answer_sent = false;  // the answer's last frame went out
  bool reset_sent = false;
  std::uint64_t dropped_bytes = 0;  // body bytes that arrived after the answer was made
  std::size_t header_bytes = 0;
  std::string method;
  std::string path;
  std::optional<std::string> authority;
  std::vector<Header> fields;
  BodyPlan plan;
  std::string body;
  std::string answer_body;  // what the data provider sends
  std::size_t sent = 0;
  asio::cancellation_signal cancel;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket& socket, std::shared_ptr<AppState> state, std::uint32_t header_limit)
      : socket_(socket),
        state_(std::move(state)),
        header_limit_(header_limit),
        wake_(socket.get_executor()),
        watchdog_(socket.get_executor()) {}

  ~Session() {
    if (ng_) nghttp2_session_del(ng_);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool open() {
    nghttp2_session_callbacks* cbs = nullptr;
    if (nghttp2_session_callbacks_new(&cbs) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Session::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs, &Session::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Session::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Session::on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &Session::on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Session::on_stream_close);
    const int rv = nghttp2_session_server_new(&ng_, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) {
      ng_ = nullptr;
      return false;
    }
    const std::array<nghttp2_settings_entry, 2> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, MAX_CONCURRENT_STREAMS},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, header_limit_},
    }};
    return nghttp2_submit_settings(ng_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
  }

  asio::awaitable<void> run(std::string received) {
    if (nghttp2_session_mem_recv(ng_, reinterpret_cast<const std::uint8_t*>(received.data()), received.size()) < 0) {
      reader_done_ = true;
    }
    auto self = shared_from_this();
    last_frame_ = Clock::now();
    watch();
    co_await (reader(self) && writer(self));
    ended_ = true;
    watchdog_.cancel();
    for (auto& [_, s] : streams_) cancel(s);
    boost::system::error_code ignored;
    socket_.close(ignored);
    // Handlers still running keep the state and the socket's strand in use; the
    // connection counts as open until they have ended.
    while (running_ > 0) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }

  // GOAWAY naming the last stream taken; the streams up to it finish.
  void drain() {
    if (goaway_ || ended_) return;
    goaway_ = true;
    nghttp2_submit_goaway(ng_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(ng_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    wake_.cancel();
  }

 private:
  static Session& of(void* user_data) { return *static_cast<Session*>(user_data); }

  Stream* find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  static asio::awaitable<void> reader(std::shared_ptr<Session> self) {
    std::array<std::uint8_t, 16 * 1024> buf;
    while (!self->reader_done_) {
      auto [ec, n] = co_await self->socket_.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      self->last_frame_ = Clock::now();
      const auto rv = nghttp2_session_mem_recv(self->ng_, buf.data(), n);
      self->wake_.cancel();
      if (rv < 0) break;
    }
    self->reader_done_ = true;
    self->wake_.cancel();
  }

  static asio::awaitable<void> writer(std::shared_ptr<Session> self) {
    std::string out;
    for (;;) {
      out.clear();
      bool failed = false;
      while (out.size() < WRITE_CHUNK) {
        const std::uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(self->ng_, &data);
        if (n < 0) failed = true;
        if (n <= 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (!out.empty()) {
        auto [ec, n] = co_await asio::async_write(self->socket_, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
        continue;
      }
      if (failed || self->reader_done_) break;
      if (!nghttp2_session_want_read(self->ng_) && !nghttp2_session_want_write(self->ng_)) break;
      self->wake_.expires_at(asio::steady_timer::time_point::max());
      co_await self->wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    boost::system::error_code ignored;
    self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
    self->socket_.close(ignored);
  }

  // When the client has been quiet for too long: with no open stream, the idle
  // limit; with a stream whose head or body is still arriving, the head or body
  // limit. None while every open stream is being answered: answers are never cut.
  std::optional<Clock::time_point> due() const {
    const auto& limits = state_->limits;
    if (streams_.empty()) return last_frame_ + limits.idle;
    for (const auto& [_, s] : streams_) {
      if (s->phase == Stream::Phase::Head || s->phase == Stream::Phase::Body) {
        return last_frame_ + std::min(limits.head, limits.body_gap);
      }
    }
    return std::nullopt;
  }

  // Re-armed whenever what due() depends on changes shape (a stream opens or
  // closes); frames only move last_frame_, which the wait checks when it fires.
  void watch() {
    if (ended_ || goaway_) return;
    auto at = due();
    if (!at) {
      watchdog_.cancel();
      return;
    }
    watchdog_.expires_at(*at);
    watchdog_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->ended_ || self->goaway_) return;
      auto at = self->due();
      if (!at) return;
      if (Clock::now() < *at) {
        self->watch();
        return;
      }
      if (self->streams_.empty()) {
        // GOAWAY(NO_ERROR); with nothing open the writer then closes.
        self->drain();
        return;
      }
      // Stalled requests end; streams being answered go on.
      for (const auto& [id, s] : self->streams_) {
        if (s->phase == Stream::Phase::Head || s->phase == Stream::Phase::Body) {
          nghttp2_submit_rst_stream(self->ng_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        }
      }
      self->last_frame_ = Clock::now();
      self->wake_.cancel();
      self->watch();
    });
  }

  void cancel(const std::shared_ptr<Stream>& s) {
    if (s->phase != Stream::Phase::Running) return;
    // Outside the library's callbacks: the handler may react at once.
    asio::post(socket_.get_executor(), [s] { s->cancel.emit(asio::cancellation_type::terminal); });
  }

  // The request of a stream whose head is complete.
  Request request_of(Stream& s) {
    Request r;
    r.method = std::move(s.method);
    r.target = std::move(s.path);
    auto target = split_target(r.target);
    r.path = std::move(target.path);
    r.query = std::move(target.query);
    // :authority stands for Host, so the gate and job URLs read the same value as
    // over HTTP/1.1.
    std::vector<Header> items;
    items.reserve(s.fields.size() + 1);
    if (s.authority) items.push_back({"host", std::move(*s.authority)});
    for (auto& f : s.fields) {
      if (s.authority && f.name == "host") continue;
      items.push_back(std::move(f));
    }
    r.headers = Headers(std::move(items));
    return r;
  }

  void head_done(const std::shared_ptr<Stream>& s, bool end_stream) {
    const bool head_only = s->method == "HEAD";
    Request request = request_of(*s);
    auto planned = plan_request(*state_, request);
    if (auto* early = std::get_if<Answer>(&planned)) {
      respond(*s, std::move(*early), head_only);
      return;
    }
    s->plan = std::get<BodyPlan>(std::move(planned));
    if (s->plan.body_limit > 0 && !end_stream) {
      if (const auto* length = request.headers.find("content-length")) {
        std::uint64_t n = 0;
        const auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
        if ((ec == std::errc() && ptr == length->data() + length->size() && n > s->plan.body_limit) ||
            ec == std::errc::result_out_of_range) {
          respond(*s, body_refused(s->plan, true, {}), head_only);
          return;
        }
      }
      pending_[s->id] = std::move(request);
      s->phase = Stream::Phase::Body;
      return;
    }
    start(s, std::move(request));
  }

  // The body phase on its own coroutine; the answer comes back on this strand.
  void start(const std::shared_ptr<Stream>& s, Request request) {
    s->phase = Stream::Phase::Running;
    ++running_;
    auto self = shared_from_this();
    // Posted, so the handler never runs inside a library callback.
    asio::post(socket_.get_executor(), [self, s, request = std::move(request)]() mutable {
      if (s->closed || self->ended_) {
        self->handler_done();
        return;
      }
      const bool head_only = request.method == "HEAD";
      auto work = answer_request(self->state_, std::move(request), s->plan, std::move(s->body));
      auto done = [self, s, head_only](std::exception_ptr error, Answer answer) {
        if (!error) {
          self->respond(*s, std::move(answer), head_only);
        } else if (!s->closed && !self->ended_) {
          nghttp2_submit_rst_stream(self->ng_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_INTERNAL_ERROR);
        }
        self->handler_done();
      };
      asio::co_spawn(self->socket_.get_executor(), std::move(work),
                     asio::bind_cancellation_slot(s->cancel.slot(),
                                                  asio::bind_executor(self->socket_.get_executor(), std::move(done))));
    });
  }

  void handler_done() {
    --running_;
    wake_.cancel();
  }

  void respond(Stream& s, Answer answer, bool head_only) {
    s.phase = Stream::Phase::Answered;
    if (s.closed || ended_) return;
    // The fields as the HTTP/1.1 writer sets them: Content-Type, then each further
    // header replacing any of the same name, then the length.
    std::vector<Header> fields;
    if (!answer.content_type.empty()) fields.push_back({"content-type", answer.content_type});
    for (auto& h : answer.headers) {
      std::string name = text::ascii_lower(h.name);
      if (connection_specific(name) || name == "content-length") continue;
      std::erase_if(fields, [&](const Header& f) { return f.name == name; });
      fields.push_back({std::move(name), std::move(h.value)});
    }
    // 1xx, 204 and 304 answers carry no body.
    const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (!bodiless) fields.push_back({"content-length", std::to_string(answer.body.size())});
    const std::string status = std::to_string(answer.status);
    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size() + 1);
    auto add = [&](std::string_view name, std::string_view value) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    };
    add(":status", status);
    for (const auto& f : fields) add(f.name, f.value);
    int rv = 0;
    if (bodiless || head_only || answer.body.empty()) {
      rv = nghttp2_submit_response(ng_, s.id, nva.data(), nva.size(), nullptr);
    } else {
      s.answer_body = std::move(answer.body);
      s.sent = 0;
      nghttp2_data_provider provider{};
      provider.source.ptr = &s;
      provider.read_callback = &Session::read_body;
      rv = nghttp2_submit_response(ng_, s.id, nva.data(), nva.size(), &provider);
    }
    if (rv != 0) nghttp2_submit_rst_stream(ng_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
    wake_.cancel();
  }

  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* data_flags, nghttp2_data_source* source, void*) {
    auto& s = *static_cast<Stream*>(source->ptr);
    const std::size_t n = std::min(length, s.answer_body.size() - s.sent);
    std::copy_n(s.answer_body.data() + s.sent, n, buf);
    s.sent += n;
    if (s.sent == s.answer_body.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& self = of(user_data);
    try {
      auto s = std::make_shared<Stream>();
      s->id = frame->hd.stream_id;
      self.streams_[s->id] = std::move(s);
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    self.watch();
    return 0;
  }

  static int on_header(nghttp2_session* ng, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                       const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& self = of(user_data);
    Stream* s = self.find(frame->hd.stream_id);
    if (!s || s->dropped) return 0;
    s->header_bytes += namelen + valuelen + FIELD_OVERHEAD;
    if (s->header_bytes > self.header_limit_) {
      s->dropped = true;
      nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_PROTOCOL_ERROR);
      return 0;
    }
    try {
      const auto n = view(name, namelen);
      const auto v = view(value, valuelen);
      if (n == ":method") {
        s->method = v;
      } else if (n == ":path") {
        s->path = v;
      } else if (n == ":authority") {
        s->authority = std::string(v);
      } else if (!n.starts_with(':')) {
        s->fields.push_back({std::string(n), std::string(v)});
      }
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& self = of(user_data);
    const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto it = self.streams_.find(frame->hd.stream_id);
    if (it == self.streams_.end()) return 0;
    auto s = it->second;
    if (s->dropped) return 0;
    try {
      if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        self.head_done(s, end_stream);
      } else if (end_stream && s->phase == Stream::Phase::Body) {
        auto p = self.pending_.find(s->id);
        Request request = std::move(p->second);
        self.pending_.erase(p);
        self.start(s, std::move(request));
      }
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session* ng, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                           std::size_t len, void* user_data) {
    auto& self = of(user_data);
    Stream* s = self.find(stream_id);
    if (!s) return 0;
    if (s->phase != Stream::Phase::Body) {
      s->dropped_bytes += len;
      if (s->answer_sent && s->dropped_bytes > DROP_LIMIT) stop_sending(ng, *s);
      return 0;
    }
    try {
      if (s->body.size() + len > s->plan.body_limit) {
        self.pending_.erase(s->id);
        s->body.clear();
        s->over_limit = true;
        self.respond(*s, body_refused(s->plan, true, {}), false);
        return 0;
      }
      s->body.append(reinterpret_cast<const char*>(data), len);
    } catch (...) {
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }

  // An answer was sent before the request's body ended: the client stops sending,
  // the connection goes on. Sent only once the client has sent more than it may
  // (the route's limit, or DROP_LIMIT after an answer made before the body was
  // read): some clients drop an answer whose stream is reset while they still
  // upload, so a body of modest size is read and dropped instead.
  static void stop_sending(nghttp2_session* ng, Stream& s) {
    if (s.reset_sent || nghttp2_session_get_stream_remote_close(ng, s.id) != 0) return;
    s.reset_sent = true;
    nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_NO_ERROR);
  }

  static int on_frame_send(nghttp2_session* ng, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    const auto id = frame->hd.stream_id;
    if (Stream* s = of(user_data).find(id)) {
      s->answer_sent = true;
      if (s->over_limit || s->dropped_bytes > DROP_LIMIT) stop_sending(ng, *s);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user_data) {
    auto& self = of(user_data);
    auto it = self.streams_.find(stream_id);
    if (it == self.streams_.end()) return 0;
    it->second->closed = true;
    self.cancel(it->second);
    self.pending_.erase(stream_id);
    self.streams_.erase(it);
    self.wake_.cancel();
    // No byte for the idle limit after the last answer closes the connection.
    self.last_frame_ = Clock::now();
    self.watch();
    return 0;
  }

  tcp::socket& socket_;
  std::shared_ptr<AppState> state_;
  std::uint32_t header_limit_;
  asio::steady_timer wake_;  // wakes the writer: frames to send, or the end
  asio::steady_timer watchdog_;  // the connection limits (see due())
  Clock::time_point last_frame_;
  nghttp2_session* ng_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  std::map<std::int32_t, Request> pending_;  // requests whose body is still arriving
  int running_ = 0;
  bool reader_done_ = false;
  bool ended_ = false;
  bool goaway_ = false;
};

}  // namespace

asio::awaitable<void> serve_http2(tcp::socket& socket, std::shared_ptr<AppState> state, std::string received,
                                  std::uint32_t header_limit, std::function<void()>& drain_hook,
                                  std::function<bool()> draining) {
  auto session = std::make_shared<Session>(socket, std::move(state), header_limit);
  if (!session->open()) co_return;
  std::weak_ptr<Session> weak = session;
  drain_hook = [weak] {
    if (auto s = weak.lock()) s->drain();
  };
  if (draining()) session->drain();
  co_await session->run(std::move(received));
  drain_hook = nullptr;
}

}  // namespace serve
