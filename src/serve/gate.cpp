// The request gate: is the request addressed to this machine, and does it carry
// the token when the server has one.
#include <array>
#include <string>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "serve/handlers.hpp"
#include "serve/messages.hpp"
#include "text/text.hpp"

namespace serve {

namespace {

// The name part of a Host value; the port plays no part.
std::string_view host_name(std::string_view host) {
  if (host.starts_with('[')) {
    std::string_view rest = host.substr(1);
    return rest.substr(0, rest.find(']'));
  }
  auto colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

bool host_allowed(const AppState& state, std::string_view host) {
  std::string name = text::ascii_lower(host_name(host));
  if (name == "localhost" || name == "127.0.0.1" || name == "::1") return true;
  for (const auto& allowed : state.allowed_hosts) {
    if (text::equals_ascii_ci(allowed, name)) return true;
  }
  return false;
}

std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

// Compares digests rather than the texts so the time taken depends on neither the
// matching prefix nor the token's length.
bool token_matches(std::string_view credential, std::string_view token) {
  auto a = digest(credential);
  auto b = digest(token);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<Answer> gate(const AppState& state, const Headers& headers) {
  std::string_view host = headers.visible("host").value_or("");
  if (!host_allowed(state, host)) {
    return error_response(403, messages::HOST_NOT_ALLOWED, messages::HOST_NOT_ALLOWED_MESSAGE);
  }
  if (!state.token) return std::nullopt;
  std::string_view credential;
  if (auto auth = headers.visible("authorization"); auth && (auth->starts_with("Bearer ") || auth->starts_with("bearer "))) {
    credential = auth->substr(7);
  }
  if (credential.empty() || !token_matches(credential, *state.token)) {
    return error_response(401, messages::UNAUTHORIZED, messages::UNAUTHORIZED_MESSAGE);
  }
  return std::nullopt;
}

}  // namespace serve
