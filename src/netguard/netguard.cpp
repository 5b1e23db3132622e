#include "netguard/netguard.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "async/blocking.hpp"
#include "async/runtime.hpp"
#include "browser/constants.hpp"
#include "fetch/guard.hpp"
#include "text/text.hpp"
#include "url/lookup.hpp"

// GCC 12 takes the aligned allocation of Asio's coroutine frames for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace netguard {

namespace {

using namespace std::chrono_literals;
using asio::use_awaitable;
// Completion token that yields (error, result) tuples instead of throwing, so each protocol step
// can end the connection quietly when a read or write fails.
constexpr auto no_throw = asio::as_tuple(use_awaitable);

constexpr std::uint8_t SOCKS_VERSION = 5;
constexpr std::uint8_t CMD_CONNECT = 1;
constexpr std::uint8_t ATYP_IPV4 = 1;
constexpr std::uint8_t ATYP_DOMAIN = 3;
constexpr std::uint8_t ATYP_IPV6 = 4;
// Applies to each address separately, so a name resolving to three silent addresses can keep a
// client waiting up to 3 × 15 = 45 seconds before CONNECT_FAILED.
constexpr auto CONNECT_TIMEOUT = 15s;
// A short wait after a failed accept, so an accept error that keeps repeating does not spin the
// loop.
constexpr auto ACCEPT_RETRY_PAUSE = 50ms;
// Each pump coroutine holds one such buffer in its frame, so every relayed connection costs two.
constexpr std::size_t RELAY_BUFFER_BYTES = 8192;

// The IPv4 value goes to address_v4's integer constructor, whose high byte is the first octet;
// IPv6 bytes are copied in order.
asio::ip::address to_asio(const net::IpAddress& ip) {
    if (const auto* v4 = std::get_if<net::Ipv4>(&ip)) {
        return asio::ip::address_v4(v4->value);
    }
    const auto& v6 = std::get<net::Ipv6>(ip);
    asio::ip::address_v6::bytes_type bytes;
    std::copy(v6.bytes.begin(), v6.bytes.end(), bytes.begin());
    return asio::ip::address_v6(bytes);
}

// The inverse of to_asio, so an address survives a round trip unchanged.
net::IpAddress from_asio(const asio::ip::address& ip) {
    if (ip.is_v4()) {
        return net::Ipv4{ip.to_v4().to_uint()};
    }
    net::Ipv6 v6;
    const auto bytes = ip.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), v6.bytes.begin());
    return v6;
}

bool is_link_local_or_metadata_v4(net::Ipv4 ip) {
    constexpr std::uint32_t METADATA_100 = (100u << 24) | (100u << 16) | (100u << 8) | 200u;
    return (ip.value >> 16) == ((169u << 8) | 254u) || ip.value == METADATA_100;
}

// A refused address that no allow-private setting would let through, so the refusal names it.
bool is_link_local_or_metadata(const net::IpAddress& ip) {
    if (const auto* v4 = std::get_if<net::Ipv4>(&ip)) {
        return is_link_local_or_metadata_v4(*v4);
    }
    const auto& v6 = std::get<net::Ipv6>(ip);
    if (const auto embedded = guard::v6_embedded_v4(v6)) {
        return is_link_local_or_metadata_v4(*embedded);
    }
    // fe80::/10: the first byte must be 0xfe and the top two bits of the second must be 10, so
    // fe80 through febf match.
    return v6.bytes[0] == 0xfe && (v6.bytes[1] & 0xc0) == 0x80;
}

// Any write failure is ignored because every caller ends the connection straight after the reply.
asio::awaitable<void> write_reply(tcp::socket& client, std::uint8_t code) {
    const auto bytes = reply(code);
    co_await asio::async_write(client, asio::buffer(bytes), no_throw);
}

// One direction of the relay. An end of stream is passed on as a half-close so the other
// direction keeps flowing; any other failure is thrown so the partner direction is cancelled.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
    std::array<char, RELAY_BUFFER_BYTES> buffer;
    for (;;) {
        // Bytes delivered together with an error, end of stream included, are still forwarded
        // before the error is examined.
        auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), no_throw);
        if (n > 0) {
            // use_awaitable here, not no_throw: a failed write throws, and that cancels the
            // partner direction too.
            co_await asio::async_write(to, asio::buffer(buffer.data(), n), use_awaitable);
        }
        if (read_error == asio::error::eof) {
            boost::system::error_code ignored;
            // Half-close: the peer sees end of stream while the opposite pump keeps reading its
            // replies.
            to.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        if (read_error) {
            throw boost::system::system_error(read_error);
        }
    }
}

// The first allowed address that accepts a connection within the time-out, tried in order.
asio::awaitable<std::optional<tcp::socket>> connect_first(std::vector<tcp::endpoint> endpoints) {
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    for (const auto& endpoint : endpoints) {
        tcp::socket target(executor);
        asio::steady_timer timer(executor, CONNECT_TIMEOUT);
        // The || operator races the connect against the timer and cancels whichever loses. Index 0
        // means the connect finished first, but its own error must still be empty. A refused or
        // timed-out address moves on to the next, with a fresh socket and timer each round.
        auto outcome = co_await (target.async_connect(endpoint, no_throw) || timer.async_wait(no_throw));
        if (outcome.index() == 0 && !std::get<0>(std::get<0>(outcome))) {
            co_return std::optional<tcp::socket>(std::move(target));
        }
    }
    // Reached when the list is empty or every address failed; serve answers CONNECT_FAILED.
    co_return std::nullopt;
}

// Reads the target of a request whose ATYP is known to be supported.
asio::awaitable<std::optional<Target>> read_target(tcp::socket& client, std::uint8_t atyp) {
    // Literal forms are raw 4 or 16 bytes in network order.
    if (atyp == ATYP_IPV4) {
        std::array<std::uint8_t, 4> bytes;
        auto [error, n] = co_await asio::async_read(client, asio::buffer(bytes), no_throw);
        if (error) co_return std::nullopt;
        co_return Target(from_asio(asio::ip::address_v4(bytes)));
    }
    if (atyp == ATYP_IPV6) {
        std::array<std::uint8_t, 16> bytes;
        auto [error, n] = co_await asio::async_read(client, asio::buffer(bytes), no_throw);
        if (error) co_return std::nullopt;
        co_return Target(from_asio(asio::ip::address_v6(bytes)));
    }
    // Domain form: one length byte, then that many bytes, so a name has 0 to 255 bytes. A zero
    // length yields an empty name, which allowed_targets refuses as not a host.
    std::uint8_t length = 0;
    auto [length_error, n] = co_await asio::async_read(client, asio::buffer(&length, 1), no_throw);
    if (length_error) co_return std::nullopt;
    std::string raw(length, '\0');
    auto [name_error, m] = co_await asio::async_read(client, asio::buffer(raw), no_throw);
    if (name_error) co_return std::nullopt;
    // Bytes that are not valid UTF-8 are decoded lossily. A name that is really a literal,
    // bracketed or not, becomes an address here.
    co_return target_from_name(text::decode_utf8_lossy(raw));
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, asio::any_io_executor io,
                                  bool allow_private, Lookup lookup) {
    const auto executor = co_await asio::this_coro::executor;
    // Runs on the listener strand until stop closes the acceptor.
    while (acceptor->is_open()) {
        // Each connection gets its own strand: its two relay directions share the sockets.
        auto [error, socket] = co_await acceptor->async_accept(asio::make_strand(io), no_throw);
        // Closing makes the pending accept complete with an error; checking is_open first ends the
        // loop instead of pausing and retrying.
        if (!acceptor->is_open()) break;
        if (error) {
            asio::steady_timer pause(executor, ACCEPT_RETRY_PAUSE);
            co_await pause.async_wait(no_throw);
            continue;
        }
        // serve runs on the socket's strand, so both pump directions and the closing at its end
        // never run concurrently.
        auto connection_executor = socket.get_executor();
        // Detached and untracked, which is why stopping the listener leaves live relays running.
        asio::co_spawn(connection_executor, serve(std::move(socket), allow_private, lookup),
                       asio::detached);
    }
}

}  // namespace

std::expected<std::vector<net::IpAddress>, std::error_code> system_lookup(const std::string& name,
                                                                          std::uint16_t /*port*/) {
    // The port never changes which addresses a name has.
    return net::system_lookup(name);
}

std::array<std::uint8_t, 10> reply(std::uint8_t code) {
    // Version, code, reserved zero, ATYP IPv4, four zero address bytes and two zero port bytes.
    return {SOCKS_VERSION, code, 0, ATYP_IPV4, 0, 0, 0, 0, 0, 0};
}

// Any number of brackets are stripped from either end, so [[::1]] gives ::1. make_address takes
// only strict forms, so 2130706433 and 0x7f.1 stay names. When parsing fails, the original string
// is returned, brackets included.
Target target_from_name(std::string name) {
    std::string_view inner = name;
    while (inner.starts_with('[')) inner.remove_prefix(1);
    while (inner.ends_with(']')) inner.remove_suffix(1);
    boost::system::error_code error;
    const auto ip = asio::ip::make_address(std::string(inner), error);
    if (!error) {
        return from_asio(ip);
    }
    return name;
}

asio::awaitable<std::expected<std::vector<tcp::endpoint>, Refusal>> allowed_targets(
    Target target, std::uint16_t port, bool allow_private, Lookup lookup) {
    // A literal skips look-up and, if the guard allows it, yields exactly one endpoint.
    if (const auto* ip = std::get_if<net::IpAddress>(&target)) {
        if (auto refused = guard::check_ip(*ip, allow_private)) {
            co_return std::unexpected(Refusal{std::move(refused), rep::NOT_ALLOWED});
        }
        co_return std::vector<tcp::endpoint>{tcp::endpoint(to_asio(*ip), port)};
    }
    const std::string name = std::get<std::string>(std::move(target));
    // The name is checked by wrapping it in an http URL; names url::parse rejects, such as "a b"
    // or an empty one, are refused without look-up.
    const auto parsed = url::parse(fmt::format("http://{}:{}/", name, port));
    if (!parsed) {
        co_return std::unexpected(
            Refusal{fmt::format(fmt::runtime(browser::GUARD_NOT_A_HOST), name), rep::NOT_ALLOWED});
    }
    // The URL check runs before any look-up, so localhost is refused here, and a numeric host such
    // as 2130706433 is judged as the address url::parse makes of it.
    if (auto refused = guard::check_url(*parsed, allow_private)) {
        co_return std::unexpected(Refusal{std::move(refused), rep::NOT_ALLOWED});
    }
    // A named job: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto job = [lookup = std::move(lookup), name, port] { return lookup(name, port); };
    // The job's outcome wraps the resolver's expected, hence the double test below.
    auto found = co_await async::spawn_blocking(std::move(job));
    // A failed look-up job and a resolver error alike mean the name did not resolve.
    if (!found || !*found) {
        co_return std::unexpected(Refusal{std::nullopt, rep::HOST_UNREACHABLE});
    }
    const std::vector<net::IpAddress>& addresses = **found;
    // A successful look-up with no addresses gets the guard's words rather than HOST_UNREACHABLE.
    if (addresses.empty()) {
        co_return std::unexpected(Refusal{
            fmt::format(fmt::runtime(browser::GUARD_RESOLVES_TO_NOTHING), name), rep::NOT_ALLOWED});
    }
    std::vector<tcp::endpoint> kept;
    bool never_reachable = false;
    for (const auto& address : addresses) {
        if (guard::check_ip(address, allow_private)) {
            never_reachable = never_reachable || is_link_local_or_metadata(address);
        } else {
            kept.emplace_back(to_asio(address), port);
        }
    }
    if (kept.empty()) {
        const auto text = never_reachable ? browser::GUARD_RESOLVES_TO_LINK_LOCAL
                                           : browser::GUARD_RESOLVES_TO_PRIVATE;
        co_return std::unexpected(
            Refusal{fmt::format(fmt::runtime(text), name), rep::NOT_ALLOWED});
    }
    co_return kept;
}

asio::awaitable<std::optional<std::string>> refusal_reason(url::Url url, bool allow_private,
                                                           Lookup lookup) {
    // A URL without a host, such as data:,x, has nothing to refuse.
    if (!url.host) {
        co_return std::nullopt;
    }
    // An explicit port wins; otherwise https and wss use 443, ftp uses 21, and every other scheme
    // uses 80. The port is passed on to the look-up.
    std::uint16_t port = 80;
    if (url.port) {
        port = *url.port;
    } else if (url.scheme == "https" || url.scheme == "wss") {
        port = 443;
    } else if (url.scheme == "ftp") {
        port = 21;
    }
    // hostname() goes through target_from_name, so [::1] is judged as an address without any
    // look-up.
    auto allowed = co_await allowed_targets(target_from_name(url.hostname()), port, allow_private,
                                            std::move(lookup));
    if (allowed) {
        co_return std::nullopt;
    }
    // A name that did not resolve carries no text, so it too yields nullopt, just like an allowed
    // URL.
    co_return std::move(allowed.error().text);
}

asio::awaitable<void> serve(tcp::socket client, bool allow_private, Lookup lookup) {
    std::array<std::uint8_t, 2> greeting;
    // Greeting: version and method count. Any version other than 5 closes without a reply.
    if (auto [error, n] = co_await asio::async_read(client, asio::buffer(greeting), no_throw); error) {
        co_return;
    }
    if (greeting[0] != SOCKS_VERSION) {
        co_return;
    }
    // Whatever methods are offered, the answer is "no authentication": only this machine's
    // Chrome is told the port.
    std::vector<std::uint8_t> methods(greeting[1]);
    // A method count of zero gives an empty read that completes at once.
    if (auto [error, n] = co_await asio::async_read(client, asio::buffer(methods), no_throw); error) {
        co_return;
    }
    const std::array<std::uint8_t, 2> choice{SOCKS_VERSION, 0};
    if (auto [error, n] = co_await asio::async_write(client, asio::buffer(choice), no_throw); error) {
        co_return;
    }

    std::array<std::uint8_t, 4> request;
    // Header: version, command, reserved byte and ATYP; the reserved byte is not checked.
    if (auto [error, n] = co_await asio::async_read(client, asio::buffer(request), no_throw); error) {
        co_return;
    }
    // A wrong version at this point is answered as an unsupported command.
    if (request[0] != SOCKS_VERSION || request[1] != CMD_CONNECT) {
        co_await write_reply(client, rep::COMMAND_NOT_SUPPORTED);
        co_return;
    }
    const std::uint8_t atyp = request[3];
    if (atyp != ATYP_IPV4 && atyp != ATYP_DOMAIN && atyp != ATYP_IPV6) {
        co_await write_reply(client, rep::ADDRESS_TYPE_NOT_SUPPORTED);
        co_return;
    }
    auto target = co_await read_target(client, atyp);
    if (!target) {
        co_return;
    }
    std::array<std::uint8_t, 2> port_bytes;
    if (auto [error, n] = co_await asio::async_read(client, asio::buffer(port_bytes), no_throw); error) {
        co_return;
    }
    // Big-endian: the bytes 0x1f 0x90 give 8080.
    const auto port = static_cast<std::uint16_t>((port_bytes[0] << 8) | port_bytes[1]);

    auto allowed = co_await allowed_targets(std::move(*target), port, allow_private, std::move(lookup));
    if (!allowed) {
        co_await write_reply(client, allowed.error().code);
        co_return;
    }
    // Only the addresses just checked are connected to: no second look-up that could answer
    // differently.
    auto upstream = co_await connect_first(std::move(*allowed));
    if (!upstream) {
        co_await write_reply(client, rep::CONNECT_FAILED);
        co_return;
    }
    // Success is sent only once an upstream socket is connected; its address fields stay zero.
    if (auto [error, n] = co_await asio::async_write(client, asio::buffer(reply(rep::SUCCEEDED)),
                                                     no_throw);
        error) {
        co_return;
    }
    try {
        using namespace asio::experimental::awaitable_operators;
        // The && operator waits for both directions. If one throws, it cancels the other and
        // rethrows into the catch below. A clean end needs both sides to reach end of stream.
        co_await (pump(client, *upstream) && pump(*upstream, client));
    } catch (const boost::system::system_error&) {
        // Relay failures are not reported: the client sees its connection close.
    }
    // Both sockets are closed whichever way the relay ended.
    boost::system::error_code ignored;
    client.close(ignored);
    upstream->close(ignored);
}

// The acceptor is shared by accept_loop and by the close that stop posts, so it stays alive after
// the GuardProxy is gone. The strand is where both of them run.
struct GuardProxy::Listener {
    std::shared_ptr<tcp::acceptor> acceptor;
    asio::strand<asio::any_io_executor> strand;
};

std::expected<GuardProxy, std::error_code> GuardProxy::start(bool allow_private, Lookup lookup) {
    const auto* runtime = async::Runtime::current();
    // With no runtime current on this thread, start fails with operation_not_permitted before
    // binding anything.
    if (runtime == nullptr) {
        return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    }
    const auto executor = runtime->executor();
    auto strand = asio::make_strand(executor);
    // Bound to the strand, the same executor that accept_loop and stop's close run on.
    auto acceptor = std::make_shared<tcp::acceptor>(strand);
    boost::system::error_code error;
    // Loopback only: the proxy must never be reachable from another machine.
    const tcp::endpoint where(asio::ip::address_v4::loopback(), 0);
    // Each step runs only if the previous one succeeded. Port 0 lets the system choose, and
    // local_endpoint reads the chosen port back.
    acceptor->open(where.protocol(), error);
    if (!error) acceptor->bind(where, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    tcp::endpoint bound;
    if (!error) bound = acceptor->local_endpoint(error);
    if (error) {
        return std::unexpected(std::error_code(error));
    }
    // The loop itself runs on the listener strand, while the plain runtime executor is passed in
    // for making per-connection strands.
    asio::co_spawn(strand, accept_loop(acceptor, executor, allow_private, std::move(lookup)), asio::detached);
    return GuardProxy(std::make_shared<Listener>(Listener{std::move(acceptor), strand}), bound);
}

GuardProxy& GuardProxy::operator=(GuardProxy&& other) noexcept {
    // This proxy's own listener is stopped before taking over the other's. The moved-from
    // shared_ptr leaves other without a listener, so its destructor does nothing.
    if (this != &other) {
        stop();
        listener_ = std::move(other.listener_);
        address_ = other.address_;
    }
    return *this;
}

GuardProxy::~GuardProxy() { stop(); }

void GuardProxy::stop() {
    // A moved-from or already stopped proxy has no listener, so repeated calls are harmless.
    if (!listener_) return;
    // The accept loop runs on the strand; closing there cancels its pending accept.
    asio::post(listener_->strand, [acceptor = listener_->acceptor] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    });
    // Dropping the listener here does not free the acceptor: the posted closure still holds it.
    listener_.reset();
}

std::vector<std::string> GuardProxy::chrome_args() const {
    // <-loopback> cancels Chrome's default loopback bypass, so loopback targets also pass the
    // guard. The resolver rule makes every local look-up fail except the proxy's own address.
    const std::string ip = address_.address().to_string();
    return {
        fmt::format("proxy-server=socks5://{}:{}", ip, address_.port()),
        "proxy-bypass-list=<-loopback>",
        "disable-quic",
        "force-webrtc-ip-handling-policy=disable_non_proxied_udp",
        fmt::format("host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE {}", ip),
    };
}

}  // namespace netguard
