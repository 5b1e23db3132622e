/*
 * Runs the browser sign-in. start draws two separate random values, turns one into a hex session
 * id and the other into a base64url code verifier, and builds the link from the chosen web base,
 * the verifier's S256 challenge and the session id. wait then calls poll again and again with one
 * HTTP client; each poll POSTs the session id and verifier to the status path, and read_status
 * sorts the answer into complete, pending, passing trouble or a final refusal. open_browser starts
 * the opener without a shell and waits for it on a blocking thread. save writes the key, and the
 * URL when given, to the credentials file.
 */
#include "login/login.hpp"

#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "async/blocking.hpp"
#include "cloud/cloud.hpp"
#include "files/files.hpp"
#include "http/http.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

// Handed to posix_spawnp so that the opener gets this process's environment as its own.
extern char** environ;

namespace login {

namespace {

using Bytes = std::array<unsigned char, RANDOM_BYTES>;

// Turns an errno value into its system message for the failure texts.
std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

std::expected<Bytes, std::string> random_bytes() {
  Bytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill fewer bytes than asked, so the loop keeps going from `filled` until all
    // RANDOM_BYTES are set.
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      // An interrupted call is retried rather than reported.
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format(fmt::runtime(NO_RANDOM), os_error(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first, so the byte 0xA5 becomes "a5"; the 32 bytes of a session id become 64
    // lowercase digits.
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return out;
}

// TIDEWRACK_WEB_URL when set, UTF-8 and not blank (as given), else the built-in
// site; without the "/" at its end either way.
std::string chosen_web_base() {
  std::string base(DEFAULT_WEB_URL);
  // A value that is not UTF-8 or is only white space falls back to the built-in site; a usable
  // value is kept untrimmed.
  if (const char* value = std::getenv("TIDEWRACK_WEB_URL");
      value && text::is_valid_utf8(value) && !text::trim(value).empty())
    base = value;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// A member that is a string, if any.
std::optional<std::string> string_member(const json::ordered_json& object, const char* name) {
  auto it = object.find(name);
  // A missing member and a member of another type, such as a number or null, both give nullopt.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// What a status answer says.
Poll read_status(unsigned status, std::string_view body) {
  const std::string answered = fmt::format(fmt::runtime(SERVER_ANSWERED), status);
  // Rate limiting (429) and server errors (5xx) may pass, so the wait goes on; the text is kept
  // but never shown.
  if (status == 429 || status >= 500) return {Poll::Kind::Passing, {}, answered};
  // Anything else outside 2xx, redirects such as 302 included, ends the wait with the refusal
  // text.
  if (status < 200 || status > 299) return {Poll::Kind::Final, {}, fmt::format(fmt::runtime(REFUSED), answered)};

  auto answer = json::parse(body);
  // A 2xx body that does not parse is treated as trouble that may pass.
  if (!answer) return {Poll::Kind::Passing, {}, fmt::format(fmt::runtime(UNREADABLE), answer.error())};
  // A parsed body that is not an object, such as "[]", counts as Pending.
  if (!answer->is_object()) return {};
  auto state = string_member(*answer, "status");
  auto key = string_member(*answer, "apiKey");
  // Only the exact word, and only with a key, is a finished sign-in.
  if (state != "complete" || !key || key->empty()) return {};
  return {Poll::Kind::Complete,
          SignedIn{std::move(*key), string_member(*answer, "apiUrl"), string_member(*answer, "teamName")},
          {}};
}

}  // namespace

std::string base64url(std::span<const unsigned char> bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The output length rounded up with no padding: 32 bytes give (128+2)/3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become 24 bits that split into four 6-bit alphabet indexes.
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out.push_back(ALPHABET[(v >> shift) & 0x3F]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One leftover byte gives two characters and two leftover bytes give three, so 32 bytes are 10
    // full groups (40 characters) plus 3.
    const unsigned v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out.push_back(ALPHABET[(v >> 18) & 0x3F]);
    out.push_back(ALPHABET[(v >> 12) & 0x3F]);
    if (rest == 2) out.push_back(ALPHABET[(v >> 6) & 0x3F]);
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // `length` is the digest size EVP_Digest reports, 32 for SHA-256, so the challenge is 43
  // characters long.
  return base64url(std::span(digest.data(), length));
}

std::expected<LoginSession, std::string> LoginSession::start() {
  LoginSession session;
  // The base is read once here; later changes to TIDEWRACK_WEB_URL do not reach this session.
  session.web_base_ = chosen_web_base();
  auto id = random_bytes();
  if (!id) return std::unexpected(id.error());
  auto verifier = random_bytes();
  if (!verifier) return std::unexpected(verifier.error());
  session.session_id_ = hex(*id);
  session.code_verifier_ = base64url(*verifier);
  // The challenge goes in the query and the session id after "#"; only the verifier itself is sent
  // later, in poll.
  session.link_ = fmt::format(fmt::runtime(LINK), session.web_base_, code_challenge(session.code_verifier_),
                              session.session_id_);
  return session;
}

boost::asio::awaitable<Poll> LoginSession::poll(http::Client client) const {
  // ordered_json keeps insertion order, so the body reads {"session_id":…,"code_verifier":…} in
  // exactly that order.
  json::ordered_json body = json::ordered_json::object();
  body["session_id"] = session_id_;
  body["code_verifier"] = code_verifier_;
  http::Request request;
  request.method = "POST";
  request.url = web_base_ + std::string(STATUS_PATH);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json::dump(body);
  request.timeout = STATUS_TIMEOUT;

  auto response = co_await client.perform(std::move(request));
  if (!response)
    co_return Poll{Poll::Kind::Passing, {}, fmt::format(fmt::runtime(UNREACHABLE), web_base_, response.error().text())};
  co_return read_status(response->status, response->body);
}

boost::asio::awaitable<std::expected<SignedIn, std::string>> LoginSession::wait(
    std::chrono::milliseconds timeout, std::chrono::milliseconds interval) const {
  auto client = http::Client::create();
  // Without a client no request can be made, so this fails before any poll.
  if (!client) co_return std::unexpected(fmt::format(fmt::runtime(NO_HTTP_CLIENT), client.error()));
  // The clock starts before the first request, and the timeout is checked only after each answer:
  // a zero timeout still makes exactly one request.
  const auto started = std::chrono::steady_clock::now();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (true) {
    Poll answer = co_await poll(*client);
    if (answer.kind == Poll::Kind::Complete) co_return std::move(*answer.signed_in);
    if (answer.kind == Poll::Kind::Final) co_return std::unexpected(std::move(answer.text));
    // Pending, or trouble that may pass: the text is not shown.
    if (std::chrono::steady_clock::now() - started >= timeout) co_return std::unexpected(std::string(NOT_IN_TIME));
    // One timer is reused and re-armed for each pause between requests.
    timer.expires_after(interval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<bool> open_browser(std::string link) {
  // An argument vector, never a shell: the link reaches the opener as one
  // argument whatever it holds.
  std::array<char*, 3> argv{const_cast<char*>(OPEN_COMMAND), link.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the opener up on PATH; if it cannot be found or started, the result is
  // false and there is nothing to wait for.
  if (::posix_spawnp(&pid, OPEN_COMMAND, nullptr, nullptr, argv.data(), environ) != 0) co_return false;
  auto reap = [pid] {
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other error counts as failure.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    // Only a normal exit with status 0 counts; exits by signal or with other codes give false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  auto ended = co_await async::spawn_blocking(std::move(reap));
  // Waiting runs on a blocking thread so the executor stays free; `ended` is empty if that run did
  // not produce a result.
  co_return ended && *ended;
}

std::expected<std::string, std::string> save(const SignedIn& signed_in) {
  auto path = cloud::cli_credentials_path();
  // No path means there is no home to put it under, reported as NO_HOME.
  if (!path) return std::unexpected(std::string(NO_HOME));
  const std::filesystem::path file(*path);
  const std::filesystem::path folder = file.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The failure names the folder that could not be made, not the file.
    if (ec) return std::unexpected(fmt::format(fmt::runtime(PATH_ERROR), folder.string(), ec.message()));
  }
  json::ordered_json content = json::ordered_json::object();
  content["apiKey"] = signed_in.api_key;
  // team_name is never saved; api_url is written whenever it is present, even when empty.
  if (signed_in.api_url) content["apiUrl"] = *signed_in.api_url;
  // Owner-only from creation on, so the key is never readable by others.
  if (auto written = files::replace_atomically(file, json::dump_pretty(content), 0600); !written)
    return std::unexpected(fmt::format(fmt::runtime(PATH_ERROR), *path, written.error()));
  return *path;
}

}  // namespace login
