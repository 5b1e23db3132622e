#pragma once
// The browser's network gate: a SOCKS5 server on loopback that connects Chrome only to targets the
// target guard allows. Chrome is started with chrome_args() so that every connection it makes,
// loopback included, goes through here and Chrome resolves no name itself.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "url/url.hpp"

namespace netguard {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Name look-up: host name and port in, addresses in the resolver's order out, or the resolver's
// error. It blocks, so it always runs on the blocking pool.
using Lookup = std::function<std::expected<std::vector<net::IpAddress>, std::error_code>(
    const std::string& name, std::uint16_t port)>;

// getaddrinfo (any family, stream sockets). Not Asio's resolver: that one runs every look-up of an
// io_context on a single internal thread, so one slow name would hold up every other connection.
std::expected<std::vector<net::IpAddress>, std::error_code> system_lookup(const std::string& name,
                                                                          std::uint16_t port);

// SOCKS5 reply codes this server sends.
namespace rep {
inline constexpr std::uint8_t SUCCEEDED = 0;
inline constexpr std::uint8_t CONNECT_FAILED = 1;
inline constexpr std::uint8_t NOT_ALLOWED = 2;
inline constexpr std::uint8_t HOST_UNREACHABLE = 4;
inline constexpr std::uint8_t COMMAND_NOT_SUPPORTED = 7;
inline constexpr std::uint8_t ADDRESS_TYPE_NOT_SUPPORTED = 8;
}  // namespace rep

// The ten reply bytes: the bound address is never disclosed (always 0.0.0.0:0).
std::array<std::uint8_t, 10> reply(std::uint8_t code);

// What a client asked to reach: an IP address or a host name (as received).
using Target = std::variant<net::IpAddress, std::string>;

// The target named by a domain-name request (or a URL host): brackets stripped, a strict IPv4 or
// IPv6 literal becomes an address; anything else stays the name as given, brackets kept.
Target target_from_name(std::string name);

struct Refusal {
    std::optional<std::string> text;  // the guard's words; none when the name did not resolve
    std::uint8_t code = rep::NOT_ALLOWED;
};

// The addresses of target that may be connected to, in the resolver's order, or why not.
asio::awaitable<std::expected<std::vector<tcp::endpoint>, Refusal>> allowed_targets(
    Target target, std::uint16_t port, bool allow_private, Lookup lookup = system_lookup);

// Why the guard would refuse to let the browser reach url, in the guard's own words; none when it
// is allowed, has no host, or its name did not resolve.
asio::awaitable<std::optional<std::string>> refusal_reason(url::Url url, bool allow_private,
                                                           Lookup lookup = system_lookup);

// Serves one SOCKS5 connection: the greeting, one CONNECT request, then the byte relay.
asio::awaitable<void> serve(tcp::socket client, bool allow_private, Lookup lookup);

class GuardProxy {
public:
    // Listens on 127.0.0.1 at a port the system picks and starts accepting on the current
    // runtime's workers.
    static std::expected<GuardProxy, std::error_code> start(bool allow_private,
                                                            Lookup lookup = system_lookup);

    GuardProxy(GuardProxy&&) noexcept = default;
    GuardProxy& operator=(GuardProxy&&) noexcept;
    GuardProxy(const GuardProxy&) = delete;
    GuardProxy& operator=(const GuardProxy&) = delete;
    // Stops accepting; connections already being served go on until they end.
    ~GuardProxy();

    const tcp::endpoint& address() const { return address_; }
    // The switches that send all of Chrome's traffic here, without their leading "--".
    std::vector<std::string> chrome_args() const;

private:
    struct Listener;
    GuardProxy(std::shared_ptr<Listener> listener, tcp::endpoint address)
        : listener_(std::move(listener)), address_(address) {}
    void stop();

    std::shared_ptr<Listener> listener_;
    tcp::endpoint address_;
};

}  // namespace netguard
