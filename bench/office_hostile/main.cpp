// Crafted office files whose conversion once grew faster than their size, each made at two
// sizes and converted the way the scrape engine converts a fetched document (the conversion
// budget included), each run in a child process of its own.
//
// Prints per run: case, size, file bytes, wall and CPU seconds, peak RSS (ru_maxrss of the
// child) and the outcome; per case the growth of the CPU time from one size to the next (the
// second size is twice the first). Flags a run past 5 s of CPU or 1 GiB, or a growth past 2.3. Exits 1 when one is
// flagged. Not part of the test run.
//
//     build/bench/bench_office_hostile
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "documents/dispatch.hpp"
#include "hostile_builders.hpp"

namespace {

namespace hostile = quirewell_test::hostile;

struct Case {
  const char* name;
  const char* hint;  // the file extension the engine would see
  std::size_t size;  // the first size; the second is twice it
  std::function<std::string(std::size_t)> make;
};

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the child: steadier than wall on a busy machine
  long peak_rss_kib = 0;
  std::string outcome;
};

Run run_in_child(const std::string& bytes, const char* hint) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {0, 0, 0, "pipe failed"};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const auto result = documents::convert(bytes, scrape::DocumentKind::office(hint), documents::Backends{});
    const std::string outcome = result ? fmt::format("converted, {} bytes of markdown", result->markdown.size())
                                       : "failed: " + result.error();
    (void)!write(pipe_fds[1], outcome.data(), outcome.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_rss_kib = usage.ru_maxrss;
  const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  run.outcome = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? outcome : fmt::format("child ended abnormally ({})", status);
  return run;
}

}  // namespace

int main() {
  const std::vector<Case> cases = {
      {"odt style chain (styles)", "odt", 10000, [](std::size_t n) { return hostile::odt_style_chain(n); }},
      {"ods repeated sheets (sheets of 2,000 x 1,999)", "ods", 1,
       [](std::size_t n) { return hostile::ods_repeated_sheets(n, 1999, 2000); }},
      {"docx filler tables (tables of 1,999 rows x 2,001)", "docx", 1,
       [](std::size_t n) { return hostile::docx_filler_tables(n, 1999); }},
      {"epub anchor run (anchors)", "epub", 80000, [](std::size_t n) { return hostile::epub_anchor_run(n); }},
      {"doc overlapping notes (notes over 20,000 chars)", "doc", 10000,
       [](std::size_t n) { return hostile::doc_overlapping_notes(n, 20000); }},
  };
  constexpr double MAX_SECONDS = 5.0;
  constexpr long MAX_RSS_KIB = 1024 * 1024;
  constexpr double MAX_GROWTH = 2.3;
  bool flagged = false;
  fmt::print("{:<52} {:>8} {:>10} {:>8} {:>8} {:>10}  {}\n", "case", "size", "bytes", "wall s", "cpu s", "peak MiB", "outcome");
  for (const Case& c : cases) {
    std::vector<Run> runs;
    for (const std::size_t size : {c.size, 2 * c.size}) {
      const std::string bytes = c.make(size);
      Run run = run_in_child(bytes, c.hint);
      const bool over = run.cpu_seconds > MAX_SECONDS || run.peak_rss_kib > MAX_RSS_KIB;
      flagged = flagged || over;
      fmt::print("{:<52} {:>8} {:>10} {:>8.2f} {:>8.2f} {:>10.1f}  {}{}\n", c.name, size, bytes.size(), run.seconds,
                 run.cpu_seconds, static_cast<double>(run.peak_rss_kib) / 1024.0, run.outcome, over ? "  [OVER]" : "");
      runs.push_back(std::move(run));
    }
    const double growth = runs[1].cpu_seconds / std::max(runs[0].cpu_seconds, 1e-3);
    const bool over = growth > MAX_GROWTH;
    flagged = flagged || over;
    fmt::print("{:<52} growth per doubling (cpu) {:.2f}x{}\n", c.name, growth, over ? "  [OVER]" : "");
  }
  return flagged ? 1 : 0;
}
