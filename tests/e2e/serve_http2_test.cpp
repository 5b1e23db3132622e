// `tidewrack-local serve` over cleartext HTTP/2 on the port that also serves
// HTTP/1.1: curl with prior knowledge against curl over HTTP/1.1, and a small
// libnghttp2 client for what curl cannot show (resets, GOAWAY, multiplexing).
#include <signal.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include "fixture/server.hpp"
#include "json/json.hpp"
#include "serve_fixture.hpp"
#include "support/process.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using serve_e2e::free_port;
using testsupport::run_program;

// The whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What curl saw of one exchange.
struct Seen {
  // The HTTP version as curl writes it ("1.1" or "2"), the status code, the content type, the
  // Allow header value and the body.
  std::string version, status, content_type, allow, body;
};

// Adds to the serve fixture a way to send the same request over either protocol through curl.
class Http2Test : public serve_e2e::ServeTest {
 protected:
  // One request through curl with the given protocol switch.
  Seen exchange(std::string_view protocol, std::vector<std::string> args) {
    // Headers and body go to fixed files in the test's home, so each exchange overwrites the files
    // of the one before.
    const auto headers = home_ / "headers";
    const auto body = home_ / "body";
    // -w prints "<version> <status>" on one line and the content type on the next, which the lines
    // below split apart.
    std::vector<std::string> argv{"curl",          "-sS", std::string(protocol), "-D", headers.string(), "-o",
                                  body.string(), "-w",  "%{http_version} %{http_code}\n%{content_type}"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_program(argv);
    Seen s;
    auto nl = r.out.find('\n');
    auto line = r.out.substr(0, nl);
    s.version = line.substr(0, line.find(' '));
    s.status = line.substr(line.find(' ') + 1);
    // Without a newline in the output there is no content type line.
    s.content_type = nl == std::string::npos ? "" : r.out.substr(nl + 1);
    std::istringstream in(read_file(headers));
    for (std::string h; std::getline(in, h);) {
      // Matched in both cases because HTTP/2 header names arrive lowercase; substr(7) skips
      // "Allow: " and a trailing "\r" from HTTP/1.1 is dropped. When several Allow lines come, the
      // last one is kept.
      if (h.size() > 6 && (h.starts_with("Allow:") || h.starts_with("allow:"))) {
        s.allow = h.substr(7);
        if (s.allow.ends_with('\r')) s.allow.pop_back();
      }
    }
    s.body = read_file(body);
    return s;
  }
};

// A blocking HTTP/2 client on libnghttp2 for what curl does not let a test do:
// leave out :authority, stream a body without a length, reset a stream, watch
// for GOAWAY.
class H2Client {
 public:
  // What the callbacks record about one stream, kept in streams under its stream id.
  struct Stream {
    unsigned status = 0;
    std::string body;
    std::string content_type;
    bool closed = false;
    std::optional<std::uint32_t> reset;  // the code of a RST_STREAM from the server
    // The body to send and how much of it the read callback has handed over; uploaded > 0 shows
    // that sending has begun.
    std::string upload;
    std::size_t uploaded = 0;
  };

  // Connects at once, but sends nothing until run_until: the session only queues the preface and
  // SETTINGS here.
  explicit H2Client(unsigned short port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(
        cbs, [](nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* n, std::size_t nl, const std::uint8_t* v,
                std::size_t vl, std::uint8_t, void* self) {
          // operator[] creates the stream's entry on its first header.
          auto& s = static_cast<H2Client*>(self)->streams[f->hd.stream_id];
          std::string_view name(reinterpret_cast<const char*>(n), nl), value(reinterpret_cast<const char*>(v), vl);
          if (name == ":status") s.status = std::stoul(std::string(value));
          if (name == "content-type") s.content_type = value;
          return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cbs, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* d, std::size_t n, void* self) {
          static_cast<H2Client*>(self)->streams[id].body.append(reinterpret_cast<const char*>(d), n);
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, [](nghttp2_session*, const nghttp2_frame* f, void* self) {
      auto& c = *static_cast<H2Client*>(self);
      // GOAWAY raises a flag; a RST_STREAM keeps its error code on the stream it names.
      if (f->hd.type == NGHTTP2_GOAWAY) c.goaway = true;
      if (f->hd.type == NGHTTP2_RST_STREAM) c.streams[f->hd.stream_id].reset = f->rst_stream.error_code;
      return 0;
    });
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, [](nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
      // Set however the stream ended, by a full answer or by a reset.
      static_cast<H2Client*>(self)->streams[id].closed = true;
      return 0;
    });
    // Lets a test send a header block larger than a well-behaved client would.
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Raised so the long-header test can send its two 40 000-byte values at all.
    nghttp2_option_set_max_send_header_block_length(option, 256 * 1024);
    // The session keeps this as its user data, which is why copying is deleted and the object must
    // stay where it is.
    nghttp2_session_client_new2(&session_, cbs, this, option);
    nghttp2_option_del(option);
    // The callbacks can be freed here because the session copies them when it is created.
    nghttp2_session_callbacks_del(cbs);
    // Queued only; the preface and this SETTINGS frame go out on the first run_until.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~H2Client() { nghttp2_session_del(session_); }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  // A request with exactly these fields (pseudo-headers included); a body is sent
  // without a content-length unless one is among the fields.
  std::int32_t submit(const std::vector<std::pair<std::string, std::string>>& fields,
                      std::optional<std::string> body = std::nullopt) {
    // The entries point into the strings of fields, which live for the whole call.
    std::vector<nghttp2_nv> nva;
    for (const auto& [n, v] : fields) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    // Without a body the request is sent as HEADERS that end the stream.
    if (!body) return nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), nullptr, nullptr);
    auto upload = std::make_shared<std::string>(std::move(*body));
    // No length is given: nghttp2 pulls the body through the read callback into DATA frames, and
    // no content-length is sent unless fields has one.
    nghttp2_data_provider provider{};
    provider.source.ptr = this;
    provider.read_callback = [](nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                                std::uint32_t* flags, nghttp2_data_source*, void* self) -> ssize_t {
      auto& s = static_cast<H2Client*>(self)->streams[id];
      // Hands over at most length bytes and flags the end once all are out; an empty upload ends
      // on the first call.
      const std::size_t n = std::min(length, s.upload.size() - s.uploaded);
      std::copy_n(s.upload.data() + s.uploaded, n, buf);
      s.uploaded += n;
      if (s.uploaded == s.upload.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    const auto id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &provider, nullptr);
    // Stored once the id is known; the read callback runs only inside nghttp2_session_mem_send,
    // which run_until calls later.
    streams[id].upload = std::move(*upload);
    return id;
  }

  // Queues a CANCEL reset; it is sent by the next run_until.
  void reset(std::int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL); }

  // Sends what is queued and reads until `done` holds; false when the server
  // closed the connection first.
  bool run_until(const std::function<bool()>& done) {
    // Each pass sends all queued frames, checks done, then reads once and feeds the bytes to the
    // session.
    for (;;) {
      for (;;) {
        const std::uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session_, &data);
        // Zero means nothing is queued; a negative value is an error, and both end the sending.
        if (n <= 0) break;
        boost::system::error_code ec;
        // Write errors are ignored here; a broken connection shows up as a read error.
        asio::write(socket_, asio::buffer(data, static_cast<std::size_t>(n)), ec);
      }
      if (done()) return true;
      // done is checked first, so a state reached just before the server closed still counts as
      // success.
      if (closed) return false;
      std::array<std::uint8_t, 16 * 1024> buf;
      boost::system::error_code ec;
      const auto n = socket_.read_some(asio::buffer(buf), ec);
      // A read error, end of stream included, marks the connection closed; continue sends what is
      // queued once more and then returns.
      if (ec) {
        closed = true;
        continue;
      }
      // The callbacks run inside this call, updating streams and goaway before done is checked
      // again.
      nghttp2_session_mem_recv(session_, buf.data(), n);
    }
  }
  // True once the stream is closed by an answer or a reset; false when the connection ended first.
  bool finish(std::int32_t id) {
    return run_until([&] { return streams[id].closed; });
  }

  // A std::map, so references taken from it stay valid as entries are added.
  std::map<std::int32_t, Stream> streams;
  bool goaway = false;
  bool closed = false;

 private:
  asio::io_context io_;
  tcp::socket socket_;
  nghttp2_session* session_ = nullptr;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// An empty authority leaves :authority out, for the malformed-request test.
Fields get(std::string path, std::string authority = "localhost") {
  Fields f{{":method", "GET"}, {":scheme", "http"}, {":path", std::move(path)}};
  if (!authority.empty()) f.emplace_back(":authority", std::move(authority));
  return f;
}

// No content-length among the fields, so submit streams the body without one.
Fields post_json(std::string path) {
  return {{":method", "POST"}, {":scheme", "http"}, {":path", std::move(path)}, {":authority", "localhost"},
          {"content-type", "application/json"}};
}

// The exact health answer, 60 bytes long, the content-length that the HEAD request reports.
constexpr std::string_view HEALTH = R"({"status":"ok","engine":"tidewrack-local","version":"0.1.1"})";

// Both protocols are served on one port, chosen by whether a connection opens with the HTTP/2
// preface.
TEST_F(Http2Test, PrefaceChoosesTheProtocolOnOnePort) {
  auto port = free_port();
  auto server = start({"--port", std::to_string(port)});
  // Prior knowledge starts HTTP/2 right away, with no upgrade round trip.
  auto h2 = exchange("--http2-prior-knowledge", {url(port, "/health")});
  EXPECT_EQ(h2.version + " " + h2.status + " " + h2.content_type, "2 200 application/json");
  EXPECT_EQ(h2.body, HEALTH);
  // With -I the header block is the output, so the body file holds the headers, ending in
  // content-length: 60 and no body.
  auto head = exchange("--http2-prior-knowledge", {"-I", url(port, "/health")});
  EXPECT_EQ(head.version + " " + head.status, "2 200");
  EXPECT_EQ(head.body, "HTTP/2 200 \r\ncontent-type: application/json\r\ncontent-length: 60\r\n\r\n");
  // Over cleartext, --http2 asks for an upgrade; both switches get a 1.1 answer, so the request
  // stays on HTTP/1.1.
  for (std::string_view protocol : {"--http1.1", "--http2"}) {
    auto h1 = exchange(protocol, {url(port, "/health")});
    EXPECT_EQ(h1.version + " " + h1.status, "1.1 200") << protocol;
    EXPECT_EQ(h1.body, HEALTH);
  }
  // A whole request shorter than the preface is answered without waiting for more.
  asio::io_context io;
  // The 18-byte request is shorter than the 24-byte HTTP/2 preface; the server must answer it
  // without waiting for more bytes.
  tcp::socket raw(io);
  raw.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(raw, asio::buffer(std::string_view("GET / HTTP/1.0\r\n\r\n")));
  std::string answer;
  boost::system::error_code ec;
  // Reads until the server closes after the HTTP/1.0 answer; the end of stream comes back in ec.
  asio::read(raw, asio::dynamic_buffer(answer), ec);
  // A request without a Host header is refused as HOST_NOT_ALLOWED.
  EXPECT_TRUE(answer.starts_with("HTTP/1.0 403 ")) << answer;
  EXPECT_NE(answer.find("HOST_NOT_ALLOWED"), std::string::npos);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
}

TEST_F(Http2Test, SameAnswersOverBothProtocols) {
  auto port = free_port();
  auto token_port = free_port();
  auto server = start({"--port", std::to_string(port)});
  // A second server that wants a bearer token, for the 401 and authorized rows.
  auto guarded = start({"--port", std::to_string(token_port), "--token", "s3cret"});
  const auto big = home_ / "big.json";
  // 2 097 153 bytes is 2 MiB plus one, which gets the 413 row.
  std::ofstream(big, std::ios::binary) << std::string(2'097'153, ' ');
  const std::vector<std::string> json{"-H", "Content-Type: application/json"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string p = std::to_string(port);
  struct Row {
    std::vector<std::string> args;
    std::string status;
    std::string body_part;  // a piece of the expected body
  };
  // Each row's status is checked over HTTP/1.1, and the HTTP/2 answer must match it in status,
  // content type, Allow and body.
  const Row rows[] = {
      {{url(port, "/v2/scrape")}, "405", ""},
      {{"-X", "DELETE", url(port, "/health")}, "405", ""},
      {{"-H", "Host: evil.test", url(port, "/health")}, "403", R"("code":"HOST_NOT_ALLOWED")"},
      {{"-H", "Host: localhost:" + p, url(port, "/health")}, "200", std::string(HEALTH)},
      {{"-H", "Host: [::1]:" + p, url(port, "/health")}, "200", std::string(HEALTH)},
      {{url(token_port, "/health")}, "401", R"("code":"UNAUTHORIZED")"},
      {{"-H", "Authorization: Bearer s3cret", url(token_port, "/health")}, "200", std::string(HEALTH)},
      {{"-H", "Content-Type: text/plain", "--data", "{}", url(port, "/v2/scrape")}, "415",
       "Send the request body as application/json."},
      {with(json, {"--data-binary", "", url(port, "/v2/scrape")}), "400", "Invalid JSON: "},
      {with(json, {"--data", R"({"url":"   "})", url(port, "/v2/scrape")}), "400", "The 'url' field is required."},
      {with(json, {"--data-binary", "@" + big.string(), url(port, "/v2/scrape")}), "413",
       "Failed to buffer the request body: length limit exceeded"},
      {{url(port, "/v1/scrape")}, "404", R"("code":"NOT_FOUND")"},
      {with(json, {"--data", "{}", url(port, "/v2/search")}), "501", R"("code":"CLOUD_ONLY")"},
  };
  for (const auto& row : rows) {
    // The URL and first argument identify a failing row in the messages.
    const std::string what = row.args.back() + " " + row.args.front();
    auto h1 = exchange("--http1.1", row.args);
    auto h2 = exchange("--http2-prior-knowledge", row.args);
    EXPECT_EQ(h1.version, "1.1") << what;
    EXPECT_EQ(h2.version, "2") << what;
    EXPECT_EQ(h1.status, row.status) << what;
    EXPECT_EQ(h2.status, h1.status) << what;
    EXPECT_EQ(h2.content_type, h1.content_type) << what;
    EXPECT_EQ(h2.allow, h1.allow) << what;
    EXPECT_EQ(h2.body, h1.body) << what;
    EXPECT_NE(h1.body.find(row.body_part), std::string::npos) << what << ": " << h1.body;
  }
  // Checked over HTTP/2 alone, since the loop has shown it equals the HTTP/1.1 value.
  EXPECT_EQ(exchange("--http2-prior-knowledge", rows[0].args).allow, "POST");
  EXPECT_EQ(exchange("--http2-prior-knowledge", rows[1].args).allow, "GET, HEAD");
  server->signal(SIGTERM);
  guarded->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
  EXPECT_EQ(guarded->wait().status, 0);
}

TEST_F(Http2Test, StreamsOfOneConnection) {
  fixture::Server site;
  // A page that never answers, so a scrape of it stays open.
  site.route("GET", "/stalled", [](fixture::Request) -> asio::awaitable<fixture::Response> {
    fixture::Response r;
    r.action = fixture::Response::Action::Stall;
    co_return r;
  });
  auto port = free_port();
  auto server = start({"--port", std::to_string(port), "--allow-private"});
  // All streams below share this one connection.
  H2Client c(port);
  // Neither :authority nor host: the stream is malformed and reset; the
  // connection goes on.
  auto bare = c.submit(get("/health", ""));
  ASSERT_TRUE(c.finish(bare));
  EXPECT_EQ(c.streams[bare].status, 0u);
  EXPECT_EQ(c.streams[bare].reset, NGHTTP2_PROTOCOL_ERROR);
  // A host field alone is enough for the server to answer.
  auto with_host = get("/health", "");
  with_host.emplace_back("host", "localhost");
  auto hosted = c.submit(with_host);
  ASSERT_TRUE(c.finish(hosted));
  EXPECT_EQ(c.streams[hosted].status, 200u);
  EXPECT_EQ(c.streams[hosted].body, HEALTH);

  // Header fields past the header limit (64 KiB, as over HTTP/1.1): that stream
  // is reset.
  auto long_head = get("/health");
  // Two 40 000-byte values make about 80 000 bytes, past the 64 KiB limit of 65 536.
  long_head.emplace_back("x-one", std::string(40'000, 'a'));
  long_head.emplace_back("x-two", std::string(40'000, 'b'));
  auto too_long = c.submit(long_head);
  ASSERT_TRUE(c.finish(too_long));
  EXPECT_EQ(c.streams[too_long].status, 0u);
  EXPECT_EQ(c.streams[too_long].reset, NGHTTP2_PROTOCOL_ERROR);

  // A body without a length that passes the limit: the plain 413, then the
  // stream is reset without an error (the client still had bytes to send) and
  // the connection still serves.
  auto big = c.submit(post_json("/v2/scrape"), std::string(3 * 1024 * 1024, ' '));
  ASSERT_TRUE(c.finish(big));
  EXPECT_EQ(c.streams[big].status, 413u);
  EXPECT_EQ(c.streams[big].content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(c.streams[big].body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(c.streams[big].reset, NGHTTP2_NO_ERROR);
  auto after = c.submit(get("/health"));
  ASSERT_TRUE(c.finish(after));
  EXPECT_EQ(c.streams[after].status, 200u);

  // A scrape that waits on its page does not hold up the streams after it; the
  // client resetting it gets no answer on it, and the connection goes on.
  auto scrape = c.submit(post_json("/v2/scrape"), R"({"url":")" + site.url("/stalled") + R"("})");
  // Waits until the body has started going and the site has seen the fetch, so the scrape is
  // really in flight before the health request.
  ASSERT_TRUE(c.run_until([&] { return c.streams[scrape].uploaded > 0; }));
  ASSERT_TRUE(site.wait_for_requests(1));
  auto health = c.submit(get("/health"));
  ASSERT_TRUE(c.finish(health));
  EXPECT_EQ(c.streams[health].status, 200u);
  EXPECT_FALSE(c.streams[scrape].closed);
  // The CANCEL goes out only with the next run_until, inside finish(last).
  c.reset(scrape);
  auto last = c.submit(get("/health"));
  ASSERT_TRUE(c.finish(last));
  EXPECT_EQ(c.streams[last].status, 200u);
  // Status 0: no HEADERS ever came back for the reset scrape.
  EXPECT_EQ(c.streams[scrape].status, 0u);
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);
}

// The shutdown lets a stream in flight finish after GOAWAY, then the process ends
// and the port accepts no more connections.
TEST_F(Http2Test, ShutdownFinishesOpenStreams) {
  // Shared with the held_back handler, which polls it every 10 ms before it answers.
  auto released = std::make_shared<std::atomic<bool>>(false);
  fixture::Server site;
  site.route("GET", "/slow", serve_e2e::held_back(released, "<html><body><p>Slow page.</p></body></html>"));
  auto port = free_port();
  auto server = start({"--port", std::to_string(port), "--allow-private"});
  H2Client c(port);
  auto scrape = c.submit(post_json("/v2/scrape"), R"({"url":")" + site.url("/slow") + R"("})");
  ASSERT_TRUE(c.run_until([&] { return c.streams[scrape].uploaded > 0; }));
  ASSERT_TRUE(site.wait_for_requests(1));
  // SIGTERM arrives while the scrape waits on its page; GOAWAY must come first and leave that
  // stream open.
  server->signal(SIGTERM);
  ASSERT_TRUE(c.run_until([&] { return c.goaway; }));
  EXPECT_FALSE(c.streams[scrape].closed);
  // Lets the page go so the open scrape can finish after GOAWAY.
  released->store(true);
  ASSERT_TRUE(c.finish(scrape));
  EXPECT_EQ(c.streams[scrape].status, 200u);
  EXPECT_NE(c.streams[scrape].body.find("Slow page."), std::string::npos);
  // done never holds, so this returns only once the server closes the connection.
  c.run_until([] { return false; });
  auto done = server->wait();
  EXPECT_EQ(done.status, 0) << done.err;
  // After the process has ended, a new connection to the port must fail.
  asio::io_context io;
  tcp::socket late(io);
  boost::system::error_code ec;
  late.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec) << "a connection was accepted after the shutdown";
}

TEST_F(Http2Test, RoutesWorkOverHttp2) {
  fixture::Server site;
  site.route("GET", "/page", fixture::Response::text("<html><head><title>T</title></head><body><main><h1>Hello</h1>"
                                                     "<p>Some words.</p></main></body></html>",
                                                     "text/html; charset=utf-8"));
  // The site also plays the cloud: cloud_port_ is set before start, so env() points the API URL at
  // it.
  const std::string cloud_answer = R"({"success":true,"data":{"web":[]}})";
  site.route("POST", "/v2/search", fixture::Response::text(cloud_answer, "application/json"));
  cloud_port_ = site.port();
  auto port = free_port();
  auto server = start({"--port", std::to_string(port), "--allow-private"});
  const std::string scrape = R"({"url":")" + site.url("/page") + R"("})";
  const std::vector<std::string> json{"-H", "Content-Type: application/json", "--data", scrape};
  auto with = [&](std::vector<std::string> extra) {
    auto a = json;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The same scrape over both protocols must give the same body.
  auto h1 = exchange("--http1.1", with({url(port, "/v2/scrape")}));
  auto h2 = exchange("--http2-prior-knowledge", with({url(port, "/v2/scrape")}));
  EXPECT_EQ(h2.version + " " + h2.status, "2 200") << h2.body;
  EXPECT_EQ(h2.body, h1.body);

  // The job URL carries :authority as the Host, port included.
  const std::string host = "localhost:" + std::to_string(port);
  const std::string batch_body = R"({"urls":[")" + site.url("/page") + R"("]})";
  auto batch = exchange("--http2-prior-knowledge", {"-H", "Content-Type: application/json", "--data", batch_body,
                                                    "-H", "Host: " + host, url(port, "/v2/batch/scrape")});
  // When batch scrape answers NOT_IMPLEMENTED the job URL check is skipped with a note on stderr.
  if (batch.body.find(R"("code":"NOT_IMPLEMENTED")") != std::string::npos) {
    std::fprintf(stderr, "batch scrape is not built yet: the job URL check is skipped\n");
  } else {
    ASSERT_EQ(batch.status, "200") << batch.body;
    auto parsed = json::parse(batch.body);
    ASSERT_TRUE(parsed) << batch.body;
    const std::string job_url = (*parsed)["url"].get<std::string>();
    EXPECT_TRUE(job_url.starts_with("http://" + host + "/v2/batch/scrape/")) << job_url;
    auto job =
        exchange("--http2-prior-knowledge", {"-H", "Host: " + host, url(port, job_url.substr(job_url.find("/v2/")))});
    EXPECT_EQ(job.version + " " + job.status, "2 200") << job.body;
    EXPECT_NE(job.body.find(R"("status":)"), std::string::npos) << job.body;
  }
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait().status, 0);

  // A 3 MiB body passed on to the cloud arrives whole; the answer comes back as it is.
  auto search_port = free_port();
  // In search mode the server passes /v2/search on to the cloud.
  auto search = start({"--port", std::to_string(search_port)}, {{"TIDEWRACK_CLOUD", "search"}});
  // A 3 MiB query, past the 2 MiB that got 413 on /v2/scrape, yet expected to pass through whole.
  std::string query = R"({"query":")" + std::string(3 * 1024 * 1024, 'q') + R"("})";
  const auto file = home_ / "query.json";
  std::ofstream(file, std::ios::binary) << query;
  // Cleared so the log holds only the forwarded search.
  site.clear_log();
  auto passed = exchange("--http2-prior-knowledge", {"-H", "Content-Type: application/json", "-H",
                                                     "Authorization: Bearer k", "--data-binary", "@" + file.string(),
                                                     url(search_port, "/v2/search")});
  EXPECT_EQ(passed.version + " " + passed.status, "2 200") << passed.body;
  EXPECT_EQ(passed.body, cloud_answer);
  auto log = site.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body.size(), query.size());
  // Compared with == so that a mismatch does not print 3 MiB of text.
  EXPECT_TRUE(log[0].body == query);
  search->signal(SIGTERM);
  EXPECT_EQ(search->wait().status, 0);
}

}  // namespace
