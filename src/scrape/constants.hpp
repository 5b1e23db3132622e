// Fixed texts of the scrape engine, each once. The target guard's refusals are shown to
// users unchanged and matched by other code ("private", "never reachable", "local
// hostname"), so their wording is fixed. "{}" marks where fmt fills a value in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace scrape {

// Target guard refusals.
inline constexpr std::string_view GUARD_UNSUPPORTED_SCHEME =
    "unsupported URL scheme '{}': only http and https are fetched";
inline constexpr std::string_view GUARD_EMBEDDED_CREDENTIALS = "URLs with embedded credentials are not fetched";
inline constexpr std::string_view GUARD_NO_HOST = "URL has no host";
inline constexpr std::string_view GUARD_LOCAL_HOSTNAME = "'{}' is a local hostname; private targets are off";
inline constexpr std::string_view GUARD_CLOUD_METADATA = "cloud metadata endpoints are never reachable";
inline constexpr std::string_view GUARD_NEVER_REACHABLE =
    "{} is a link-local or metadata address and is never reachable";
inline constexpr std::string_view GUARD_PRIVATE_ADDRESS = "{} is a private address; private targets are off";

// The cloud instance-metadata host name (24 characters).
inline constexpr std::string_view CLOUD_METADATA_HOST = "metadata.google.internal";

// --- Error codes with the HTTP status the API server answers with ---------------
struct ErrorKind {
  std::string_view code;
  std::uint16_t status;
};

inline constexpr ErrorKind BAD_REQUEST{"BAD_REQUEST", 400};
inline constexpr ErrorKind BLOCKED_TARGET{"BLOCKED_TARGET", 403};
inline constexpr ErrorKind SCRAPE_TIMEOUT{"SCRAPE_TIMEOUT", 408};
inline constexpr ErrorKind RESPONSE_TOO_LARGE{"RESPONSE_TOO_LARGE", 413};
inline constexpr ErrorKind UNSUPPORTED_CONTENT_TYPE{"UNSUPPORTED_CONTENT_TYPE", 415};
inline constexpr ErrorKind DOCUMENT_PARSE_FAILED{"DOCUMENT_PARSE_FAILED", 422};
inline constexpr ErrorKind CANCELLED{"CANCELLED", 499};
inline constexpr ErrorKind PARSE_FAILED{"PARSE_FAILED", 500};
inline constexpr ErrorKind NO_BROWSER{"NO_BROWSER", 501};
inline constexpr ErrorKind FETCH_FAILED{"FETCH_FAILED", 502};
inline constexpr ErrorKind RENDER_FAILED{"RENDER_FAILED", 502};

// --- Error messages (fmt format strings where they take values) -----------------
inline constexpr char INVALID_URL_MESSAGE[] = "Invalid URL '{}': {}";
inline constexpr char INVALID_PATH_PATTERN_MESSAGE[] = "Invalid path pattern '{}': {}";
inline constexpr char SCRAPE_TIMEOUT_MESSAGE[] = "The scrape timed out.";
inline constexpr char RESPONSE_TOO_LARGE_MESSAGE[] = "the response is larger than {} bytes";
inline constexpr char UNSUPPORTED_CONTENT_MESSAGE[] = "The local engine does not parse '{}' yet.";
inline constexpr char UNKNOWN_CONTENT_TYPE[] = "unknown content type";
inline constexpr char PDF_READ_FAILED_MESSAGE[] = "could not read the PDF: {}";
inline constexpr char DOCUMENT_READ_FAILED_MESSAGE[] = "could not read the document: {}";
// A conversion that passed its memory ceiling (the ceiling, e.g. "1 GiB") or its time.
inline constexpr char DOCUMENT_MEMORY_MESSAGE[] = "document needs more than {} to convert";
inline constexpr char DOCUMENT_TIME_MESSAGE[] = "document takes longer than the request's timeout to convert";
inline constexpr char CRAWL_CANCELLED_MESSAGE[] = "Crawl cancelled";
inline constexpr char NO_BROWSER_MESSAGE[] = "No Chrome was found on this machine.";

// The fetcher never holds more than this many decoded body bytes of one response.
inline constexpr std::uint64_t BODY_CAP_BYTES = 33554432;

// --- Fetcher ----------------------------------------------------------------------
inline constexpr char CLIENT_BUILD_FAILED[] = "could not build HTTP client: {}";
inline constexpr char TOO_MANY_REDIRECTS[] = "more than {} redirects";
inline constexpr char HOST_UNREACHABLE[] = "{} does not resolve to an address Tidewrack Local may reach";
inline constexpr std::size_t MAX_REDIRECTS = 10;
inline constexpr std::uint32_t DEFAULT_FETCH_TIMEOUT_MS = 30000;
inline constexpr std::uint32_t CONNECT_TIMEOUT_MS = 10000;
inline constexpr std::uint32_t FETCH_RETRY_PAUSE_MS = 250;
// How much of a body is searched for a charset declaration.
inline constexpr std::size_t CHARSET_SNIFF_BYTES = 4096;
inline constexpr char DEFAULT_ACCEPT[] =
    "text/html,application/xhtml+xml,application/xml;q=0.9,text/markdown;q=0.9,*/*;q=0.8";
inline constexpr char DEFAULT_ACCEPT_LANGUAGE[] = "en-US,en;q=0.9";
inline constexpr char ACCEPT_ENCODING[] = "zstd,gzip,deflate,br";

// --- Reading ScrapeOptions from JSON ---------------------------------------------
// The reading-error texts follow the usual JSON-binding wording so that API
// clients see the same sentences whatever they sent.
inline constexpr char INVALID_TYPE_TEXT[] = "invalid type: {}, expected {}";
inline constexpr char INVALID_VALUE_TEXT[] = "invalid value: {}, expected {}";
inline constexpr char INVALID_LENGTH_TEXT[] = "invalid length {}, expected {}";
inline constexpr std::string_view EXPECTED_SEQUENCE = "a sequence";
inline constexpr std::string_view EXPECTED_BOOLEAN = "a boolean";
inline constexpr std::string_view EXPECTED_STRING = "a string";
inline constexpr std::string_view EXPECTED_U64 = "u64";
inline constexpr std::string_view EXPECTED_MAP = "a map";
inline constexpr std::string_view EXPECTED_OPTIONS = "struct ScrapeOptions";
inline constexpr std::string_view EXPECTED_FEWER_ELEMENTS = "fewer elements in array";

// JSON keys of ScrapeOptions, in field order (also the order of the array form).
inline constexpr std::string_view KEY_FORMATS = "formats";
inline constexpr std::string_view KEY_ONLY_MAIN_CONTENT = "onlyMainContent";
inline constexpr std::string_view KEY_INCLUDE_TAGS = "includeTags";
inline constexpr std::string_view KEY_EXCLUDE_TAGS = "excludeTags";
inline constexpr std::string_view KEY_TIMEOUT = "timeout";
inline constexpr std::string_view KEY_HEADERS = "headers";
inline constexpr std::string_view KEY_WAIT_FOR = "waitFor";
inline constexpr std::size_t OPTIONS_FIELD_COUNT = 7;

// --- Engine ------------------------------------------------------------------------
// Address of the local engine's page on the product's web site; the default user
// agent points at it so site owners can find out what visited them.
inline constexpr char LOCAL_ENGINE_PAGE[] = "https://tidewrack.dev/local";
inline constexpr char DEFAULT_USER_AGENT_BASE[] =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/141.0.0.0 Safari/537.36";
inline constexpr char PRODUCT_TOKEN[] = "TidewrackLocal/0.1.1";

inline constexpr char CHROME_PATH_VARIABLE[] = "TIDEWRACK_CHROME_PATH";
// Install places of Chrome and its relatives, tried in this order on every system
// (the path kinds that cannot exist here simply do not match).
inline constexpr std::string_view CHROME_INSTALL_PATHS[] = {
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "/Applications/Chromium.app/Contents/MacOS/Chromium",
    "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
    "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
    "/usr/bin/google-chrome",
    "/usr/bin/google-chrome-stable",
    "/usr/bin/chromium",
    "/usr/bin/chromium-browser",
    "/snap/bin/chromium",
    "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
};
// Executable names looked for in each PATH directory, in this order.
inline constexpr std::string_view CHROME_EXECUTABLE_NAMES[] = {
    "google-chrome", "google-chrome-stable", "chromium", "chromium-browser", "chrome",
};

// HTML processing jobs at once when the number of online CPUs cannot be read.
inline constexpr std::size_t FALLBACK_HTML_PERMITS = 4;
// The idle trimmer looks at the engine this often.
inline constexpr std::uint32_t TRIM_PERIOD_MS = 2000;

// --- Scrape pipeline -----------------------------------------------------------------
inline constexpr char ENGINE_FETCH[] = "local-fetch";
inline constexpr char ENGINE_BROWSER[] = "local-browser";
inline constexpr char ENGINE_PDF[] = "local-pdf";
inline constexpr char ENGINE_DOCUMENT[] = "local-document";
inline constexpr char PDF_MEDIA_TYPE[] = "application/pdf";
inline constexpr char RENDERED_CONTENT_TYPE[] = "text/html";
inline constexpr char SCREENSHOT_PREFIX[] = "data:image/png;base64,";
inline constexpr char SEMAPHORE_CLOSED_MESSAGE[] = "semaphore closed";
inline constexpr char SKIPPED_FORMATS_WARNING[] = "These formats are not produced by the local engine and were skipped: {}.";
inline constexpr char SCREENSHOT_WITHOUT_CHROME[] = "screenshot (no Chrome found on this machine)";
// PDF pages whose text is missing or unreliable: "{pages}" is "Page 3 of 12" or "Pages 3, 7-9 of 12".
inline constexpr char OCR_PAGE_WARNING[] =
    "{} is a scanned image; the local engine has no OCR, so its text is missing.";
inline constexpr char OCR_PAGES_WARNING[] =
    "{} are scanned images; the local engine has no OCR, so their text is missing.";
inline constexpr char GARBLED_PAGES_WARNING[] =
    "The text of {} could not all be decoded, so parts of it may be garbled or missing.";
inline constexpr char SCRIPTS_WARNING[] = "This page builds its content with JavaScript, so this result is probably incomplete.";
inline constexpr char SCRIPTS_NO_CHROME[] =
    " No Chrome or Chromium was found on this machine. Install one, or point TIDEWRACK_CHROME_PATH at it.";
inline constexpr char SCRIPTS_RENDER_FAILED[] = " The local Chrome could not render it. ";
inline constexpr char SCRIPTS_LESS_TEXT[] =
    " The local Chrome loaded it but came back with less text than the plain fetch, as a consent wall or a "
    "half-loaded page does, so the plain fetch was kept.";
// Words of the guard's refusal texts: a render error holding one is a refusal.
inline constexpr std::string_view REFUSAL_WORDS[] = {"private", "never reachable", "local hostname"};
// Refreshes followed per scrape, and the largest page searched for one.
inline constexpr std::size_t MAX_REFRESH_HOPS = 3;
inline constexpr std::size_t MAX_REFRESH_PAGE_BYTES = 100000;
inline constexpr std::uint64_t MAX_WAIT_MS = 30000;
inline constexpr std::uint64_t MIN_RENDER_BUDGET_MS = 10000;

// --- Document conversion ---------------------------------------------------------------
inline constexpr char GENERIC_FAILURE[] = "GenericFailure";
inline constexpr char UNRECOGNIZED_DOCUMENT[] = "unrecognized file content: name the format explicitly";
// WordprocessingML main namespaces: transitional and strict.
inline constexpr std::string_view WORDPROCESSINGML_NAMESPACES[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};

}  // namespace scrape
