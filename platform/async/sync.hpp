#pragma once
// Cancellation-safe counting semaphore and mutex for coroutines. Permits and
// locks are RAII values: they go back when their owner (or its frame) dies. A
// waiter that is cancelled while waiting takes no permit.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace asio = boost::asio;

namespace async {

namespace detail {
struct SemaphoreState;
}

inline constexpr const char* SEMAPHORE_CLOSED = "semaphore closed";

class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  ~Permit();
  explicit operator bool() const { return static_cast<bool>(state_); }
  // Gives the permit back now instead of at destruction.
  void release();

 private:
  friend struct detail::SemaphoreState;
  explicit Permit(std::shared_ptr<detail::SemaphoreState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SemaphoreState> state_;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  ~Semaphore();

  // Waits in FIFO order. Fails with SEMAPHORE_CLOSED once closed; when the
  // awaiting coroutine is cancelled it throws operation_aborted and no permit
  // is taken.
  asio::awaitable<std::expected<Permit, std::string>> acquire();
  std::optional<Permit> try_acquire();
  // Fails every waiter and every later acquire. Permits already out stay valid.
  void close();
  bool is_closed() const;
  std::size_t available_permits() const;

 private:
  std::shared_ptr<detail::SemaphoreState> state_;
};

class Mutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit operator bool() const { return static_cast<bool>(permit_); }
    void unlock() { permit_.release(); }

   private:
    friend class Mutex;
    explicit Guard(Permit p) : permit_(std::move(p)) {}
    Permit permit_;
  };

  Mutex() : sem_(1) {}
  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  Semaphore sem_;
};

}  // namespace async
