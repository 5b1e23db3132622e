#pragma once
// The cloud fallback around a local scrape: pages that refused this machine go to
// the Tidewrack cloud when the cloud mode is auto, and every document says where
// it came from.
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cloud/cloud.hpp"
#include "json/fwd.hpp"
#include "scrape/errors.hpp"
#include "scrape/options.hpp"

namespace scrape {
class Engine;
}

namespace cloud {

using ScrapeOutcome = std::expected<json::ordered_json, scrape::ScrapeError>;

// Sets "source": "tidewrack-cloud" on an object; other values stay as they are.
void annotate(json::ordered_json& value);

// Scrapes `url` on this machine, then asks the cloud when the page refused this
// machine and the mode is auto.
boost::asio::awaitable<ScrapeOutcome> scrape_with_fallback(Cloud cloud, std::shared_ptr<scrape::Engine> engine,
                                                           std::string url, scrape::ScrapeOptions options);

// Everything after the local scrape: the refusal test, the cloud call and the
// "source", "blocked" and warning of a local document. A private target (see
// below) is never offered to the cloud: its local result stays as it is.
boost::asio::awaitable<ScrapeOutcome> fallback_after_local(Cloud cloud, ScrapeOutcome local, std::string url,
                                                           bool only_main_content, bool private_target = false);

// True when the cloud fallback would offer this local outcome to the cloud.
bool offered_to_cloud(const ScrapeOutcome& local);

// True for a URL whose host is a loopback, private or other non-public address, a
// local host name, or a name that resolves (through the engine's own resolver) to
// such an address: the cloud cannot reach it, and its URL may carry secrets.
boost::asio::awaitable<bool> is_private_target(std::shared_ptr<scrape::Engine> engine, std::string url);

}  // namespace cloud
