/*
 * Reads JSON-RPC lines from the stdio transport and answers the MCP methods this server supports.
 * serve feeds each line to Server::handle, which validates the envelope, drops notifications and
 * responses, and dispatches requests. initialize and ping are answered at once, while the two tool
 * methods go to the worker pool and are answered from its threads through the same send function.
 * Every answer is one compact JSON line.
 */
#include "mcp/server.hpp"

#include <algorithm>

#include "json_util.hpp"
#include "mcp/log.hpp"
#include "texts.hpp"

namespace lumivane_mcp::mcp {

namespace {

using Json = nlohmann::json;

// JSON-RPC ids are strings or numbers; null, booleans, arrays and objects are refused.
bool valid_id(const Json& id) { return id.is_string() || id.is_number(); }

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Json initialize_result(const Json* params) {
  std::string version(texts::LATEST_PROTOCOL_VERSION);
  if (params != nullptr && params->is_object()) {
    const Json* requested = member(*params, "protocolVersion");
    if (requested != nullptr && requested->is_string()) {
      const auto& text = requested->get_ref<const std::string&>();
      const auto& known = texts::SUPPORTED_PROTOCOL_VERSIONS;
      // A client asking for a listed version gets it echoed; any other or missing version gets the
      // latest one.
      if (std::find(std::begin(known), std::end(known), text) != std::end(known)) version = text;
    }
  }
  return Json{{"protocolVersion", version},
              {"capabilities", {{"tools", Json::object()}}},
              {"serverInfo", {{"name", texts::SERVER_NAME}, {"version", texts::SERVER_VERSION}}},
              {"instructions", texts::INSTRUCTIONS}};
}

}  // namespace

Json tool_to_wire(const Tool& tool) {
  Json wire{{"name", tool.name}, {"inputSchema", tool.input_schema}};
  // Absent optional fields are left out of the wire object rather than written as null.
  if (tool.title) wire["title"] = *tool.title;
  if (tool.description) wire["description"] = *tool.description;
  if (tool.annotations) wire["annotations"] = *tool.annotations;
  if (tool.meta) wire["_meta"] = *tool.meta;
  if (tool.icons) wire["icons"] = *tool.icons;
  return wire;
}

Server::Server(ToolHandlers handlers, std::function<void(std::string_view)> send, WorkerPool& pool)
    : handlers_(std::move(handlers)), send_(std::move(send)), pool_(pool) {}

void Server::reply(const Json& id, Json result) {
  send_(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}));
}

void Server::fail(const Json& id, int code, std::string_view message) {
  send_(dump_compact(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}));
}

void Server::reject_too_large() {
  log_failure(texts::MESSAGE_TOO_LARGE);
  // The id of an oversized message is unknown, so the error carries a null id.
  fail(nullptr, INVALID_REQUEST, texts::MESSAGE_TOO_LARGE);
}

void Server::handle(const std::string& line) {
  auto message = parse_json_capped(line);
  // Text that is not JSON and text nested past MAX_JSON_DEPTH both end here, as a parse error with
  // id null.
  if (!message) return fail(nullptr, PARSE_ERROR, texts::PARSE_ERROR);
  if (!message->is_object()) return fail(nullptr, INVALID_REQUEST, texts::INVALID_REQUEST);

  const Json* id = member(*message, "id");
  const Json* method = member(*message, "method");
  const Json* version = member(*message, "jsonrpc");
  // Errors echo the id when it is usable; an id of the wrong type, such as true, is answered with
  // id null.
  const Json error_id = id != nullptr && valid_id(*id) ? *id : Json(nullptr);

  if (method == nullptr) {
    // A response to a request of ours; this server sends none, so there is nothing to match.
    if (member(*message, "result") != nullptr || member(*message, "error") != nullptr) return;
    return fail(error_id, INVALID_REQUEST, texts::INVALID_REQUEST);
  }
  if (id == nullptr) return;  // a notification: never answered, and none needs acting on
  // Checked only after the notification case, so a malformed notification is dropped without
  // reply. Example: {"jsonrpc":"2.0","id":1,"method":"ping"} passes and is answered with an empty
  // result object.
  if (!method->is_string() || !valid_id(*id) || version == nullptr || *version != "2.0") {
    return fail(error_id, INVALID_REQUEST, texts::INVALID_REQUEST);
  }
  dispatch(*id, method->get<std::string>(), member(*message, "params"));
}

void Server::dispatch(const Json& id, const std::string& method, const Json* params) {
  if (method == "initialize") return reply(id, initialize_result(params));
  if (method == "ping") return reply(id, Json::object());
  if (method == texts::METHOD_TOOLS_LIST) return list_tools(id, params);
  if (method == texts::METHOD_TOOLS_CALL) return call_tool(id, params);
  fail(id, METHOD_NOT_FOUND, texts::METHOD_NOT_FOUND);
}

void Server::submit(const Json& id, std::function<void()> task) {
  // A full pool is answered at once on the reading thread with an internal error, so the request
  // still gets a reply.
  if (!pool_.try_submit(std::move(task))) {
    log_failure(texts::TOO_MANY_REQUESTS);
    fail(id, INTERNAL_ERROR, texts::TOO_MANY_REQUESTS);
  }
}

void Server::list_tools(const Json& id, const Json* params) {
  if (params != nullptr && !params->is_object() && !params->is_null()) {
    return fail(id, INVALID_PARAMS, texts::INVALID_PARAMS);
  }
  // id is captured by value because the task runs later on a pool thread, after the parsed message
  // is gone.
  submit(id, [this, id] {
    auto tools = handlers_.list();
    if (!tools) return fail(id, INTERNAL_ERROR, tools.error().description());
    Json list = Json::array();
    for (const auto& tool : *tools) list.push_back(tool_to_wire(tool));
    reply(id, Json{{"tools", std::move(list)}});
  });
}

void Server::call_tool(const Json& id, const Json* params) {
  if (params == nullptr || !params->is_object()) return fail(id, INVALID_PARAMS, texts::INVALID_PARAMS);
  const Json* name = member(*params, "name");
  const Json* arguments = member(*params, "arguments");
  if (name == nullptr || !name->is_string()) return fail(id, INVALID_PARAMS, texts::INVALID_PARAMS);
  if (arguments != nullptr && !arguments->is_object() && !arguments->is_null()) {
    return fail(id, INVALID_PARAMS, texts::INVALID_PARAMS);
  }
  // The arguments are copied for the same reason; null or absent arguments reach the handler as an
  // empty optional.
  std::optional<Json> given;
  if (arguments != nullptr && arguments->is_object()) given = *arguments;
  submit(id, [this, id, tool = name->get<std::string>(), given = std::move(given)] {
    CallToolResult result = handlers_.call(tool, given);
    // A tool failure travels as a normal result with isError set, not as a JSON-RPC error; its
    // text becomes a single text content item.
    reply(id, Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(result.text)}}})},
                   {"isError", result.is_error}});
  });
}

void serve(CompatibleStdio& transport, Server& server) {
  // The loop ends once receive yields nothing, when the input has ended; pool tasks may still be
  // answering afterwards.
  while (auto incoming = transport.receive()) {
    if (incoming->too_large) {
      server.reject_too_large();
    } else {
      server.handle(incoming->text);
    }
  }
}

}  // namespace lumivane_mcp::mcp
