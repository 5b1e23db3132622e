/*
 * Builds the process's scrape engine and runs its idle memory trimmer. create picks the user agent
 * and builds a browser pool only when the mode allows it and a Chrome is found. It fails only if
 * the fetcher cannot be built, and it takes the HTML permit count from the online CPU count. The
 * trimmer loops forever, sleeping and then calling trim_cycle, which reads the active and touched
 * flags that each scrape updates as it ends.
 */
#include "scrape/engine.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include "async/blocking.hpp"
#include "mem/mem.hpp"
#include "scrape/chrome.hpp"

namespace scrape {

std::string default_user_agent() {
  return fmt::format("{} {} (+{})", DEFAULT_USER_AGENT_BASE, PRODUCT_TOKEN, LOCAL_ENGINE_PAGE);
}

// sysconf answers -1 on failure, so 8 gives 8, while -1 or 0 gives FALLBACK_HTML_PERMITS.
std::size_t html_permits_for(long online_cpus) {
  return online_cpus > 0 ? static_cast<std::size_t>(online_cpus) : FALLBACK_HTML_PERMITS;
}

std::expected<std::shared_ptr<Engine>, std::string> Engine::create(
    std::optional<std::string> user_agent, bool allow_private, BrowserMode mode,
    std::span<const std::string_view> chrome_install_paths) {
  std::string agent = user_agent ? std::move(*user_agent) : default_user_agent();
  std::shared_ptr<browser::BrowserPool> pool;
  if (mode != BrowserMode::Never) {
    if (auto chrome = find_chrome(chrome_install_paths)) {
      pool = std::make_shared<browser::BrowserPool>(std::move(*chrome), agent, allow_private);
    }
  }
  // The pool, if any, is already built here, so a failing fetcher discards it along with returning
  // the error.
  auto fetcher = fetch::Fetcher::create(agent, allow_private);
  if (!fetcher) return std::unexpected(std::move(fetcher.error()));
  return std::make_shared<Engine>(std::move(*fetcher), std::move(pool), html_permits_for(::sysconf(_SC_NPROCESSORS_ONLN)),
                                  mode);
}

Engine::Engine(fetch::Fetcher fetcher_, std::shared_ptr<browser::BrowserPool> browser_, std::size_t permits,
               BrowserMode mode_)
    : fetcher(std::move(fetcher_)), browser(std::move(browser_)), html_permits(permits), mode(mode_) {}

asio::awaitable<void> Engine::trim_memory_when_idle(std::shared_ptr<Engine> engine) {
  return trim_memory_when_idle(std::move(engine), std::chrono::milliseconds(TRIM_PERIOD_MS), mem::release_free_memory);
}

asio::awaitable<void> Engine::trim_memory_when_idle(std::shared_ptr<Engine> engine, std::chrono::milliseconds period,
                                                    std::function<void()> release) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // A fresh sleep each time: cycles are one period plus the trim apart.
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    co_await trim_cycle(engine, release);
  }
}

asio::awaitable<bool> Engine::trim_cycle(std::shared_ptr<Engine> engine, std::function<void()> release) {
  // A running scrape defers the trim without clearing touched, so the flag waits for a cycle when
  // every scrape has ended.
  if (engine->active.load() != 0) co_return false;
  // Swapped in one step, so a scrape that ends during the trim counts for the next cycle.
  if (!engine->touched.exchange(false)) co_return false;
  // The collection is expensive and must not hold up the workers; its failure is ignored.
  (void)co_await async::spawn_blocking(std::move(release));
  co_return true;
}

asio::awaitable<void> Engine::shutdown() {
  if (browser) co_await browser->shutdown();
}

}  // namespace scrape
