/*
 * Runs HTTP requests as asio coroutines on top of one curl multi handle per client, with curl's
 * sockets and timer driven from an asio strand. Client::create sets up the shared Core and
 * registers its callbacks with curl. perform configures a Transfer off the strand, posts start
 * onto the strand and waits on the transfer's one-slot done channel. socket_callback,
 * timer_callback and on_ready translate curl's poll requests into asio waits, and every event ends
 * in collect_finished, which detaches finished handles and fills their channels. The header and
 * body callbacks build the Response and apply the body cap, and error_for turns a failed CURLcode
 * and the transfer's flags into an Error chain.
 */
#include "http/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace http {

namespace asio = boost::asio;

// Starts a chain with one link; caused_by appends the deeper causes after it.
Error Error::make(Kind kind, std::string text, std::any value) {
  Error e;
  e.chain.push_back(Link{kind, std::move(text), std::move(value)});
  return e;
}

// Returns *this so that several causes can be added in one expression.
Error& Error::caused_by(Kind kind, std::string text, std::any value) {
  chain.push_back(Link{kind, std::move(text), std::move(value)});
  return *this;
}

// Looks at every link, not only the first, so a timeout reported as a cause still counts.
bool Error::is_timeout() const {
  for (const Link& link : chain) {
    if (link.kind == Kind::Timeout) return true;
  }
  return false;
}

// Joins the link texts outermost first: links "a" and "b" give "a: b", and an empty chain gives an
// empty string.
std::string Error::text() const {
  std::string out;
  for (const Link& link : chain) {
    if (!out.empty()) out += ": ";
    out += link.text;
  }
  return out;
}

namespace {

// ASCII only, so the locale and bytes outside A-Z never change a comparison.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Strips CR and LF as well as space and tab, because curl passes each raw header line with its
// line ending.
std::string_view trim_ows(std::string_view s) {
  auto is_ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Returns the first match in order, so later duplicates are not seen. The pointer points into
// headers and stays valid only while that vector is unchanged.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (equals_ci(h.name, name)) return &h.value;
  }
  return nullptr;
}

// Accepts only the token characters: letters, digits and the listed symbols. An empty name is
// rejected.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Rejects every control character except tab, and also DEL; that includes CR and LF, so a value
// cannot end its header line early. Bytes from 0x80 up and the empty value pass.
bool is_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  }
  return true;
}

namespace detail {

using Strand = asio::strand<asio::any_io_executor>;
using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, CURLcode)>;

// Lets the unique_ptr in Transfer free the easy handle.
struct CurlEasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
// Frees a whole curl_slist from its head.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request in flight. Only the strand touches it while it is attached to the
// multi handle; the awaiting coroutine reads it after the done channel fired.
struct Core;
struct Transfer {
  // The channel holds one message, so the single try_send from start or finish succeeds even
  // before the coroutine begins to wait.
  Transfer(Core* owner, asio::any_io_executor ex, Request req)
      : core(owner), request(std::move(req)), done(std::move(ex), 1) {}

  // open_socket uses it to reach the Core's socket table.
  Core* core;
  // Kept here because curl keeps pointers into it: CURLOPT_POSTFIELDS points at request.body,
  // which must outlive the transfer.
  Request request;
  std::unique_ptr<CURL, CurlEasyDeleter> easy;
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  std::unique_ptr<curl_slist, SlistDeleter> resolve_list;
  // curl writes its detail message here, and error_for reads it.
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  Response response;
  bool headers_complete = false;  // the final header block has ended; later lines are trailers
  bool answer_started = false;    // the status line of the answer that is not followed on has arrived
  // Set by on_header or on_body when the cap is exceeded; error_for reports it before the curl
  // code.
  bool too_large = false;
  std::optional<Error> refused;  // the last connection refused by check_connect
  // True while the easy handle is on the multi handle; only then is it in transfers and may be
  // removed from multi.
  bool attached = false;
  // Set only by the first of start's failure path, abort or finish; every later call returns
  // early, so done receives at most one message.
  bool finished = false;
  DoneChannel done;
};

// A socket curl asked us to watch. Sockets curl connects are opened and closed
// by our callbacks, so the descriptor owns the fd; any other socket curl reports
// is watched through a duplicate that we close ourselves.
struct Socket {
  // The descriptor owns fd and closes it when it is closed or destroyed.
  Socket(asio::any_io_executor ex, int fd) : descriptor(std::move(ex), fd) {}
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;  // CURL_POLL_*
  // An async_wait is pending in that direction, so arm starts no second one.
  bool read_waiting = false;
  bool write_waiting = false;
  // Set before the descriptor is closed, so that handlers still queued return without touching the
  // fd.
  bool closed = false;
  // The descriptor holds a copy of the fd, not curl's own fd.
  bool duplicate = false;
};

// Shared by the Client and the pending asio handlers. The handlers hold only weak_ptrs, so they do
// nothing once the Core is gone.
struct Core : std::enable_shared_from_this<Core> {
  ~Core();

  CURLM* multi = nullptr;
  ClientConfig config;
  // Loaded once in create, added to each TLS context in on_ssl_context and freed in the
  // destructor.
  std::vector<X509*> extra_cas;

  // Several perform calls may call bind at once; the mutex makes the strand and the timer be
  // created only once.
  std::mutex bind_mutex;
  std::optional<Strand> strand;
  std::optional<asio::steady_timer> timer;

  // Keyed by the fd curl uses; for a duplicate this differs from the descriptor's own fd.
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  // Keeps each attached Transfer alive while curl holds its raw pointer as CURLOPT_PRIVATE;
  // collect_finished looks transfers up by that pointer.
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> transfers;

  void bind(const asio::any_io_executor& ex);
  std::optional<Error> configure(Transfer& t);
  void start(const std::shared_ptr<Transfer>& t);
  void abort(const std::shared_ptr<Transfer>& t);
  void action(curl_socket_t fd, int events);
  void collect_finished();
  void finish(Transfer& t, CURLcode code);
  void arm(const std::shared_ptr<Socket>& s);
  void on_ready(const std::shared_ptr<Socket>& s, int direction, boost::system::error_code ec);

  static int socket_callback(CURL*, curl_socket_t fd, int what, void* core, void*);
  static int timer_callback(CURLM*, long timeout_ms, void* core);
  static curl_socket_t open_socket(void* transfer, curlsocktype purpose, curl_sockaddr* address);
  static int close_socket(void* core, curl_socket_t fd);
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* transfer);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* transfer);
  static CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* core);
};

Core::~Core() {
  // Closing the pool calls close_socket for each pooled connection.
  if (multi) curl_multi_cleanup(multi);
  // Sockets still present, such as duplicates curl never removed, are marked closed and then
  // closed here.
  for (auto& [fd, s] : sockets) {
    s->closed = true;
    boost::system::error_code ignored;
    s->descriptor.close(ignored);
  }
  for (X509* cert : extra_cas) X509_free(cert);
}

// The first executor wins: later calls with another executor still run on the strand made from the
// first one.
void Core::bind(const asio::any_io_executor& ex) {
  std::lock_guard lock(bind_mutex);
  if (strand) return;
  strand.emplace(asio::make_strand(ex));
  timer.emplace(*strand);
}

// Header lines: "Name;" sends an empty header where "Name:" would remove it.
std::string header_line(const Header& h) {
  // Example: {"X-A", ""} becomes "X-A;" and {"X-A", "1"} becomes "X-A: 1".
  return h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
}

// curl reads 0 as no time-out, so zero and negative durations become 1 ms, and counts too large
// for long are capped at its maximum.
long clamp_ms(std::chrono::milliseconds ms) {
  auto count = ms.count();
  if (count < 1) return 1;
  if (count > std::numeric_limits<long>::max()) return std::numeric_limits<long>::max();
  return static_cast<long>(count);
}

// Runs on the coroutine's executor before the transfer reaches the strand, and changes only the
// Transfer. All header names and values are checked before the easy handle is created.
std::optional<Error> Core::configure(Transfer& t) {
  const Request& r = t.request;
  for (const Header& h : r.headers) {
    if (!is_header_name(h.name)) return Error::make(Error::Kind::Other, "invalid HTTP header name '" + h.name + "'");
    // The value may be a secret: name the header only.
    if (!is_header_value(h.value)) return Error::make(Error::Kind::Other, "invalid value for HTTP header '" + h.name + "'");
  }

  t.easy.reset(curl_easy_init());
  if (!t.easy) return Error::make(Error::Kind::Other, "could not create a curl handle");
  CURL* e = t.easy.get();

  std::vector<std::string> lines;
  for (const Header& h : r.headers) lines.push_back(header_line(h));
  // Curl would add a form Content-Type to a body without one, and Expect to a
  // large body; "Name:" with no value keeps either out.
  if (r.method == "POST" || (!r.body.empty() && r.method != "HEAD")) {
    if (!find_header(r.headers, "Content-Type")) lines.emplace_back("Content-Type:");
    if (!find_header(r.headers, "Expect")) lines.emplace_back("Expect:");
  }
  for (const std::string& line : lines) {
    // curl_slist_append returns the same head it was given, now extended. release comes before
    // reset so the old pointer is not freed, as reset with an equal pointer would free it. On
    // failure the existing list stays owned.
    curl_slist* next = curl_slist_append(t.header_list.get(), line.c_str());
    if (!next) return Error::make(Error::Kind::Other, "out of memory");
    t.header_list.release();
    t.header_list.reset(next);
  }
  for (const std::string& entry : r.resolve) {
    curl_slist* next = curl_slist_append(t.resolve_list.get(), entry.c_str());
    if (!next) return Error::make(Error::Kind::Other, "out of memory");
    t.resolve_list.release();
    t.resolve_list.reset(next);
  }

  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  // Lets collect_finished map a finished easy handle back to this Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer.data());
  // Keeps curl from using signals, for example for resolver time-outs; signal handling is shared
  // by the whole process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A max_redirects of 0 turns following off. Redirects stay on http and https, and credentials go
  // only to the first host.
  if (r.max_redirects > 0) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, r.max_redirects);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  } else {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
  // HTTP/2 is negotiated only over TLS; plain http stays on HTTP/1.1.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  // Pooled connections idle for more than 60 s are not reused.
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 60L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, clamp_ms(r.timeout));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(r.connect_timeout));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list.get());
  // When empty, no Accept-Encoding is sent and curl does not decode compressed bodies.
  if (!config.accept_encoding.empty()) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, config.accept_encoding.c_str());
  if (t.resolve_list) curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolve_list.get());
  // Always set, so that curl reads no proxy variable of its own.
  curl_easy_setopt(e, CURLOPT_PROXY, r.proxy.c_str());
  // An empty list also takes the place of any no_proxy variable.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  // The proxy's CONNECT reply headers never reach on_header, where they would look like a response
  // block.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Example: DELETE with a body takes the third branch as a custom request with a body, and DELETE
  // without one takes the last branch.
  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "POST" || !r.body.empty()) {
    if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    // curl does not copy POSTFIELDS, so this relies on the body living in the Transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.body.data());
  } else {
    // Any other method without a body: no Content-Length, nothing sent after the head.
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Core::open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
  // Pooled connections outlive the transfer that opened them.
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Core::close_socket);
  curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Core::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Core::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Installed only when there are extra CAs; otherwise the TLS context is left as curl builds it.
  if (!extra_cas.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Core::on_ssl_context);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
  }
  return std::nullopt;
}

// Runs on the strand. If adding the handle fails, CURLE_FAILED_INIT is sent so the waiting
// coroutine still wakes.
void Core::start(const std::shared_ptr<Transfer>& t) {
  if (t->finished) return;  // cancelled before it started
  CURLMcode rc = curl_multi_add_handle(multi, t->easy.get());
  if (rc != CURLM_OK) {
    t->finished = true;
    t->done.try_send(boost::system::error_code{}, CURLE_FAILED_INIT);
    return;
  }
  t->attached = true;
  transfers.emplace(t.get(), t);
}

// Runs on the strand, posted by AbortOnExit. It sends nothing, since the coroutine no longer
// waits, and marking finished keeps finish from ever sending.
void Core::abort(const std::shared_ptr<Transfer>& t) {
  if (t->finished) return;
  t->finished = true;
  if (t->attached) {
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(multi, t->easy.get());
    t->attached = false;
    transfers.erase(t.get());
  }
}

// Every socket and timer event passes through here and is followed by collect_finished, since curl
// reports finished transfers only as info messages.
void Core::action(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi, fd, events, &running);
  collect_finished();
}

void Core::collect_finished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* raw = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
    CURLcode code = msg->data.result;
    auto it = transfers.find(raw);
    // A pointer that is not in transfers is skipped rather than used.
    if (it == transfers.end()) continue;
    // The local shared_ptr keeps the Transfer alive after erase until finish has run.
    std::shared_ptr<Transfer> t = it->second;
    curl_multi_remove_handle(multi, t->easy.get());
    t->attached = false;
    transfers.erase(it);
    finish(*t, code);
  }
}

// Status is stored before try_send so the coroutine, which may wake on another thread, sees it
// set; 0 means no response arrived.
void Core::finish(Transfer& t, CURLcode code) {
  if (t.finished) return;
  t.finished = true;
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<std::uint16_t>(status);
  t.done.try_send(boost::system::error_code{}, code);
}

// Starts at most one wait per direction. Each completion goes through on_ready on the strand,
// which arms again; the handlers hold the Socket strongly but the Core only weakly.
void Core::arm(const std::shared_ptr<Socket>& s) {
  if (s->closed) return;
  std::weak_ptr<Core> weak = weak_from_this();
  if ((s->wanted & CURL_POLL_IN) && !s->read_waiting) {
    s->read_waiting = true;
    s->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                             asio::bind_executor(*strand, [weak, s](boost::system::error_code ec) {
                               if (auto core = weak.lock()) core->on_ready(s, CURL_POLL_IN, ec);
                             }));
  }
  if ((s->wanted & CURL_POLL_OUT) && !s->write_waiting) {
    s->write_waiting = true;
    s->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                             asio::bind_executor(*strand, [weak, s](boost::system::error_code ec) {
                               if (auto core = weak.lock()) core->on_ready(s, CURL_POLL_OUT, ec);
                             }));
  }
}

// The waiting flag is cleared first so that arm can start a new wait for this direction.
void Core::on_ready(const std::shared_ptr<Socket>& s, int direction, boost::system::error_code ec) {
  (direction == CURL_POLL_IN ? s->read_waiting : s->write_waiting) = false;
  if (s->closed) return;
  // operation_aborted comes from the cancel in socket_callback. Arming again restores waits for
  // whatever curl still wants, which may be nothing.
  if (ec == asio::error::operation_aborted) {
    arm(s);
    return;
  }
  // Readiness nobody asks for any more (an idle pooled connection) is dropped;
  // curl re-registers the socket when it uses it again.
  if (!(s->wanted & direction)) return;
  // A failed wait is passed to curl as CURL_CSELECT_ERR so curl can fail the transfer.
  int events = ec ? CURL_CSELECT_ERR : (direction == CURL_POLL_IN ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
  action(s->descriptor.native_handle(), events);
  arm(s);
}

// Called by curl from inside curl_multi_socket_action, so it already runs on the strand.
int Core::socket_callback(CURL*, curl_socket_t fd, int what, void* userp, void*) {
  auto* core = static_cast<Core*>(userp);
  auto it = core->sockets.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (it == core->sockets.end()) return 0;
    it->second->wanted = 0;
    // An idle pooled connection must not keep a wait pending: it would hold
    // the io_context's work count up while nothing is in flight.
    boost::system::error_code ignored;
    it->second->descriptor.cancel(ignored);
    // Duplicates are closed and dropped at once; sockets from open_socket stay until close_socket.
    if (it->second->duplicate) {
      it->second->closed = true;
      it->second->descriptor.close(ignored);
      core->sockets.erase(it);
    }
    return 0;
  }
  // A socket that open_socket did not create is watched through a CLOEXEC duplicate, so closing
  // the descriptor never closes curl's own fd.
  if (it == core->sockets.end()) {
    int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // Returning -1 tells curl the callback failed.
    if (dup_fd < 0) return -1;
    auto s = std::make_shared<Socket>(core->strand->get_inner_executor(), dup_fd);
    s->duplicate = true;
    it = core->sockets.emplace(fd, std::move(s)).first;
  }
  // wanted holds CURL_POLL_IN, CURL_POLL_OUT or both, the bits that arm tests.
  it->second->wanted = what;
  core->arm(it->second);
  return 0;
}

int Core::timer_callback(CURLM*, long timeout_ms, void* userp) {
  auto* core = static_cast<Core*>(userp);
  // A negative time-out means curl wants no timer at all.
  if (timeout_ms < 0) {
    core->timer->cancel();
    return 0;
  }
  // Never call curl from inside its own callback: even a zero time-out waits
  // for the next turn of the strand.
  core->timer->expires_after(std::chrono::milliseconds(timeout_ms));
  std::weak_ptr<Core> weak = core->weak_from_this();
  // A cancelled or replaced wait gets ec set and does nothing; expires_after also cancels any wait
  // still pending.
  core->timer->async_wait(asio::bind_executor(*core->strand, [weak](boost::system::error_code ec) {
    if (ec) return;
    // CURL_SOCKET_TIMEOUT with no events tells curl that its time-out has fired.
    if (auto c = weak.lock()) c->action(CURL_SOCKET_TIMEOUT, 0);
  }));
  return 0;
}

curl_socket_t Core::open_socket(void* userp, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(userp);
  // Only sockets for the main connection are opened here; for any other purpose curl gets
  // CURL_SOCKET_BAD.
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  // check_connect sees the resolved address before any socket exists. A refusal is kept so that
  // error_for can report it instead of curl's connect error.
  if (t->request.check_connect) {
    if (auto refusal = t->request.check_connect(&address->addr, address->addrlen)) {
      t->refused = std::move(*refusal);
      return CURL_SOCKET_BAD;
    }
  }
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  Core* core = t->core;
  auto s = std::make_shared<Socket>(core->strand->get_inner_executor(), fd);
  // Registered before curl calls socket_callback for this fd, so that callback finds it and makes
  // no duplicate.
  core->sockets[fd] = std::move(s);
  return fd;
}

// An fd not in the table is closed directly. One in the table is closed through its descriptor, so
// asio drops its registration along with the fd.
int Core::close_socket(void* userp, curl_socket_t fd) {
  auto* core = static_cast<Core*>(userp);
  auto it = core->sockets.find(fd);
  if (it == core->sockets.end()) return ::close(fd);
  it->second->closed = true;
  boost::system::error_code ec;
  it->second->descriptor.close(ec);
  core->sockets.erase(it);
  return ec ? -1 : 0;
}

// Called once per raw header line, line ending included, for every response block, the 1xx and
// redirect blocks among them.
std::size_t Core::on_header(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response: an interim 1xx block, or the final one.
    t->response.headers.clear();
    t->headers_complete = false;
    t->answer_started = false;
    // A 2xx, 4xx or 5xx is the answer; 1xx and redirects are known at the block's end.
    auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() > space + 1) {
      char digit = line[space + 1];
      // Example: "HTTP/1.1 404 Not Found" has '4' after the first space, so the answer has
      // started.
      if (digit == '2' || digit == '4' || digit == '5') t->answer_started = true;
    }
    return n;
  }
  if (t->headers_complete) return n;  // trailers are ignored
  std::string_view content = trim_ows(line);
  // An empty line ends a block.
  if (content.empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx block ends without completing the headers, and the next status line starts
    // over.
    if (status >= 100 && status < 200) return n;
    t->headers_complete = true;
    // A redirect curl will follow (redirects on, a redirect code and a Location header) is not the
    // answer; any other final block is.
    const bool followed = t->request.max_redirects > 0 && (status == 301 || status == 302 || status == 303 ||
                                                          status == 307 || status == 308) &&
                          find_header(t->response.headers, "Location");
    if (!followed) t->answer_started = true;
    std::size_t cap = t->request.body_cap;
    std::size_t reserve = 65536;
    const std::string* length = find_header(t->response.headers, "Content-Length");
    // With Content-Encoding the length counts encoded bytes and says nothing of the decoded body,
    // so it is neither checked nor reserved.
    if (length && !find_header(t->response.headers, "Content-Encoding")) {
      std::uint64_t announced = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
      // The whole value must be digits: "12abc" or "+12" is ignored and the default reserve
      // applies.
      if (ec == std::errc{} && end == length->data() + length->size()) {
        if (cap != 0 && announced > cap) {
          t->too_large = true;
          // Returning fewer bytes than n makes curl abort with a write error, and too_large tells
          // error_for why.
          return 0;  // refused before any of the body is read
        }
        reserve = static_cast<std::size_t>(announced);
      } else if (ec == std::errc::result_out_of_range && cap != 0) {
        t->too_large = true;
        return 0;
      }
    }
    // Example: with cap 1000 and no usable Content-Length, the reserve shrinks from 65536 to 1000.
    if (cap != 0 && reserve > cap) reserve = cap;
    t->response.body.reserve(reserve);
    return n;
  }
  // Checked on the untrimmed line, since trimming removes the leading space that marks a folded
  // line.
  if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
    // An obsolete folded continuation of the previous header.
    std::string& value = t->response.headers.back().value;
    if (!value.empty()) value += ' ';
    value += content;
    return n;
  }
  auto colon = content.find(':');
  // A line without a colon is skipped.
  if (colon == std::string_view::npos) return n;
  t->response.headers.push_back(Header{std::string(trim_ows(content.substr(0, colon))),
                                       std::string(trim_ows(content.substr(colon + 1)))});
  return n;
}

std::size_t Core::on_body(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  std::size_t n = size * count;
  std::size_t cap = t->request.body_cap;
  // cap - min(cap, size) is the room left and never wraps below zero. Example: with cap 100 and 90
  // bytes stored, a 20-byte chunk is refused.
  if (cap != 0 && n > cap - std::min(cap, t->response.body.size())) {
    t->too_large = true;
    return n == 0 ? 1 : 0;  // any count other than n aborts the transfer
  }
  t->response.body.append(data, n);
  return n;
}

// Adds the extra CAs to the store the TLS context already has, so they are trusted in addition to
// its own.
CURLcode Core::on_ssl_context(CURL*, void* ssl_ctx, void* userp) {
  auto* core = static_cast<Core*>(userp);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : core->extra_cas) X509_STORE_add_cert(store, cert);
  return CURLE_OK;
}

}  // namespace detail

namespace {

// Reads PEM certificates up to the first one that fails to parse. Those already read stay in out
// either way, and a file with none is an error.
std::optional<std::string> load_certificates(const std::string& path, std::vector<X509*>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "cannot open CA file " + path;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) out.push_back(cert);
  std::fclose(f);
  if (out.empty()) return "no certificate in CA file " + path;
  return std::nullopt;
}

// A body over the cap is reported first, then a refused connection, then curl's own code.
Error error_for(const detail::Transfer& t, CURLcode code) {
  if (t.too_large) {
    Error e = Error::make(Error::Kind::Other, "response body is larger than the body cap");
    e.body_too_large = true;
    return e;
  }
  // The refusal is blamed only for a connect or resolve failure; with any other code, a refusal on
  // one address is not the cause.
  if (t.refused && (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST)) {
    Error e = Error::make(Error::Kind::Other, "connection refused before it was opened");
    // The refusal's links follow, e.g. "connection refused before it was opened: " and then the
    // refusal's text.
    for (const Error::Link& link : t.refused->chain) e.chain.push_back(link);
    return e;
  }
  Error::Kind kind = code == CURLE_OPERATION_TIMEDOUT ? Error::Kind::Timeout : Error::Kind::Other;
  Error e = Error::make(kind, curl_easy_strerror(code));
  std::string detail(t.error_buffer.data());
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (!detail.empty()) e.caused_by(kind, std::move(detail));
  e.answer_started = t.answer_started;
  if (t.answer_started) {
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Example: a timeout partway through a 200 body gives an error carrying status 200; values
    // outside 1 to 999 are dropped.
    if (status > 0 && status < 1000) e.status = static_cast<std::uint16_t>(status);
  }
  return e;
}

}  // namespace

std::expected<Client, std::string> Client::create(ClientConfig config) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  // curl_global_init runs once per process, and its result is kept so every later create fails the
  // same way.
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global_result)));

  auto core = std::make_shared<detail::Core>();
  core->config = std::move(config);
  if (core->config.extra_ca_file) {
    if (auto err = load_certificates(*core->config.extra_ca_file, core->extra_cas)) return std::unexpected(*err);
  }
  core->multi = curl_multi_init();
  if (!core->multi) return std::unexpected(std::string("could not create a curl multi handle"));
  curl_multi_setopt(core->multi, CURLMOPT_SOCKETFUNCTION, &detail::Core::socket_callback);
  // A raw pointer is enough: curl calls back only while the multi handle exists, and the Core's
  // destructor cleans that handle up.
  curl_multi_setopt(core->multi, CURLMOPT_SOCKETDATA, core.get());
  curl_multi_setopt(core->multi, CURLMOPT_TIMERFUNCTION, &detail::Core::timer_callback);
  curl_multi_setopt(core->multi, CURLMOPT_TIMERDATA, core.get());
  // The idle cache is capped as a whole; idle connections also age out after 60 s.
  curl_multi_setopt(core->multi, CURLMOPT_MAXCONNECTS, 256L);
  return Client(std::move(core));
}

namespace {

// Ends the transfer when the awaiting coroutine stops waiting for it, whether
// cancelled or destroyed.
struct AbortOnExit {
  std::shared_ptr<detail::Core> core;
  std::shared_ptr<detail::Transfer> transfer;
  // Cleared once a message has been received; after that the destructor does nothing.
  bool armed = true;
  ~AbortOnExit() {
    if (!armed) return;
    // Posted rather than called, because the destructor may run off the strand. The lambda holds
    // both shared_ptrs, so they live until abort runs.
    asio::post(*core->strand, [core = core, transfer = transfer] { core->abort(transfer); });
  }
};

}  // namespace

// Binds the Core to the first caller's executor and configures the transfer off the strand. It
// then hands the Transfer to the strand and waits for its one message.
asio::awaitable<std::expected<Response, Error>> Client::perform(Request request) const {
  std::shared_ptr<detail::Core> core = core_;
  auto ex = co_await asio::this_coro::executor;
  core->bind(ex);
  auto transfer = std::make_shared<detail::Transfer>(core.get(), ex, std::move(request));
  // A configure error returns before the guard exists, so nothing is posted for a transfer curl
  // never saw.
  if (auto err = core->configure(*transfer)) co_return std::unexpected(std::move(*err));

  AbortOnExit guard{core, transfer};
  asio::post(*core->strand, [core, transfer] { core->start(transfer); });
  auto [ec, code] = co_await transfer->done.async_receive(asio::as_tuple(asio::use_awaitable));
  // ec is set when the wait was cancelled; the guard is still armed, so returning here posts the
  // abort.
  if (ec) co_return std::unexpected(Error::make(Error::Kind::Other, "request cancelled"));
  guard.armed = false;
  if (code != CURLE_OK) co_return std::unexpected(error_for(*transfer, code));
  // The strand no longer touches the transfer once finish has sent, so the response can be moved
  // out.
  co_return std::move(transfer->response);
}

}  // namespace http
