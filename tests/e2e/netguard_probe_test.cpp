// The guard proxy as the browser meets it: raw SOCKS5 bytes, curl and bulk relays against
// netguard-probe, with the fixture server and small listeners on loopback as targets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "fixture/server.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

namespace {

namespace fs = std::filesystem;

// Served by the fixture at /page.html; the curl test expects it as curl's whole output, and the
// raw HTTP test looks for it inside the response.
const std::string PAGE_BODY = "<html><body>guarded page</body></html>";

// netguard-probe as a child process, stopped with SIGTERM. Without a hosts file it resolves
// names with the system's look-up.
class Probe {
public:
    // port_file_ is declared before process_, so it is built first and arguments() can pass it.
    // The file name joins the pid with a counter over every Probe in this process, so the suite's
    // two probes and the curl test's two never share a file. If the "port " line never shows,
    // port_ stays 0, which SetUp and the curl test check.
    Probe(bool allow_private, const fs::path& hosts_file)
        : port_file_(fs::temp_directory_path() / ("netguard-probe-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(++started_))),
          process_(arguments(allow_private, hosts_file, port_file_)) {
        if (process_.wait_for_stdout_line("port ")) std::ifstream(port_file_) >> port_;
    }
    // The child is waited for before its port file is removed.
    ~Probe() {
        process_.signal(SIGTERM);
        process_.wait();
        fs::remove(port_file_);
    }
    std::uint16_t port() const { return port_; }

private:
    // With allow_private true and no hosts file this gives {TW_NETGUARD_PROBE, "--allow-private",
    // "1", "--port-file", path}; --hosts is added only for a non-empty path.
    static std::vector<std::string> arguments(bool allow_private, const fs::path& hosts_file,
                                              const fs::path& port_file) {
        std::vector<std::string> args = {TW_NETGUARD_PROBE, "--allow-private", allow_private ? "1" : "0",
                                         "--port-file", port_file.string()};
        if (!hosts_file.empty()) {
            args.push_back("--hosts");
            args.push_back(hosts_file.string());
        }
        return args;
    }
    static inline int started_ = 0;
    fs::path port_file_;
    testsupport::ChildProcess process_;
    std::uint16_t port_ = 0;
};

using testsupport::Socket;

// Each value becomes one char, so the values used here stay within 0 to 255.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Network order, high byte first: port 8080 gives {31, 144}.
std::string port_bytes(std::uint16_t port) { return bytes({port >> 8, port & 0xff}); }

// SOCKS5 greeting offering one method, 0 (no authentication), and the server's choice of that
// method.
const std::string GREETING = bytes({5, 1, 0});
const std::string CHOICE = bytes({5, 0});

std::string connect_v4(std::uint16_t port) { return bytes({5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(port); }
// Address type 4 carries the 16 bytes of the IPv6 address that inet_pton parses from text.
std::string connect_v6(const char* address, std::uint16_t port) {
    in6_addr binary{};
    ::inet_pton(AF_INET6, address, &binary);
    return bytes({5, 1, 0, 4}) + std::string(reinterpret_cast<const char*>(binary.s6_addr), 16) + port_bytes(port);
}
// Address type 3 is a length byte and then the name: "localhost" is sent as 9 followed by its nine
// bytes.
std::string connect_name(std::string_view name, std::uint16_t port) {
    return bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + std::string(name) + port_bytes(port);
}
// Ten bytes: version, the reply code, reserved, address type 1 and an all-zero address and port.
// With the two-byte CHOICE in front, a whole answer is 12 bytes, which is why the tests read 12.
std::string reply(int code) { return bytes({5, code, 0, 1, 0, 0, 0, 0, 0, 0}); }

class NetguardProbeTest : public ::testing::Test {
protected:
    // One fixture and two probes serve every test in the suite. The hosts file is written before
    // the probes start so they are given its path; broken.test is mapped to a value the table
    // below expects to fail, and loop.test to loopback.
    static void SetUpTestSuite() {
        fixture_ = std::make_unique<fixture::Server>();
        fixture_->route("GET", "/page.html", fixture::Response::text(PAGE_BODY, "text/html"));
        hosts_file_ = fs::temp_directory_path() / ("netguard-hosts-" + std::to_string(::getpid()));
        std::ofstream(hosts_file_) << "broken.test error\n"
                                   << "loop.test 127.0.0.1\n";
        private_off_ = std::make_unique<Probe>(false, hosts_file_);
        private_on_ = std::make_unique<Probe>(true, hosts_file_);
    }
    // The probes stop before the fixture and the hosts file they point at are removed.
    static void TearDownTestSuite() {
        private_off_.reset();
        private_on_.reset();
        fixture_.reset();
        fs::remove(hosts_file_);
    }
    // A probe that never reported its port fails each test here rather than in a connect.
    void SetUp() override {
        ASSERT_NE(private_off_->port(), 0) << "netguard-probe did not start";
        ASSERT_NE(private_on_->port(), 0) << "netguard-probe did not start";
    }
    static std::uint16_t proxy(bool allow_private) {
        return allow_private ? private_on_->port() : private_off_->port();
    }
    // A connection through the private-on proxy to a loopback port; invalid when not granted.
    static Socket through_proxy(std::uint16_t target_port) {
        // Greeting and request go out in one send. Anything other than exactly CHOICE plus a
        // success reply yields a default Socket, which callers test with valid().
        auto s = Socket::connect_loopback(proxy(true));
        s.send_all(GREETING + connect_v4(target_port));
        if (s.read_exactly(12) != CHOICE + reply(0)) return Socket();
        return s;
    }

    static inline std::unique_ptr<fixture::Server> fixture_;
    static inline std::unique_ptr<Probe> private_off_;
    static inline std::unique_ptr<Probe> private_on_;
    static inline fs::path hosts_file_;
};

// Each row opens a fresh connection, sends its bytes and must get exactly the expected answer.
// Unless the row is marked left_open, the proxy must then close, so read_to_end returns nothing
// more.
TEST_F(NetguardProbeTest, AnswersRawRequestsByteForByte) {
    const auto page_port = fixture_->port();
    // The listener is destroyed at the end of this statement, so a connect to its port is refused
    // and the table expects reply 1.
    const auto closed_port = Socket::listen_loopback().local_port();  // closed again at once
    struct Row {
        const char* what;
        bool allow_private;
        std::string send;
        std::string answer;  // then the proxy closes the connection, unless left_open
        bool left_open = false;
    };
    const std::vector<Row> rows = {
        {"SOCKS4 greeting", false, bytes({4, 1, 0}), ""},
        {"only user/password offered", false, bytes({5, 1, 2}), CHOICE, true},
        {"no methods at all", true, bytes({5, 0}) + connect_v4(page_port), CHOICE + reply(0), true},
        {"request version 4", false, GREETING + bytes({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}), CHOICE + reply(7)},
        {"BIND", false, GREETING + bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), CHOICE + reply(7)},
        {"address type 2", false, GREETING + bytes({5, 1, 0, 2}), CHOICE + reply(8)},
        {"loopback, private off", false, GREETING + connect_v4(page_port), CHOICE + reply(2)},
        {"mapped metadata address, private on", true, GREETING + connect_v6("::ffff:169.254.169.254", 80),
         CHOICE + reply(2)},
        {"closed port, private on", true, GREETING + connect_v4(closed_port), CHOICE + reply(1)},
        {"localhost, private off", false, GREETING + connect_name("localhost", page_port), CHOICE + reply(2)},
        {"decimal IPv4 name", false, GREETING + connect_name("2130706433", page_port), CHOICE + reply(2)},
        {"bracketed non-address", true, GREETING + connect_name("[x]", page_port), CHOICE + reply(2)},
        {"name with a space", true, GREETING + connect_name("a b", page_port), CHOICE + reply(2)},
        {"empty name", true, GREETING + connect_name("", page_port), CHOICE + reply(2)},
        {"name that fails to resolve", false, GREETING + connect_name("broken.test", page_port), CHOICE + reply(4)},
        {"name resolving to loopback, private off", false, GREETING + connect_name("loop.test", page_port),
         CHOICE + reply(2)},
        {"name resolving to loopback, private on", true, GREETING + connect_name("loop.test", page_port),
         CHOICE + reply(0), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto client = Socket::connect_loopback(proxy(row.allow_private));
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(client.send_all(row.send));
        // For the SOCKS4 row the answer is empty, so nothing is read and only the close is
        // checked.
        EXPECT_EQ(client.read_exactly(row.answer.size()), row.answer);
        if (!row.left_open) {
            EXPECT_EQ(client.read_to_end(), "") << "the proxy should close after its reply";
        }
    }
    // Even the granted rows send no HTTP bytes to the fixture, so any logged request means some
    // refused row reached it.
    EXPECT_TRUE(fixture_->log().empty()) << "a request reached the target";
}

// HTTP/1.0 makes the fixture close after its response, so read_to_end ends.
TEST_F(NetguardProbeTest, AllowedConnectionCarriesTheRequest) {
    auto client = through_proxy(fixture_->port());
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(client.send_all("GET /page.html HTTP/1.0\r\n\r\n"));
    const auto response = client.read_to_end();
    EXPECT_TRUE(response.starts_with("HTTP/1.")) << response;
    EXPECT_NE(response.find(PAGE_BODY), std::string::npos) << response;
}

// The name "[::1]" is sent as a domain name, not as address type 4; the proxy must take the
// bracketed text as an IPv6 address.
TEST_F(NetguardProbeTest, BracketedIpv6NameReachesAnIpv6Listener) {
    auto listener = Socket::listen_loopback(true);
    if (!listener.valid()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    auto client = Socket::connect_loopback(proxy(true));
    ASSERT_TRUE(client.send_all(GREETING + connect_name("[::1]", listener.local_port())));
    ASSERT_EQ(client.read_exactly(12), CHOICE + reply(0));
    // The proxy has already connected when it replies, so this accept takes a connection that is
    // waiting.
    auto accepted = listener.accept();
    ASSERT_TRUE(client.send_all("ping"));
    EXPECT_EQ(accepted.read_exactly(4), "ping");
}

// The IPv4 request stops after two of its four address bytes, and the write half-close ends it
// there. The proxy has already answered the greeting with CHOICE, then must close without a reply.
TEST_F(NetguardProbeTest, HalfARequestGetsNoReplyAndTheNextConnectionIsServed) {
    {
        auto client = Socket::connect_loopback(proxy(true));
        ASSERT_TRUE(client.send_all(GREETING + bytes({5, 1, 0, 1, 127, 0})));
        client.shutdown_write();
        EXPECT_EQ(client.read_to_end(), CHOICE);
    }
    auto next = Socket::connect_loopback(proxy(true));
    // This request is refused without any target, so reply 2 shows only that the probe is still
    // serving.
    ASSERT_TRUE(next.send_all(GREETING + connect_v6("::ffff:169.254.169.254", 80)));
    EXPECT_EQ(next.read_exactly(12), CHOICE + reply(2));
}

// These two probes get no hosts file and are stopped when the test ends. --socks5-hostname makes
// curl hand the host name to the proxy instead of resolving it itself.
TEST_F(NetguardProbeTest, CurlReachesLoopbackOnlyWithPrivateTargetsOn) {
    // These two resolve with the system's look-up: localhost comes from /etc/hosts, and when it
    // also yields ::1, the refused ::1 attempt falls through to 127.0.0.1.
    const Probe off(false, {});
    const Probe on(true, {});
    ASSERT_NE(off.port(), 0);
    ASSERT_NE(on.port(), 0);
    const auto port = std::to_string(fixture_->port());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const auto url = "http://" + host + ":" + port + "/page.html";
        SCOPED_TRACE(url);
        // The log also grows from the previous iteration's allowed request, so each refused
        // attempt is compared with a fresh count.
        const auto before = fixture_->log().size();
        const auto refused = testsupport::run_program(
            {"curl", "-sS", "--max-time", "60", "--socks5-hostname", "127.0.0.1:" + std::to_string(off.port()), url});
        EXPECT_NE(refused.status, 0);
        EXPECT_EQ(fixture_->log().size(), before) << "a refused request reached the fixture";

        const auto allowed = testsupport::run_program(
            {"curl", "-sS", "--max-time", "60", "--socks5-hostname", "127.0.0.1:" + std::to_string(on.port()), url});
        EXPECT_EQ(allowed.status, 0) << allowed.err;
        // -sS prints only the body, so stdout equals the page exactly.
        EXPECT_EQ(allowed.out, PAGE_BODY);
    }
}

// SHA-256 over a stream, fed piece by piece.
class Digest {
public:
    // The object owns the raw OpenSSL context and frees it on destruction, so copies are disabled.
    Digest() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
    ~Digest() { EVP_MD_CTX_free(context_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    void add(std::string_view piece) { EVP_DigestUpdate(context_, piece.data(), piece.size()); }
    // Finalizes the digest, so it is called once per object. Each byte gives two lowercase digits,
    // 0xa7 giving "a7", so SHA-256 gives 64 characters.
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, out, &length);
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string text;
        for (unsigned i = 0; i < length; ++i) {
            text += DIGITS[out[i] >> 4];
            text += DIGITS[out[i] & 15];
        }
        return text;
    }

private:
    EVP_MD_CTX* context_;
};

// Sends `total` seeded pseudo-random bytes, then half-closes; gives their digest.
std::string send_stream(const Socket& socket, std::size_t total, std::uint32_t seed) {
    // Seeds 1, 2 and 3 give each stream its own bytes, so data crossed between directions would
    // not match.
    std::mt19937 random(seed);
    Digest digest;
    std::string chunk(65536, '\0');
    for (std::size_t sent = 0; sent < total;) {
        // For 20,000,000 bytes this sends 305 full 65,536-byte chunks and a final one of 11,520.
        const auto n = std::min(chunk.size(), total - sent);
        // Only the low byte of each 32-bit draw is kept.
        for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(random());
        const std::string_view piece(chunk.data(), n);
        digest.add(piece);
        if (!socket.send_all(piece)) break;
        sent += n;
    }
    // The half-close lets the other end's receive loop finish once the relay passes it on.
    socket.shutdown_write();
    return digest.hex();
}

// Reads to the end; the digest and the count of what arrived.
std::pair<std::string, std::size_t> receive_stream(const Socket& socket) {
    Digest digest;
    std::size_t total = 0;
    char buffer[65536];
    // The loop stops when recv returns 0 at end of stream or a negative value on error; the byte
    // count shows a short delivery.
    for (ssize_t n; (n = ::recv(socket.fd(), buffer, sizeof buffer, 0)) > 0;) {
        digest.add({buffer, static_cast<std::size_t>(n)});
        total += static_cast<std::size_t>(n);
    }
    return {digest.hex(), total};
}

// Each end sends on its own thread while it receives on another. If an end only sent, the relay's
// buffers could fill and both directions could stall.
TEST_F(NetguardProbeTest, RelaysTwentyMegabytesEachWayIntact) {
    constexpr std::size_t SIZE = 20 * 1000 * 1000;
    auto listener = Socket::listen_loopback();
    std::string target_sent, target_received;
    std::size_t target_count = 0;
    std::thread target([&] {
        auto peer = listener.accept();
        std::thread sender([&] { target_sent = send_stream(peer, SIZE, 2); });
        std::tie(target_received, target_count) = receive_stream(peer);
        sender.join();
    });
    auto client = through_proxy(listener.local_port());
    ASSERT_TRUE(client.valid());
    std::string client_sent;
    std::thread sender([&] { client_sent = send_stream(client, SIZE, 1); });
    const auto [client_received, client_count] = receive_stream(client);
    sender.join();
    target.join();
    // Each side's received digest must equal the other side's sent digest.
    EXPECT_EQ(client_count, SIZE);
    EXPECT_EQ(target_count, SIZE);
    EXPECT_EQ(target_received, client_sent);
    EXPECT_EQ(client_received, target_sent);
}

// The target only answers after it sees the client's half-close, so the proxy has to keep relaying
// toward the client after that direction has ended.
TEST_F(NetguardProbeTest, AnswerAfterTheClientHalfClosedArrivesWhole) {
    constexpr std::size_t ANSWER = 1000 * 1000;
    auto listener = Socket::listen_loopback();
    std::string answer_digest;
    std::thread target([&] {
        auto peer = listener.accept();
        peer.read_to_end();  // answers only once the client has finished sending
        answer_digest = send_stream(peer, ANSWER, 3);
    });
    auto client = through_proxy(listener.local_port());
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(client.send_all("question"));
    client.shutdown_write();
    const auto [received, count] = receive_stream(client);
    // Joined before the digest check, since answer_digest is written on the target thread.
    target.join();
    EXPECT_EQ(count, ANSWER);
    EXPECT_EQ(received, answer_digest);
}

}  // namespace
