/*
 * Speaks a JSON message protocol over two pipe descriptors, each message ended by a NUL byte.
 * start() runs a read loop and a write loop on one strand: call() registers a one-shot queue under
 * a fresh id in pending_, queues the serialised message for the write loop, and waits until
 * dispatch() pushes the matching reply. Event messages go to Events queues held weakly per
 * (session id, method) pair. mu_ guards pending_, subscribers_ and closed_, and finish(), reached
 * from either loop's end or from close(), runs only once, closing every waiter and the write queue
 * and then posting the stream close onto the strand.
 */
#include "cdp/connection.hpp"

#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "json/json.hpp"

// GCC 12 warns falsely about Asio's aligned coroutine-frame allocation once awaitable
// operators are in play.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cdp {

namespace {

// Sets FD_CLOEXEC on a descriptor we were handed, so that no later child inherits it.
void keep_from_children(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  // If F_GETFD fails the descriptor is left as it was.
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

Connection::Connection(asio::any_io_executor ex, int to_browser, int from_browser, Options options)
    : ex_(ex),
      strand_(asio::make_strand(ex)),
      out_(strand_, to_browser),
      in_(strand_, from_browser),
      options_(options),
      writes_(ex) {
  keep_from_children(to_browser);
  keep_from_children(from_browser);
}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::start(asio::any_io_executor ex, int to_browser, int from_browser,
                                              Options options) {
  // The shared_ptr must own the object before the loops start, because each loop begins by calling
  // shared_from_this and so keeps the Connection alive while it runs.
  std::shared_ptr<Connection> c(new Connection(ex, to_browser, from_browser, options));
  asio::co_spawn(c->strand_, c->read_loop(), asio::detached);
  asio::co_spawn(c->strand_, c->write_loop(), asio::detached);
  return c;
}

asio::awaitable<void> Connection::read_loop() {
  auto self = shared_from_this();
  std::string buffer;
  // Offset up to which buffer is known to hold no NUL, so each search resumes there. For "ab\0cd",
  // "ab" is dispatched, start and scanned become 3, then scanned becomes 5; after the erase,
  // buffer is "cd" and scanned is 2.
  std::size_t scanned = 0;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await in_.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    // Any read error, end of input included, ends the loop and closes the connection.
    if (ec) break;
    buffer.append(chunk.data(), n);
    std::size_t start = 0;
    for (;;) {
      std::size_t end = buffer.find('\0', scanned);
      if (end == std::string::npos) {
        scanned = buffer.size();
        break;
      }
      // The view points into buffer, which is changed right after, so dispatch must finish using
      // it before returning.
      dispatch(std::string_view(buffer).substr(start, end - start));
      start = scanned = end + 1;
    }
    // Drops the dispatched prefix and moves scanned back by the same amount so it still indexes
    // the remainder.
    if (start > 0) {
      buffer.erase(0, start);
      scanned -= start;
    }
  }
  finish();
}

asio::awaitable<void> Connection::write_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto message = co_await writes_.next();
    // next() yields nothing once finish() has closed the write queue.
    if (!message) break;
    boost::system::error_code ec;
    co_await asio::async_write(out_, asio::buffer(*message), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  finish();
}

void Connection::dispatch(std::string_view text) {
  auto parsed = json::parse(text);
  // Text that fails to parse, or is not an object, is dropped without notice.
  if (!parsed || !parsed->is_object()) return;
  Json& message = *parsed;
  auto id = message.find("id");
  if (id != message.end() && id->is_number_unsigned()) {
    std::shared_ptr<Queue<Json>> waiter;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(id->get<std::uint64_t>());
      // The waiter is taken out under the lock but fed outside it; a reply whose id is no longer
      // pending is dropped.
      if (it == pending_.end()) return;  // timed out or cancelled meanwhile
      waiter = it->second;
      pending_.erase(it);
    }
    waiter->push(std::move(message));
    waiter->close();
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  std::string session;
  // Events without a session id are keyed by an empty session string.
  if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) session = s->get<std::string>();
  Key key(std::move(session), method->get<std::string>());
  std::vector<std::shared_ptr<Events>> targets;
  {
    std::lock_guard lock(mu_);
    auto it = subscribers_.find(key);
    if (it == subscribers_.end()) return;
    auto& list = it->second;
    // Subscribers whose Events are gone are pruned here, and a key left empty is removed.
    for (auto w = list.begin(); w != list.end();) {
      if (auto q = w->lock()) {
        targets.push_back(std::move(q));
        ++w;
      } else {
        w = list.erase(w);
      }
    }
    if (list.empty()) subscribers_.erase(it);
  }
  if (targets.empty()) return;
  Json params = message.contains("params") ? std::move(message["params"]) : Json::object();
  // Every target but the last gets a copy and the last gets the moved value: with three targets,
  // two copies and one move.
  for (std::size_t i = 0; i + 1 < targets.size(); ++i) targets[i]->push(params);
  targets.back()->push(std::move(params));
}

void Connection::finish() {
  std::map<std::uint64_t, std::shared_ptr<Queue<Json>>> pending;
  std::map<Key, std::vector<std::weak_ptr<Events>>> subscribers;
  {
    std::lock_guard lock(mu_);
    // A second finish() returns at once; the first swaps the maps out so queues are closed without
    // holding mu_.
    if (closed_) return;
    closed_ = true;
    pending.swap(pending_);
    subscribers.swap(subscribers_);
  }
  for (auto& [id, waiter] : pending) waiter->close();
  for (auto& [key, list] : subscribers)
    for (auto& w : list)
      if (auto q = w.lock()) q->close();
  writes_.close();
  auto self = shared_from_this();
  // The streams are closed on the strand so the close is serialised with the loops' own operations
  // there; it cancels their pending read and write, and their finish() calls then return early.
  asio::post(strand_, [self] {
    boost::system::error_code ignored;
    self->in_.close(ignored);
    self->out_.close(ignored);
  });
}

void Connection::close() { finish(); }

bool Connection::is_closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

asio::awaitable<CallResult> Connection::call(std::string method, Json params, std::string session_id,
                                             std::chrono::milliseconds timeout) {
  const std::uint64_t id = next_id_++;
  auto waiter = std::make_shared<Queue<Json>>(ex_);
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock finish() swaps with, so a call either sees closed_ or is
    // registered in time for finish() to close its waiter.
    if (closed_) co_return std::unexpected(std::string(CONNECTION_CLOSED));
    pending_.emplace(id, waiter);
  }
  // Forgets the command on every way out, cancellation included.
  struct Forget {
    Connection* c;
    std::uint64_t id;
    ~Forget() {
      std::lock_guard lock(c->mu_);
      c->pending_.erase(id);
    }
  } forget{this, id};

  Json message = Json::object();
  message["id"] = id;
  message["method"] = method;
  message["params"] = std::move(params);
  if (!session_id.empty()) message["sessionId"] = session_id;
  // The trailing NUL is the framing read_loop splits on.
  writes_.push(json::dump(message) + '\0');

  // A zero timeout means the connection's default.
  if (timeout == std::chrono::milliseconds::zero()) timeout = options_.call_timeout;
  bool timed_out = false;
  auto answer = co_await waiter->next_for(timeout, timed_out);
  if (timed_out) co_return std::unexpected(method + " got no answer in time");
  // An empty answer without a timeout means the waiter was closed by finish().
  if (!answer) co_return std::unexpected(std::string(CONNECTION_CLOSED));
  // Builds the error text from message and data when both are strings: {"message":"Not
  // found","data":"x"} gives "Not found: x"; an error of any other shape is dumped whole.
  if (auto error = answer->find("error"); error != answer->end()) {
    std::string text;
    if (error->is_object() && error->contains("message") && (*error)["message"].is_string())
      text = (*error)["message"].get<std::string>();
    else
      text = json::dump(*error);
    if (error->is_object() && error->contains("data") && (*error)["data"].is_string())
      text += ": " + (*error)["data"].get<std::string>();
    co_return std::unexpected(std::move(text));
  }
  if (auto result = answer->find("result"); result != answer->end()) co_return std::move(*result);
  // A reply carrying neither result nor error counts as an empty-object success.
  co_return Json::object();
}

std::shared_ptr<Events> Connection::subscribe(const std::string& session_id, const std::string& method) {
  auto events = std::make_shared<Events>(ex_);
  std::lock_guard lock(mu_);
  // After close the caller gets an already-closed queue, so waiting on it ends at once.
  if (closed_) {
    events->close();
    return events;
  }
  // Only a weak reference is stored, so dropping the returned pointer unsubscribes at the next
  // matching event.
  subscribers_[Key(session_id, method)].push_back(events);
  return events;
}

}  // namespace cdp
