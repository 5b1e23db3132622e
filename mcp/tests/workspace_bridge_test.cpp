// Key files, request members and the two tool handlers against an in-process peer.
#include "workspace_bridge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "json_util.hpp"
#include "support.hpp"
#include "texts.hpp"

namespace lumivane_mcp {
namespace {

using nlohmann::json;
using testing::FakePeer;
using testing::TempDir;
using testing::write_file;

// The last hex digit is upper case, to check that the connection is passed on exactly as typed.
const std::string CONNECTION = "0f8fad5b-d9cb-469f-a165-70867728950E";

// A bridge folder with a peer and a good key file.
struct Workspace {
  // tmp is declared first, so the folder exists before peer binds in it and is removed only after
  // peer and bridge are gone.
  TempDir tmp;
  // The key file is named after the connection with ".key" appended.
  std::string key_path = tmp / (CONNECTION + ".key");
  FakePeer peer{tmp / "bridge.sock"};
  WorkspaceBridge bridge{CONNECTION, tmp.path()};

  // write_file's default mode 0600 makes "secret" an acceptable key.
  explicit Workspace(std::string answer = "{}\n") {
    peer.set_answer(std::move(answer));
    write_file(key_path, "secret");
  }
  // Gives null when no request reached the peer, otherwise the most recent request line parsed.
  json last_request() const {
    auto requests = peer.requests();
    if (requests.empty()) return nullptr;
    return json::parse(requests.back());
  }
};

struct KeyRow {
  const char* name;
  std::function<void(Workspace&)> setup;
  bool accepted;
  bool needs_root = false;
};

// Makes failure messages show the row name instead of the struct's bytes.
void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class KeyFileTest : public ::testing::TestWithParam<KeyRow> {};

// The key file is removed before setup, so each row alone decides what lies at key_path.
TEST_P(KeyFileTest, KeyFileRules) {
  const KeyRow& row = GetParam();
  // Only rows that change the owner need root; they are skipped otherwise.
  if (row.needs_root && ::geteuid() != 0) GTEST_SKIP() << "needs root to act as uid 65534";
  Workspace ws;
  ::unlink(ws.key_path.c_str());
  row.setup(ws);
  auto answer = ws.bridge.request("tools/list");
  if (row.accepted) {
    ASSERT_TRUE(answer) << answer.error().message;
    // Exactly one connection shows the key was accepted before the request went out.
    EXPECT_EQ(ws.peer.connections(), 1);
  } else {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, texts::KEY_UNUSABLE);
    // No connection shows a refused key is caught before the socket is opened.
    EXPECT_EQ(ws.peer.connections(), 0);
  }
}

// Only regular files owned by the user with mode 0600 or 0400 are accepted. Group or other bits, a
// symlink even to a good key, a fifo, a missing file and another owner are all refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyFileTest,
    ::testing::Values(
        KeyRow{"mode0600", [](Workspace& ws) { write_file(ws.key_path, "k", 0600); }, true},
        KeyRow{"mode0400", [](Workspace& ws) { write_file(ws.key_path, "k", 0400); }, true},
        KeyRow{"mode0640", [](Workspace& ws) { write_file(ws.key_path, "k", 0640); }, false},
        KeyRow{"mode0604", [](Workspace& ws) { write_file(ws.key_path, "k", 0604); }, false},
        KeyRow{"symlink_to_good_key",
               [](Workspace& ws) {
                 write_file(ws.tmp / "real", "k", 0600);
                 ASSERT_EQ(::symlink((ws.tmp / "real").c_str(), ws.key_path.c_str()), 0);
               },
               false},
        KeyRow{"fifo", [](Workspace& ws) { ASSERT_EQ(::mkfifo(ws.key_path.c_str(), 0600), 0); }, false},
        KeyRow{"missing", [](Workspace&) {}, false},
        KeyRow{"other_owner",
               [](Workspace& ws) {
                 write_file(ws.key_path, "k", 0600);
                 ASSERT_EQ(::chown(ws.key_path.c_str(), 65534, 65534), 0);
               },
               false, true}),
    [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

// Key bytes that are not valid UTF-8 fail with KEY_NOT_UTF8 before any connection.
TEST(KeyFile, InvalidUtf8IsRefusedBeforeConnecting) {
  Workspace ws;
  write_file(ws.key_path, "k\xff");
  auto answer = ws.bridge.request("tools/list");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, texts::KEY_NOT_UTF8);
  EXPECT_EQ(ws.peer.connections(), 0);
}

TEST(KeyFile, SentVerbatimAndReadAgainForEveryRequest) {
  Workspace ws;
  write_file(ws.key_path, "k\n");
  ASSERT_TRUE(ws.bridge.request("tools/list"));
  // The trailing line feed is kept, so the key is sent without trimming.
  EXPECT_EQ(ws.last_request()["key"], "k\n");
  // The app replaces the key: the next request carries the new one.
  ::unlink(ws.key_path.c_str());
  write_file(ws.key_path, "new");
  ASSERT_TRUE(ws.bridge.request("tools/list"));
  EXPECT_EQ(ws.last_request()["key"], "new");
}

// Collecting names lets the test check the exact member set, so any extra member also fails.
std::set<std::string> member_names(const json& object) {
  std::set<std::string> names;
  for (const auto& [name, value] : object.items()) names.insert(name);
  return names;
}

// tools/list sends connection, key and method. tools/call adds name, and adds arguments only when
// they are given, even as an empty object.
TEST(WorkspaceRequest, MembersDependOnWhatWasGiven) {
  Workspace ws("{\"tools\":[]}\n");
  ASSERT_TRUE(handle_tools_list(ws.bridge));
  json list = ws.last_request();
  EXPECT_EQ(member_names(list), (std::set<std::string>{"connection", "key", "method"}));
  EXPECT_EQ(list["connection"], CONNECTION);  // as typed, upper-case E included
  EXPECT_EQ(list["key"], "secret");
  EXPECT_EQ(list["method"], "tools/list");

  // The result is ignored; only the request the peer recorded is checked.
  handle_tools_call(ws.bridge, "list_projects", std::nullopt);
  json call = ws.last_request();
  EXPECT_EQ(member_names(call), (std::set<std::string>{"connection", "key", "method", "name"}));
  EXPECT_EQ(call["method"], "tools/call");
  EXPECT_EQ(call["name"], "list_projects");

  handle_tools_call(ws.bridge, "list_projects", json::object());
  call = ws.last_request();
  EXPECT_EQ(member_names(call), (std::set<std::string>{"arguments", "connection", "key", "method", "name"}));
  EXPECT_EQ(call["arguments"], json::object());

  handle_tools_call(ws.bridge, "get_run", json{{"id", "r/1"}, {"limit", 5}});
  EXPECT_EQ(ws.last_request()["arguments"], (json{{"id", "r/1"}, {"limit", 5}}));
}

// A string "error" becomes error text. A non-string "error" is not treated as an error. "result"
// is dumped compactly with keys in byte order, e.g. {"b":1,"a":"x/y"} gives {"a":"x/y","b":1} with
// the slash unescaped. A non-object answer gives INVALID_RESPONSE. Unparsable, empty or too deeply
// nested answers give ANSWER_NOT_JSON.
TEST(ToolsCall, AnswerTable) {
  struct Row {
    std::string answer;  // one frame, line feed added
    std::string text;
    bool is_error;
  };
  const std::string not_json(texts::ANSWER_NOT_JSON);
  const Row rows[] = {
      {R"({"error":"Nope"})", "Nope", true},
      {R"({"error":5})", "{}", false},
      {R"({"result":{"b":1,"a":"x/y"}})", R"({"a":"x/y","b":1})", false},
      {R"({"result":{"a":1,"B":{"z":[1,{"y":2,"x":3}]}}})", R"({"B":{"z":[1,{"x":3,"y":2}]},"a":1})", false},
      {R"({"result":"s"})", R"("s")", false},
      {R"({"result":null})", "null", false},
      {"[]", std::string(texts::INVALID_RESPONSE), true},
      {"nope", not_json, true},
      {"", not_json, true},
      {std::string(100'000, '['), not_json, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer.substr(0, 40));
    // The line feed ends the single frame the peer writes.
    Workspace ws(row.answer + "\n");
    auto result = handle_tools_call(ws.bridge, "t", std::nullopt);
    EXPECT_EQ(result.text, row.text);
    EXPECT_EQ(result.is_error, row.is_error);
  }
}

// With no key in the folder, the failure comes back as tool result text with is_error set, not as
// a failed expected.
TEST(ToolsCall, BridgeFailureBecomesErrorText) {
  TempDir tmp;  // no key, no socket
  auto result = handle_tools_call(WorkspaceBridge{CONNECTION, tmp.path()}, "t", std::nullopt);
  EXPECT_EQ(result.text, texts::KEY_UNUSABLE);
  EXPECT_TRUE(result.is_error);
}

// A missing "tools" gives an empty list. Otherwise "tools" must be an array of objects, each with
// a string name and an inputSchema. When present, annotations must be an object and icons an
// array. Any violation rejects the whole list with INVALID_TOOL_LIST.
TEST(ToolsList, AnswerTable) {
  struct Row {
    std::string answer;
    std::expected<std::vector<std::string>, std::string> names;
  };
  const std::string invalid(texts::INVALID_TOOL_LIST);
  const Row rows[] = {
      {"{}", std::vector<std::string>{}},
      {R"({"tools":[{"name":"a","inputSchema":{"type":"object"}},{"name":"b","inputSchema":{}}]})",
       std::vector<std::string>{"a", "b"}},
      {R"({"error":"Nope"})", std::unexpected("Nope")},
      {"[]", std::unexpected(std::string(texts::INVALID_RESPONSE))},
      {"nope", std::unexpected(std::string(texts::ANSWER_NOT_JSON))},
      {R"({"tools":{}})", std::unexpected(invalid)},
      {R"({"tools":[{"name":1,"inputSchema":{}}]})", std::unexpected(invalid)},
      {R"({"tools":[{"name":"a"}]})", std::unexpected(invalid)},
      {R"({"tools":[{"name":"a","inputSchema":{},"annotations":[]}]})", std::unexpected(invalid)},
      {R"({"tools":[{"name":"a","inputSchema":{},"icons":{}}]})", std::unexpected(invalid)},
      {R"({"tools":[5]})", std::unexpected(invalid)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    Workspace ws(row.answer + "\n");
    auto tools = handle_tools_list(ws.bridge);
    if (row.names) {
      ASSERT_TRUE(tools) << tools.error().message;
      std::vector<std::string> names;
      for (const auto& tool : *tools) names.push_back(tool.name);
      EXPECT_EQ(names, *row.names);
    } else {
      ASSERT_FALSE(tools);
      EXPECT_EQ(tools.error().message, row.names.error());
    }
  }
}

// Every known member is kept and "_meta" lands in meta, while the unknown "surprise" member is
// dropped without failing the list.
TEST(ToolsList, KeepsKnownMembersAndDropsUnknownOnes) {
  Workspace ws(R"({"tools":[{"name":"get_run","title":"Get run","description":"d","inputSchema":{"type":"object"},)"
               R"("outputSchema":{"type":"object"},"annotations":{"readOnlyHint":true},"execution":{"taskSupport":"optional"},)"
               R"("_meta":{"m":1},"icons":[{"src":"x"}],"surprise":1}]})"
               "\n");
  auto tools = handle_tools_list(ws.bridge);
  ASSERT_TRUE(tools) << tools.error().message;
  ASSERT_EQ(tools->size(), 1u);
  const mcp::Tool& tool = tools->front();
  EXPECT_EQ(tool.name, "get_run");
  EXPECT_EQ(tool.title, "Get run");
  EXPECT_EQ(tool.description, "d");
  EXPECT_EQ(tool.input_schema, (json{{"type", "object"}}));
  EXPECT_EQ(tool.output_schema, (json{{"type", "object"}}));
  EXPECT_EQ(tool.annotations, (json{{"readOnlyHint", true}}));
  EXPECT_EQ(tool.execution, (json{{"taskSupport", "optional"}}));
  EXPECT_EQ(tool.meta, (json{{"m", 1}}));
  EXPECT_EQ(tool.icons, json::parse(R"([{"src":"x"}])"));
}

TEST(JsonUtil, DepthCapAndUtf8) {
  // 512 nested arrays parse and 513 are refused.
  EXPECT_TRUE(parse_json_capped(std::string(512, '[') + std::string(512, ']')));
  EXPECT_FALSE(parse_json_capped(std::string(513, '[') + std::string(513, ']')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json_capped("[\"" + std::string(1000, '[') + "\\\"\"]"));
  EXPECT_FALSE(parse_json_capped(""));

  // The empty string counts as valid UTF-8.
  for (std::string_view good : {"", "a", "\xC3\xA9", "\xE2\x86\x92", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(is_valid_utf8(good)) << good;
  }
  // Each of these byte strings must be refused.
  for (std::string_view bad : {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

}  // namespace
}  // namespace lumivane_mcp
