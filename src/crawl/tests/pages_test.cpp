/*
 * Checks the page output helpers: the text cleaning in one_line and yaml_string, page file names
 * built from a position and a URL, and write_pages. write_pages creates the folder, writes one
 * front-matter markdown file per page in order and returns tab-separated index lines. The local
 * write helper runs that coroutine on its own io_context until it finishes.
 */
#include "crawl/pages.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

TEST(PageText, OneLineAndYamlString) {
  struct Case {
    std::string_view in, one_line, yaml;
  };
  // one_line turns each newline and control or Unicode space character into one space without
  // merging runs, and trims both ends: "a\n\nb " gives "a  b". yaml_string quotes the same text
  // and escapes quotes and backslashes.
  const Case cases[] = {
      {"a\n\nb ", "a  b", R"("a  b")"},
      {"Title \"quoted\"\n", "Title \"quoted\"", R"("Title \"quoted\"")"},
      {"\t x\x01y\x7fz\xc2\x85w \xe3\x80\x80", "x y z w", R"("x y z w")"},
      {"", "", R"("")"},
      {"caf\xc3\xa9 \\ </", "caf\xc3\xa9 \\ </", "\"caf\xc3\xa9 \\\\ </\""},
      // Invalid UTF-8 passes one_line unchanged and is replaced in the literal.
      {"a\xff", "a\xff", "\"a\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crawl::one_line(c.in), c.one_line) << c.in;
    EXPECT_EQ(crawl::yaml_string(c.in), c.yaml) << c.in;
  }
}

TEST(PageFiles, Names) {
  struct Case {
    std::size_t position;
    std::string url;
    std::string name;
  };
  const Case cases[] = {
      {1, "https://127.0.0.1:8080/docs/a?b=1", "0001-127.0.0.1_8080_docs_a_b_1.md"},
      {1, "", "0001-.md"},
      {10000, "http://h/x", "10000-h_x.md"},
      {12, "https://http://https://h/", "0012-https___h.md"},
      {3, "http://h/caf\xc3\xa9/\xe2\x82\xac-x", "0003-h_caf___-x.md"},
      {4, "ftp://___/", "0004-ftp.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(crawl::page_file_name(c.position, c.url), c.name) << c.url;
  const std::string long_url = "https://h/" + std::string(300, 'a');
  // Slugs are cut to 120 characters.
  EXPECT_EQ(crawl::page_slug(long_url).size(), 120u);
}

std::expected<std::vector<std::string>, std::string> write(std::filesystem::path folder,
                                                           std::vector<crawl::PageDocument> pages) {
  asio::io_context io;
  std::expected<std::vector<std::string>, std::string> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await crawl::write_pages(folder, pages); }, asio::detached);
  io.run();
  return out;
}

// Builds a shared read-only page document from the two members that write_pages reads.
crawl::PageDocument page(Json metadata, Json markdown) {
  Json doc = Json::object();
  doc["markdown"] = std::move(markdown);
  doc["metadata"] = std::move(metadata);
  return std::make_shared<const Json>(std::move(doc));
}

TEST(PageFiles, WritesFilesAndIndexLines) {
  testsupport::TempDir dir;
  const auto folder = dir / "out" / "nested";
  // The folder is two levels deep and does not exist yet, so it must be created. The second page
  // has a numeric URL and null markdown, and both are written as empty.
  auto index = write(folder, {page({{"url", "https://h/docs/a?b=1"}, {"title", "Line\nbreak \"q\""}}, "# A"),
                              page({{"url", 5}}, nullptr)});
  ASSERT_TRUE(index.has_value()) << index.error();
  // Index lines are the file name, URL and one-line title separated by tabs, with empty fields
  // kept.
  EXPECT_EQ(*index, (std::vector<std::string>{"0001-h_docs_a_b_1.md\thttps://h/docs/a?b=1\tLine break \"q\"",
                                              "0002-.md\t\t"}));
  EXPECT_EQ(testsupport::read_file(folder / "0001-h_docs_a_b_1.md"),
            "---\nurl: \"https://h/docs/a?b=1\"\ntitle: \"Line break \\\"q\\\"\"\n---\n\n# A\n");
  EXPECT_EQ(testsupport::read_file(folder / "0002-.md"), "---\nurl: \"\"\ntitle: \"\"\n---\n\n\n");
}

TEST(PageFiles, Failures) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "file", "x");
  // The target folder is a regular file, so the error starts with the folder path.
  auto blocked = write(dir / "file", {});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with((dir / "file").string() + ": ")) << blocked.error();

  // A page whose file name is taken by a folder stops the writer there.
  std::filesystem::create_directories(dir / "out" / "0002-h_b.md");
  // Pages are written in order and writing stops at the first failure. The file before it stays,
  // the one after it is never written, and the error names only the file.
  auto stopped = write(dir / "out", {page({{"url", "http://h/a"}}, "a"), page({{"url", "http://h/b"}}, "b"),
                                     page({{"url", "http://h/c"}}, "c")});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "0002-h_b.md: Is a directory");
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "0001-h_a.md"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "0003-h_c.md"));
}

}  // namespace
