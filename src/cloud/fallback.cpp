/*
 * Runs a scrape on this machine, decides from its outcome whether the page refused this machine,
 * and in auto mode posts the URL to the cloud's scrape path. scrape_with_fallback does the local
 * scrape and, only when the cloud would be asked, the private-target check; fallback_after_local
 * does the rest, so a caller that already holds a local outcome can call it directly. refusal_of
 * is the one refusal test behind both offered_to_cloud and fallback_after_local, so the two always
 * agree. A cloud document comes back marked "tidewrack-cloud". A local document gets "local", and
 * when refused it also gets "blocked" and a warning worded by mode and cloud error.
 */
#include "cloud/fallback.hpp"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "cloud/constants.hpp"
#include "fetch/guard.hpp"
#include "json/json.hpp"
#include "scrape/classify.hpp"
#include "scrape/engine.hpp"
#include "scrape/pipeline.hpp"
#include "scrape/constants.hpp"
#include "url/url.hpp"

namespace cloud {

namespace {

// The status a local document reports, 200 when it names none.
std::uint64_t document_status(const json::ordered_json& document) {
  // A non-object, missing metadata, a missing statusCode, and a negative or non-integer status all
  // read as 200, so such a document can only count as refused through the bot-check test.
  if (!document.is_object()) return 200;
  auto metadata = document.find("metadata");
  if (metadata == document.end() || !metadata->is_object()) return 200;
  auto status = metadata->find("statusCode");
  if (status == metadata->end()) return 200;
  if (status->is_number_unsigned()) return status->get<std::uint64_t>();
  // A signed integer is accepted only when it is not negative; -1 falls through to 200.
  if (status->is_number_integer() && status->get<std::int64_t>() >= 0) return status->get<std::uint64_t>();
  return 200;
}

bool refused_page(const json::ordered_json& document, std::uint64_t status) {
  // These statuses count as refused whatever the content. Any other status, such as 404, counts
  // only when the markdown looks like a bot check; a missing or non-string markdown is tested as
  // an empty view.
  if (status == 401 || status == 403 || status == 407 || status == 429 || status == 503) return true;
  std::string_view markdown;
  if (document.is_object()) {
    auto it = document.find("markdown");
    if (it != document.end() && it->is_string()) markdown = it->get_ref<const std::string&>();
  }
  return scrape::looks_like_bot_check(markdown);
}

struct Refusal {
  bool wanted = false;
  std::uint64_t status = 200;
};

// A failed local scrape is offered only for a fetch failure or a scrape timeout. Its 200 never
// reaches a warning, because a failed outcome has no document to warn on.
Refusal refusal_of(const ScrapeOutcome& local) {
  if (!local) {
    const std::string& code = local.error().code;
    return {code == scrape::FETCH_FAILED.code || code == scrape::SCRAPE_TIMEOUT.code, 200};
  }
  const std::uint64_t status = document_status(*local);
  return {refused_page(*local, status), status};
}

}  // namespace

bool offered_to_cloud(const ScrapeOutcome& local) { return refusal_of(local).wanted; }

// IP literals are tested directly, and a value from check_ip counts as private. A host name that
// is local by name is true without a lookup. Other names go to the engine fetcher's resolver. A
// URL that does not parse or has no host gives false.
boost::asio::awaitable<bool> is_private_target(std::shared_ptr<scrape::Engine> engine, std::string url) {
  auto parsed = url::parse(url);
  if (!parsed || !parsed->host) co_return false;
  const url::Host& host = *parsed->host;
  if (const auto* v4 = std::get_if<net::Ipv4>(&host)) co_return guard::check_ip(*v4, false).has_value();
  if (const auto* v6 = std::get_if<net::Ipv6>(&host)) co_return guard::check_ip(*v6, false).has_value();
  const auto* domain = std::get_if<url::Domain>(&host);
  if (domain == nullptr) co_return false;
  if (guard::hostname_is_local(domain->name)) co_return true;
  co_return co_await engine->fetcher.resolves_to_private(std::move(*parsed));
}

void annotate(json::ordered_json& value) {
  if (value.is_object()) value["source"] = SOURCE_CLOUD;
}

boost::asio::awaitable<ScrapeOutcome> scrape_with_fallback(Cloud cloud, std::shared_ptr<scrape::Engine> engine,
                                                           std::string url, scrape::ScrapeOptions options) {
  // Read before options is moved into the local scrape.
  const bool only_main_content = options.only_main_content;
  ScrapeOutcome local = co_await engine->scrape(url, std::move(options));
  bool private_target = false;
  // The private-target test may resolve the host, so it runs only when auto mode would otherwise
  // send the page to the cloud.
  if (cloud.mode == CloudMode::Auto && offered_to_cloud(local))
    private_target = co_await is_private_target(engine, url);
  co_return co_await fallback_after_local(std::move(cloud), std::move(local), std::move(url), only_main_content,
                                          private_target);
}

boost::asio::awaitable<ScrapeOutcome> fallback_after_local(Cloud cloud, ScrapeOutcome local, std::string url,
                                                           bool only_main_content, bool private_target) {
  const auto [wanted, status] = refusal_of(local);
  if (!local) {
    // A failed local scrape that is not offered, or that has a private target, comes back
    // unchanged before any cloud call.
    if (!wanted || private_target) co_return local;
  }

  std::optional<std::string> cloud_error;
  // The cloud is asked only for a refused page, in auto mode, whose target is not private.
  if (wanted && cloud.mode == CloudMode::Auto && !private_target) {
    json::ordered_json body = json::ordered_json::object();
    body["formats"] = json::ordered_json::array({"markdown"});
    body["onlyMainContent"] = only_main_content;
    body["url"] = url;
    auto answer = co_await cloud.post(std::string(SCRAPE_PATH), std::move(body), SCRAPE_TIMEOUT);
    if (answer) {
      annotate(*answer);
      // Only an object counts as the cloud's document; null or any other value is
      // taken as no document at all.
      if (answer->is_object()) {
        auto data = answer->find("data");
        if (data != answer->end() && data->is_object()) {
          // The data object is copied and marked on its own, because only it, not the whole
          // answer, becomes the returned document.
          json::ordered_json document = *data;
          annotate(document);
          co_return document;
        }
      }
    } else {
      // Kept for the warning. A cloud answer with no data object leaves this empty.
      cloud_error = std::move(answer.error().message);
    }
  }

  // Reached when the cloud gave no document. A failed local outcome is returned as it is, and any
  // cloud error is dropped.
  if (!local) co_return local;
  json::ordered_json& document = *local;
  if (document.is_object()) {
    document["source"] = SOURCE_LOCAL;
    if (wanted) {
      document["blocked"] = true;
      // For example, status 403 gives "This site did not serve the page to this machine (status
      // 403), so ...".
      const std::string base = fmt::format(fmt::runtime(REFUSED_PAGE), status);
      if (cloud_error) {
        scrape::add_warning(document, fmt::format(fmt::runtime(CLOUD_FAILED_TOO), base, *cloud_error));
      } else if (cloud.mode == CloudMode::Auto || private_target) {
        scrape::add_warning(document, base);
      } else {
        scrape::add_warning(document, fmt::format(fmt::runtime(CLOUD_WOULD_HELP), base));
      }
    }
  }
  co_return local;
}

}  // namespace cloud
