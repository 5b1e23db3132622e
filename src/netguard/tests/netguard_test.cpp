/*
 * Tests the netguard functions with table rows, each run on a runtime per test. The rows cover
 * target_from_name's literal rules, allowed_targets and refusal_reason with a fake look-up that
 * records its calls, and chrome_args. An end-to-end SOCKS5 session through a real GuardProxy to a
 * loopback echo thread checks that destruction stops accepting but not relaying. The fake look-up
 * lets each row fix the resolver's answer and then check whether, and with which name and port, it
 * was asked.
 */
#include "netguard/netguard.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "support/socket.hpp"

namespace {

namespace asio = boost::asio;
using netguard::Refusal;
using netguard::Target;

// Throws bad_variant_access if the text stays a name, so rows can only hold strict literals.
net::IpAddress ip(const char* text) { return std::get<net::IpAddress>(netguard::target_from_name(text)); }

// Every test runs the proxy's coroutines on a runtime of its own.
class Netguard : public ::testing::Test {
protected:
    template <typename T>
    T run_sync(asio::awaitable<T> task) {
        // Drives the coroutine to completion on this fixture's runtime and returns its value.
        return runtime_->block_on(std::move(task));
    }
    // value() throws if the runtime cannot be built, failing the test at setup.
    std::unique_ptr<async::Runtime> runtime_ = async::Runtime::build().value();
};

// A look-up that answers from the test and remembers what it was asked.
struct FakeLookup {
    // Copied into each function returned, so every call gives the same answer.
    std::expected<std::vector<net::IpAddress>, std::error_code> answer;
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::uint16_t>> calls;
    };
    // Shared by the fake and every copy of its function. The mutex is needed because the look-up
    // runs on blocking-pool threads.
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

// A resolver error, which allowed_targets turns into code 4 with no text. Rows that must not look
// up use it, so an unexpected call would show.
const auto LOOKUP_FAILS = std::unexpected(std::make_error_code(std::errc::host_unreachable));

TEST_F(Netguard, TargetFromNameTakesOnlyStrictLiterals) {
    struct Row {
        std::string name;
        std::optional<std::string> address;  // none: stays a name
    };
    // Brackets are stripped in any number. Integer and hex forms and text with a trailing space
    // stay names, kept exactly as given.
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
    // Mixed answers keep the allowed addresses in order. When all are refused, the wording is
    // link-local if any dropped address is link-local or metadata, even inside ::ffff:. An empty
    // answer and a resolver error give distinct refusals, code 2 and code 4.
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
        // Exactly one look-up per row, with the port passed through unchanged.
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
    // Literal addresses and names the URL check already refuses never reach the resolver;
    // 2130706433 as a name is judged as 127.0.0.1.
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
        // The empty call list proves no look-up was made.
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
    // Runs with allow_private off. Literal hosts are refused without look-up, a name that fails to
    // resolve gives no reason, and the looked-up port follows the explicit port or else the
    // scheme.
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

TEST_F(Netguard, ChromeArgsSendEverythingThroughTheProxy) {
    auto proxy = netguard::GuardProxy::start(false);
    ASSERT_TRUE(proxy.has_value());
    const auto port = std::to_string(proxy->address().port());
    EXPECT_EQ(proxy->address().address().to_string(), "127.0.0.1");
    // The system picks the port, so the expected arguments are built from address().
    EXPECT_EQ(proxy->chrome_args(), (std::vector<std::string>{
                                        "proxy-server=socks5://127.0.0.1:" + port,
                                        "proxy-bypass-list=<-loopback>",
                                        "disable-quic",
                                        "force-webrtc-ip-handling-policy=disable_non_proxied_udp",
                                        "host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                    }));
}

TEST_F(Netguard, DestroyingStopsAcceptingButKeepsRelaysFlowing) {
    using testsupport::Socket;
    // An echo target on loopback.
    const auto listener = Socket::listen_loopback();
    ASSERT_TRUE(listener.valid());
    // Echo thread: accepts one connection and sends each byte back until read_exactly returns
    // empty at end of stream.
    std::thread echo([&listener] {
        const auto peer = listener.accept();
        for (std::string piece; !(piece = peer.read_exactly(1)).empty();) peer.send_all(piece);
    });

    std::optional<netguard::GuardProxy> proxy;
    {
        auto started = netguard::GuardProxy::start(true);
        ASSERT_TRUE(started.has_value()) << started.error().message();
        proxy.emplace(std::move(*started));
    }
    const auto proxy_port = proxy->address().port();
    const auto client = Socket::connect_loopback(proxy_port);
    ASSERT_TRUE(client.valid());
    const auto target_port = listener.local_port();
    ASSERT_TRUE(client.send_all(std::string("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11) +
                                static_cast<char>(target_port >> 8) + static_cast<char>(target_port & 0xff)));
    // Twelve bytes back: the method choice 05 00, then reply(SUCCEEDED), ten bytes with a zero
    // bound address.
    ASSERT_EQ(client.read_exactly(12), std::string("\x05\x00\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));

    // Destruction posts the acceptor's close; the relay already spawned keeps running.
    proxy.reset();
    // The listener closes on the proxy's own executor, shortly after the destructor returns.
    bool refused = false;
    // Polls up to 500 times at 10 ms, about five seconds, until a new connection is refused.
    for (int attempt = 0; attempt < 500 && !refused; ++attempt) {
        refused = !Socket::connect_loopback(proxy_port).valid();
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused) << "the proxy still accepts after it was destroyed";

    // The existing relay still echoes after the listener is gone.
    EXPECT_TRUE(client.send_all("still flowing"));
    EXPECT_EQ(client.read_exactly(13), "still flowing");
    // The half-close reaches the echo thread as end of stream through the pump's shutdown_send,
    // ending its loop so join returns.
    client.shutdown_write();
    echo.join();
}

}  // namespace
