// Fixed texts of the scrape engine, each once. The target guard's refusals are shown to
// users unchanged and matched by other code ("private", "never reachable", "local
// hostname"), so their wording is fixed. "{}" marks where fmt fills a value in.
#pragma once

#include <string_view>

namespace scrape {

// Target guard refusals.
inline constexpr std::string_view GUARD_UNSUPPORTED_SCHEME =
    "unsupported URL scheme '{}': only http and https are fetched";
inline constexpr std::string_view GUARD_EMBEDDED_CREDENTIALS = "URLs with embedded credentials are not fetched";
inline constexpr std::string_view GUARD_NO_HOST = "URL has no host";
inline constexpr std::string_view GUARD_LOCAL_HOSTNAME = "'{}' is a local hostname; private targets are off";
inline constexpr std::string_view GUARD_CLOUD_METADATA = "cloud metadata endpoints are never reachable";
inline constexpr std::string_view GUARD_NEVER_REACHABLE =
    "{} is a link-local or metadata address and is never reachable";
inline constexpr std::string_view GUARD_PRIVATE_ADDRESS = "{} is a private address; private targets are off";

// The cloud instance-metadata host name (24 characters).
inline constexpr std::string_view CLOUD_METADATA_HOST = "metadata.google.internal";

}  // namespace scrape
