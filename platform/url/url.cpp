// The URL Standard's basic URL parser (no state override) and serializer, over UTF-8 bytes.
// Working on bytes instead of code points is exact here: every byte of a non-ASCII code
// point is percent-encoded alike, and the few places that look at characters only look at
// ASCII ones.
#include "url/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "text/text.hpp"

namespace url {
namespace {

// Each error's text is a literal, so the string_view in ParseError points at static storage and
// stays valid after the parser returns.
constexpr ParseError NO_BASE{"relative URL without a base"};
constexpr ParseError OPAQUE_BASE{"relative URL against a base that cannot have relative paths"};
constexpr ParseError EMPTY_HOST{"empty host"};
constexpr ParseError BAD_PORT{"invalid port number"};
constexpr ParseError BAD_IPV4{"invalid IPv4 address"};
constexpr ParseError BAD_IPV6{"invalid IPv6 address"};
constexpr ParseError BAD_HOST_CHAR{"invalid host character"};

// Sentinel the at() lambdas return past the last byte; it never equals a byte, which is 0 to 255
// after the unsigned char cast.
constexpr int END = -1;

// Percent-encode sets as bit tables over ASCII; every byte above 0x7E is in all of them.
struct EncodeSet {
  // Indexed by ASCII code; encode_byte checks c < 0x80 before looking here, so non-ASCII bytes
  // never index this table.
  std::array<bool, 128> in{};
};

// Copies a set and adds the listed characters, so the sets below nest: C0 within query within
// special query, and query within path within userinfo.
constexpr EncodeSet make_set(const EncodeSet& from, std::string_view extra) {
  EncodeSet s = from;
  for (char c : extra) s.in[static_cast<unsigned char>(c)] = true;
  return s;
}

constexpr EncodeSet make_c0_set() {
  EncodeSet s;
  for (int c = 0; c < 0x20; ++c) s.in[c] = true;
  s.in[0x7f] = true;
  return s;
}

constexpr EncodeSet C0_SET = make_c0_set();
// The fragment set adds the backtick but not '#'; the query set adds '#' but not the backtick.
constexpr EncodeSet FRAGMENT_SET = make_set(C0_SET, " \"<>`");
constexpr EncodeSet QUERY_SET = make_set(C0_SET, " \"#<>");
constexpr EncodeSet SPECIAL_QUERY_SET = make_set(QUERY_SET, "'");
constexpr EncodeSet PATH_SET = make_set(QUERY_SET, "?`{}");
constexpr EncodeSet USERINFO_SET = make_set(PATH_SET, "/:;=@[\\]^|");

void encode_byte(std::string& out, unsigned char c, const EncodeSet& set) {
  // Example: with PATH_SET, 'a' is appended as is, a space becomes "%20" and the UTF-8 lead byte
  // 0xC3 becomes "%C3", always in upper-case hex.
  if (c < 0x80 && !set.in[c]) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 15];
}

void encode_all(std::string& out, std::string_view s, const EncodeSet& set) {
  for (char c : s) encode_byte(out, static_cast<unsigned char>(c), set);
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only meaningful when is_hex(c) holds; OR-ing 0x20 folds 'A'..'F' to 'a'..'f', so both 'B' and
// 'b' give 11.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// Folds ASCII letters only; bytes of multi-byte UTF-8 sequences pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' is decoded only when two hex digits follow, so "%4" and "%zz" are copied literally
    // while "%41" becomes "A".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_windows_drive_letter(std::string_view s) {
  // Accepts "C:" and "c|" alike; the normalized form below also requires the colon.
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
bool starts_with_windows_drive_letter(std::string_view s) {
  // Example: "C:/x" and "C:" start with a drive letter, while "C:x" does not because its third
  // byte is not '/', '\\', '?' or '#'.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}
// "%2e" and "%2E" both count as a dot, so percent-encoded dot segments are removed like literal
// ones.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---- IPv4 ----

// One part of an IPv4 address: decimal, 0x hex or leading-0 octal. Values saturate far
// above 2^32, which is enough to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part fails here; callers drop the trailing empty part of "1.2.3.4." before calling.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone leaves s empty, skips the loop and yields 0; a lone "0" stays decimal because the
  // octal branch needs two bytes.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const int c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    // Clamping at 2^40 keeps value * radix from overflowing 64 bits while still exceeding every
    // limit parse_ipv4 checks, so long digit strings fail.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

// Always returns at least one part: "" gives [""], "a." gives ["a", ""], and "a..b" keeps its
// empty middle part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be parsed as IPv4. Example: "example.com" ends in "com", which fails
// parse_ipv4_number, so false; "a.0x10." drops the trailing empty part and "0x10" parses, so true.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(static_cast<unsigned char>(c)); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<net::Ipv4, ParseError> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  // One trailing dot is allowed; an empty input keeps its single empty part and then fails in
  // parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(BAD_IPV4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::unexpected(BAD_IPV4);
    numbers.push_back(*n);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(BAD_IPV4);
  }
  // The last part fills the remaining bytes: with three parts the limit is 2^16, with one part
  // 2^32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(BAD_IPV4);
  std::uint64_t ip = numbers.back();
  // Example: "192.168.1" gives [192, 168, 1] and ip = 1 + (192 << 24) + (168 << 16), the same
  // address as 192.168.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
  return net::Ipv4{static_cast<std::uint32_t>(ip)};
}

// ---- IPv6 ----

std::expected<net::Ipv6, ParseError> parse_ipv6(std::string_view s) {
  // Pieces fill left to right; compress records the piece index where "::" stood, and the pieces
  // written after it are moved to the end once parsing stops.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Returns END past the end, so lookahead such as at(p + 1) never reads outside s.
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : END; };
  const auto fail = std::unexpected(BAD_IPV6);
  // A leading colon is only valid as "::"; both are consumed and compress marks piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != END) {
    if (piece == 8) return fail;
    // This ':' is the second colon of "::", the first having been consumed after the previous
    // piece; a second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return fail;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits per piece; a fifth digit is then neither '.', ':' nor the end, so it
    // fails below.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // The digits just read were the first decimal part of an embedded IPv4 address, so the pointer
    // rewinds over them; that address needs two free pieces, hence piece > 6 fails.
    if (at(p) == '.') {
      if (length == 0) return fail;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != END) {
        int v4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return fail;
        }
        if (!is_digit(at(p))) return fail;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          // A first digit 0 followed by another digit fails, so parts like "01" are rejected.
          if (v4_piece == -1) v4_piece = number;
          else if (v4_piece == 0) return fail;
          else v4_piece = v4_piece * 10 + number;
          if (v4_piece > 255) return fail;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A trailing single colon, as in "1:", fails.
      if (at(p) == END) return fail;
    } else if (at(p) != END) {
      return fail;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Example: "::1" ends with compress 1 and piece 2, so one swap moves address[1] to address[7],
    // giving seven zero pieces followed by 1.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" the address must have exactly eight pieces.
    return fail;
  }
  return net::Ipv6::from_pieces(address);
}

// ---- hosts ----

bool is_forbidden_host_byte(unsigned char c) {
  // '%' is not among the forbidden bytes, so opaque hosts may carry percent-escapes.
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // The bracket test also rejects "[" alone, whose last byte is not ']'; the text between the
    // brackets goes to parse_ipv6.
    if (input.back() != ']' || input.size() < 2) return std::unexpected(BAD_IPV6);
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::unexpected(v6.error());
    return Host{*v6};
  }
  // Non-special schemes keep the host opaque: forbidden bytes fail and the rest is encoded with
  // the C0 set only, with no IPv4 or domain processing.
  if (is_opaque) {
    if (std::any_of(input.begin(), input.end(), [](char c) { return is_forbidden_host_byte(static_cast<unsigned char>(c)); })) {
      return std::unexpected(BAD_HOST_CHAR);
    }
    std::string text;
    encode_all(text, input, C0_SET);
    return Host{OpaqueHost{std::move(text)}};
  }
  // Special hosts are percent-decoded before domain-to-ASCII, so "ex%41mple.com" is treated like
  // "exAmple.com".
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ascii.error());
  // The ASCII result decides IPv4; for example a result "0x7f.1" ends in a number and parses to
  // 127.0.0.1.
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::unexpected(v4.error());
    return Host{*v4};
  }
  return Host{Domain{std::move(*ascii)}};
}

// ---- the parser ----

enum class State {
  // One state per step of the basic URL parser; run_parser moves between them, often re-reading
  // the current byte in the next state.
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment,
};

// std::get throws std::bad_variant_access if the path holds the opaque string.
std::vector<std::string>& segments(Url& u) { return std::get<std::vector<std::string>>(u.path); }

void shorten_path(Url& u) {
  auto& segs = segments(u);
  // A file URL whose only segment is a drive letter such as "C:" keeps it, so ".." cannot climb
  // above the drive; an empty list stays empty.
  if (u.scheme == "file" && segs.size() == 1 && is_normalized_windows_drive_letter(segs[0])) return;
  if (!segs.empty()) segs.pop_back();
}

std::expected<Url, ParseError> run_parser(std::string_view input, const Url* base) {
  Url url;
  // Every URL starts with a segment-list path; only the OpaquePath branch switches it to a string.
  url.path = std::vector<std::string>{};
  State state = State::SchemeStart;
  std::string buffer;
  // at_sign_seen and password_token_seen persist across repeated '@' in the authority;
  // inside_brackets keeps an IPv6 literal's colons from starting a port.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : END; };
  // Looks at the byte after p, not at p; false when p is the last byte.
  auto remaining_starts_with = [&](std::size_t p, char ch) { return p + 1 < n && input[p + 1] == ch; };
  // Reads url.scheme at each call, so its answer changes once the scheme is set or copied from the
  // base.
  auto special = [&] { return is_special_scheme(url.scheme); };
  auto begin_query = [&] {
    url.query = std::string{};
    state = State::Query;
  };
  auto begin_fragment = [&] {
    url.fragment = std::string{};
    state = State::Fragment;
  };
  auto copy_base_authority = [&] {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  };

  // The pointer may step back before 0 ("start over"); it is a signed index.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    // Each state sees c == END at pointer == n; a state that decrements the pointer there hands
    // END on to its successor, and the loop ends only when a state leaves the pointer at or past
    // n.
    const std::size_t p = static_cast<std::size_t>(pointer);
    const int c = pointer < 0 ? 0 : at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          // Schemes are stored lower-case, so "HTTP:" and "http:" parse alike.
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Decrementing makes the next iteration re-read the same byte in the new state, since
          // the loop increments before reading.
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special() && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            // No slash after a non-special scheme, as in "mailto:a@b": the rest is one opaque
            // string.
            url.path = std::string{};
            state = State::OpaquePath;
          }
        } else {
          // A byte outside the scheme alphabet, as in "a/b", or the end without ':' means there
          // was no scheme; pointer -1 restarts at byte 0 after the increment.
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return std::unexpected(NO_BASE);
        // An opaque-path base resolves only fragment-only input such as "#x", which keeps the
        // base's scheme, path and query and sets a new fragment.
        if (base->has_opaque_path() && c != '#') return std::unexpected(OPAQUE_BASE);
        if (base->has_opaque_path()) {
          url.scheme = base->scheme;
          url.path = base->path;
          url.query = base->query;
          begin_fragment();
        } else if (base->scheme != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // Same special scheme as the base plus "//" means a new authority; otherwise the input
        // resolves against the base.
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_base_authority();
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != END) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // One slash then other text, as in "/p": the base authority is kept but the path
          // restarts from the empty list.
          copy_base_authority();
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        // Both slashes are skipped if present; otherwise the byte is re-read, so
        // "http:example.com" still reaches the authority, and the next state swallows any run of
        // '/' or '\\'.
        if (c == '/' && remaining_starts_with(p, '/')) ++pointer;
        else --pointer;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // A later '@' means the earlier one belonged to the userinfo: "a@b@c" gives username
          // "a%40b" and host "c".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' splits username from password; later colons are encoded into the
            // password because ':' is in USERINFO_SET.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_byte(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b), USERINFO_SET);
          }
          buffer.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(EMPTY_HOST);
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // A colon inside "[...]" belongs to the IPv6 literal; outside it ends the host and starts
        // the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(EMPTY_HOST);
          auto host = parse_host(buffer, !special());
          if (!host) return std::unexpected(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer;
          if (special() && buffer.empty()) return std::unexpected(EMPTY_HOST);
          if (buffer.empty()) {
            url.host = Host{EmptyHost{}};
          } else {
            auto host = parse_host(buffer, !special());
            if (!host) return std::unexpected(host.error());
            url.host = std::move(*host);
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              // Checked after each digit, so long digit strings fail before the 32-bit value can
              // overflow; "65535" passes, "65536" fails.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::unexpected(BAD_PORT);
            }
            const auto def = default_port(url.scheme);
            if (def && *def == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::unexpected(BAD_PORT);
        }
        break;

      case State::File:
        // Set on entry; a file base overwrites the host below.
        url.scheme = "file";
        url.host = Host{EmptyHost{}};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != END) {
            url.query.reset();
            // Input starting with a drive letter, as in "C|/x", replaces the base path instead of
            // resolving against it.
            if (!starts_with_windows_drive_letter(input.substr(p))) shorten_path(url);
            else segments(url).clear();
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(input.substr(std::min(p, n)))) {
              const auto* base_segs = std::get_if<std::vector<std::string>>(&base->path);
              if (base_segs != nullptr && !base_segs->empty() && is_normalized_windows_drive_letter((*base_segs)[0])) {
                segments(url).push_back((*base_segs)[0]);
              }
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = Host{EmptyHost{}};
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::unexpected(host.error());
            // "localhost" is stored as the empty host for file URLs.
            if (const auto* d = std::get_if<Domain>(&*host); d != nullptr && d->name == "localhost") {
              *host = EmptyHost{};
            }
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        // Special URLs always get a segment path: a leading slash or backslash is consumed,
        // anything else is re-read as the first segment's byte.
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          // Non-special URLs may have a query or fragment right after the host with an empty path;
          // at END the path stays empty.
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c != END) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == END || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          // Example: "/a/b/.." shortens [a, b] to [a] and, with no slash after it, adds an empty
          // segment, so the path is "/a/"; "/a/./" adds nothing for the dot.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) segments(url).emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            segments(url).emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only a file URL's first segment is normalized, "C|" becoming "C:".
            if (url.scheme == "file" && segments(url).empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            segments(url).push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          }
        } else {
          // Bytes are encoded as they arrive; '%' is not in PATH_SET, so a typed "%2e" stays and
          // is still recognized as a dot segment.
          encode_byte(buffer, static_cast<unsigned char>(c), PATH_SET);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c != END) {
          // Opaque paths encode only C0 controls and non-ASCII bytes; spaces and punctuation stay
          // as typed.
          encode_byte(std::get<std::string>(url.path), static_cast<unsigned char>(c), C0_SET);
        }
        break;

      case State::Query:
        if (c == '#' || c == END) {
          // The whole query is buffered and encoded at '#' or the end; special schemes also encode
          // the apostrophe.
          encode_all(*url.query, buffer, special() ? SPECIAL_QUERY_SET : QUERY_SET);
          buffer.clear();
          if (c == '#') {
            begin_fragment();
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        // END adds nothing; begin_fragment has already made the fragment present, possibly empty.
        if (c != END) encode_byte(*url.fragment, static_cast<unsigned char>(c), FRAGMENT_SET);
        break;
    }
    if (pointer >= 0 && static_cast<std::size_t>(pointer) >= n) break;
  }
  return url;
}

std::string serialize_path(const Url& u) {
  // An opaque path is returned as is; a segment list puts '/' before each segment, so [] gives ""
  // and ["a", ""] gives "/a/".
  if (const auto* opaque = std::get_if<std::string>(&u.path)) return *opaque;
  std::string out;
  for (const auto& seg : std::get<std::vector<std::string>>(u.path)) {
    out += '/';
    out += seg;
  }
  return out;
}

}  // namespace

std::string serialize_host(const Host& host) {
  struct Visitor {
    std::string operator()(const Domain& d) const { return d.name; }
    std::string operator()(net::Ipv4 ip) const { return net::to_text(ip); }
    std::string operator()(const net::Ipv6& ip) const { return "[" + net::to_hex_text(ip) + "]"; }
    std::string operator()(const OpaqueHost& h) const { return h.text; }
    std::string operator()(const EmptyHost&) const { return {}; }
  };
  return std::visit(Visitor{}, host);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // file and non-special schemes have no default, so the parser keeps any port they give.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Owns the filtered or repaired bytes that input then views; it lives until run_parser returns.
  std::string cleaned;
  // Copies only when a tab or newline is present; otherwise input keeps viewing the caller's
  // bytes.
  if (input.find_first_of("\t\n\r") != std::string_view::npos) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    input = cleaned;
  }
  // Ill-formed UTF-8 reads as U+FFFD, as converting to a string of scalar values does.
  if (!text::is_valid_utf8(input)) {
    cleaned = text::decode_utf8_lossy(input);
    input = cleaned;
  }
  return run_parser(input, base);
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      // An empty password writes no ':', so only the username and '@' appear.
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += serialize_host(*host);
    if (port) fmt::format_to(std::back_inserter(out), ":{}", *port);
  } else if (const auto* segs = std::get_if<std::vector<std::string>>(&path);
             segs != nullptr && segs->size() > 1 && (*segs)[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += serialize_path(*this);
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_port() const {
  if (!host) return {};
  std::string out = serialize_host(*host);
  if (port) fmt::format_to(std::back_inserter(out), ":{}", *port);
  return out;
}

std::string Url::hostname() const { return host ? serialize_host(*host) : std::string{}; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string{}; }

std::string Url::pathname() const { return serialize_path(*this); }

// A present but empty query gives "" here, though href() still writes the '?'.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string{}; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string{}; }

namespace {

// The tuple origin's parts, or nothing for an opaque origin.
struct Origin {
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const Url& u) {
  if (u.scheme == "blob") {
    // A blob URL carries its creator's origin in its path, for http(s) creators only.
    auto inner = parse(u.pathname());
    // Only an http or https inner URL recurses, so the recursion goes one level deep; a failed
    // inner parse gives an opaque origin.
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return origin_of(*inner);
    return std::nullopt;
  }
  // file and every non-special scheme fall through to an opaque origin.
  if (u.scheme == "http" || u.scheme == "https" || u.scheme == "ws" || u.scheme == "wss" || u.scheme == "ftp") {
    if (!u.host) return std::nullopt;
    return Origin{u.scheme, *u.host, u.port};
  }
  return std::nullopt;
}

}  // namespace

bool same_origin(const Url& a, const Url& b) {
  const auto oa = origin_of(a);
  const auto ob = origin_of(b);
  // Each side is computed on every call, which for blob URLs means parsing their path again.
  return oa && ob && *oa == *ob;
}

}  // namespace url
