#pragma once
// Rendering in the pool's one headless Chrome: starting it behind the guard proxy, one tab per
// render, driving the tab until the page has settled, and closing everything at the end.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "browser/pool.hpp"
#include "browser/settle.hpp"
#include "cdp/launch.hpp"
#include "cdp/tab.hpp"
#include "netguard/netguard.hpp"
#include "url/url.hpp"

namespace browser {

// A running Chrome; lives only inside the pool's mutex.
struct Launched {
  std::unique_ptr<cdp::Browser> browser;  // the process and its DevTools connection
  std::optional<netguard::GuardProxy> proxy;
  std::filesystem::path profile;
};

// The real backend of BrowserPool::render.
asio::awaitable<BrowserPool::RenderResult> render_in_chrome(BrowserPool& pool, std::string url,
                                                            std::chrono::milliseconds wait,
                                                            std::chrono::milliseconds budget, bool screenshot);

// Starts Chrome when none runs; holds the pool's mutex throughout.
asio::awaitable<std::expected<void, std::string>> ensure_launched(BrowserPool& pool);

// Closes a running Chrome: Browser.close, at most 3 s for it to exit, then its whole process
// group is killed and reaped, and its profile deleted. Never fails.
asio::awaitable<void> close_launched(std::unique_ptr<Launched> launched);

// The text of a failed Chrome start.
std::string chrome_start_error(std::string_view path, std::string_view text);

// Chrome's switches after the DevTools client's own, without leading "--".
std::vector<std::string> chrome_switches(const std::filesystem::path& profile,
                                         const std::vector<std::string>& proxy_switches);

// "tidewrack-local-chrome-{pid}-{32 hex digits}" in the system's temporary folder.
std::filesystem::path profile_path();

// Deletes the profile folders in `folder` left by runs of this program that no longer exist:
// only real directories (never a link) owned by the effective user, whose pid names no live
// process. Returns how many went.
std::size_t remove_stale_profiles(const std::filesystem::path& folder);

// Turns the fresh tab into a rendered page.
asio::awaitable<BrowserPool::RenderResult> drive(const BrowserPool& pool, cdp::Tab& tab, const url::Url& url,
                                                 std::chrono::milliseconds wait_for, bool screenshot);
asio::awaitable<BrowserPool::RenderResult> drive_watched(const BrowserPool& pool, cdp::Tab& tab, const url::Url& url,
                                                         std::chrono::milliseconds wait_for, bool screenshot,
                                                         const NetWatch& watch);
// Scrolls a page taller than two windows down to its end and back; true when it scrolled.
asio::awaitable<bool> scroll_through(cdp::Tab& tab);

}  // namespace browser
