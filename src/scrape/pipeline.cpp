/*
 * Turns one URL into a scrape document for the engine. scrape parses the URL and derives a Plan,
 * then either renders in the browser first or fetches, following meta refreshes. The final
 * response goes to document conversion, to plain-text pass-through or to HTML processing. HTML
 * work runs on the blocking pool under one of the engine's permits. In Auto mode with a browser,
 * pages judged blocked or needing scripts are rendered again and the better result is kept. Every
 * success passes through with_skipped_warning, and an ActiveScrape guard keeps the engine's
 * counters current for the idle trimmer.
 */
#include "scrape/pipeline.hpp"

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete when it
// inlines a large coroutine frame; the pairing is right (aligned_new/aligned_delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "async/blocking.hpp"
#include "scrape/classify.hpp"
#include "scrape/engine.hpp"
#include "scrape/process_html.hpp"
#include "constants.hpp"
#include "text/text.hpp"

namespace scrape {

using nlohmann::ordered_json;
using Document = std::expected<ScrapeDocument, ScrapeError>;

std::expected<url::Url, ScrapeError> parse_url(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  auto parsed = trimmed.find("://") != std::string_view::npos ? url::parse(trimmed)
                                                               : url::parse("https://" + std::string(trimmed));
  if (!parsed) return std::unexpected(ScrapeError::of(BAD_REQUEST, fmt::format(INVALID_URL_MESSAGE, text, parsed.error().message)));
  return std::move(*parsed);
}

// Checked in this order: Never gives nothing, a missing browser gives the no-Chrome note, a failed
// render gives its note plus the render's message, and a render with less text gives its note; any
// other outcome gives nothing.
std::optional<std::string> browser_warning(BrowserMode mode, bool has_browser, const RenderOutcome& outcome) {
  if (mode == BrowserMode::Never) return std::nullopt;
  if (!has_browser) return std::string(SCRIPTS_WARNING) + SCRIPTS_NO_CHROME;
  if (const auto* failed = std::get_if<RenderOutcome::Failed>(&outcome.value)) {
    return std::string(SCRIPTS_WARNING) + SCRIPTS_RENDER_FAILED + failed->message;
  }
  if (std::holds_alternative<RenderOutcome::LessText>(outcome.value)) {
    return std::string(SCRIPTS_WARNING) + SCRIPTS_LESS_TEXT;
  }
  return std::nullopt;
}

void finish_metadata(ordered_json& metadata, std::string_view source_url, std::string_view final_url,
                     std::uint16_t status, const std::optional<std::string>& content_type, std::string_view engine) {
  // A value that is not an object is replaced so that the keys below can be set; existing keys
  // with these names are overwritten and the rest are kept.
  if (!metadata.is_object()) metadata = ordered_json::object();
  metadata["sourceURL"] = source_url;
  metadata["url"] = final_url;
  metadata["statusCode"] = status;
  if (content_type) metadata["contentType"] = *content_type;
  metadata["engine"] = engine;
  // The local engine charges nothing, so creditsUsed is always 0.
  metadata["creditsUsed"] = 0;
}

void add_warning(ordered_json& document, std::string_view text) {
  const auto found = document.find("warning");
  // A later warning joins the earlier one with a space; a warning that is not a string is
  // replaced.
  if (found != document.end() && found->is_string()) {
    *found = fmt::format("{} {}", found->get_ref<const std::string&>(), text);
  } else {
    document["warning"] = text;
  }
}

// Drops links by putting the last member in its slot and skipping that member at the end, so keys
// a, links, b, c become a, c, b; when links is last it is simply left out.
void remove_links(ordered_json& document) {
  if (!document.is_object() || !document.contains("links")) return;
  ordered_json out = ordered_json::object();
  const auto last = std::prev(document.end());
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (it.key() == "links") {
      if (it != last) out[last.key()] = std::move(last.value());
    } else if (it != last) {
      out[it.key()] = std::move(it.value());
    }
  }
  document = std::move(out);
}

std::chrono::milliseconds saturating_millis(std::uint64_t ms) {
  // A timeout beyond the duration's signed range is clamped to its maximum rather than converted
  // to a negative count.
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, max)));
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // EVP_EncodeBlock takes an int length: encode in slices of whole 3-byte groups.
  constexpr std::size_t SLICE = 3 * (1 << 20);
  for (std::size_t at = 0; at < bytes.size(); at += SLICE) {
    const std::size_t n = std::min(SLICE, bytes.size() - at);
    const std::size_t start = out.size();
    // The size leaves room for 4 output bytes per 3 input bytes plus the NUL that EVP_EncodeBlock
    // writes: 4 input bytes reserve 9 and write 8, and the resize below trims the NUL.
    out.resize(start + 4 * ((n + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data() + at,
                                        static_cast<int>(n));
    out.resize(start + static_cast<std::size_t>(written));
  }
  return out;
}

namespace {

bool has_format(const std::vector<Format>& formats, Format f) {
  return std::ranges::find(formats, f) != formats.end();
}

bool is_refusal(std::string_view text) {
  // A plain substring match: a render error that contains any refusal word is reported as a
  // blocked target.
  return std::ranges::any_of(REFUSAL_WORDS, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The engine's active count is one higher while a scrape lives; however it ends,
// cancellation included, the count goes down and the idle trimmer hears of it.
class ActiveScrape {
 public:
  explicit ActiveScrape(Engine& engine) : engine_(engine) { engine_.active.fetch_add(1); }
  // The count drops before touched is set, and trim_cycle reads active first and only then clears
  // touched.
  ~ActiveScrape() {
    engine_.active.fetch_sub(1);
    engine_.touched.store(true);
  }
  ActiveScrape(const ActiveScrape&) = delete;
  ActiveScrape& operator=(const ActiveScrape&) = delete;

 private:
  Engine& engine_;
};

// Values one scrape derives from its inputs.
struct Plan {
  url::Url url;
  std::vector<Format> formats;
  std::vector<std::string> skipped;
  // The request timeout serves as the fetch limit, as the render budget before its floor is
  // applied, and as the conversion deadline.
  std::chrono::milliseconds time_limit;
  // The browser wait, capped at MAX_WAIT_MS; when it is non-zero and a browser exists, the page is
  // rendered first.
  std::chrono::milliseconds wait;
  // True only in Auto mode with a pool; it gates every fallback and every re-render after a fetch.
  bool auto_with_browser = false;
  // The request's clock: a document conversion ends at started + time_limit.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Every successful road ends here.
ScrapeDocument with_skipped_warning(ScrapeDocument document, const std::vector<std::string>& skipped) {
  // Names are joined with ", ", so json and pdf give "json, pdf" in one warning, added after any
  // existing one.
  if (skipped.empty()) return document;
  std::string names;
  for (const auto& name : skipped) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  add_warning(document, fmt::format(SKIPPED_FORMATS_WARNING, names));
  return document;
}

// What the engine says for content it has no parser for.
ScrapeError unsupported(std::string_view what) {
  return ScrapeError::of(UNSUPPORTED_CONTENT_TYPE, fmt::format(UNSUPPORTED_CONTENT_MESSAGE, what));
}

asio::awaitable<Document> convert_document(documents::Backends backends, Plan plan, fetch::FetchResult response,
                                           DocumentKind kind) {
  // The job owns its inputs: a scrape cancelled meanwhile leaves it to finish alone.
  documents::ConvertLimits limits;
  // A timeout too large for the clock leaves the conversion without a deadline.
  const auto room = std::chrono::steady_clock::time_point::max() - plan.started;
  // Comparing against the room left before the clock's maximum keeps the check itself from
  // overflowing, as adding time_limit to started could.
  if (std::chrono::duration_cast<std::chrono::milliseconds>(room) > plan.time_limit) {
    limits.deadline = plan.started + plan.time_limit;
  }
  // The body is moved into the job, but response keeps its url, status and content type for the
  // metadata below.
  auto job = [bytes = std::move(response.body), kind, backends = std::move(backends), limits]() {
    return documents::convert(bytes, kind, backends, limits);
  };
  auto converted = co_await async::spawn_blocking(std::move(job));
  // The outer error means the blocking job itself failed; the inner one means the converter
  // rejected the bytes, and it carries its own code.
  if (!converted) co_return std::unexpected(ScrapeError::of(PARSE_FAILED, std::move(converted.error())));
  if (!*converted) co_return std::unexpected(ScrapeError::of(DOCUMENT_PARSE_FAILED, std::move(converted->error())));
  documents::ParsedDocument& parsed = **converted;
  ordered_json metadata = ordered_json::object();
  if (parsed.title) metadata["title"] = *parsed.title;
  if (parsed.num_pages) metadata["numPages"] = *parsed.num_pages;
  ScrapeDocument document = ordered_json::object();
  // The PDF page warning is set first, so a skipped-formats warning is appended after it.
  if (auto warning = documents::pdf_pages_warning(parsed); !warning.empty()) document["warning"] = std::move(warning);
  // Conversion yields only markdown, so other requested formats give nothing here and are not
  // reported as skipped.
  if (has_format(plan.formats, Format::Markdown)) document["markdown"] = std::move(parsed.markdown);
  finish_metadata(metadata, plan.url.href(), response.url.href(), response.status, response.content_type,
                  parsed.engine);
  document["metadata"] = std::move(metadata);
  co_return with_skipped_warning(std::move(document), plan.skipped);
}

}  // namespace

asio::awaitable<std::expected<HtmlParts, ScrapeError>> Engine::html_parts(std::string html, url::Url base,
                                                                          ScrapeOptions options,
                                                                          std::vector<Format> formats) {
  auto permit = co_await html_permits.acquire();
  // A failed acquisition, meaning the semaphore is closed, is reported as a parse failure.
  if (!permit) co_return std::unexpected(ScrapeError::of(PARSE_FAILED, SEMAPHORE_CLOSED_MESSAGE));
  // The permit belongs to this coroutine: cancelled, it goes back at once while the
  // job runs on with its own copies and its result is dropped.
  auto job = [html = std::move(html), base = std::move(base), options = std::move(options),
              formats = std::move(formats)]() mutable {
    return process_html(std::move(html), base, options, formats);
  };
  auto processed = co_await async::spawn_blocking(std::move(job));
  if (!processed) co_return std::unexpected(ScrapeError::of(PARSE_FAILED, std::move(processed.error())));
  co_return std::move(*processed);
}

asio::awaitable<std::expected<Engine::RenderedPage, ScrapeError>> Engine::render_with_markdown(
    url::Url url, ScrapeOptions options, std::vector<Format> formats, std::chrono::milliseconds wait,
    std::chrono::milliseconds time_limit, bool screenshot) {
  // Held here so the pool outlives the render whatever happens to the engine's field.
  const std::shared_ptr<browser::BrowserPool> pool = browser;
  if (!pool) co_return std::unexpected(ScrapeError::of(NO_BROWSER, NO_BROWSER_MESSAGE));
  // Short timeouts are raised to MIN_RENDER_BUDGET_MS, so a render may run longer than the fetch
  // would have.
  const auto budget = std::max(time_limit, std::chrono::milliseconds(MIN_RENDER_BUDGET_MS));
  auto rendered = co_await pool->render(url.href(), wait, budget, screenshot);
  if (!rendered) {
    // Refusal words in the browser's error make it BLOCKED_TARGET; every other failure is
    // RENDER_FAILED.
    const auto& kind = is_refusal(rendered.error()) ? BLOCKED_TARGET : RENDER_FAILED;
    co_return std::unexpected(ScrapeError::of(kind, std::move(rendered.error())));
  }
  auto final_url = url::parse(rendered->final_url);
  // Relative links resolve against the address where the browser ended up, or against the
  // requested URL when that address does not parse.
  url::Url base = final_url ? std::move(*final_url) : url;
  auto parts = co_await html_parts(std::move(rendered->html), base, std::move(options), std::move(formats));
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  if (rendered->screenshot) {
    parts->document["screenshot"] = SCREENSHOT_PREFIX + base64_encode(*rendered->screenshot);
  }
  // Without a status from the browser the page is recorded as 200, and rendered pages always get
  // the fixed content type.
  finish_metadata(parts->metadata, url.href(), base.href(), rendered->status.value_or(200),
                  std::string(RENDERED_CONTENT_TYPE), ENGINE_BROWSER);
  parts->document["metadata"] = std::move(parts->metadata);
  co_return RenderedPage{std::move(parts->document), std::move(parts->markdown)};
}

asio::awaitable<Document> Engine::render_document(url::Url url, ScrapeOptions options, std::vector<Format> formats,
                                                  std::chrono::milliseconds wait,
                                                  std::chrono::milliseconds time_limit, bool screenshot) {
  auto page = co_await render_with_markdown(std::move(url), std::move(options), std::move(formats), wait, time_limit,
                                            screenshot);
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return std::move(page->document);
}

asio::awaitable<Document> Engine::scrape(std::string url_text, ScrapeOptions options) {
  // Held for the whole coroutine, so early returns and cancellation all count the scrape as ended.
  const ActiveScrape active_scrape(*this);

  auto parsed = parse_url(url_text);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  auto resolved = options.resolved_formats();
  // timeout defaults to DEFAULT_FETCH_TIMEOUT_MS; wait_for defaults to 0 and is capped, so a wait
  // of 10^12 ms becomes MAX_WAIT_MS.
  Plan plan{std::move(*parsed),
            std::move(resolved.formats),
            std::move(resolved.unsupported),
            saturating_millis(options.timeout.value_or(DEFAULT_FETCH_TIMEOUT_MS)),
            saturating_millis(std::min<std::uint64_t>(options.wait_for.value_or(0), MAX_WAIT_MS)),
            mode == BrowserMode::Auto && browser != nullptr};
  const bool screenshot = has_format(plan.formats, Format::Screenshot);
  // A screenshot without a browser becomes a skipped note, and the scrape goes on by fetching.
  if (screenshot && !browser) plan.skipped.emplace_back(SCREENSHOT_WITHOUT_CHROME);

  // The browser comes first when only it can give what was asked for; its failure
  // is final then.
  if (browser && (screenshot || mode == BrowserMode::Always || plan.wait.count() != 0)) {
    auto rendered = co_await render_document(plan.url, options, plan.formats, plan.wait, plan.time_limit, screenshot);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    co_return with_skipped_warning(std::move(*rendered), plan.skipped);
  }

  // Fetch, following at most three meta refreshes.
  url::Url current = plan.url;
  fetch::FetchResult response;
  std::optional<std::string> media_type;
  std::optional<std::string> page_text;  // decoded once, when the page may be HTML
  // hops counts the refreshes followed. At MAX_REFRESH_HOPS the loop stops before looking for
  // another, so at most MAX_REFRESH_HOPS + 1 fetches are made.
  for (std::size_t hops = 0;; ++hops) {
    // Named before the co_await: g++ 12 destroys a braced temporary in its arguments twice.
    fetch::FetchOptions fetch_options{options.headers, plan.time_limit};
    auto fetched = co_await fetcher.fetch(current, std::move(fetch_options));
    if (!fetched) {
      const fetch::FetchError& error = fetched.error();
      // Only timeouts and general failures try the browser. Guard refusals and oversized bodies go
      // straight to their error, and a render that also fails ends with the fetch's error.
      if (plan.auto_with_browser && (error.is<fetch::FetchError::Timeout>() || error.is<fetch::FetchError::Failed>())) {
        auto rendered = co_await render_document(plan.url, options, plan.formats, plan.wait, plan.time_limit, false);
        if (rendered) co_return with_skipped_warning(std::move(*rendered), plan.skipped);
      }
      co_return std::unexpected(from_fetch_error(error));
    }
    response = std::move(*fetched);
    media_type = response.mime();
    // Cleared so that text decoded for an earlier hop is never taken for this response.
    page_text.reset();
    if (hops == MAX_REFRESH_HOPS || !looks_like_html(media_type, response.body)) break;
    page_text = response.text();
    // A page this large is not searched for a refresh, but its decoded text is kept for reuse
    // below.
    if (page_text->size() > MAX_REFRESH_PAGE_BYTES) break;
    auto target = meta_refresh_target(*page_text, response.url);
    if (!target) break;
    current = std::move(*target);
  }

  // Document types take priority over HTML sniffing and skip HTML processing entirely.
  if (auto kind = classify_document(media_type, response.body, response.url)) {
    co_return co_await convert_document(documents, std::move(plan), std::move(response), std::move(*kind));
  }

  if (!looks_like_html(media_type, response.body)) {
    if (!media_type) co_return std::unexpected(unsupported(UNKNOWN_CONTENT_TYPE));
    const std::string_view type = *media_type;
    if (!type.starts_with("text/") && type.find("json") == std::string_view::npos &&
        type.find("xml") == std::string_view::npos) {
      co_return std::unexpected(unsupported(type));
    }
    // Plain text passes through as it is.
    const std::string text = response.text();
    ScrapeDocument document = ordered_json::object();
    // The same text fills markdown and rawHtml; an html request gets nothing on this path.
    if (has_format(plan.formats, Format::Markdown)) document["markdown"] = text;
    if (has_format(plan.formats, Format::RawHtml)) document["rawHtml"] = text;
    ordered_json metadata = ordered_json::object();
    finish_metadata(metadata, plan.url.href(), response.url.href(), response.status, response.content_type,
                    ENGINE_FETCH);
    document["metadata"] = std::move(metadata);
    co_return with_skipped_warning(std::move(document), plan.skipped);
  }

  // Reuses the text decoded in the refresh loop when the last hop got that far.
  if (!page_text) page_text = response.text();
  auto parts = co_await html_parts(*page_text, response.url, options, plan.formats);
  if (!parts) co_return std::unexpected(std::move(parts.error()));
  const std::size_t visible = visible_chars(parts->markdown);
  const PageHead head(*page_text);
  // blocked and shell decide both whether a re-render is tried and whether a scripts warning is
  // added.
  const bool blocked = is_blocked(plan.auto_with_browser, response.status, parts->markdown);
  const bool shell = is_shell(visible, head, parts->markdown);
  const bool scripts = needs_scripts(response.status, visible, head, page_text->size(), shell);

  RenderOutcome outcome;
  // A blocked page takes priority over a scripts re-render; if the render does not beat it, the
  // fetched page is kept without a scripts warning.
  if (plan.auto_with_browser && blocked) {
    // A refused page is replaced only by a render that got clearly further.
    auto rendered = co_await render_with_markdown(plan.url, options, plan.formats, plan.wait, plan.time_limit, false);
    // The render must pass the bot check and beat both the fetched text and 200 visible
    // characters: a fetch with 50 needs over 200, and a fetch with 900 needs over 900.
    if (rendered && !looks_like_bot_check(rendered->markdown) &&
        visible_chars(rendered->markdown) > std::max<std::size_t>(visible, 200)) {
      co_return with_skipped_warning(std::move(rendered->document), plan.skipped);
    }
  } else if (plan.auto_with_browser && scripts) {
    auto rendered = co_await render_with_markdown(plan.url, options, plan.formats, plan.wait, plan.time_limit, false);
    if (!rendered) {
      outcome.value = RenderOutcome::Failed{rendered.error().message};
    } else if (!shell && 10 * visible_chars(rendered->markdown) < 8 * visible) {
      outcome.value = RenderOutcome::LessText{};
    } else {
      co_return with_skipped_warning(std::move(rendered->document), plan.skipped);
    }
  }

  ScrapeDocument document = std::move(parts->document);
  // Blocked pages get no scripts warning; otherwise browser_warning decides from the mode, the
  // pool and how any re-render went.
  if (scripts && !blocked) {
    if (auto warning = browser_warning(mode, browser != nullptr, outcome)) add_warning(document, *warning);
  }
  finish_metadata(parts->metadata, plan.url.href(), response.url.href(), response.status, response.content_type,
                  ENGINE_FETCH);
  document["metadata"] = std::move(parts->metadata);
  co_return with_skipped_warning(std::move(document), plan.skipped);
}

asio::awaitable<std::expected<Engine::WithLinks, ScrapeError>> Engine::scrape_with_links(std::string url,
                                                                                           ScrapeOptions options) {
  // The check uses the resolved formats, so a links entry given as an object with a "type" counts
  // as requested.
  const bool links_requested = has_format(options.resolved_formats().formats, Format::Links);
  // Added as a plain name so that scrape produces the links even when the caller did not ask for
  // them.
  if (!links_requested) options.formats.emplace_back("links");
  auto document = co_await scrape(std::move(url), std::move(options));
  if (!document) co_return std::unexpected(std::move(document.error()));
  WithLinks out{std::move(*document), {}};
  if (const auto found = out.document.find("links"); found != out.document.end() && found->is_array()) {
    for (const auto& link : *found) {
      // Entries that are not strings are skipped.
      if (link.is_string()) out.links.push_back(link.get<std::string>());
    }
  }
  // Taken out again so the caller sees only the formats it requested.
  if (!links_requested) remove_links(out.document);
  co_return out;
}

}  // namespace scrape
