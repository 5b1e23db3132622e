/*
 * Writes crawled pages to a folder as markdown files. write_pages first runs prepare_folder on the
 * blocking pool. For each page it takes the url and title from the page's metadata and the
 * markdown from the page, and builds the file content with YAML-quoted front matter. It writes
 * each file on the blocking pool and then adds a tab-separated index line. File names pair a
 * 1-based, zero-padded position with a slug of the URL.
 */
#include "crawl/pages.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "async/blocking.hpp"
#include "crawler/constants.hpp"
#include "text/text.hpp"

namespace crawl {

namespace {

using Json = nlohmann::ordered_json;

// A non-object, a missing key or a non-string value all give an empty string, so a page lacking
// them is still written.
std::string text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string metadata_text(const Json& page, std::string_view key) {
  // metadata is looked up only on an object page; a non-object metadata value is handled by
  // text_at.
  const auto metadata = page.is_object() ? page.find("metadata") : page.end();
  return metadata != page.end() ? text_at(*metadata, key) : std::string();
}

// Creates or replaces the file; the operating system's error text on failure.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::string& content) {
  // "wb" creates or truncates the file, and binary mode keeps the bytes as they are.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected(std::generic_category().message(errno));
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // errno is saved here because fclose may overwrite it.
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  // When both the write and the close fail, the write's error is the one reported.
  if (!written) return std::unexpected(std::generic_category().message(write_errno));
  if (!closed) return std::unexpected(std::generic_category().message(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> prepare_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // An existing folder is not an error for create_directories.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format(crawler::PAGE_IO_ERROR, folder.string(), ec.message()));
  // An existing folder this user cannot write would only fail at the first page.
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(fmt::format(crawler::PAGE_IO_ERROR, folder.string(), std::generic_category().message(errno)));
  return {};
}

std::string page_slug(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  std::string slug;
  std::size_t i = 0;
  while (i < url.size()) {
    const char c = url[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.';
    if (keep) {
      slug += c;
      ++i;
      continue;
    }
    // One "_" for a whole character, however many bytes it takes.
    std::size_t length = 0;
    // Advances by the byte length that decode_one reports, so a two-byte "é" gives a single "_".
    text::decode_one(url.substr(i), length);
    slug += '_';
    i += length;
  }
  // A URL made only of replaced characters gives an empty slug.
  const auto first = slug.find_first_not_of('_');
  if (first == std::string::npos) return {};
  slug = slug.substr(first, slug.find_last_not_of('_') - first + 1);
  // The slug holds only ASCII, so cutting at a byte count never splits a character.
  if (slug.size() > crawler::PAGE_SLUG_MAX_BYTES) slug.resize(crawler::PAGE_SLUG_MAX_BYTES);
  return slug;
}

std::string page_file_name(std::size_t position, std::string_view url) {
  return fmt::format(crawler::PAGE_FILE_NAME, position, page_slug(url));
}

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> write_pages(
    std::filesystem::path folder, std::vector<PageDocument> pages) {
  auto make_folder = [folder] { return prepare_folder(folder); };
  // The outer expected reports a failure of the background task itself; the inner one holds
  // prepare_folder's message, which already names the folder.
  auto made = co_await async::spawn_blocking(std::move(make_folder));
  if (!made) co_return std::unexpected(fmt::format(crawler::PAGE_IO_ERROR, folder.string(), crawler::PAGE_BACKGROUND_FAILED));
  if (!*made) co_return std::unexpected(made->error());

  std::vector<std::string> index;
  index.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Json& page = *pages[i];
    const std::string url = metadata_text(page, "url");
    const std::string title = metadata_text(page, "title");
    // The position is i + 1, so names start at 0001 and follow the order of `pages`.
    const std::string name = page_file_name(i + 1, url);
    std::string content =
        fmt::format(crawler::PAGE_FILE_CONTENT, yaml_string(url), yaml_string(title), text_at(page, "markdown"));
    // The task owns its path and content, so they stay valid while it runs on the blocking pool.
    auto write = [path = folder / name, content = std::move(content)] { return write_file(path, content); };
    auto wrote = co_await async::spawn_blocking(std::move(write));
    if (!wrote || !*wrote) {
      const std::string error = wrote ? wrote->error() : std::string(crawler::PAGE_BACKGROUND_FAILED);
      // The error names the file rather than the folder. Files already written stay on disk, and
      // the index built so far is dropped.
      co_return std::unexpected(fmt::format(crawler::PAGE_IO_ERROR, name, error));
    }
    // one_line turns tabs and line breaks in the url and title into spaces, so each index line
    // keeps exactly three tab-separated fields.
    index.push_back(fmt::format(crawler::PAGE_INDEX_LINE, name, one_line(url), one_line(title)));
  }
  co_return index;
}

}  // namespace crawl
