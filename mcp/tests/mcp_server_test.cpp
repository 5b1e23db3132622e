// The MCP layer: options, JSON-RPC dispatch, the worker bound, line framing, the
// initialize rewrite and the bundle test of the launcher.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "json_util.hpp"
#include "launch.hpp"
#include "mcp/server.hpp"
#include "mcp/stdio.hpp"
#include "options.hpp"
#include "texts.hpp"

namespace lumivane_mcp::mcp {
namespace {

using nlohmann::json;

// option returns the word after the first case-sensitive match, or nothing when the flag is the
// last word. For {"x","--connection","--no-launch"} it yields "--no-launch", because the next word
// is taken even when it looks like a flag, while has_flag still finds "--no-launch".
TEST(Options, LookupAndMembership) {
  using Args = std::vector<std::string>;
  struct Row {
    Args args;
    std::optional<std::string> connection;
    bool no_launch;
  };
  const Row rows[] = {
      {{}, std::nullopt, false},
      {{"--connection"}, std::nullopt, false},
      {{"--connection", "a", "--connection", "b"}, "a", false},
      {{"x", "--connection", "--no-launch"}, "--no-launch", true},
      {{"--no-launch", "--connection", "c"}, "c", true},
      {{"--Connection", "c"}, std::nullopt, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(option("--connection", row.args), row.connection);
    EXPECT_EQ(has_flag("--no-launch", row.args), row.no_launch);
  }
  // Both letter cases are accepted. The failing rows cover a string one character short, a
  // misplaced hyphen, a non-hex digit, free text and the empty string.
  EXPECT_TRUE(is_uuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_TRUE(is_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E"));
  for (std::string_view bad : {"0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bd-9cb-469f-a165-70867728950e",
                               "0f8fad5b-d9cb-469f-a165-70867728950g", "not-a-uuid", ""}) {
    EXPECT_FALSE(is_uuid(bad)) << bad;
  }
}

// bundle_of returns the folder that holds Contents/MacOS and the executable, but only when that
// folder's name ends in lower-case ".app" with something before it. A plain folder, ".APP",
// ".app.bak", a bare ".app" and a path with no folders all give nothing.
TEST(Launcher, BundleOfTheRunningFile) {
  struct Row {
    const char* exe;
    std::optional<std::string> bundle;
  };
  const Row rows[] = {
      {"/T/Fake.app/Contents/MacOS/lumivane-mcp", "/T/Fake.app"},
      {"/T/plain/Contents/MacOS/lumivane-mcp", std::nullopt},
      {"/T/Fake.APP/Contents/MacOS/lumivane-mcp", std::nullopt},
      {"/T/Fake.app.bak/Contents/MacOS/lumivane-mcp", std::nullopt},
      {"/T/.app/Contents/MacOS/lumivane-mcp", std::nullopt},
      {"lumivane-mcp", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(DesktopLauncher::bundle_of(row.exe), row.bundle) << row.exe;
}

// Outgoing messages, as parsed JSON, in the order written.
class Capture {
 public:
  // The server's send callback may call this from pool threads, so every access holds mutex_, and
  // each push wakes any waiter.
  void operator()(std::string_view message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(json::parse(message));
    changed_.notify_all();
  }
  // Returns every message so far once at least count have arrived, which may be more than count. A
  // comparison with a one-element vector therefore also fails if an extra message was already
  // there.
  std::vector<json> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return messages_.size() >= count; });
    return messages_;
  }
  // Takes a snapshot without waiting. Tests use it where the answer must already have been written
  // inside handle().
  std::vector<json> now() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> messages_;
};

// Fills every Tool member, so the list test can see which ones the server leaves out of its
// answer.
Tool sample_tool() {
  Tool tool;
  tool.name = "get_run";
  tool.title = "Get run";
  tool.description = "One run";
  tool.input_schema = json{{"type", "object"}};
  tool.output_schema = json{{"type", "object"}};
  tool.annotations = json{{"readOnlyHint", true}};
  tool.execution = json{{"taskSupport", "optional"}};
  tool.icons = json::array({json{{"src", "i.png"}}});
  return tool;
}

// A server on fake handlers; the pool is declared last so its threads stop before the
// server they call into goes away.
struct Harness {
  Capture capture;
  // The server calls list through the lambda below at each tools/list, so a test may replace it
  // after construction.
  std::function<std::expected<std::vector<Tool>, BridgeError>()> list = [] {
    return std::vector<Tool>{sample_tool()};
  };
  // Members are initialized in declaration order, so server receives a reference to pool before
  // pool's constructor has run. Server's constructor may only store that reference.
  Server server;
  WorkerPool pool;

  // The defaults are two worker threads and four waiting slots.
  explicit Harness(std::size_t threads = 2, std::size_t waiting = 4)
      : server(ToolHandlers{[this] { return list(); },
                            [](const std::string& name, const std::optional<json>& arguments) {
                              // Echoes the name and the dumped arguments, e.g. "t" with {"a":1}
                              // gives t:{"a":1}, and "t:none" when arguments are absent. Answers
                              // thus show exactly what reached the handler.
                              return CallToolResult{name + ":" + (arguments ? arguments->dump() : "none"), false};
                            }},
               [this](std::string_view m) { capture(m); }, pool),
        pool(threads, waiting) {}
};

// The id is json, so null, numeric and string ids can all be expected.
json error_answer(json id, int code, std::string_view message) {
  return json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", message}}}};
}
json result_answer(json id, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

// Each row feeds one line and expects exactly one answer or none. Unparsable text, including
// 100000 nested brackets, gives -32700. A non-object or a null id gives -32600. An unknown method
// gives -32601. tools/call with a missing, non-string name, non-object arguments or no params
// gives -32602. Notifications and incoming responses get no output.
TEST(Dispatcher, AnswerTable) {
  struct Row {
    std::string line;
    std::optional<json> answer;  // nothing: no output at all
  };
  // The prefix leaves "params" open, so each row appends its own params object and the closing
  // brace.
  const std::string call = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)";
  const Row rows[] = {
      {"not json", error_answer(nullptr, -32700, "Parse error")},
      {std::string(100'000, '['), error_answer(nullptr, -32700, "Parse error")},
      {"[]", error_answer(nullptr, -32600, "Invalid Request")},
      {"5", error_answer(nullptr, -32600, "Invalid Request")},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", error_answer(nullptr, -32600, "Invalid Request")},
      {R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})", error_answer("x", -32601, "Method not found")},
      {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", error_answer(7, -32601, "Method not found")},
      {call + R"({"arguments":{}}})", error_answer(3, -32602, "Invalid params")},
      {call + R"({"name":5}})", error_answer(3, -32602, "Invalid params")},
      {call + R"({"name":"t","arguments":[]}})", error_answer(3, -32602, "Invalid params")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})", error_answer(3, -32602, "Invalid params")},
      {R"({"jsonrpc":"2.0","id":"p","method":"ping"})", result_answer("p", json::object())},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"t"}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"result":{}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"m"}})", std::nullopt},
      {call + R"({"name":"t"}})",
       result_answer(3, json{{"content", {{{"type", "text"}, {"text", "t:none"}}}}, {"isError", false}})},
      {call + R"({"name":"t","arguments":{"a":1}}})",
       result_answer(3, json{{"content", {{{"type", "text"}, {"text", R"(t:{"a":1})"}}}}, {"isError", false}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line.substr(0, 60));
    // A fresh Harness per row, so answers or pool jobs from one row cannot reach the next row's
    // capture.
    Harness h;
    h.server.handle(row.line);
    if (row.answer) {
      // wait_for is needed because tools/call answers are written from a pool thread.
      EXPECT_EQ(h.capture.wait_for(1), std::vector<json>{*row.answer});
    } else {
      // Everything but tool calls is answered before handle() returns, and the
      // notification's tool call must not have reached the pool either.
      h.server.handle(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
      // The ping answer must be the first and only message; any stray answer written earlier would
      // make the vector differ.
      EXPECT_EQ(h.capture.wait_for(1), std::vector<json>{result_answer("after", json::object())});
    }
  }
}

// A supported protocolVersion is echoed back, as in the first two rows. An unknown one, or null,
// gets the version from the last two rows.
TEST(Dispatcher, InitializeAnswersIdentityAndNegotiatesVersion) {
  struct Row {
    json requested;
    std::string answered;
  };
  const Row rows[] = {{"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"}, {"1999-01-01", "2025-11-25"},
                      {nullptr, "2025-11-25"}};
  for (const Row& row : rows) {
    Harness h;
    json request{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                 {"params", {{"protocolVersion", row.requested}, {"capabilities", json::object()}}}};
    h.server.handle(request.dump());
    json expected{{"protocolVersion", row.answered},
                  {"capabilities", {{"tools", json::object()}}},
                  {"serverInfo", {{"name", "Lumivane"}, {"version", "0.6.0"}}},
                  {"instructions", texts::INSTRUCTIONS}};
    // now() without waiting shows that initialize is answered inside handle().
    EXPECT_EQ(h.capture.now(), std::vector<json>{result_answer(0, expected)});
  }
}

TEST(Dispatcher, ToolListDropsOutputSchemaAndExecution) {
  Harness h;
  // The cursor is accepted, and the full list comes back with no other member beside "tools".
  h.server.handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"c"}})");
  json tool{{"name", "get_run"},
            {"title", "Get run"},
            {"description", "One run"},
            {"inputSchema", {{"type", "object"}}},
            {"annotations", {{"readOnlyHint", true}}},
            {"icons", {{{"src", "i.png"}}}}};
  // input_schema appears as inputSchema, while outputSchema and execution are left out.
  EXPECT_EQ(h.capture.wait_for(1), std::vector<json>{result_answer(1, json{{"tools", {tool}}})});
}

TEST(Dispatcher, ToolListFailureIsInternalError) {
  Harness h;
  // The BridgeError message becomes the -32603 error message unchanged.
  h.list = [] { return std::expected<std::vector<Tool>, BridgeError>(std::unexpected(BridgeError{"Nope"})); };
  h.server.handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(h.capture.wait_for(1), std::vector<json>{error_answer(1, -32603, "Nope")});
}

// With one thread and one waiting slot, call 1 runs and blocks, call 2 waits, and call 3 finds no
// room, so it is refused inside handle().
TEST(Dispatcher, CallsBeyondThePoolAreRefused) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Capture capture;
  // server is declared before pool, so it is destroyed after pool's threads stop. emplace lets it
  // be built once pool exists.
  std::optional<Server> server;
  WorkerPool pool(1, 1);
  // tools/list is never sent here, so no list handler is given.
  server.emplace(ToolHandlers{nullptr,
                              [released](const std::string& name, const std::optional<json>&) {
                                // Every call blocks here until release, which keeps the pool full.
                                released.wait();
                                return CallToolResult{name, false};
                              }},
                 [&](std::string_view m) { capture(m); }, pool);
  for (int id : {1, 2, 3}) {
    server->handle(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "t"}}}}.dump());
  }
  // Only the refusal exists at this point, which shows that calls 1 and 2 are still held.
  EXPECT_EQ(capture.now(), std::vector<json>{error_answer(3, -32603, "Too many requests in progress")});
  release.set_value();
  // The refusal sits at index 0. With a single worker, calls 1 and 2 can only finish in that
  // order.
  auto all = capture.wait_for(3);
  EXPECT_EQ(all[1]["id"], 1);
  EXPECT_EQ(all[2]["id"], 2);
}

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    // O_CLOEXEC keeps the ends from leaking into any child process.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end = fds[0];
    write_end = fds[1];
  }
  // The close helpers set each end to -1, so an end already closed is not closed again.
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  // Writes `bytes` from a thread, then closes the write end.
  std::thread feed(std::string bytes) {
    // The thread uses this, so the Pipe must outlive it; every test joins the feeder before its
    // Pipe goes out of scope.
    return std::thread([this, bytes = std::move(bytes)] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = ::write(write_end, bytes.data() + done, bytes.size() - done);
        // Stops on an error or a zero write but still closes the write end below, so the reader is
        // never left waiting.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      // Closing the write end gives the reader end-of-file, which ends next() and serve.
      close_write();
    });
  }
};

TEST(LineReader, SkipsEmptyLinesAndKeepsLastLineWithoutLineFeed) {
  Pipe in;
  // From "a\n\nb", the empty middle line must be skipped, and "b" must still be returned at
  // end-of-file though no line feed follows it.
  std::thread feeder = in.feed("a\n\nb");
  LineReader reader(in.read_end);
  std::vector<std::string> lines;
  // next() returns nothing at end of input, which ends the loop.
  while (auto line = reader.next()) {
    EXPECT_FALSE(line->too_large);
    lines.push_back(line->text);
  }
  feeder.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

// A ping request of exactly `bytes` bytes.
std::string ping_of_size(int id, std::size_t bytes) {
  // bytes must be at least head plus tail. Otherwise the size_t subtraction wraps and the string
  // constructor throws.
  std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
  std::string tail = "\"}}";
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// A line of exactly MAX_LINE_BYTES is answered. One byte over gets -32600 "Message too large" with
// a null id, since it is never parsed. The third line is still answered, so reading continues
// after an oversize line.
TEST(LineReader, LineSizeLimitThroughTheServeLoop) {
  Pipe in, out;
  std::thread feeder = in.feed(ping_of_size(1, MAX_LINE_BYTES) + "\n" + ping_of_size(2, MAX_LINE_BYTES + 1) + "\n" +
                               R"({"jsonrpc":"2.0","id":3,"method":"ping"})" + "\n");
  {
    StdioTransport base(in.read_end, out.write_end);
    CompatibleStdio transport(base);
    // Zero waiting slots are enough because only pings are sent.
    WorkerPool pool(1, 0);
    Server server(ToolHandlers{}, [&](std::string_view m) { transport.send(m); }, pool);
    // serve returns once input reaches end-of-file; the block then destroys server, pool and
    // transports before the output is read.
    serve(transport, server);
  }
  feeder.join();
  // Closing the write end here lets the read loop below reach end-of-file after draining what was
  // written.
  out.close_write();
  std::string written;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out.read_end, buffer, sizeof buffer)) > 0;) written.append(buffer, n);
  // Each answer is compact JSON followed by a single line feed.
  EXPECT_EQ(written, dump_compact(result_answer(1, json::object())) + "\n" +
                         dump_compact(error_answer(nullptr, -32600, "Message too large")) + "\n" +
                         dump_compact(result_answer(3, json::object())) + "\n");
}

// Only params.capabilities.experimental is removed from an initialize request; every other member
// is kept.
TEST(RewriteInitialize, RemovesExperimentalCapabilitiesOnly) {
  const json initialize = json::parse(R"({"jsonrpc":"2.0","id":"i-1","method":"initialize","params":{
      "protocolVersion":"2025-06-18","clientInfo":{"name":"c","version":"1"},
      "capabilities":{"experimental":{"x":{}},"sampling":{},"roots":{"listChanged":true}}}})");
  json expected = initialize;
  expected["params"]["capabilities"].erase("experimental");
  // The input was pretty-printed, so the result is compared after parsing.
  EXPECT_EQ(json::parse(rewrite_initialize(initialize.dump(2))), expected);

  // Without "experimental" the request is still written again, compactly.
  EXPECT_EQ(rewrite_initialize(expected.dump(2)), dump_compact(expected));

  // These come back byte for byte: no params, capabilities that is not an object, a method other
  // than initialize, and unparsable text.
  for (std::string same : {
           std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"),
           std::string(R"({"jsonrpc":"2.0","id":1, "method":"initialize","params":{"capabilities":[]}})"),
           std::string(R"({"jsonrpc":"2.0","id":1, "method":"tools/call","params":{"capabilities":{"experimental":{}}}})"),
           std::string("not json {"),
       }) {
    EXPECT_EQ(rewrite_initialize(same), same);
  }
}

}  // namespace
}  // namespace lumivane_mcp::mcp
