#include "workspace_bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "json_util.hpp"
#include "texts.hpp"

namespace lumivane_mcp {

namespace {

std::unexpected<BridgeError> fail(std::string_view text) { return std::unexpected(BridgeError{std::string(text)}); }

// Opens the key file without following a link and checks the opened file itself, so
// nothing can be swapped in between the check and the read. O_NONBLOCK keeps a FIFO
// planted there from hanging the open; it is refused as not a regular file.
std::expected<std::string, BridgeError> read_key(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(texts::KEY_UNUSABLE);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return fail(texts::KEY_UNUSABLE);
  }
  std::string key;
  std::array<char, 8192> buffer{};
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(texts::KEY_UNREADABLE);
    if (n == 0) break;
    key.append(buffer.data(), static_cast<std::size_t>(n));
    // A key this large could never be sent: the request frame would pass the limit.
    if (key.size() >= local_bridge::LIMIT) return fail(texts::TOO_LARGE);
  }
  if (!is_valid_utf8(key)) return fail(texts::KEY_NOT_UTF8);
  return key;
}

}  // namespace

std::expected<nlohmann::json, BridgeError> WorkspaceBridge::request(const std::string& method,
                                                                    const std::optional<std::string>& name,
                                                                    const std::optional<nlohmann::json>& arguments) const {
  // Read again for every request: a key the app revokes or replaces counts at once.
  auto key = read_key(local_bridge::join(directory, connection + std::string(texts::KEY_SUFFIX)));
  if (!key) return std::unexpected(key.error());

  nlohmann::json body = nlohmann::json::object();
  body["connection"] = connection;
  body["key"] = std::move(*key);
  body["method"] = method;
  if (name) body["name"] = *name;
  if (arguments) body["arguments"] = *arguments;

  auto payload = local_bridge::request(dump_compact(body), directory);
  if (!payload) return std::unexpected(payload.error());

  auto answer = parse_json_capped(*payload);
  if (!answer) return fail(texts::ANSWER_NOT_JSON);
  if (!answer->is_object()) return fail(texts::INVALID_RESPONSE);
  if (auto error = answer->find("error"); error != answer->end() && error->is_string()) {
    return std::unexpected(BridgeError{error->get<std::string>()});
  }
  return std::move(*answer);
}

std::expected<std::vector<mcp::Tool>, BridgeError> handle_tools_list(const WorkspaceBridge& bridge) {
  auto answer = bridge.request(std::string(texts::METHOD_TOOLS_LIST));
  if (!answer) return std::unexpected(answer.error());
  auto tools = answer->find("tools");
  if (tools == answer->end()) return std::vector<mcp::Tool>{};
  auto decoded = mcp::decode_tools(*tools);
  if (!decoded) return fail(texts::INVALID_TOOL_LIST);
  return std::move(*decoded);
}

mcp::CallToolResult handle_tools_call(const WorkspaceBridge& bridge, const std::string& name,
                                      const std::optional<nlohmann::json>& arguments) {
  auto answer = bridge.request(std::string(texts::METHOD_TOOLS_CALL), name, arguments);
  if (!answer) return {answer.error().description(), true};
  auto result = answer->find("result");
  if (result == answer->end()) return {"{}", false};
  return {dump_compact(*result), false};
}

}  // namespace lumivane_mcp
