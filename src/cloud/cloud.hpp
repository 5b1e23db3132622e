#pragma once
// The client of the Tidewrack cloud service: where it lives, which work may go
// there (the cloud mode), which key and install id go with a call, and how the
// calling program is labelled.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "json/fwd.hpp"

namespace http {
class Client;
struct Request;
}

namespace cloud {

// Which work may go to the cloud. The order is fixed: Off, Search, Auto.
struct CloudMode {
  enum Value : std::uint8_t { Off, Search, Auto };
  Value value = Auto;

  constexpr CloudMode(Value v = Auto) : value(v) {}
  // The mode a TIDEWRACK_CLOUD word names (trimmed, ASCII letters in any case);
  // none for anything else, the empty text included.
  static std::optional<CloudMode> parse(std::string_view text);
  friend constexpr bool operator==(CloudMode, CloudMode) = default;
};

// The program surface that labels its calls.
enum class Surface : std::uint8_t { Mcp, Serve };

// The failure of one cloud call: a message shown to users as it stands, and the
// cloud's status, or 502 when no answer arrived.
struct CloudError {
  std::string message;
  std::uint16_t status = 502;
  bool operator==(const CloudError&) const = default;
};

// The cloud's answer to a passed-on request, relayed as it stands (a sign-in
// hint aside): its status, its Content-Type when that is visible ASCII, the body.
struct Forwarded {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::string body;
};

struct Cloud {
  std::string base_url;                // never ends with "/"
  std::string origin;                  // sent as x-origin and as a body's "origin"
  std::optional<std::string> env_key;  // TIDEWRACK_API_KEY, exactly as given
  std::shared_ptr<const http::Client> http;  // shared by every copy
  CloudMode mode = CloudMode::Auto;

  // Built from the environment and the credentials file; never fails.
  static Cloud from_env();
  // The same client labelled with the characters "!" to "~" of `text` (at most
  // 100 of them); unchanged when none remain.
  Cloud with_origin(std::string_view text) const;
  Cloud with_surface(Surface surface) const;

  // The key for the next call: the environment's, else the credentials file's,
  // read again on every call so that a later sign-in takes effect.
  std::optional<std::string> key() const;
  // The same look-up, for callers that hand the key on.
  std::optional<std::string> api_key() const { return key(); }
  bool has_key() const { return key().has_value(); }

  // POSTs `body` (with "origin" added to an object that has none) to the base
  // URL followed by `path`; `timeout` bounds the whole exchange. A 2xx answer
  // gives its JSON; everything else a CloudError with the texts users see.
  boost::asio::awaitable<std::expected<json::ordered_json, CloudError>> post(std::string path,
                                                                             json::ordered_json body,
                                                                             std::chrono::milliseconds timeout) const;

  // Asks the Vaultmere catalogue which data providers fit `options` ({query,
  // limit}). Needs no key; refused without a request when the cloud is off.
  boost::asio::awaitable<std::expected<json::ordered_json, CloudError>> find_tools(json::ordered_json options) const;
  // Runs Vaultmere provider calls: one call object or an array of them. Needs a
  // key; refused without a request when the cloud is off or there is none.
  boost::asio::awaitable<std::expected<json::ordered_json, CloudError>> vaultmere(json::ordered_json calls) const;

  // Passes a request of the local API on to the base URL followed by
  // `path_and_query`: the method as given (the body goes only with a request
  // that carried one), the client's own key when the cloud has none, the origin
  // label of `origin` when given. No answer, or one cut short, is a 502 CloudError.
  boost::asio::awaitable<std::expected<Forwarded, CloudError>> forward(std::string method, std::string path_and_query,
                                                                       std::optional<std::string> content_type,
                                                                       std::optional<std::string> client_key,
                                                                       std::optional<std::string> origin,
                                                                       std::string body) const;

 private:
  // A request for the base URL followed by `target`, with the headers every
  // cloud call carries, in this order: User-Agent, the origin `label`, the
  // Content-Type when given, the install id when there is one, and the bearer
  // key (this client's, else `fallback_key`). The key and the install id are
  // read on the blocking pool. The second value tells whether a key went along.
  boost::asio::awaitable<std::pair<http::Request, bool>> request_for(std::string method, std::string target,
                                                                    std::string label,
                                                                    std::optional<std::string> content_type,
                                                                    std::optional<std::string> fallback_key,
                                                                    std::chrono::milliseconds timeout) const;
};

// The body with the cloud's sign-in text replaced by one that points at
// `tidewrack-local login`, for an answer to a request sent without a key; none
// when the answer does not qualify and goes on byte for byte.
std::optional<std::string> sign_in_hint(unsigned status, std::string_view body);

// The error for an answer outside 200-299: `body` is the parsed answer (null
// when it was not JSON), `key_sent` whether the call carried a key.
CloudError answer_error(std::uint16_t status, const json::ordered_json& body, bool key_sent);

// The install id of this machine, made and saved on first use; none when there
// is no install folder or it cannot be written.
std::optional<std::string> load_install_id();

// The credentials file that `login` writes: TIDEWRACK_CLI_CREDENTIALS, else under
// HOME, else under USERPROFILE.
std::optional<std::string> cli_credentials_path();

struct CliCredentials {
  std::optional<std::string> api_key;  // trimmed, never blank
  std::optional<std::string> api_url;  // trimmed, never blank
};
// Reads the credentials file; a missing or unreadable file gives neither value.
CliCredentials cli_credentials();

// Whether a request path has a "." or ".." segment, also percent-encoded, with
// "/", "\" and their encoded forms as separators.
bool has_dot_segment(std::string_view path);

// Writes the unknown-mode warning to standard error, at most once per process.
void warn_unknown_mode(std::string_view text);

}  // namespace cloud
