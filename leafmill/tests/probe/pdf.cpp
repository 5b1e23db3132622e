// leafmill-probe pdf [--struct | --object N | --scan P | --analyze P | --detect-only | --result |
// --no-markdown] FILE: loads a PDF the way the library does. --result prints the whole result of the
// library's entry, --no-markdown that of a run without markdown, --detect-only that of a detection run.
// leafmill-probe pdf --convert-list LIST [--file-limit SECONDS]: converts the files named in LIST (one
// path a line) one after another, a JSON line per file, then the totals with the peak RSS; a
// conversion over the limit (default 120 s) ends the run with exit 3 naming the file.
// --threads N sets the thread count of --result and --convert-list (default: the library's).
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>
#include <string>

#include "leafmill/lib.hpp"
#include "leafmill/structure_tree.hpp"
#include "detector/content_scan.hpp"
#include "detector/page_analysis.hpp"
#include "load_file.hpp"
#include "probe.hpp"

namespace {

using nlohmann::ordered_json;

// Prints one compact JSON line; invalid UTF-8 in a string is replaced instead of throwing, and
// non-ASCII text is printed unescaped.
void print_line(const ordered_json& j) {
  std::puts(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// Shared by the usage error in run and the command's registration at the end.
constexpr const char* USAGE =
    "pdf [--struct | --object N | --scan P | --analyze P | --detect-only | --result | --no-markdown] FILE"
    " | pdf --convert-list LIST [--file-limit SECONDS] [--threads N]";

// Writes the text to stderr and returns exit code 1, so callers can write `return fail(...)`.
int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// Roles come out keyed by page, then by mcid, both as string keys because JSON object keys are
// strings. When no tree is built, roles is an empty object but tables are still listed. Each cell
// lists its [mcid, page] pairs.
ordered_json struct_json(leafmill::pdf::Document& doc) {
  auto result = leafmill::structure_tree::build(doc);
  ordered_json roles = ordered_json::object();
  if (result.tree) {
    for (const auto& [page, mcids] : result.tree->roles) {
      ordered_json per_page = ordered_json::object();
      for (const auto& [mcid, role] : mcids) per_page[std::to_string(mcid)] = role.debug_name();
      roles[std::to_string(page)] = per_page;
    }
  }
  ordered_json tables = ordered_json::array();
  for (const auto& table : result.tables) {
    ordered_json rows = ordered_json::array();
    for (const auto& row : table.rows) {
      ordered_json cells = ordered_json::array();
      for (const auto& cell : row.cells) {
        ordered_json mcids = ordered_json::array();
        for (const auto& [mcid, page] : cell.mcids) mcids.push_back({mcid, page});
        cells.push_back({{"is_header", cell.is_header}, {"mcids", mcids}});
      }
      rows.push_back(cells);
    }
    tables.push_back({{"rows", rows}});
  }
  return {{"roles", roles}, {"tables", tables}};
}

// A whole number prints without a fraction.
ordered_json number(double v) {
  // Integral doubles print as integers. The 2^53 bound keeps the cast where every integer is exact
  // and fits int64. Example: 612.0 prints as 612, 612.5 stays 612.5, and NaN or infinity keep the
  // double path.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) return static_cast<std::int64_t>(v);
  return v;
}

// What page `page` (1-based) draws, as the content scan measures it.
int scan_json(leafmill::pdf::Document& doc, int page) {
  namespace scan = leafmill::detector::content_scan;
  // `page` is 1-based; 0, negatives and numbers past the page count fail with exit 1.
  const auto& pages = doc.pages();
  if (page < 1 || static_cast<std::size_t>(page) > pages.size()) return fail("no page " + std::to_string(page));
  // scan_page fills these: the bytes it sees shown, counted as distinct_bytes, and the font names
  // it selects.
  leafmill::detector::ByteSet chars;
  scan::FontNames font_names;
  const auto result = scan::scan_page(doc, pages[static_cast<std::size_t>(page - 1)], chars, font_names);
  const auto& s = result.state;
  ordered_json names = ordered_json::array();
  for (const auto& name : font_names) names.push_back(name);
  print_line({{"page_box", {number(s.page_box.x0), number(s.page_box.y0), number(s.page_box.x1), number(s.page_box.y1)}},
              {"shown_strings", result.counts.shown_strings},
              {"inline_images", result.counts.inline_images},
              {"path_operators", result.counts.path_operators},
              {"font_selections", result.counts.font_selections},
              {"text_shows", s.text_shows},
              {"invisible_shows", s.invisible_shows},
              {"pending_clip_shows", s.pending_clip_shows},
              {"image_seen", s.image_seen},
              {"image_visible", s.image_visible},
              {"image_area", number(s.image_area)},
              {"painted_cells", s.painted_cell_count()},
              {"nested_entries", s.nested_entries},
              {"nested_bytes", s.nested_bytes},
              {"budget_exhausted", s.budget_exhausted},
              {"scan_incomplete", s.scan_incomplete},
              {"font_names", names},
              {"distinct_bytes", chars.count()}});
  return 0;
}

// The shortest decimal that reads back as the same float.
ordered_json shortest(float v) {
  // Non-finite values print as null. to_chars on a float yields the shortest digits that read back
  // as that float, and parsing them as a double makes the JSON show those digits. Example: 0.1f
  // prints as 0.1, not 0.10000000149011612. If to_chars fails, the float's value is used as is.
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc{}) return v;
  return std::stod(std::string(buf, end));
}

// An absent value prints as null, so it stays distinct from an empty string.
ordered_json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// The page's analysis, fields in record order.
int analyze_json(leafmill::pdf::Document& doc, int page) {
  const auto& pages = doc.pages();
  // The same 1-based page check as scan_json.
  if (page < 1 || static_cast<std::size_t>(page) > pages.size()) return fail("no page " + std::to_string(page));
  const auto a = leafmill::detector::analyze_page_content(doc, pages[static_cast<std::size_t>(page - 1)]);
  print_line({{"nested_bytes", a.nested_bytes},
              {"image_pixel_area", a.image_pixel_area},
              {"shown_strings", a.shown_strings},
              {"text_shows", a.text_shows},
              {"invisible_shows", a.invisible_shows},
              {"image_count", a.image_count},
              {"distinct_text_bytes", a.distinct_text_bytes},
              {"distinct_alnum_bytes", a.distinct_alnum_bytes},
              {"path_operators", a.path_operators},
              {"font_selections", a.font_selections},
              {"has_images", a.has_images},
              {"has_large_images", a.has_large_images},
              {"images_cover_half_page", a.images_cover_half_page},
              {"invisible_text_over_images", a.invisible_text_over_images},
              {"scan_budget_exhausted", a.scan_budget_exhausted},
              {"vector_text", a.vector_text},
              {"only_undecodable_identity_fonts", a.only_undecodable_identity_fonts},
              {"only_type3_fonts_without_tounicode", a.only_type3_fonts_without_tounicode},
              {"has_decodable_font", a.has_decodable_font}});
  return 0;
}

// A run's whole result, fields in record order.
int result_json(const std::expected<leafmill::PdfProcessResult, leafmill::PdfError>& result) {
  // A failed run prints the error's display text to stderr and exits with 1.
  if (!result) return fail(result.error().display());
  const auto& r = *result;
  ordered_json reasons = ordered_json::array();
  for (const auto& entry : r.page_ocr_reasons) reasons.push_back({{"page", entry.page}, {"reasons", entry.reasons}});
  ordered_json gaps = ordered_json::array();
  // A gap's three counters print as one array, in counter order.
  for (const auto& g : r.font_cmap_gaps)
    gaps.push_back({{"font", g.font}, {"counts", {g.counter1, g.counter2, g.counter3}}});
  print_line({{"ocr_pages", r.ocr_pages},
              {"page_ocr_reasons", reasons},
              {"image_pages_without_text", r.image_pages_without_text},
              {"garbled_text_pages", r.garbled_text_pages},
              {"layout_complexity",
               {{"table_pages", r.layout_complexity.table_pages},
                {"multi_column_pages", r.layout_complexity.multi_column_pages},
                {"is_complex", r.layout_complexity.is_complex}}},
              {"font_cmap_gaps", gaps},
              {"markdown", optional_text(r.markdown)},
              {"title", optional_text(r.title)},
              {"author", optional_text(r.author)},
              {"subject", optional_text(r.subject)},
              {"keywords", optional_text(r.keywords)},
              {"creator", optional_text(r.creator)},
              {"producer", optional_text(r.producer)},
              {"creation_date", optional_text(r.creation_date)},
              {"mod_date", optional_text(r.mod_date)},
              {"processing_time_ms", r.processing_time_ms},
              {"page_count", r.page_count},
              {"confidence", shortest(r.confidence)},
              {"text_quality_warning", r.text_quality_warning},
              {"pdf_type", leafmill::detector::debug_name(r.pdf_type)}});
  return 0;
}

// A run of process_document in `mode` over a loaded document.
int mode_json(leafmill::LoadedDocument loaded, leafmill::ProcessMode mode, std::chrono::steady_clock::time_point start) {
  // Default options apart from the mode. `start`, taken in run before the file is loaded, is
  // passed on with the document.
  leafmill::PdfOptions options;
  options.mode = mode;
  return result_json(
      leafmill::process_document(std::move(loaded.document), loaded.page_count, std::move(options), start));
}

// Read at the file's size: a stream grown by doubling would hold up to twice the file.
std::optional<std::string> read_file(const std::string& path) {
  // Opened at the end (ate), so tellg reports the file size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto size = in.tellg();
  if (size < 0) {  // not a regular file: read to the end
    // A failed tellg sets the failbit; clearing it lets seekg and the streamed read go ahead.
    in.clear();
    in.seekg(0);
    std::ostringstream streamed;
    streamed << in.rdbuf();
    return std::move(streamed).str();
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  // A short read returns nullopt, so no string with a zero-filled tail is ever returned.
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

// The process's peak resident set in KiB (VmHWM), 0 when unknown.
std::uint64_t peak_rss_kib() {
  // Where /proc/self/status cannot be opened, the loop reads nothing and 0 is returned. strtoull
  // skips the spaces after "VmHWM:" and stops at " kB".
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Converts the listed files in turn. A watchdog thread ends the process when one conversion runs
// past the limit: a stuck conversion cannot be interrupted from outside.
int convert_list(const std::string& list_path, double limit_seconds, const leafmill::PdfOptions& options) {
  std::ifstream list(list_path);
  if (!list) return fail("cannot read " + list_path);
  std::vector<std::string> files;
  // Blank lines are skipped; other lines are kept verbatim, trailing spaces or a carriage return
  // included.
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) files.push_back(line);
  }
  // The mutex guards `finished`, `deadline` and `current`, which the loop and the watchdog share.
  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::string current;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    while (!finished) {
      // The deadline is rechecked after every wake, so spurious wakes and notifications just loop.
      // _Exit skips destructors and atexit handlers, so stdout is flushed first to keep the lines
      // already printed.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        std::fprintf(stderr, "conversion of %s exceeded %g s\n", current.c_str(), limit_seconds);
        std::fflush(stdout);
        std::_Exit(3);
      }
      // With a deadline set, the watchdog sleeps until it; with none, it sleeps until notified.
      // The notify after each new deadline makes it pick up the new time.
      if (deadline) {
        wake.wait_until(lock, *deadline);
      } else {
        wake.wait(lock);
      }
    }
  });
  // Converts the limit in fractional seconds to the clock's duration, e.g. 0.5 becomes half a
  // second.
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(limit_seconds));
  std::uint64_t total_pages = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (const auto& file : files) {
    const auto started = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex);
      current = file;
      // Each file's deadline counts from its own start, so reading the file counts toward the
      // limit.
      deadline = started + limit;
    }
    wake.notify_all();
    ordered_json outcome = "ok";
    std::uint32_t pages = 0;
    if (auto bytes = read_file(file)) {
      // A failed conversion records the error's display text as the outcome and counts 0 pages.
      auto result = leafmill::process_pdf_mem(*bytes, options);
      if (result) {
        pages = result->page_count;
      } else {
        outcome = result.error().display();
      }
    } else {
      outcome = "cannot read the file";
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    {
      std::lock_guard lock(mutex);
      // Clearing the deadline before printing keeps the output and the next file's setup from
      // tripping the watchdog, which then waits with no timeout.
      deadline.reset();
    }
    total_pages += pages;
    print_line({{"file", file}, {"pages", pages}, {"ms", ms.count()}, {"outcome", outcome}});
    std::fflush(stdout);
  }
  {
    std::lock_guard lock(mutex);
    // `finished` is set under the lock before the notify, so the watchdog leaves its loop and join
    // returns before the totals print.
    finished = true;
  }
  wake.notify_all();
  watchdog.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // pages_per_second is 0 when no time has elapsed, so there is no division by zero.
  print_line({{"files", files.size()},
              {"pages", total_pages},
              {"seconds", seconds},
              {"pages_per_second", seconds > 0 ? static_cast<double>(total_pages) / seconds : 0.0},
              {"peak_rss_kib", peak_rss_kib()}});
  return 0;
}

int run(std::span<const std::string_view> args) {
  // Taken before parsing and loading; the --detect-only and --no-markdown runs receive it through
  // mode_json.
  const auto start = std::chrono::steady_clock::now();
  bool detect_only = false;
  bool whole = false;
  bool no_markdown = false;
  std::optional<std::string> list;
  double file_limit = 120.0;
  std::optional<int> analyze_page;
  bool structure = false;
  std::optional<int> object;
  std::optional<int> scan_page;
  std::string path;
  leafmill::PdfOptions options;
  // Any argument no branch takes, including a flag without its value, becomes the path; the last
  // one wins.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--struct") {
      structure = true;
    } else if (args[i] == "--object" && i + 1 < args.size()) {
      object = std::stoi(std::string(args[++i]));
    } else if (args[i] == "--scan" && i + 1 < args.size()) {
      // Decimal or 0x hexadecimal up to 2^30, so the cast to int stays in range.
      auto number = probe::parse_number(args[++i], 1u << 30);
      if (!number) return fail("--scan needs a page number");
      scan_page = static_cast<int>(*number);
    } else if (args[i] == "--analyze" && i + 1 < args.size()) {
      auto number = probe::parse_number(args[++i], 1u << 30);
      if (!number) return fail("--analyze needs a page number");
      analyze_page = static_cast<int>(*number);
    } else if (args[i] == "--detect-only") {
      detect_only = true;
    } else if (args[i] == "--result") {
      whole = true;
    } else if (args[i] == "--no-markdown") {
      no_markdown = true;
    } else if (args[i] == "--threads" && i + 1 < args.size()) {
      // Accepts up to 1024 threads; the count reaches both --result and --convert-list through
      // `options`.
      auto number = probe::parse_number(args[++i], 1024);
      if (!number) return fail("--threads needs a thread count");
      options.threads = static_cast<std::uint32_t>(*number);
    } else if (args[i] == "--convert-list" && i + 1 < args.size()) {
      list = std::string(args[++i]);
    } else if (args[i] == "--file-limit" && i + 1 < args.size()) {
      const std::string text(args[++i]);
      char* end = nullptr;
      file_limit = std::strtod(text.c_str(), &end);
      // The whole argument must parse, and the value must be positive and finite; !(x > 0) also
      // rejects NaN.
      if (end != text.c_str() + text.size() || !(file_limit > 0) || !std::isfinite(file_limit))
        return fail("--file-limit needs a positive number of seconds");
    } else {
      path = std::string(args[i]);
    }
  }
  // --convert-list takes precedence over everything, and FILE is then ignored. Next comes
  // --result, which reads the bytes and runs the library's entry. Otherwise the file is loaded,
  // and --scan, --analyze, --detect-only, --no-markdown, --struct and --object are checked in that
  // order; the first one set wins.
  if (list) return convert_list(*list, file_limit, options);
  if (path.empty()) return fail("usage: " + std::string(USAGE));
  if (whole) {
    auto bytes = read_file(path);
    if (!bytes) return fail("cannot read " + path);
    return result_json(leafmill::process_pdf_mem(*bytes, std::move(options)));
  }
  auto loaded = probe::load_pdf_file(path);
  if (!loaded) return 1;
  if (scan_page) return scan_json(loaded->document, *scan_page);
  if (analyze_page) return analyze_json(loaded->document, *analyze_page);
  // These runs take the loaded document by move, so nothing after them may use `loaded`.
  if (detect_only) return mode_json(std::move(*loaded), leafmill::ProcessMode::DetectOnly, start);
  if (no_markdown) return mode_json(std::move(*loaded), leafmill::ProcessMode::NoMarkdown, start);
  if (structure) {
    print_line(struct_json(loaded->document));
  } else if (object) {
    // Only generation 0 of the given object number is looked up.
    auto obj = loaded->document.object(leafmill::pdf::ObjectId(*object, 0));
    if (!obj) return fail("object " + std::to_string(*object) + " 0 is not present");
    // A stream shows its dictionary; QPDF unparses a stream as its reference.
    std::string text = obj->isStream() ? obj->getDict().unparseResolved() + " stream" : obj->unparseResolved();
    std::puts(text.c_str());
  } else {
    // With no mode, prints what loading reported: the page count and the loader's two counters.
    print_line({{"pages", loaded->page_count},
                {"widened_form_boxes", loaded->widened_form_boxes},
                {"saturated_numerals", loaded->saturated_numerals}});
  }
  return 0;
}

// Registers this command under "pdf" with the usage text above.
const probe::Command reg{"pdf", USAGE, run};

}  // namespace
