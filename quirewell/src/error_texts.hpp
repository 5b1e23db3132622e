#pragma once
// The readable texts of the library's error; the scrape engine shows them to its callers.

namespace quirewell::error::texts {

inline constexpr char UNSUPPORTED[] = "unsupported input: {}";
inline constexpr char ONE_PAGE_OCR[] = "page {} of {} needs OCR";
inline constexpr char SOME_PAGES_OCR[] = "pages {} of {} need OCR";
inline constexpr char ALL_PAGES_OCR[] = "all {} pages need OCR";
inline constexpr char MALFORMED[] = "malformed document: {}";
inline constexpr char MALFORMED_PART[] = "malformed document ({}): {}";
inline constexpr char ENCRYPTED[] = "document is encrypted";
inline constexpr char RESOURCE_LIMIT[] = "resource limit exceeded ({}): {}";
inline constexpr char MISSING_PART[] = "missing required part: {}";
inline constexpr char IO[] = "io error: {}";

}  // namespace quirewell::error::texts
