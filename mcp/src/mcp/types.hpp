#pragma once
// The protocol's tool and call-result values, as the bridge hands them to the MCP layer.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumivane_mcp::mcp {

// One tool definition. Members the protocol does not define are not kept.
struct Tool {
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  nlohmann::json input_schema;                 // object
  std::optional<nlohmann::json> output_schema;  // object
  std::optional<nlohmann::json> annotations;    // object
  std::optional<nlohmann::json> execution;      // object
  std::optional<nlohmann::json> meta;           // object, "_meta" on the wire
  std::optional<nlohmann::json> icons;          // array
};

// A tool call's answer: one text content item and the error flag.
struct CallToolResult {
  std::string text;
  bool is_error = false;
};

// Decodes an array of tool definitions. Nothing when `value` is not an array, an item
// is not an object, a required member is missing or any known member has the wrong
// type. A null optional member counts as absent.
std::optional<std::vector<Tool>> decode_tools(const nlohmann::json& value);

}  // namespace lumivane_mcp::mcp
