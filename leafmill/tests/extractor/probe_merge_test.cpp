/*
 * Runs the probe's merge and line-text commands on small JSON-lines pages of glyph fragments and
 * checks the records it writes to standard output and its exit status. Each test first writes its
 * page into its own temporary directory. probe_with_input then feeds that file to the probe as
 * standard input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// The probe with a file on its standard input.
testsupport::ProgramResult probe_with_input(const std::string& args, const std::filesystem::path& input) {
  // The shell gets the probe path as $0 and the input file as $1, redirects the file into stdin,
  // and exec replaces itself with the probe, so the reported status is the probe's own. `args` is
  // spliced in unquoted, so the shell splits it into separate arguments.
  return testsupport::run_program(
      {"/bin/sh", "-c", "exec \"$0\" " + args + " < \"$1\"", LEAFMILL_PROBE, input.string()});
}

// An "e" with a clip, an accent starting one unit into it, then an "x" ending at 25 where a
// smaller "2" raised by 4 begins. The test expects "é" at x 0, and "x²" spanning 20 to 28, giving
// width 8.
constexpr const char* ACCENT_PAGE =
    R"({"text":"e","x":0,"y":100,"width":5,"height":10,"font_size":10,"page":1,"clip":[0,90,10.2,110]})" "\n"
    R"({"text":"´","x":1,"y":100,"width":3,"height":10,"font_size":10,"page":1})" "\n"
    R"({"text":"x","x":20,"y":100,"width":5,"height":10,"font_size":10,"page":1})" "\n"
    R"({"text":"2","x":25,"y":104,"width":3,"height":6,"font_size":6,"page":1})" "\n";

TEST(ProbeMerge, FragmentAndScriptMerges) {
  testsupport::TempDir dir("leafmill-merge");
  testsupport::write_file(dir / "page.jsonl", ACCENT_PAGE);
  const auto merged = probe_with_input("merge", dir / "page.jsonl");
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find(R"({"text":"é","x":0,)"), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find(R"({"text":"x²","x":20,"y":100,"width":8,)"), std::string::npos) << merged.out;
  // With --accent-excluded 1 the accent stays beside its base as "e´"; a value that is not a
  // number makes the probe exit with status 2.
  const auto excluded = probe_with_input("merge --accent-excluded 1", dir / "page.jsonl");
  EXPECT_NE(excluded.out.find(R"({"text":"e´",)"), std::string::npos) << excluded.out;
  EXPECT_EQ(probe_with_input("merge --accent-excluded x", dir / "page.jsonl").status, 2);
}

TEST(ProbeLineText, ReadingOrderThenText) {
  testsupport::TempDir dir("leafmill-line-text");
  testsupport::write_file(dir / "line.jsonl",
                          R"({"text":"b","x":10,"y":100,"width":5,"height":10,"font_size":10,"page":1,"bold":true})" "\n"
                          R"({"text":"a","x":0,"y":100,"width":5,"height":10,"font_size":10,"page":1,"bold":true})" "\n"
                          R"({"text":"c","x":20,"y":100,"width":5,"height":10,"font_size":10,"page":1})" "\n");
  // "b" is written before "a". Output starting with "a" shows the fragments are reordered by
  // position before their text is joined. With --marks bi, the bold run "a b" is wrapped in ** and
  // the plain "c" is not.
  const auto marked = probe_with_input("line-text --threshold 0.1 --marks bi", dir / "line.jsonl");
  EXPECT_EQ(marked.status, 0) << marked.err;
  EXPECT_TRUE(marked.out.starts_with(R"({"text":"a",)")) << marked.out;
  EXPECT_TRUE(marked.out.ends_with("{\"text\":\"**a b** c\"}\n")) << marked.out;
  const auto plain = probe_with_input("line-text --threshold 0.1", dir / "line.jsonl");
  EXPECT_TRUE(plain.out.ends_with("{\"text\":\"a b c\"}\n")) << plain.out;
}

}  // namespace
