#include "netguard/netguard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "async/runtime.hpp"

namespace {

namespace asio = boost::asio;
using netguard::Refusal;
using netguard::Target;

net::IpAddress ip(const char* text) { return std::get<net::IpAddress>(netguard::target_from_name(text)); }

// Every test runs the proxy's coroutines on a runtime of its own.
class Netguard : public ::testing::Test {
protected:
    template <typename T>
    T run_sync(asio::awaitable<T> task) {
        return runtime_->block_on(std::move(task));
    }
    std::unique_ptr<async::Runtime> runtime_ = async::Runtime::build().value();
};

// A look-up that answers from the test and remembers what it was asked.
struct FakeLookup {
    std::expected<std::vector<net::IpAddress>, std::error_code> answer;
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::uint16_t>> calls;
    };
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    netguard::Lookup function() const {
        return [answer = answer, seen = seen](const std::string& name, std::uint16_t port) {
            std::lock_guard lock(seen->mutex);
            seen->calls.emplace_back(name, port);
            return answer;
        };
    }
    std::vector<std::pair<std::string, std::uint16_t>> calls() const {
        std::lock_guard lock(seen->mutex);
        return seen->calls;
    }
};

std::vector<std::string> texts(const std::vector<asio::ip::tcp::endpoint>& endpoints) {
    std::vector<std::string> out;
    for (const auto& e : endpoints) out.push_back(e.address().to_string() + ":" + std::to_string(e.port()));
    return out;
}

const auto LOOKUP_FAILS = std::unexpected(std::make_error_code(std::errc::host_unreachable));

TEST_F(Netguard, TargetFromNameTakesOnlyStrictLiterals) {
    struct Row {
        std::string name;
        std::optional<std::string> address;  // none: stays a name
    };
    const std::vector<Row> rows = {
        {"127.0.0.1", "127.0.0.1"},   {"[::1]", "::1"},          {"[[::1]]", "::1"},
        {"::ffff:1.2.3.4", "::ffff:1.2.3.4"}, {"[127.0.0.1]", "127.0.0.1"},
        {"2130706433", {}},           {"0x7f.1", {}},            {"[x]", {}},
        {"example.test", {}},         {"", {}},                  {"1.2.3.4 ", {}},
    };
    for (const auto& row : rows) {
        const Target target = netguard::target_from_name(row.name);
        if (row.address) {
            ASSERT_TRUE(std::holds_alternative<net::IpAddress>(target)) << row.name;
            EXPECT_EQ(net::to_text(std::get<net::IpAddress>(target)), *row.address) << row.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(target)) << row.name;
            EXPECT_EQ(std::get<std::string>(target), row.name);
        }
    }
}

TEST_F(Netguard, AllowedTargetsJudgesEveryResolvedAddress) {
    struct Row {
        std::string name;
        bool allow_private;
        std::expected<std::vector<net::IpAddress>, std::error_code> lookup;
        std::vector<std::string> allowed;  // when empty, the refusal below is expected
        std::optional<std::string> text;
        std::uint8_t code;
    };
    const std::vector<Row> rows = {
        {"n.test", true, std::vector{ip("127.0.0.2"), ip("127.0.0.1")}, {"127.0.0.2:8080", "127.0.0.1:8080"}, {}, 0},
        {"n.test", true, std::vector{ip("169.254.169.254"), ip("127.0.0.1")}, {"127.0.0.1:8080"}, {}, 0},
        {"Meta.Test", true, std::vector{ip("169.254.169.254")}, {},
         "'Meta.Test' resolves to a link-local or metadata address, which is never reachable", 2},
        {"n.test", false, std::vector{ip("10.0.0.1"), ip("fe80::1")}, {},
         "'n.test' resolves to a link-local or metadata address, which is never reachable", 2},
        {"n.test", false, std::vector{ip("10.0.0.1"), ip("::ffff:100.100.100.200")}, {},
         "'n.test' resolves to a link-local or metadata address, which is never reachable", 2},
        {"n.test", false, std::vector{ip("10.0.0.1"), ip("127.0.0.1")}, {},
         "'n.test' resolves to a private address; private targets are off", 2},
        {"n.test", false, std::vector<net::IpAddress>{}, {}, "'n.test' does not resolve to any address", 2},
        {"n.test", false, LOOKUP_FAILS, {}, std::nullopt, 4},
    };
    for (const auto& row : rows) {
        FakeLookup lookup{row.lookup};
        auto result = run_sync(netguard::allowed_targets(row.name, 8080, row.allow_private, lookup.function()));
        if (!row.allowed.empty()) {
            ASSERT_TRUE(result.has_value()) << row.name << ": " << result.error().text.value_or("-");
            EXPECT_EQ(texts(*result), row.allowed);
        } else {
            ASSERT_FALSE(result.has_value()) << row.name;
            EXPECT_EQ(result.error().text, row.text);
            EXPECT_EQ(result.error().code, row.code);
        }
        // The name goes to the resolver exactly as received.
        const auto calls = lookup.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, row.name);
        EXPECT_EQ(calls[0].second, 8080);
    }
}

TEST_F(Netguard, AllowedTargetsJudgesAddressesAndBadNamesWithoutLookUp) {
    struct Row {
        Target target;
        bool allow_private;
        std::vector<std::string> allowed;
        std::optional<std::string> text;
    };
    const std::vector<Row> rows = {
        {ip("10.0.0.1"), false, {}, "10.0.0.1 is a private address; private targets are off"},
        {ip("10.0.0.1"), true, {"10.0.0.1:80"}, {}},
        {ip("::ffff:169.254.169.254"), true, {},
         "::ffff:169.254.169.254 is a link-local or metadata address and is never reachable"},
        {std::string("localhost"), false, {}, "'localhost' is a local hostname; private targets are off"},
        {std::string("2130706433"), false, {}, "127.0.0.1 is a private address; private targets are off"},
        {std::string("[x]"), true, {}, "'[x]' is not a host Tidewrack Local may reach"},
        {std::string("a b"), true, {}, "'a b' is not a host Tidewrack Local may reach"},
        {std::string(""), true, {}, "'' is not a host Tidewrack Local may reach"},
    };
    for (const auto& row : rows) {
        FakeLookup lookup{LOOKUP_FAILS};
        auto result = run_sync(netguard::allowed_targets(row.target, 80, row.allow_private, lookup.function()));
        if (!row.allowed.empty()) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(texts(*result), row.allowed);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().text, row.text);
            EXPECT_EQ(result.error().code, 2);
        }
        EXPECT_TRUE(lookup.calls().empty());
    }
}

TEST_F(Netguard, RefusalReasonUsesTheGuardsWordsAndTheSchemesPort) {
    struct Row {
        std::string url;
        std::expected<std::vector<net::IpAddress>, std::error_code> lookup;
        std::optional<std::string> reason;
        std::optional<std::uint16_t> port_looked_up;  // none: no look-up at all
    };
    const std::vector<Row> rows = {
        {"http://10.0.0.1:8080/", LOOKUP_FAILS, "10.0.0.1 is a private address; private targets are off", {}},
        {"http://[::1]:81/", LOOKUP_FAILS, "::1 is a private address; private targets are off", {}},
        {"https://n.test/", LOOKUP_FAILS, std::nullopt, 443},
        {"http://n.test/", std::vector{ip("10.1.1.1")}, "'n.test' resolves to a private address; private targets are off", 80},
        {"wss://n.test/", std::vector{ip("10.1.1.1")}, "'n.test' resolves to a private address; private targets are off", 443},
        {"ftp://n.test/", std::vector{ip("10.1.1.1")}, "'n.test' resolves to a private address; private targets are off", 21},
        {"http://n.test:9/", std::vector{ip("10.1.1.1")}, "'n.test' resolves to a private address; private targets are off", 9},
        {"data:,x", LOOKUP_FAILS, std::nullopt, {}},
    };
    for (const auto& row : rows) {
        FakeLookup lookup{row.lookup};
        const auto url = url::parse(row.url);
        ASSERT_TRUE(url.has_value()) << row.url;
        EXPECT_EQ(run_sync(netguard::refusal_reason(*url, false, lookup.function())), row.reason) << row.url;
        const auto calls = lookup.calls();
        if (row.port_looked_up) {
            ASSERT_EQ(calls.size(), 1u) << row.url;
            EXPECT_EQ(calls[0].second, *row.port_looked_up) << row.url;
        } else {
            EXPECT_TRUE(calls.empty()) << row.url;
        }
    }
}

// Blocking loopback sockets for the test's side of a connection.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{30, 0};  // a hung proxy fails the test instead of stalling the run
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

std::string read_exactly(int fd, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const auto r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

void send_all(int fd, std::string_view bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

TEST_F(Netguard, ChromeArgsSendEverythingThroughTheProxy) {
    auto proxy = netguard::GuardProxy::start(false);
    ASSERT_TRUE(proxy.has_value());
    const auto port = std::to_string(proxy->address().port());
    EXPECT_EQ(proxy->address().address().to_string(), "127.0.0.1");
    EXPECT_EQ(proxy->chrome_args(), (std::vector<std::string>{
                                        "proxy-server=socks5://127.0.0.1:" + port,
                                        "proxy-bypass-list=<-loopback>",
                                        "disable-quic",
                                        "force-webrtc-ip-handling-policy=disable_non_proxied_udp",
                                        "host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                    }));
}

TEST_F(Netguard, DestroyingStopsAcceptingButKeepsRelaysFlowing) {
    // An echo target on loopback.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    timeval limit{30, 0};  // bounds accept() and the echo's reads if the proxy misbehaves
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread echo([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) ::send(fd, buffer, n, MSG_NOSIGNAL);
        ::close(fd);
    });

    std::optional<netguard::GuardProxy> proxy;
    {
        auto started = netguard::GuardProxy::start(true);
        ASSERT_TRUE(started.has_value()) << started.error().message();
        proxy.emplace(std::move(*started));
    }
    const auto proxy_port = proxy->address().port();
    const int client = connect_to(proxy_port);
    ASSERT_GE(client, 0);
    std::string request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    request += static_cast<char>(ntohs(address.sin_port) >> 8);
    request += static_cast<char>(ntohs(address.sin_port) & 0xff);
    send_all(client, request);
    ASSERT_EQ(read_exactly(client, 2), std::string("\x05\x00", 2));
    ASSERT_EQ(read_exactly(client, 10), std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));

    proxy.reset();
    // The listener closes on the proxy's own executor, shortly after the destructor returns.
    int refused = -1;
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = connect_to(proxy_port);
        if (fd < 0) {
            refused = attempt;
            break;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(refused, 0) << "the proxy still accepts after it was destroyed";

    send_all(client, "still flowing");
    EXPECT_EQ(read_exactly(client, 13), "still flowing");
    ::close(client);
    echo.join();
    ::close(listener);
}

}  // namespace
