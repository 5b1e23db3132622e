/*
 * Implements the cloud client: settings from the environment and the credentials file,
 * authenticated JSON calls, error texts for failed answers, the per-machine install id, and a
 * check for dot segments in request paths. from_env picks the base URL in a fixed order
 * (environment, then credentials file, then default), parses the mode and creates the shared HTTP
 * client. post builds its request through request_for, which reads the key and install id afresh
 * on the blocking pool on every call. It then performs the request and turns any answer outside
 * 2xx into a CloudError through answer_error.
 */
#include "cloud/cloud.hpp"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "async/blocking.hpp"
#include "cloud/constants.hpp"
#include "http/http.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

namespace cloud {

namespace {

// A variable that is set, valid UTF-8 and not blank, as given.
std::optional<std::string> usable_env(const char* name) {
  // Unset, invalid UTF-8 and white-space-only values all count as absent. A usable value is kept
  // untrimmed.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  if (!text::is_valid_utf8(v) || text::trim(v).empty()) return std::nullopt;
  return std::string(v);
}

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(const std::string& path) {
  // Binary mode keeps the bytes exactly as stored for the UTF-8 check.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() catches a read error partway through, which would otherwise leave truncated content.
  if (in.bad() || !text::is_valid_utf8(content)) return std::nullopt;
  return content;
}

// A JSON member that is a string not blank after trimming, trimmed.
std::optional<std::string> non_blank_member(const json::ordered_json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  // get_ref reads the stored string in place; only the trimmed view is copied out.
  std::string_view v = text::trim(it->get_ref<const std::string&>());
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> install_folder() {
  // Unlike usable_env, any set value is taken, even an empty one. load_install_id then skips
  // creating the folder.
  if (const char* home = std::getenv("TIDEWRACK_LOCAL_HOME")) return std::string(home);
  if (const char* home = std::getenv("HOME")) return (std::filesystem::path(home) / INSTALL_DIR_UNDER_HOME).string();
  return std::nullopt;
}

// A random version-4 UUID in its lower-case hyphenated form.
std::optional<std::string> new_uuid() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill fewer bytes than asked, so the loop continues from `filled`. An
    // interrupted call is retried, and any other failure gives no id.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  // The high nibble of byte 6 becomes 4, marking version 4, and the top two bits of byte 8 become
  // 10, the standard variant.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of 32 hex digits plus 4
    // hyphens, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

// The first line of a text, without a carriage return before its line feed and
// without surrounding white space.
std::string first_line(std::string_view s) {
  // With no line feed, find returns npos and substr keeps the whole text.
  s = s.substr(0, s.find('\n'));
  if (s.ends_with('\r')) s.remove_suffix(1);
  return std::string(text::trim(s));
}

}  // namespace

std::optional<CloudMode> CloudMode::parse(std::string_view input) {
  // Matching is on the trimmed, lower-cased word, so " Search-Only " gives Search and "TRUE" gives
  // Auto.
  const std::string word = text::ascii_lower(text::trim(input));
  for (std::string_view w : {"0", "no", "off", "none", "false", "disable", "disabled"}) {
    if (word == w) return CloudMode::Off;
  }
  for (std::string_view w : {"search", "search-only"}) {
    if (word == w) return CloudMode::Search;
  }
  for (std::string_view w : {"1", "on", "yes", "auto", "true", "enable", "enabled", "fallback"}) {
    if (word == w) return CloudMode::Auto;
  }
  return std::nullopt;
}

void warn_unknown_mode(std::string_view input) {
  static std::atomic<bool> warned{false};
  // exchange returns the old value, so only the first caller in the process, across threads,
  // prints.
  if (warned.exchange(true)) return;
  fmt::print(stderr, "{}\n", fmt::format(fmt::runtime(UNKNOWN_MODE_WARNING), input));
  std::fflush(stderr);
}

Cloud Cloud::from_env() {
  Cloud c;
  CliCredentials saved = cli_credentials();
  c.env_key = usable_env("TIDEWRACK_API_KEY");
  if (auto url = usable_env("TIDEWRACK_API_URL")) {
    c.base_url = std::move(*url);
  } else if (saved.api_url) {
    c.base_url = std::move(*saved.api_url);
  } else {
    c.base_url = std::string(DEFAULT_API_URL);
  }
  while (c.base_url.ends_with('/')) c.base_url.pop_back();
  // An unset or blank variable leaves the default Auto. An unknown word turns the cloud Off and
  // warns once.
  if (auto word = usable_env("TIDEWRACK_CLOUD")) {
    std::string_view trimmed = text::trim(*word);
    if (auto mode = CloudMode::parse(trimmed)) {
      c.mode = *mode;
    } else {
      c.mode = CloudMode::Off;
      warn_unknown_mode(trimmed);
    }
  }
  // The user agent and connect limit go with each request; the client itself
  // only holds the connection pool.
  if (auto client = http::Client::create()) c.http = std::make_shared<const http::Client>(std::move(*client));
  c.origin = std::string(CLI_ORIGIN);
  return c;
}

Cloud Cloud::with_origin(std::string_view input) const {
  std::string label;
  for (char ch : input) {
    // The cap counts only kept characters. Skipped spaces and control characters do not use it up.
    if (label.size() == ORIGIN_MAX_CHARS) break;
    if (ch >= '!' && ch <= '~') label.push_back(ch);
  }
  // The copy shares the same HTTP client pointer.
  Cloud c = *this;
  if (!label.empty()) c.origin = std::move(label);
  return c;
}

Cloud Cloud::with_surface(Surface surface) const {
  Cloud c = *this;
  c.origin = std::string(surface == Surface::Mcp ? MCP_ORIGIN : SERVE_ORIGIN);
  return c;
}

std::optional<std::string> Cloud::key() const {
  // The environment key wins. Otherwise the credentials file is read again on each call.
  if (env_key) return env_key;
  return cli_credentials().api_key;
}

CloudError answer_error(std::uint16_t status, const json::ordered_json& body, bool key_sent) {
  std::string explanation(REQUEST_FAILED);
  // A null body, used for an answer that was not JSON, keeps the generic explanation.
  if (body.is_object()) {
    auto it = body.find("error");
    if (it != body.end() && it->is_string()) explanation = it->get<std::string>();
  }
  std::string message;
  // A rejected key gets the login text. A keyless call refused with 401, 402, 403 or 429 gets the
  // sign-in text, plus a sign-up hint when the body has a signupUrl string. Every other status
  // gets the plain status message.
  if (status == 401 && key_sent) {
    message = fmt::format(fmt::runtime(LOGIN_REJECTED), explanation);
  } else if (!key_sent && (status == 401 || status == 402 || status == 403 || status == 429)) {
    std::string signup;
    if (body.is_object()) {
      auto it = body.find("signupUrl");
      if (it != body.end() && it->is_string())
        signup = fmt::format(fmt::runtime(SIGN_UP_HINT), it->get_ref<const std::string&>());
    }
    message = fmt::format(fmt::runtime(NEEDS_SIGN_IN), first_line(explanation), SIGN_IN_HINT, signup);
  } else {
    message = fmt::format(fmt::runtime(CLOUD_RETURNED), status, explanation);
  }
  return CloudError{std::move(message), status};
}

boost::asio::awaitable<std::pair<http::Request, bool>> Cloud::request_for(std::string method, std::string target,
                                                                         std::string label,
                                                                         std::optional<std::string> content_type,
                                                                         std::optional<std::string> fallback_key,
                                                                         std::chrono::milliseconds timeout) const {
  // Both look-ups read small files; they run on the blocking pool.
  auto lookup = [self = *this] { return std::pair{self.key(), load_install_id()}; };
  auto found = co_await async::spawn_blocking(std::move(lookup));
  std::optional<std::string> key, install_id;
  // When the blocking task yields nothing, both the key and the install id stay absent.
  if (found) std::tie(key, install_id) = std::move(*found);
  // The caller's key is used only when this client has none of its own.
  if (!key) key = std::move(fallback_key);

  http::Request request;
  request.method = std::move(method);
  request.url = base_url + target;
  request.headers = {{"User-Agent", std::string(USER_AGENT)}, {std::string(ORIGIN_HEADER), std::move(label)}};
  if (content_type) request.headers.push_back({"Content-Type", std::move(*content_type)});
  if (install_id) request.headers.push_back({std::string(INSTALL_HEADER), std::move(*install_id)});
  // Kept in memory only: the HTTP layer logs nothing, and curl drops this
  // header on a redirect to another origin.
  if (key) request.headers.push_back({"Authorization", "Bearer " + *key});
  request.timeout = timeout;
  request.connect_timeout = CONNECT_TIMEOUT;
  request.max_redirects = MAX_REDIRECTS;
  co_return std::pair{std::move(request), key.has_value()};
}

boost::asio::awaitable<std::expected<json::ordered_json, CloudError>> Cloud::post(
    std::string path, json::ordered_json body, std::chrono::milliseconds timeout) const {
  // An existing "origin" member is left as it is; a body that is not an object is sent unchanged.
  if (body.is_object() && !body.contains("origin")) body["origin"] = origin;

  auto [request, key_sent] =
      co_await request_for("POST", std::move(path), origin, std::string("application/json"), std::nullopt, timeout);
  request.body = json::dump(body);

  auto unreachable = [](std::string_view why) {
    return std::unexpected(CloudError{fmt::format(fmt::runtime(UNREACHABLE), why), NO_ANSWER_STATUS});
  };
  if (!http) co_return unreachable(NO_HTTP_CLIENT);

  auto response = co_await http->perform(std::move(request));
  std::optional<json::ordered_json> parsed;
  std::uint16_t status = 0;
  if (response) {
    if (auto read = json::parse(response->body)) parsed = std::move(*read);
    status = response->status;
  } else if (response.error().answer_started && response.error().status != 0) {
    // An answer cut short is still an answer: its body reads as null.
    status = response.error().status;
  } else {
    // The first error in the chain supplies the reason; an empty chain gives an empty reason.
    co_return unreachable(response.error().chain.empty() ? "" : response.error().chain.front().text);
  }
  if (status >= 200 && status <= 299) {
    if (!parsed) co_return std::unexpected(CloudError{std::string(NOT_JSON), NO_ANSWER_STATUS});
    co_return std::move(*parsed);
  }
  co_return std::unexpected(answer_error(status, parsed ? *parsed : json::ordered_json(), key_sent));
}

std::optional<std::string> load_install_id() {
  auto folder = install_folder();
  if (!folder) return std::nullopt;
  const std::filesystem::path file = std::filesystem::path(*folder) / INSTALL_ID_FILE;
  if (auto content = read_utf8_file(file.string())) {
    std::string_view id = text::trim(*content);
    // A blank or unreadable file falls through, and a new id is written over it.
    if (!id.empty()) return std::string(id);
  }
  auto id = new_uuid();
  if (!id) return std::nullopt;
  std::error_code ec;
  // create_directories leaves existing folders alone. The error code keeps it from throwing.
  if (!folder->empty()) std::filesystem::create_directories(*folder, ec);
  if (ec) return std::nullopt;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << *id;
  out.close();
  // close flushes the file, so checking the stream after it also catches a failed write.
  if (!out) return std::nullopt;
  return id;
}

std::optional<std::string> cli_credentials_path() {
  if (const char* path = std::getenv("TIDEWRACK_CLI_CREDENTIALS")) return std::string(path);
  const char* home = std::getenv("HOME");
  // USERPROFILE is consulted only when HOME is unset.
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return std::nullopt;
  return (std::filesystem::path(home) / CREDENTIALS_UNDER_HOME).string();
}

CliCredentials cli_credentials() {
  CliCredentials out;
  auto path = cli_credentials_path();
  if (!path) return out;
  auto content = read_utf8_file(*path);
  if (!content) return out;
  auto value = json::parse(*content);
  // Text that is not JSON, or JSON that is not an object, gives neither value.
  if (!value || !value->is_object()) return out;
  out.api_key = non_blank_member(*value, "apiKey");
  out.api_url = non_blank_member(*value, "apiUrl");
  return out;
}

bool has_dot_segment(std::string_view path) {
  // Lower-casing first lets %2E and %2F match the lower-case patterns below.
  const std::string lower = text::ascii_lower(path);
  auto is_dots = [](std::string_view piece) {
    std::string decoded;
    for (std::size_t i = 0; i < piece.size();) {
      // Only %2e is decoded, so a piece like "%2e%2e" reads as ".." while "a..b" and empty pieces
      // from "//" do not count.
      if (piece.substr(i, 3) == "%2e") {
        decoded.push_back('.');
        i += 3;
      } else {
        decoded.push_back(piece[i++]);
      }
    }
    return decoded == "." || decoded == "..";
  };
  std::size_t start = 0;
  // Running to i == size lets the end of the text close the last piece. For example, "/a/%2E%2E"
  // ends with the piece "%2e%2e" and gives true.
  for (std::size_t i = 0; i <= lower.size();) {
    std::size_t sep = 0;
    if (i == lower.size()) {
      sep = 1;  // the end closes the last piece
    } else if (lower[i] == '/' || lower[i] == '\\') {
      sep = 1;
    } else if (lower.compare(i, 3, "%2f") == 0 || lower.compare(i, 3, "%5c") == 0) {
      sep = 3;
    }
    if (sep == 0) {
      ++i;
      continue;
    }
    if (is_dots(std::string_view(lower).substr(start, i - start))) return true;
    i += sep;
    start = i;
  }
  return false;
}

}  // namespace cloud
