#pragma once
// The one error type of the scrape road: a message for people, a fixed upper-case
// code for programs, and the HTTP status the API server answers with.
#include <cstdint>
#include <string>

#include "constants.hpp"

namespace fetch {
struct FetchError;
}

namespace scrape {

struct ScrapeError {
  std::string message;
  std::string code;
  std::uint16_t status = 0;

  static ScrapeError of(const ErrorKind& kind, std::string message) {
    return ScrapeError{std::move(message), std::string(kind.code), kind.status};
  }

  bool operator==(const ScrapeError&) const = default;
};

// The scrape error for a failed page request: a guard refusal is BLOCKED_TARGET
// 403, the time limit SCRAPE_TIMEOUT 408, the body cap RESPONSE_TOO_LARGE 413 and
// anything else FETCH_FAILED 502.
ScrapeError from_fetch_error(const fetch::FetchError& error);

}  // namespace scrape
