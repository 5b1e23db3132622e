/*
 * Resolves relationship targets inside a package to part paths. decode_component percent-decodes
 * one segment and repairs it to UTF-8. resolve drops the fragment and query, starts from the
 * source part's folder for relative references, then applies each reference segment and pops on
 * "..". It joins the result with "/" and gives no leading slash. An encoded separator or an
 * encoded dot segment fails as malformed, so such a segment cannot add structure.
 */
#include "quirewell/package/path.hpp"

#include <fmt/format.h>

#include <vector>

#include "package/constants.hpp"
#include "text/hex.hpp"
#include "text/text.hpp"

namespace quirewell::package::path {

namespace c = constants;

namespace {

using text::hex_value;

}  // namespace

std::string decode_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%" is decoded only when two hex digits follow, so "a%2Fb" becomes "a/b" while "%4" or "%zz"
    // stay as written.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Decoded bytes that are not valid UTF-8 go through decode_utf8_lossy instead of being returned
  // raw.
  return text::is_valid_utf8(bytes) ? bytes : text::decode_utf8_lossy(bytes);
}

std::expected<Target, error::ConvertError> resolve(std::string_view source, std::string_view reference) {
  Target target;
  // The fragment is split off first, so a "?" after "#" belongs to the fragment and is not treated
  // as a query.
  if (const std::size_t hash = reference.find('#'); hash != std::string_view::npos) {
    target.fragment = decode_component(reference.substr(hash + 1));
    reference = reference.substr(0, hash);
  }
  if (const std::size_t query = reference.find('?'); query != std::string_view::npos) reference = reference.substr(0, query);
  // An empty reference such as "#anchor" targets the source part itself, and its path is returned
  // as given.
  if (reference.empty()) {
    target.path = std::string(source);
    return target;
  }
  std::vector<std::string> segments;
  // each receives every piece between slashes, including empty ones: "a//b" yields "a", "", "b",
  // and a trailing slash yields a final empty piece.
  auto split = [](std::string_view text, auto&& each) {
    while (true) {
      const std::size_t slash = text.find('/');
      each(text.substr(0, slash));
      if (slash == std::string_view::npos) return;
      text.remove_prefix(slash + 1);
    }
  };
  // A relative reference starts from the source's folder: "word/document.xml" seeds ["word"], and
  // a source with no slash seeds nothing.
  if (!reference.starts_with('/')) {
    const std::size_t last = source.rfind('/');
    if (last != std::string_view::npos) {
      split(source.substr(0, last), [&](std::string_view segment) {
        if (!segment.empty()) segments.emplace_back(segment);
      });
    }
  }
  std::optional<error::ConvertError> failure;
  split(reference, [&](std::string_view segment) {
    if (failure || segment.empty() || segment == ".") return;
    if (segment == "..") {
      // ".." at the root pops nothing, so from "word/document.xml" the reference
      // "../../media/a.png" gives "media/a.png".
      if (!segments.empty()) segments.pop_back();
      return;
    }
    std::string decoded = decode_component(segment);
    // The check runs after decoding, so "%2F" cannot split a segment and "%2E%2E" cannot climb a
    // level.
    if (decoded.find_first_of("/\\") != std::string::npos) {
      failure = error::ConvertError::malformed(fmt::format(fmt::runtime(c::ENCODED_SEPARATOR), error::debug_quote(segment)));
    } else if (decoded == "." || decoded == "..") {
      failure = error::ConvertError::malformed(fmt::format(fmt::runtime(c::ENCODED_TRAVERSAL), error::debug_quote(segment)));
    } else {
      segments.push_back(std::move(decoded));
    }
  });
  if (failure) return std::unexpected(std::move(*failure));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) target.path += '/';
    target.path += segments[i];
  }
  return target;
}

}  // namespace quirewell::package::path
