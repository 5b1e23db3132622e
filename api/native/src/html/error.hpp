// Failures of the shared html module: a fixed "Failed to ..." sentence or the URL parser's message.
#pragma once

#include <string>
#include <string_view>

namespace html {

// Holds only the message text. The defaulted equality lets a returned error be compared with one
// built from a constant below.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

// Page metadata.
inline constexpr std::string_view FAILED_SELECT_HEAD = "Failed to select head";
// extract_metadata_from_document returns these texts when the matching selector fails to parse.
// The property or name text is picked by the SINGLE_ROWS row being read.
inline constexpr std::string_view FAILED_SELECT_TITLE = "Failed to select title";
inline constexpr std::string_view FAILED_SELECT_FAVICON = "Failed to select favicon";
inline constexpr std::string_view FAILED_SELECT_LANG = "Failed to select lang";
inline constexpr std::string_view FAILED_SELECT_META_PROPERTY = "Failed to select meta property";
inline constexpr std::string_view FAILED_SELECT_META_NAME = "Failed to select meta name";
inline constexpr std::string_view FAILED_SELECT_OG_LOCALE_ALTERNATE = "Failed to select og locale alternate";
// Reported when the plain meta selector fails to parse; that selector drives the pass over every
// meta element.
inline constexpr std::string_view FAILED_SELECT_META = "Failed to select meta";

// Page links.
inline constexpr std::string_view FAILED_SELECT_LINKS = "Failed to select links";

// HTML transformation.
inline constexpr std::string_view FAILED_SELECT_BASE_HREF = "Failed to select base href";
inline constexpr std::string_view FAILED_SELECT_ROOT_ELEMENT = "Failed to select root element";
inline constexpr std::string_view FAILED_INCLUDE_TAGS = "Failed to include_tags tags";
inline constexpr std::string_view FAILED_SELECT_TAGS = "Failed to select tags";
inline constexpr std::string_view FAILED_SELECT_FRAMES = "Failed to select frames";
inline constexpr std::string_view FAILED_SELECT_IMAGES = "Failed to select images";
inline constexpr std::string_view FAILED_SELECT_SRC_IMAGES = "Failed to select src images";
inline constexpr std::string_view FAILED_GET_SRC = "Failed to get src";
inline constexpr std::string_view FAILED_SELECT_HREF_ANCHORS = "Failed to select href anchors";
inline constexpr std::string_view FAILED_GET_HREF = "Failed to get href";

}  // namespace html
