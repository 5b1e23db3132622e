/*
 * Renders one URL in a shared headless Chrome. render_in_chrome checks the URL with the guard,
 * takes a tab permit and calls ensure_launched, which starts Chrome under the pool's mutex when
 * none runs, with a fresh profile folder and the guard proxy's switches. It then opens a tab and
 * races drive against the caller's budget. drive sets the user agent and tracker script, starts a
 * NetWatch and hands over to drive_watched, which navigates, settles, optionally scrolls, checks
 * the final URL again and reads HTML and screenshot. TabLease and WatchStop release tab, permit
 * and watch on every exit, and close_launched stops Chrome and deletes its profile.
 */
#include "browser/render.hpp"

#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "async/strand.hpp"
#include "browser/constants.hpp"
#include "browser/scripts.hpp"
#include "fetch/guard.hpp"
#include "text/text.hpp"

// GCC 12 warns falsely about Asio's aligned coroutine-frame allocation once awaitable
// operators are in play.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace browser {

namespace {

using std::chrono::milliseconds;

// FIRST_SETTLE bounds the settle after navigation and SECOND_SETTLE the one after a scroll that
// changed the page; EXIT_WAIT is how long close_launched waits for Chrome to exit before killing
// it.
constexpr std::chrono::seconds FIRST_SETTLE{10};
constexpr milliseconds SECOND_SETTLE{2500};
constexpr std::chrono::seconds EXIT_WAIT{3};
// At most 40 removals 50 ms apart, so close_launched retries a profile folder for roughly 2 s at
// most.
constexpr int PROFILE_REMOVE_TRIES = 40;
constexpr std::chrono::milliseconds PROFILE_REMOVE_PAUSE{50};
// Up to 8 scroll steps with 80 ms after each, so at most 640 ms of pauses per scroll_through.
constexpr milliseconds SCROLL_PAUSE{80};
constexpr int SCROLL_STEPS = 8;
// Traced request URLs are cut to this many bytes.
constexpr std::size_t TRACE_URL_BYTES = 120;

// Switches of the pool's configuration, passed before the guard proxy's.
constexpr std::string_view EXTRA_SWITCHES[] = {
    "disable-gpu",           "mute-audio",           "hide-scrollbars", "no-default-browser-check",
    "disable-notifications", "disable-save-password-bubble"};

// Puts value into the one {} slot of a pattern that is only known at run time, hence fmt::runtime.
std::string fill(std::string_view pattern, std::string_view value) {
  return fmt::format(fmt::runtime(pattern), value);
}

// Writes the line exactly as given, so callers end it with \n themselves.
void trace_line(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Suspends only this coroutine on a timer of its own executor; as an awaitable it can take part in
// an || race and be cancelled there.
asio::awaitable<void> sleep_for(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// 32 lower-case hexadecimal digits of a random version-4 UUID.
std::string uuid_hex() {
  // getrandom may fill fewer bytes than asked, so only positive counts advance and the loop runs
  // until all 16 bytes are filled.
  std::uint8_t bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // Forces the version nibble to 4 and the top two variant bits to 10, as a random version-4 UUID
  // has them.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string out;
  // Two digits per byte: 16 bytes give the 32 hex digits that remove_stale_profiles insists on.
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Closes the tab and gives its permit back on every way out. Cancellation cannot wait for
// Page.close, so the destructor leaves that to a task of its own that holds the permit.
class TabLease {
 public:
  TabLease(std::shared_ptr<cdp::Tab> tab, async::Permit permit) : tab_(std::move(tab)), permit_(std::move(permit)) {}
  TabLease(const TabLease&) = delete;
  TabLease& operator=(const TabLease&) = delete;
  // Runs its body only when close() was not reached, as on cancellation or an early return: a
  // moved-from shared_ptr is null, so after close() it returns at once. The spawned task owns tab
  // and permit, so the permit comes back only after Page.close has finished.
  ~TabLease() {
    if (!tab_) return;
    auto ex = tab_->connection().executor();
    asio::co_spawn(ex, close_tab(std::move(tab_), std::move(permit_)), asio::detached);
  }
  // The normal path: the close is awaited here, so the permit is free again before
  // render_in_chrome returns.
  asio::awaitable<void> close() {
    co_await close_tab(std::move(tab_), std::move(permit_));
  }

 private:
  // Static and taking both by value, so a detached task owns them without the lease object.
  static asio::awaitable<void> close_tab(std::shared_ptr<cdp::Tab> tab, async::Permit permit) {
    co_await tab->close();  // a failure changes nothing: the tab goes with the browser
    // Released only after tab->close() has returned, whatever it returned.
    permit.release();
  }
  std::shared_ptr<cdp::Tab> tab_;
  async::Permit permit_;
};

// Stops the tab's network watch on every way out of drive().
struct WatchStop {
  // Shared with the follow tasks that NetWatch::start spawned; stop() closes their event streams.
  std::shared_ptr<NetWatch> watch;
  ~WatchStop() { watch->stop(); }
};

// Errors are swallowed; true only when remove_all reported at least one entry removed, so a folder
// that is already gone gives false.
bool remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  return std::filesystem::remove_all(folder, ignored) > 0;
}

}  // namespace

// Output containing SANDBOX_MARK selects the sandbox text, which names only the path. Any other
// output is decoded lossily and cut to START_ERROR_CHARS characters, not bytes. Invalid UTF-8 in
// the path shows as U+FFFD.
std::string chrome_start_error(std::string_view path, std::string_view text) {
  const std::string shown_path = text::decode_utf8_lossy(path);
  if (text.find(SANDBOX_MARK) != std::string_view::npos) return fill(CHROME_NO_SANDBOX, shown_path);
  const std::string clean = text::decode_utf8_lossy(text);
  return fmt::format(fmt::runtime(CHROME_START_FAILED), shown_path, text::prefix_chars(clean, START_ERROR_CHARS));
}

// Headless mode, window size and profile come first, then EXTRA_SWITCHES, and the proxy's switches
// last; chrome_start_test checks this exact order.
std::vector<std::string> chrome_switches(const std::filesystem::path& profile,
                                         const std::vector<std::string>& proxy_switches) {
  std::vector<std::string> out{"headless=new", "window-size=1366,900", "user-data-dir=" + profile.string()};
  for (auto s : EXTRA_SWITCHES) out.emplace_back(s);
  out.insert(out.end(), proxy_switches.begin(), proxy_switches.end());
  return out;
}

// A fresh random UUID per call keeps two launches of one process apart, and the pid lets
// remove_stale_profiles tell whether the owning run still lives.
std::filesystem::path profile_path() {
  return std::filesystem::temp_directory_path() /
         fmt::format("tidewrack-local-chrome-{}-{}", static_cast<long>(::getpid()), uuid_hex());
}

// Only names of the form prefix, decimal pid, dash, 32 lower-case hex digits qualify. For a pid of
// 1234, rest is "1234-" plus 32 digits: dash is 4, and 37 - 4 - 1 = 32 passes.
std::size_t remove_stale_profiles(const std::filesystem::path& folder) {
  constexpr std::string_view PREFIX = "tidewrack-local-chrome-";
  constexpr std::size_t HEX_DIGITS = 32;
  std::size_t removed = 0;
  std::error_code ec;
  // An error opening or advancing the iterator ends the scan quietly, and the count so far is
  // returned.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(PREFIX)) continue;
    const std::string_view rest = std::string_view(name).substr(PREFIX.size());
    const auto dash = rest.find('-');
    // A dash at 0 means an empty pid; npos means no dash after the pid.
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != HEX_DIGITS) continue;
    const std::string_view digits = rest.substr(0, dash);
    // At most 9 digits always fits in long and pid_t, so stol cannot throw here.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (rest.substr(dash + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // Alive, or someone else's process (EPERM): keep it.
    if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    // lstat does not follow links, so a symlink or plain file under a matching name is skipped, as
    // is a folder owned by another user.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (remove_folder(it->path())) ++removed;
  }
  return removed;
}

// The lock is held across the whole launch, so concurrent renders wait here and find the browser
// already running instead of starting a second one.
asio::awaitable<std::expected<void, std::string>> ensure_launched(BrowserPool& pool) {
  auto lock = co_await pool.mutex().lock();
  if (pool.launched()) co_return std::expected<void, std::string>{};

  std::filesystem::path profile;
  {
    std::error_code ec;
    profile = profile_path();
    // Stale folders go before this launch's folder exists; the count is ignored.
    remove_stale_profiles(profile.parent_path());
    // Makes only the parent temporary folder; mkdir with 0700 then creates the profile itself and
    // fails with EEXIST when the name is taken.
    std::filesystem::create_directories(profile.parent_path(), ec);
    // Made here and only here: a name that already exists is someone else's.
    if (!ec && ::mkdir(profile.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
    // Either step's error message goes into PROFILE_FAILED; mkdir did not succeed, so there is no
    // folder to remove.
    if (ec) co_return std::unexpected(fill(PROFILE_FAILED, ec.message()));
  }

  // Started once per launch with the pool's private-address policy; its chrome_args become the
  // last switches.
  auto proxy = netguard::GuardProxy::start(pool.allow_private());
  if (!proxy) {
    remove_folder(profile);
    co_return std::unexpected(fill(GUARD_START_FAILED, proxy.error().message()));
  }

  cdp::LaunchOptions options;
  options.executable = pool.chrome_path();
  options.switches = chrome_switches(profile, proxy->chrome_args());
  auto browser = co_await cdp::Browser::launch(std::move(options));
  if (!browser) {
    // The proxy stops with its value here; the folder goes too, nothing will use it.
    remove_folder(profile);
    // The launch error is shaped by chrome_start_error with the configured executable path.
    co_return std::unexpected(chrome_start_error(pool.chrome_path(), browser.error()));
  }
  // Only a fully started browser, proxy and profile are stored; every failure above leaves
  // pool.launched() empty, which the tests check.
  auto launched = std::make_unique<Launched>();
  launched->browser = std::move(*browser);
  launched->proxy.emplace(std::move(*proxy));
  launched->profile = std::move(profile);
  pool.launched() = std::move(launched);
  co_return std::expected<void, std::string>{};
}

// Null is a no-op. Chrome is asked to close, given up to EXIT_WAIT, its DevTools connection is
// closed and then kill is awaited, whatever the wait returned. No result is checked.
asio::awaitable<void> close_launched(std::unique_ptr<Launched> launched) {
  if (!launched) co_return;
  auto& browser = *launched->browser;
  co_await browser.connection()->call("Browser.close");
  co_await browser.wait_exit(EXIT_WAIT);
  browser.connection()->close();
  co_await browser.kill();
  // Helpers killed with the browser may still be finishing a write: a folder that was not empty a moment
  // ago is tried again for a little while.
  for (int attempt = 0; attempt < PROFILE_REMOVE_TRIES; ++attempt) {
    remove_folder(launched->profile);
    std::error_code ec;
    // Done only when the folder is gone and exists() itself succeeded; an error from exists()
    // counts as not gone yet.
    if (!std::filesystem::exists(launched->profile, ec) && !ec) break;
    co_await sleep_for(PROFILE_REMOVE_PAUSE);
  }
  // Reset last, so the proxy held in Launched is destroyed only after the browser has been killed
  // and its folder removed.
  launched.reset();
}

// Validation comes before any permit: a URL that does not parse or that the guard refuses fails
// without taking a permit or starting Chrome, which the pool test relies on.
asio::awaitable<BrowserPool::RenderResult> render_in_chrome(BrowserPool& pool, std::string url_text,
                                                            std::chrono::milliseconds wait,
                                                            std::chrono::milliseconds budget, bool screenshot) {
  auto parsed = url::parse(url_text);
  if (!parsed) co_return std::unexpected(fill(NAVIGATION_FAILED, "not a valid URL: " + url_text));
  if (auto refused = guard::check_url(*parsed, pool.allow_private())) co_return std::unexpected(*refused);

  // The permits bound how many tabs are open at once; an acquire error is returned as it is.
  auto permit = co_await pool.tabs().acquire();
  if (!permit) co_return std::unexpected(permit.error());
  auto started = co_await ensure_launched(pool);
  if (!started) co_return std::unexpected(started.error());

  std::shared_ptr<cdp::Tab> tab;
  {
    auto lock = co_await pool.mutex().lock();
    // Checked again under the lock, since the browser may be gone between ensure_launched
    // releasing the mutex and this point.
    if (!pool.launched()) co_return std::unexpected(std::string(NOT_RUNNING));
    auto connection = pool.launched()->browser->connection();
    // Awaited while the mutex is held, so opening a tab never overlaps a launch.
    auto opened = co_await cdp::Tab::open(std::move(connection));
    if (!opened) co_return std::unexpected(fill(TAB_FAILED, opened.error()));
    tab = std::move(*opened);
  }
  // From here the lease owns tab and permit: any exit, including cancellation, closes the tab.
  TabLease lease(tab, std::move(*permit));

  using namespace asio::experimental::awaitable_operators;
  // operator|| runs both and cancels the loser; index 0 of the result holds drive's RenderResult
  // and index 1 means the budget timer finished first.
  auto race = drive(pool, *tab, *parsed, wait, screenshot) || sleep_for(budget);
  auto outcome = co_await async::on_strand(std::move(race));
  // Closed in both outcomes before returning, so the permit is back before the caller sees the
  // result.
  co_await lease.close();
  if (outcome.index() == 1) co_return std::unexpected(std::string(RENDER_TIMED_OUT));
  co_return std::move(std::get<0>(outcome));
}

asio::awaitable<BrowserPool::RenderResult> drive(const BrowserPool& pool, cdp::Tab& tab, const url::Url& url,
                                                 std::chrono::milliseconds wait_for, bool screenshot) {
  cdp::Json agent = cdp::Json::object();
  agent["userAgent"] = pool.user_agent();
  auto agent_set = co_await tab.call("Network.setUserAgentOverride", std::move(agent));
  // A failed user-agent override aborts the render, unlike the tracker script below.
  if (!agent_set) co_return std::unexpected(fill(USER_AGENT_FAILED, agent_set.error()));

  cdp::Json tracker = cdp::Json::object();
  tracker["source"] = std::string(TRACKER_JS);
  co_await tab.call("Page.addScriptToEvaluateOnNewDocument", std::move(tracker));  // the page works without it

  // Started before navigation, so it sees the document's own request; WatchStop stops it when
  // drive returns or is cancelled.
  WatchStop watch{NetWatch::start(tab)};
  co_return co_await drive_watched(pool, tab, url, wait_for, screenshot, *watch.watch);
}

asio::awaitable<BrowserPool::RenderResult> drive_watched(const BrowserPool& pool, cdp::Tab& tab, const url::Url& url,
                                                         std::chrono::milliseconds wait_for, bool screenshot,
                                                         const NetWatch& watch) {
  const std::string requested = url.href();
  auto navigated = co_await tab.navigate(requested);
  // A failed navigation is explained in order: a guard refusal of the requested URL, then of the
  // last Document request seen, such as a redirect target, then the plain navigation error.
  if (!navigated) {
    auto refused = co_await netguard::refusal_reason(url, pool.allow_private());
    if (refused) co_return std::unexpected(*refused);
    if (auto last = watch.last_document_url()) {
      if (auto last_url = url::parse(*last)) {
        auto redirect_refused = co_await netguard::refusal_reason(*last_url, pool.allow_private());
        if (redirect_refused) co_return std::unexpected(*redirect_refused);
      }
    }
    co_return std::unexpected(fill(NAVIGATION_FAILED, navigated.error()));
  }
  // The status is read right after navigation, before settling and scrolling.
  const auto status = tab.status();

  const bool trace = tracing();
  const auto start = Clock::now();
  // min_wait is true here, so a page with under 50 characters of text is polled for at least 3 s
  // before it can count as settled.
  co_await settle(tab, watch, FIRST_SETTLE, true);
  if (trace) {
    trace_line(fmt::format("[render] first settle {}\n", duration_text(Clock::now() - start)));
    const auto now = Clock::now();
    for (const auto& request : watch.open_requests())
      trace_line(fmt::format("[render] still open after {}: {}\n", duration_text(now - request.started),
                             text::prefix_bytes(request.url, TRACE_URL_BYTES)));
  }

  const auto scroll_start = Clock::now();
  bool scrolled = false;
  // Scrolls only when TIDEWRACK_LOCAL_SCROLL is set, to any value.
  if (std::getenv("TIDEWRACK_LOCAL_SCROLL") != nullptr) scrolled = co_await scroll_through(tab);
  bool changed = false;
  if (scrolled) {
    // Any network event after the scroll began means a change. Otherwise the DOM's mutation age is
    // compared with the time since the scroll began: after 900 ms of scrolling, a mutation 200 ms
    // old happened during the scroll.
    if (watch.last_event() > scroll_start) {
      changed = true;
    } else {
      auto age = co_await tab.evaluate(std::string(MUTATION_AGE_JS));
      const auto since = std::chrono::duration_cast<milliseconds>(Clock::now() - scroll_start).count();
      // A non-negative whole number parses as unsigned; anything else counts as no change.
      if (age && age->is_number_unsigned() && age->get<std::uint64_t>() < static_cast<std::uint64_t>(since))
        changed = true;
    }
  }
  // A second, shorter settle without the short-text floor, only when the scroll changed something.
  if (changed) co_await settle(tab, watch, SECOND_SETTLE, false);
  if (trace)
    trace_line(fmt::format("[render] scrolled={} changed={} total {}\n", scrolled ? "true" : "false",
                           changed ? "true" : "false", duration_text(Clock::now() - start)));

  // The caller's extra wait comes after settling, not instead of it.
  if (wait_for > milliseconds::zero()) co_await sleep_for(wait_for);

  // A missing or empty current URL falls back to the requested one; a final URL that does not
  // parse skips the guard check below.
  std::string final_url = tab.current_url().value_or(requested);
  if (final_url.empty()) final_url = requested;
  if (auto final_parsed = url::parse(final_url)) {
    // The tab may have moved since navigation, so the address it ends on is checked by the guard
    // as well.
    if (auto refused = guard::check_url(*final_parsed, pool.allow_private())) co_return std::unexpected(*refused);
  }

  Rendered page;
  // The SHADOW_JS result is used when it is a string; otherwise the plain document HTML, whose
  // failure is the only read error returned.
  auto inlined = co_await tab.evaluate(std::string(SHADOW_JS));
  if (inlined && inlined->is_string()) {
    page.html = inlined->get<std::string>();
  } else {
    auto html = co_await tab.html();
    if (!html) co_return std::unexpected(fill(READ_FAILED, html.error()));
    page.html = std::move(*html);
  }
  if (screenshot) {
    auto shot = co_await tab.screenshot();
    // A failed screenshot leaves page.screenshot as constructed and the render still succeeds.
    if (shot) page.screenshot = std::move(*shot);
  }
  page.final_url = std::move(final_url);
  page.status = status;
  co_return page;
}

asio::awaitable<bool> scroll_through(cdp::Tab& tab) {
  auto tall = co_await tab.evaluate(std::string(IS_TALL_JS));
  // False unless IS_TALL_JS returns the boolean true.
  if (!tall || !tall->is_boolean() || !tall->get<bool>()) co_return false;
  const std::string down(SCROLL_DOWN_JS);
  for (int i = 0; i < SCROLL_STEPS; ++i) {
    auto bottom = co_await tab.evaluate(down);
    co_await sleep_for(SCROLL_PAUSE);
    // Stops when a step returns something other than a boolean, or true for reaching the bottom;
    // the 80 ms pause comes after every step either way.
    if (!bottom || !bottom->is_boolean() || bottom->get<bool>()) break;
  }
  // Its result is ignored, and true is returned even when a step broke off early.
  co_await tab.evaluate(std::string(SCROLL_TOP_JS));
  co_return true;
}

}  // namespace browser

