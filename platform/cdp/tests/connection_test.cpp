/*
 * Tests cdp::Connection against a FakePeer that plays the browser over two pipes, where each JSON
 * message ends with a NUL byte. SetUp gives every test a fresh runtime with two workers, and each
 * test starts a connection on the peer's client ends. Coroutines are driven to completion with
 * block_on, while a plain std::thread reads commands and writes answers or events through blocking
 * pipe calls. The tests cover matching answers that arrive out of order, timeouts, error replies,
 * the browser's end, routing events by session, and queues that keep filling while a subscriber
 * never reads.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "cdp/connection.hpp"
#include "json/json.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using cdp::Json;
using namespace std::chrono_literals;

// The browser's side of the two pipes, driven by blocking calls from the test thread.
class FakePeer {
 public:
  // The client writes commands into one pipe and reads answers from the other, and the fake keeps
  // the opposite ends. O_CLOEXEC keeps spawned processes from inheriting them.
  FakePeer() {
    int commands[2], answers[2];
    EXPECT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(answers, O_CLOEXEC), 0);
    read_fd_ = commands[0];
    client_write_ = commands[1];
    client_read_ = answers[0];
    write_fd_ = answers[1];
  }
  // Closing the writer is what the client sees as end of file. The client ends are not closed
  // here.
  ~FakePeer() {
    close_writer();
    if (read_fd_ >= 0) ::close(read_fd_);
  }
  int client_write() const { return client_write_; }
  int client_read() const { return client_read_; }

  // The next command the client sent.
  Json read() {
    // A message ends at its NUL byte, and bytes after it stay in buffer_ for the next call, so one
    // ::read that brings two commands still yields them one at a time.
    for (;;) {
      auto end = buffer_.find('\0');
      if (end != std::string::npos) {
        auto message = json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        EXPECT_TRUE(message.has_value());
        return message ? *message : Json();
      }
      char chunk[4096];
      ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
      // End of file or a read error returns a default Json instead of looping.
      if (n <= 0) return Json();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void send(const Json& message) {
    std::string text = json::dump(message) + '\0';
    std::size_t done = 0;
    // On a full pipe, write may take only part of a long message, so it loops until every byte,
    // the NUL included, is out. ASSERT_GT in a void function only returns from send.
    while (done < text.size()) {
      ssize_t n = ::write(write_fd_, text.data() + done, text.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  void answer(const Json& command, Json result) {
    Json reply = Json::object();
    // The reply carries the command's id, which is what the out-of-order test relies on to pair
    // answers with calls.
    reply["id"] = command["id"];
    reply["result"] = std::move(result);
    send(reply);
  }
  void event(const std::string& method, Json params, const std::string& session = {}) {
    Json message = Json::object();
    message["method"] = method;
    message["params"] = std::move(params);
    // With an empty session the event has no sessionId key and counts as browser-level.
    if (!session.empty()) message["sessionId"] = session;
    send(message);
  }
  void close_writer() {
    if (write_fd_ >= 0) ::close(write_fd_);
    // Setting -1 makes a second call, and the destructor after an explicit close, do nothing.
    write_fd_ = -1;
  }

 private:
  int read_fd_ = -1, write_fd_ = -1, client_write_ = -1, client_read_ = -1;
  std::string buffer_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = async::Runtime::build({.worker_threads = 2, .blocking_threads = 1});
    ASSERT_TRUE(built.has_value());
    runtime_ = std::move(*built);
  }
  // Calls time out after 10 s by default; the timeout test passes 50 ms instead.
  std::shared_ptr<cdp::Connection> connect(FakePeer& peer, std::chrono::milliseconds timeout = 10s) {
    return cdp::Connection::start(runtime_->executor(), peer.client_write(), peer.client_read(),
                                  cdp::Connection::Options{timeout});
  }
  std::unique_ptr<async::Runtime> runtime_;
};

// An {"n": n} payload, so each answer or event can be told apart by its number.
Json value(int n) {
  Json v = Json::object();
  v["n"] = n;
  return v;
}

// The fake answers the second command first, and each call must still get its own value, 1 and 2.
// Only the second command carries sessionId S1.
TEST_F(ConnectionTest, AnswersOutOfOrderReachTheirOwnCalls) {
  FakePeer peer;
  auto connection = connect(peer);
  std::thread browser([&] {
    Json first = peer.read();
    Json second = peer.read();
    EXPECT_EQ(first["method"], "A.one");
    EXPECT_EQ(second["method"], "A.two");
    EXPECT_EQ(second["sessionId"], "S1");
    peer.answer(second, value(2));
    peer.answer(first, value(1));
  });
  auto both = [](std::shared_ptr<cdp::Connection> c) -> asio::awaitable<std::pair<cdp::CallResult, cdp::CallResult>> {
    using namespace asio::experimental::awaitable_operators;
    // && runs both calls at once, so both commands are sent before any answer. The browser
    // thread's two blocking reads depend on that.
    auto [one, two] = co_await (c->call("A.one") && c->call("A.two", Json::object(), "S1"));
    co_return std::pair(std::move(one), std::move(two));
  };
  auto [one, two] = runtime_->block_on(both(connection));
  browser.join();
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_EQ((*one)["n"], 1);
  EXPECT_EQ((*two)["n"], 2);
  connection->close();
}

TEST_F(ConnectionTest, TimedOutCallIgnoresItsLateAnswer) {
  FakePeer peer;
  // The first call gets no answer and fails after 50 ms, and its error names the method. The
  // browser thread starts only afterwards.
  auto connection = connect(peer, 50ms);
  auto late = runtime_->block_on(connection->call("Slow.call"));
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().find("Slow.call"), std::string::npos);

  std::thread browser([&] {
    Json slow = peer.read();
    Json next = peer.read();
    // This answer carries the id of the call that already timed out, so the connection must not
    // hand it to Next.call.
    peer.answer(slow, value(1));  // too late: nobody waits for it any more
    peer.answer(next, value(2));
  });
  // The fourth argument gives this call its own 10 s timeout in place of the connection's 50 ms.
  auto answered = runtime_->block_on(connection->call("Next.call", Json::object(), {}, 10s));
  browser.join();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ((*answered)["n"], 2);
  connection->close();
}

TEST_F(ConnectionTest, ErrorAnswerGivesItsMessage) {
  FakePeer peer;
  auto connection = connect(peer);
  std::thread browser([&] {
    Json command = peer.read();
    Json reply = Json::object();
    reply["id"] = command["id"];
    reply["error"] = Json::object();
    reply["error"]["code"] = -32000;
    reply["error"]["message"] = "No target with given id found";
    peer.send(reply);
  });
  auto failed = runtime_->block_on(connection->call("Target.attachToTarget"));
  browser.join();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No target with given id found");
  connection->close();
}

TEST_F(ConnectionTest, EndOfTheBrowserFailsPendingCallsAndEndsSubscriptions) {
  FakePeer peer;
  auto connection = connect(peer);
  auto events = connection->subscribe("", "Page.loadEventFired");
  std::thread browser([&] {
    // After reading one command the fake closes its writer. The pending call, the subscription's
    // next() and a later call must then all end with CONNECTION_CLOSED or no value.
    peer.read();
    peer.close_writer();
  });
  auto pending = runtime_->block_on(connection->call("Never.answered"));
  browser.join();
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error(), cdp::CONNECTION_CLOSED);
  auto next = [](std::shared_ptr<cdp::Events> e) -> asio::awaitable<bool> { co_return (co_await e->next()).has_value(); };
  EXPECT_FALSE(runtime_->block_on(next(events)));
  auto after = runtime_->block_on(connection->call("After.end"));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), cdp::CONNECTION_CLOSED);
}

TEST_F(ConnectionTest, EventsGoToTheSubscribersOfTheirSession) {
  FakePeer peer;
  auto connection = connect(peer);
  auto tab_a = connection->subscribe("A", "Network.loadingFinished");
  auto tab_b = connection->subscribe("B", "Network.loadingFinished");
  auto browser_level = connection->subscribe("", "Network.loadingFinished");
  // All events are written before any subscriber reads, so they wait in queues. Each reaches only
  // the subscription of its sessionId, or the one with no session, in arrival order.
  peer.event("Network.loadingFinished", value(20), "B");
  peer.event("Network.loadingFinished", value(10), "A");
  peer.event("Network.loadingFinished", value(30));
  peer.event("Network.loadingFinished", value(21), "B");
  auto take = [](std::shared_ptr<cdp::Events> e) -> asio::awaitable<int> {
    auto event = co_await e->next();
    co_return event ? (*event)["n"].get<int>() : -1;
  };
  EXPECT_EQ(runtime_->block_on(take(tab_a)), 10);
  EXPECT_EQ(runtime_->block_on(take(tab_b)), 20);
  EXPECT_EQ(runtime_->block_on(take(tab_b)), 21);
  EXPECT_EQ(runtime_->block_on(take(browser_level)), 30);
  // Tab A got exactly one event, and try_pop does not wait.
  EXPECT_FALSE(tab_a->try_pop().has_value());
  connection->close();
}

TEST_F(ConnectionTest, SubscriberThatNeverReadsDelaysNoOther) {
  FakePeer peer;
  auto connection = connect(peer);
  auto idle = connection->subscribe("S", "Network.dataReceived");
  auto busy = connection->subscribe("S", "Page.loadEventFired");
  // Far more than a pipe holds: the reader has to keep draining while nobody takes these.
  std::thread browser([&] {
    Json filler = Json::object();
    filler["padding"] = std::string(200, 'x');
    // Over 4 MB in all. If the reader stopped while idle's events pile up, this thread would block
    // in write.
    for (int i = 0; i < 20000; ++i) peer.event("Network.dataReceived", filler, "S");
    peer.event("Page.loadEventFired", value(7), "S");
  });
  auto take = [](std::shared_ptr<cdp::Events> e) -> asio::awaitable<int> {
    auto event = co_await e->next();
    co_return event ? (*event)["n"].get<int>() : -1;
  };
  // busy's event comes after all 20000 of idle's, so it arrives only if they were queued without
  // anyone taking them.
  EXPECT_EQ(runtime_->block_on(take(busy)), 7);
  browser.join();
  int queued = 0;
  while (idle->try_pop()) ++queued;
  // Every unread event was kept, none dropped.
  EXPECT_EQ(queued, 20000);
  connection->close();
}

}  // namespace
