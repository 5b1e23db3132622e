#include "async/sync.hpp"

#include <algorithm>

#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/handler.hpp"

namespace async {

namespace detail {

using AcquireResult = std::expected<Permit, std::string>;
using AcquireHandler = ErasedHandler<boost::system::error_code, AcquireResult>;

struct Waiter {
  std::optional<AcquireHandler> handler;
};

struct SemaphoreState : std::enable_shared_from_this<SemaphoreState> {
  explicit SemaphoreState(std::size_t n) : permits(n) {}

  mutable std::mutex mu;
  std::size_t permits;
  bool closed = false;
  std::deque<std::shared_ptr<Waiter>> waiters;

  static void complete(AcquireHandler h, boost::system::error_code ec, AcquireResult r) {
    std::move(h).complete(ec, std::move(r));
  }

  std::optional<Permit> try_take() {
    std::lock_guard lock(mu);
    if (closed || permits == 0 || !waiters.empty()) return std::nullopt;
    --permits;
    return Permit(shared_from_this());
  }

  void enqueue(AcquireHandler h, asio::cancellation_slot slot) {
    std::unique_lock lock(mu);
    if (closed) {
      lock.unlock();
      complete(std::move(h), {}, std::unexpected(std::string(SEMAPHORE_CLOSED)));
      return;
    }
    if (permits > 0 && waiters.empty()) {
      --permits;
      lock.unlock();
      complete(std::move(h), {}, Permit(shared_from_this()));
      return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->handler.emplace(std::move(h));
    // The slot is taken before the waiter is visible: once queued, another thread may grant
    // it and resume the awaiting coroutine, after which its slot must not be touched.
    if (slot.is_connected()) {
      slot.assign([state = weak_from_this(), w = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto s = state.lock();
        auto waiter = w.lock();
        if (s && waiter) s->cancel(waiter);
      });
    }
    waiters.push_back(waiter);
  }

  // A waiter that is still queued leaves without a permit; one that already got
  // its permit keeps it (it is in its completion and returns when dropped).
  void cancel(const std::shared_ptr<Waiter>& waiter) {
    std::optional<AcquireHandler> h;
    {
      std::lock_guard lock(mu);
      auto it = std::find(waiters.begin(), waiters.end(), waiter);
      if (it == waiters.end()) return;
      waiters.erase(it);
      h.swap(waiter->handler);
    }
    if (h) complete(std::move(*h), asio::error::operation_aborted, std::unexpected(std::string("cancelled")));
  }

  void release_one() {
    std::vector<AcquireHandler> granted;
    {
      std::lock_guard lock(mu);
      ++permits;
      while (permits > 0 && !waiters.empty()) {
        auto w = std::move(waiters.front());
        waiters.pop_front();
        --permits;
        granted.push_back(std::move(*w->handler));
        w->handler.reset();
      }
    }
    for (auto& h : granted) complete(std::move(h), {}, Permit(shared_from_this()));
  }

  void close() {
    std::deque<std::shared_ptr<Waiter>> failed;
    {
      std::lock_guard lock(mu);
      closed = true;
      failed.swap(waiters);
    }
    for (auto& w : failed)
      if (w->handler) complete(std::move(*w->handler), {}, std::unexpected(std::string(SEMAPHORE_CLOSED)));
  }
};

}  // namespace detail

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

Permit::~Permit() { release(); }

void Permit::release() {
  if (auto s = std::move(state_)) s->release_one();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

Semaphore::~Semaphore() = default;

asio::awaitable<std::expected<Permit, std::string>> Semaphore::acquire() {
  if (auto p = state_->try_take()) co_return std::move(*p);
  // Named before the co_await: GCC 12 destroys a lambda written inside the co_await
  // expression twice, which here drops the state's reference count early.
  auto initiate = [state = state_](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    state->enqueue(detail::AcquireHandler(std::move(handler)), slot);
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                          void(boost::system::error_code, detail::AcquireResult)>(
      std::move(initiate), asio::use_awaitable);
}

std::optional<Permit> Semaphore::try_acquire() { return state_->try_take(); }

void Semaphore::close() { state_->close(); }

bool Semaphore::is_closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lock(state_->mu);
  return state_->permits;
}

asio::awaitable<Mutex::Guard> Mutex::lock() {
  auto permit = co_await sem_.acquire();
  // The mutex's semaphore is never closed, so acquire only fails by cancellation (thrown).
  co_return Guard(std::move(*permit));
}

std::optional<Mutex::Guard> Mutex::try_lock() {
  if (auto p = sem_.try_acquire()) return Guard(std::move(*p));
  return std::nullopt;
}

}  // namespace async
