/*
 * Registers this program as a server entry in each supported tool's configuration file under the
 * home folder. run() picks the targets: either the ones named in options.agents or those whose
 * detect folder exists. For each, look_at reads the file, computes an Edit with edit_json, or
 * edit_toml for the target with no servers key, and then writes or only describes the change.
 * write_config backs up an existing file before replacing it atomically. Each chosen target gives
 * one report line, and a file with unparsable or wrongly shaped content is skipped, not rewritten.
 */
#include "init/init.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "files/files.hpp"
#include "init/constants.hpp"
#include "json/json.hpp"
#include "text/text.hpp"

namespace init {

namespace fs = std::filesystem;

namespace {

// The fields are id, label, config file and detect folder (both relative to home), and the JSON
// key holding the servers; nullopt selects TOML editing. This order is the order of the report
// lines.
constexpr std::array<Target, 6> TARGETS{{
    {"claude-code", "Claude Code", ".claude.json", ".claude", "mcpServers"},
    {"claude-desktop", "Claude desktop", "Library/Application Support/Claude/claude_desktop_config.json",
     "Library/Application Support/Claude", "mcpServers"},
    {"cursor", "Cursor", ".cursor/mcp.json", ".cursor", "mcpServers"},
    {"windsurf", "Windsurf", ".codeium/windsurf/mcp_config.json", ".codeium/windsurf", "mcpServers"},
    {"gemini", "Gemini CLI", ".gemini/settings.json", ".gemini", "mcpServers"},
    {"codex", "Codex", ".codex/config.toml", ".codex", std::nullopt},
}};

// A path as text for the report and the entry: invalid UTF-8 becomes U+FFFD.
std::string path_text(const fs::path& path) { return text::decode_utf8_lossy(path.native()); }

// What one tool's file should become.
struct Edit {
  // AlreadySetUp and Skip both leave the file unwritten; only Change carries new content.
  enum class Kind { AlreadySetUp, Change, Skip };
  Kind kind = Kind::Change;
  std::string_view action;  // ADDED or UPDATED for a change
  std::string text;         // the new content for a change, the reason for a skip
};

Edit skip(std::string reason) { return {Edit::Kind::Skip, {}, std::move(reason)}; }

// A missing, empty or all-blank file starts from an empty object. A parse error, a non-object top
// level or a non-object servers value yields a Skip, so that content is left in place.
// ordered_json keeps the existing key order when the file is dumped again.
Edit edit_json(const std::string& old_text, std::string_view servers_key, const std::string& executable) {
  json::ordered_json root = json::ordered_json::object();
  if (!text::trim(old_text).empty()) {
    auto parsed = json::parse(old_text);
    if (!parsed) return skip(fmt::format(fmt::runtime(NOT_JSON), parsed.error()));
    if (!parsed->is_object()) return skip(std::string(NOT_OBJECT));
    root = std::move(*parsed);
  }
  const std::string key(servers_key);
  // The key is created as an object before taking the reference; otherwise operator[] would insert
  // null, and the is_object check would skip a file that merely lacks the key.
  if (!root.contains(key)) root[key] = json::ordered_json::object();
  json::ordered_json& servers = root[key];
  if (!servers.is_object()) return skip(fmt::format(fmt::runtime(SERVERS_NOT_OBJECT), key));

  json::ordered_json entry = json::ordered_json::object();
  entry["command"] = executable;
  entry["args"] = json::ordered_json::array({std::string(SERVER_ARG)});

  const std::string name(SERVER_NAME);
  std::string_view action = ADDED;
  if (servers.contains(name)) {
    // A present entry with the same content in another key order counts as set up, so no rewrite
    // and no backup happen.
    if (json::equal_ignoring_order(servers[name], entry)) return {Edit::Kind::AlreadySetUp, {}, {}};
    action = UPDATED;
  }
  servers[name] = std::move(entry);  // in place when present, else at the end
  return {Edit::Kind::Change, action, json::dump_pretty(root) + "\n"};
}

// A TOML basic string: quotes and backslashes escaped, and control characters,
// which TOML does not allow raw inside one.
std::string toml_string(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Where the section header starts: the first occurrence that only blanks
// precede on its line (a commented-out header does not count).
std::size_t find_toml_header(const std::string& text) {
  // Each rejected match restarts the search one byte later, so an indented-by-text or commented
  // copy is passed over and a later real header is still found.
  for (std::size_t at = text.find(TOML_HEADER); at != std::string::npos; at = text.find(TOML_HEADER, at + 1)) {
    // rfind from the match finds the newline ending the previous line; a match on the first line
    // has none, so its line starts at 0.
    std::size_t line_start = text.rfind('\n', at);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    if (std::all_of(text.begin() + static_cast<std::ptrdiff_t>(line_start),
                    text.begin() + static_cast<std::ptrdiff_t>(at), [](char c) { return c == ' ' || c == '\t'; }))
      return at;
  }
  return std::string::npos;
}

// Edits the text as text, without a TOML parser: the rest of the file stays as
// the user wrote it.
Edit edit_toml(const std::string& old_text, const std::string& executable) {
  const std::string block =
      fmt::format("{}\ncommand = {}\nargs = [\"{}\"]\n", TOML_HEADER, toml_string(executable), SERVER_ARG);
  const std::size_t at = find_toml_header(old_text);
  // With no header yet, an empty file gets the block alone. Otherwise the old last line is closed
  // with a newline if needed, and one blank line separates it from the block.
  if (at == std::string::npos) {
    if (old_text.empty()) return {Edit::Kind::Change, ADDED, block};
    std::string out = old_text;
    if (out.back() != '\n') out += '\n';
    out += '\n';
    out += block;
    return {Edit::Kind::Change, ADDED, std::move(out)};
  }
  // The section runs to the next line beginning with "[", or to the end of the file when there is
  // none.
  const std::size_t next_line = old_text.find("\n[", at + TOML_HEADER.size());
  const std::size_t section_end = next_line == std::string::npos ? old_text.size() : next_line + 1;
  const std::string_view section = std::string_view(old_text).substr(at, section_end - at);
  // Trailing whitespace is ignored on both sides, so a matching section followed only by blank
  // lines counts as set up.
  if (text::trim_end(section) == text::trim_end(block)) return {Edit::Kind::AlreadySetUp, {}, {}};
  // Text before the header is kept, and the old section becomes the block. For example, "a=1\n" +
  // header + "\nold\n[x]\n" becomes "a=1\n" + block + "\n[x]\n".
  std::string out = old_text.substr(0, at) + block;
  if (next_line != std::string::npos) {
    out += '\n';
    out += old_text.substr(section_end);
  }
  return {Edit::Kind::Change, UPDATED, std::move(out)};
}

// Folder, backup, then the new file; the error is the report's reason.
std::expected<void, std::string> write_config(const fs::path& config, const std::string& content) {
  std::error_code ec;
  // Missing parent folders are created so a first-time setup can write the file; any error text
  // becomes the report's reason.
  fs::create_directories(config.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // A backup is made only when the file exists. A failed copy stops here, so the original is not
  // replaced without a copy.
  if (fs::exists(config, ec)) {
    fs::path backup = config;
    backup += BACKUP_SUFFIX;
    fs::copy_file(config, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(NO_BACKUP), path_text(config), ec.message()));
  }
  return files::replace_atomically(config, content);
}

std::string look_at(const Target& target, const InitOptions& options, const std::string& executable) {
  const fs::path config = options.home / target.config_file;
  const std::string shown = path_text(config);
  // An unreadable file reads as empty, and so does invalid UTF-8. Its content is then rebuilt from
  // nothing, after write_config has backed up the old bytes.
  std::string old_text = files::read_all(config).value_or("");
  if (!text::is_valid_utf8(old_text)) old_text.clear();

  Edit edit = target.servers_key ? edit_json(old_text, *target.servers_key, executable) : edit_toml(old_text, executable);
  switch (edit.kind) {
    case Edit::Kind::AlreadySetUp:
      return fmt::format(fmt::runtime(LINE_ALREADY), target.label);
    case Edit::Kind::Skip:
      return fmt::format(fmt::runtime(LINE_SKIPPED), target.label, edit.text, shown);
    case Edit::Kind::Change:
      break;
  }
  // A dry run stops once the edit is known, so nothing is created, backed up or written.
  if (options.dry_run) return fmt::format(fmt::runtime(LINE_WOULD), target.label, edit.action, shown);
  if (auto written = write_config(config, edit.text); !written)
    return fmt::format(fmt::runtime(LINE_NOT_WRITTEN), target.label, shown, written.error());
  return fmt::format(fmt::runtime(LINE_WRITTEN), target.label, edit.action, shown);
}

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const Target> targets() { return TARGETS; }

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const Target& t : TARGETS) names.emplace_back(t.id);
  return names;
}

Report run(const InitOptions& options) {
  // Converted once, so every target's entry gets the same command text.
  const std::string executable = path_text(options.executable);
  Report report;
  for (const Target& target : TARGETS) {
    // Named agents replace detection: a named target is set up even when its detect folder is
    // missing, and names matching no target are ignored here.
    if (!options.agents.empty()) {
      if (std::find(options.agents.begin(), options.agents.end(), target.id) == options.agents.end()) continue;
    } else {
      std::error_code ec;
      // The error_code overload reports a failed check as absent instead of throwing, so that
      // target is skipped.
      if (!fs::exists(options.home / target.detect_dir, ec)) continue;
    }
    report.lines.push_back(look_at(target, options, executable));
  }
  return report;
}

}  // namespace init
