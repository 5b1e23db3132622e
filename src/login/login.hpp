#pragma once
// Sign-in to the Tidewrack cloud in the browser with a code challenge (PKCE,
// S256): a link to show, a status to ask for until the web site hands out an
// API key, and the credentials file that keeps it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "login/constants.hpp"

namespace http {
class Client;
}

namespace login {

// A finished sign-in, as the web site answered it.
struct SignedIn {
  std::string api_key;  // never empty
  std::optional<std::string> api_url;
  std::optional<std::string> team_name;
};

// What one status request said.
struct Poll {
  enum class Kind : std::uint8_t {
    Complete,  // `signed_in` holds the answer
    Pending,   // not yet
    Passing,   // a failure worth waiting out; `text` says which
    Final,     // the web site refused; `text` is the message
  };
  Kind kind = Kind::Pending;
  std::optional<SignedIn> signed_in;
  std::string text;
};

class LoginSession {
 public:
  // New random values for this run; fails only when the system has no random
  // source.
  static std::expected<LoginSession, std::string> start();

  // Asks at once, then after every `interval`, until the sign-in completes,
  // the web site refuses it, or `timeout` has passed.
  boost::asio::awaitable<std::expected<SignedIn, std::string>> wait(
      std::chrono::milliseconds timeout, std::chrono::milliseconds interval = POLL_INTERVAL) const;

  // One status request and its reading.
  boost::asio::awaitable<Poll> poll(http::Client client) const;

  const std::string& link() const { return link_; }
  const std::string& session_id() const { return session_id_; }
  const std::string& code_verifier() const { return code_verifier_; }
  const std::string& web_base() const { return web_base_; }

 private:
  std::string link_;
  std::string session_id_;
  std::string code_verifier_;
  std::string web_base_;  // without the "/" at its end
};

// Base64url without padding (RFC 4648 section 5).
std::string base64url(std::span<const unsigned char> bytes);
// base64url(SHA-256(verifier)), the S256 challenge.
std::string code_challenge(std::string_view verifier);

// Starts the system's link opener with the link as its only argument and waits
// for it; true only when it ran and ended with status 0.
boost::asio::awaitable<bool> open_browser(std::string link);

// Writes the credentials file (owner-only from its creation on) and returns
// its path.
std::expected<std::string, std::string> save(const SignedIn& signed_in);

}  // namespace login
