#pragma once
// The pool of one lazily started headless Chrome, shared by the engine and every
// scrape that renders. Nothing is started when the pool is built.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/sync.hpp"

namespace browser {

// One rendered page.
struct Rendered {
  std::string html;
  std::string final_url;                // the tab's last URL, as text
  std::optional<std::uint16_t> status;  // of the main navigation response
  std::optional<std::vector<std::uint8_t>> screenshot;  // full-page PNG, when asked for and taken
};

// The running browser; only the rendering backend knows what it holds.
struct Launched;

inline constexpr std::size_t TAB_PERMITS = 6;

class BrowserPool {
 public:
  using RenderResult = std::expected<Rendered, std::string>;
  // Does the actual rendering. Replaceable so that tests and the scrape pipeline's
  // tests can fake pages without a browser.
  using Backend = std::function<asio::awaitable<RenderResult>(
      BrowserPool& pool, std::string url, std::chrono::milliseconds wait, std::chrono::milliseconds budget,
      bool screenshot)>;

  BrowserPool(std::string chrome_path, std::string user_agent, bool allow_private);
  BrowserPool(const BrowserPool&) = delete;
  BrowserPool& operator=(const BrowserPool&) = delete;
  ~BrowserPool();

  // Opens `url`, waits `wait` after the page settled, all within `budget`. A refusal
  // of the target guard comes back as an error text naming the refusal.
  asio::awaitable<RenderResult> render(std::string url, std::chrono::milliseconds wait,
                                       std::chrono::milliseconds budget, bool screenshot);
  // Closes the browser when one runs; never fails. Holds the pool's mutex throughout
  // so that no render can launch a browser meanwhile.
  asio::awaitable<void> shutdown();

  void set_backend(Backend backend);

  const std::string& chrome_path() const { return chrome_path_; }
  const std::string& user_agent() const { return user_agent_; }
  bool allow_private() const { return allow_private_; }
  async::Mutex& mutex() { return mutex_; }
  async::Semaphore& tabs() { return tabs_; }
  // The running browser's slot; read and changed only under mutex().
  std::unique_ptr<Launched>& launched() { return launched_; }

 private:
  std::string chrome_path_;
  std::string user_agent_;
  bool allow_private_;
  async::Mutex mutex_;
  std::unique_ptr<Launched> launched_;
  async::Semaphore tabs_{TAB_PERMITS};
  Backend backend_;
};

}  // namespace browser
