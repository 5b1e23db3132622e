#pragma once
// The one error type of the scrape road: a message for people, a fixed upper-case
// code for programs, and the HTTP status the API server answers with.
#include <cstdint>
#include <string>

#include "scrape_constants.hpp"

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

}  // namespace scrape
