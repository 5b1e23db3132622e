/*
 * Holds the names, file markers and message templates the init command writes into tool
 * configuration files and prints in its report; init.cpp fills the "{}" slots through
 * fmt::runtime, so each slot count must match the arguments passed there.
 */
#pragma once
// Fixed texts of the init command, each once. "{}" marks where fmt fills a value in.
#include <string_view>

namespace init {

// Key of the server entry: the member name inside the JSON servers object, and the last part of
// the TOML header.
inline constexpr std::string_view SERVER_NAME = "tidewrack";
// The only argument the entry gives the executable.
inline constexpr std::string_view SERVER_ARG = "mcp";
// Appended to the config path to name the copy made before each overwrite; a later run overwrites
// an earlier copy.
inline constexpr std::string_view BACKUP_SUFFIX = ".tidewrack-bak";
// Counts only at the start of a line after blanks; init.cpp replaces everything from it up to the
// next line starting with "[".
inline constexpr std::string_view TOML_HEADER = "[mcp_servers.tidewrack]";

inline constexpr std::string_view ADDED = "added";
inline constexpr std::string_view UPDATED = "updated";

// Report lines: the tool's label first.
inline constexpr std::string_view LINE_ALREADY = "  {}: already set up";
// Filled with the label, ADDED or UPDATED, and the config path when nothing is written.
inline constexpr std::string_view LINE_WOULD = "  {}: would be {} in {}";
// Filled with the label, the reason an Edit was skipped, and the config path.
inline constexpr std::string_view LINE_SKIPPED = "  {}: skipped, {} ({})";
// Filled with the label, the config path, and the error from creating folders, backing up or
// replacing.
inline constexpr std::string_view LINE_NOT_WRITTEN = "  {}: could not write {} ({})";
inline constexpr std::string_view LINE_WRITTEN = "  {}: {} ({})";

// Why a configuration file was left alone.
inline constexpr std::string_view NOT_JSON = "the file is not valid JSON ({}); left untouched";
inline constexpr std::string_view NOT_OBJECT = "the file's top level is not a JSON object; left untouched.";
inline constexpr std::string_view SERVERS_NOT_OBJECT = "'{}' is not an object; left untouched";
inline constexpr std::string_view NO_BACKUP = "could not back up {}: {}";

// What the runner prints around the report.
inline constexpr std::string_view UNKNOWN_TOOL = "Unknown tool '{}'. Known: {}.";
inline constexpr std::string_view HOME_NOT_SET = "HOME is not set.";
inline constexpr std::string_view NO_EXECUTABLE = "could not find this binary's path: {}";
inline constexpr std::string_view REPORT_HEADING = "Tidewrack MCP server:";
inline constexpr std::string_view NODE_HINT =
    "  Needs Node.js 22 or newer, and `npx` was not found. Install it from https://nodejs.org.";
inline constexpr std::string_view NO_TOOL_FOUND = "No supported AI tool found. Known: {}.";
// The closing block; "{}" is this program's path.
inline constexpr std::string_view CLOSING =
    "\n"
    "Use it from any app:\n"
    "  {} serve            # Tidewrack API on http://127.0.0.1:3002\n"
    "  TIDEWRACK_API_URL=http://127.0.0.1:3002   # then your existing Tidewrack SDK code runs locally\n"
    "\n"
    "What goes to Tidewrack cloud:\n"
    "  - your search queries (there is no search index on a laptop)\n"
    "  - the URL of a page that blocked this machine, so Tidewrack can fetch it for you\n"
    "  - Vaultmere data-provider calls, once you sign in\n"
    "  - a random install ID and the name of your AI tool, to count installs\n"
    "Pages that load fine here are never sent. TIDEWRACK_CLOUD=search keeps only search;\n"
    "TIDEWRACK_CLOUD=off turns the cloud off. TIDEWRACK_API_KEY uses your account.\n";

}  // namespace init
