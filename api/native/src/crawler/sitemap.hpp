// Sitemap documents turned into instructions: locations to read as further
// sitemaps ("recurse") and page URLs ("process").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace crawler {

// One url element of a urlset; `loc` holds its location when it has one.
struct SitemapUrl {
  std::vector<std::string> loc;
  bool operator==(const SitemapUrl&) const = default;
};

// One sitemap element of a sitemapindex.
struct SitemapEntry {
  std::vector<std::string> loc;
  bool operator==(const SitemapEntry&) const = default;
};

struct SitemapIndex {
  std::vector<SitemapEntry> sitemap;
  bool operator==(const SitemapIndex&) const = default;
};

struct SitemapInstruction {
  std::string action;  // "recurse" or "process"
  std::vector<std::string> urls;
  std::int32_t count = 0;
  bool operator==(const SitemapInstruction&) const = default;
};

struct SitemapProcessingResult {
  std::vector<SitemapInstruction> instructions;  // at most one "recurse", then at most one "process"
  std::int32_t total_count = 0;
  bool operator==(const SitemapProcessingResult&) const = default;
};

// Extensions (with their dot, lower case) of page URLs that a urlset drops.
// Built on first use and shared read-only.
const std::unordered_set<std::string_view>& FILE_EXT_SET();

using ParsedSitemap = std::variant<std::vector<SitemapUrl>, SitemapIndex>;

// Parses one sitemap document: the url elements of a urlset or the entries of a
// sitemapindex, or the error text. Never loads a DTD or an external entity.
std::expected<ParsedSitemap, std::string> _parse_sitemap_xml(std::string_view text);

// The synchronous whole of process_sitemap.
std::expected<SitemapProcessingResult, std::string> process_sitemap_sync(std::string_view text);

// Parses and sorts one sitemap document on the blocking pool.
boost::asio::awaitable<std::expected<SitemapProcessingResult, std::string>> process_sitemap(std::string text);

}  // namespace crawler
