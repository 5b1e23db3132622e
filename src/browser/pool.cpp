/*
 * Builds the pool with render_in_chrome as its backend and passes each render to whichever backend
 * is currently set. shutdown locks the pool's mutex, moves the running browser out of its slot and
 * closes it while still holding the lock.
 */
#include "browser/pool.hpp"

#include "browser/render.hpp"

namespace browser {

BrowserPool::BrowserPool(std::string chrome_path, std::string user_agent, bool allow_private)
    : chrome_path_(std::move(chrome_path)),
      user_agent_(std::move(user_agent)),
      allow_private_(allow_private),
      backend_(render_in_chrome) {}

BrowserPool::~BrowserPool() = default;

asio::awaitable<BrowserPool::RenderResult> BrowserPool::render(std::string url, std::chrono::milliseconds wait,
                                                               std::chrono::milliseconds budget, bool screenshot) {
  // Copied so that a backend swapped meanwhile cannot pull the function from under us.
  Backend backend = backend_;
  co_return co_await backend(*this, std::move(url), wait, budget, screenshot);
}

asio::awaitable<void> BrowserPool::shutdown() {
  auto guard = co_await mutex_.lock();
  // Moving out leaves the slot empty, so a render that takes the mutex after shutdown finds no
  // browser in it.
  std::unique_ptr<Launched> running = std::move(launched_);
  co_await close_launched(std::move(running));
}

void BrowserPool::set_backend(Backend backend) { backend_ = std::move(backend); }

}  // namespace browser
