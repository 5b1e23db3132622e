/*
 * Checks that from_fetch_error turns each FetchError variant into a ScrapeError with a fixed
 * message, code and HTTP status.
 */
#include <gtest/gtest.h>

#include "fetch/fetch.hpp"
#include "scrape/errors.hpp"

namespace {

using fetch::FetchError;
using scrape::ScrapeError;

TEST(ScrapeErrors, FromFetchError) {
  // Timeout and TooLarge carry no text, so their messages are fixed; Blocked and Failed pass their
  // text through.
  const std::pair<FetchError, ScrapeError> rows[] = {
      {FetchError::Blocked{"t"}, {"t", "BLOCKED_TARGET", 403}},
      {FetchError::Timeout{}, {"The scrape timed out.", "SCRAPE_TIMEOUT", 408}},
      {FetchError::TooLarge{}, {"the response is larger than 33554432 bytes", "RESPONSE_TOO_LARGE", 413}},
      {FetchError::Failed{"t"}, {"t", "FETCH_FAILED", 502}},
  };
  for (const auto& [from, to] : rows) {
    SCOPED_TRACE(to.code);
    EXPECT_EQ(scrape::from_fetch_error(from), to);
  }
}

}  // namespace
