/*
 * Turns the bridge's JSON tool list into Tool values. decode_tools walks the array and hands each
 * item to decode_tool, which requires a string "name" and an object "inputSchema" and then reads
 * each optional member through optional_member or optional_text. These accept absence or null and
 * reject any other wrong type, so one malformed member rejects the item.
 */
#include "mcp/types.hpp"

namespace lumivane_mcp::mcp {

namespace {

using Json = nlohmann::json;

// The JSON types an optional member may be required to have.
enum class Kind { String, Object, Array };

bool has_kind(const Json& value, Kind kind) {
  switch (kind) {
    case Kind::String:
      return value.is_string();
    case Kind::Object:
      return value.is_object();
    case Kind::Array:
      return value.is_array();
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

// Reads an optional member: absent or null leaves `out` empty; a wrong type fails.
bool optional_member(const Json& item, const char* key, Kind kind, std::optional<Json>& out) {
  auto it = item.find(key);
  // Absent and null are treated the same: `out` is left as it was.
  if (it == item.end() || it->is_null()) return true;
  if (!has_kind(*it, kind)) return false;
  out = *it;
  return true;
}

bool optional_text(const Json& item, const char* key, std::optional<std::string>& out) {
  std::optional<Json> value;
  if (!optional_member(item, key, Kind::String, value)) return false;
  // get is safe here because optional_member already checked the string type.
  if (value) out = value->get<std::string>();
  return true;
}

std::optional<Tool> decode_tool(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  Tool tool;
  auto name = item.find("name");
  auto schema = item.find("inputSchema");
  // Both required members are checked before anything is copied into the tool.
  if (name == item.end() || !name->is_string()) return std::nullopt;
  if (schema == item.end() || !schema->is_object()) return std::nullopt;
  tool.name = name->get<std::string>();
  tool.input_schema = *schema;
  // The && chain stops at the first wrongly typed member, and the half-filled tool is discarded.
  bool ok = optional_text(item, "title", tool.title) && optional_text(item, "description", tool.description) &&
            optional_member(item, "outputSchema", Kind::Object, tool.output_schema) &&
            optional_member(item, "annotations", Kind::Object, tool.annotations) &&
            optional_member(item, "execution", Kind::Object, tool.execution) &&
            optional_member(item, "_meta", Kind::Object, tool.meta) &&
            optional_member(item, "icons", Kind::Array, tool.icons);
  if (!ok) return std::nullopt;
  return tool;
}

}  // namespace

std::optional<std::vector<Tool>> decode_tools(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Tool> tools;
  tools.reserve(value.size());
  for (const auto& item : value) {
    auto tool = decode_tool(item);
    // One bad item rejects the whole list; no partial list is returned.
    if (!tool) return std::nullopt;
    tools.push_back(std::move(*tool));
  }
  return tools;
}

}  // namespace lumivane_mcp::mcp
