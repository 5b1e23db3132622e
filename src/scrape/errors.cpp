#include "scrape/errors.hpp"

#include <fmt/format.h>

#include "fetch/fetch.hpp"

namespace scrape {

ScrapeError from_fetch_error(const fetch::FetchError& error) {
  if (const auto* blocked = error.get<fetch::FetchError::Blocked>()) {
    return ScrapeError::of(BLOCKED_TARGET, blocked->text);
  }
  if (error.is<fetch::FetchError::Timeout>()) return ScrapeError::of(SCRAPE_TIMEOUT, SCRAPE_TIMEOUT_MESSAGE);
  if (error.is<fetch::FetchError::TooLarge>()) {
    // The cap is fixed, so the message never depends on the response's size.
    return ScrapeError::of(RESPONSE_TOO_LARGE, fmt::format(RESPONSE_TOO_LARGE_MESSAGE, BODY_CAP_BYTES));
  }
  return ScrapeError::of(FETCH_FAILED, error.get<fetch::FetchError::Failed>()->text);
}

}  // namespace scrape
