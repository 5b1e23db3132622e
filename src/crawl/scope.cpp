#include "crawl/scope.hpp"

#include <arpa/inet.h>
#include <libpsl.h>

#include "text/text.hpp"

namespace crawl {

namespace {

// Loaded once: the system's list when it is newer than the built-in one. The
// context is only read afterwards, so every thread may share it.
const psl_ctx_t* public_suffixes() {
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return ctx;
}

bool is_ip_literal(const std::string& host) {
  unsigned char address[16];
  if (inet_pton(AF_INET, host.c_str(), address) == 1) return true;
  std::string_view inner = host;
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']') inner = inner.substr(1, inner.size() - 2);
  return inet_pton(AF_INET6, std::string(inner).c_str(), address) == 1;
}

}  // namespace

std::string normalise_host(std::string_view host) {
  std::string out = text::ascii_lower(host);
  if (out.size() >= 4 && out.starts_with("www.")) out.erase(0, 4);
  return out;
}

std::string registrable_domain(std::string_view host) {
  std::string lower = text::ascii_lower(host);
  if (lower.empty() || is_ip_literal(lower)) return lower;
  const psl_ctx_t* ctx = public_suffixes();
  if (ctx == nullptr) return lower;
  const char* domain = psl_registrable_domain(ctx, lower.c_str());
  return domain != nullptr ? std::string(domain) : lower;
}

std::string canonical(const url::Url& url) {
  url::Url bare = url;
  bare.fragment.reset();
  std::string text = bare.href();
  if (text.ends_with('/') && bare.pathname() != "/") text.pop_back();
  return text;
}

}  // namespace crawl
