#pragma once
// Limits and fixed texts of the package layer (ZIP parts, XML trees, relationships,
// compound-file streams). A limit is exceeded only when a count goes past its value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quirewell/limits.hpp"

namespace quirewell::package::constants {

// Resource limits of the package layer, by the names this layer uses; the one table of
// limits (quirewell/limits.hpp) holds their names, values and detail templates.
inline constexpr std::string_view MAX_ENTRY_COUNT = limits::MAX_ENTRY_COUNT.name;
inline constexpr std::uint64_t MAX_ENTRY_COUNT_VALUE = limits::MAX_ENTRY_COUNT.value;
inline constexpr std::string_view MAX_ENTRY_COUNT_DETAIL = limits::ENTRY_COUNT_DETAIL;

inline constexpr std::string_view MAX_ENTRY_BYTES = limits::MAX_ENTRY_BYTES.name;
inline constexpr std::uint64_t MAX_ENTRY_BYTES_VALUE = limits::MAX_ENTRY_BYTES.value;
inline constexpr std::string_view MAX_ENTRY_BYTES_DECLARED_DETAIL = limits::ENTRY_DECLARED_BYTES_DETAIL;
inline constexpr std::string_view MAX_ENTRY_BYTES_DETAIL = limits::ENTRY_DECOMPRESSION_DETAIL;
inline constexpr std::string_view MAX_ENTRY_BYTES_STREAM_DETAIL = limits::STREAM_READ_DETAIL;

inline constexpr std::string_view MAX_TOTAL_BYTES = limits::MAX_TOTAL_BYTES.name;
inline constexpr std::uint64_t MAX_TOTAL_BYTES_VALUE = limits::MAX_TOTAL_BYTES.value;
inline constexpr std::string_view MAX_TOTAL_BYTES_DETAIL = limits::TOTAL_BYTES_DETAIL;

inline constexpr std::string_view MAX_READ_BYTES = limits::MAX_READ_BYTES.name;
inline constexpr std::uint64_t MAX_READ_BYTES_VALUE = limits::MAX_READ_BYTES.value;
inline constexpr std::string_view MAX_READ_BYTES_DETAIL = limits::READ_BYTES_DETAIL;

inline constexpr std::string_view MAX_XML_NODES = limits::MAX_XML_NODES.name;
inline constexpr std::uint64_t MAX_XML_NODES_VALUE = limits::MAX_XML_NODES.value;
inline constexpr std::string_view MAX_XML_NODES_DETAIL = limits::XML_NODES_DETAIL;

inline constexpr std::string_view MAX_XML_DEPTH = limits::MAX_XML_DEPTH.name;
inline constexpr std::uint64_t MAX_XML_DEPTH_VALUE = limits::MAX_XML_DEPTH.value;
inline constexpr std::string_view MAX_XML_DEPTH_DETAIL = limits::XML_DEPTH_DETAIL;

inline constexpr std::string_view MAX_XML_ATTRIBUTES = limits::MAX_XML_ATTRIBUTES.name;
inline constexpr std::uint64_t MAX_XML_ATTRIBUTES_VALUE = limits::MAX_XML_ATTRIBUTES.value;
inline constexpr std::string_view MAX_XML_ATTRIBUTES_DETAIL = limits::XML_ATTRIBUTES_DETAIL;

// Malformed details.
inline constexpr std::string_view UNPARSEABLE_XML = "unparseable xml: {}";
inline constexpr std::string_view NOT_A_ZIP = "not a readable zip archive: {}";
inline constexpr std::string_view UNREADABLE_ENTRY = "unreadable archive entry: {}";
inline constexpr std::string_view UNSUPPORTED_METHOD = "unsupported compression method {}";
inline constexpr std::string_view CORRUPT_ENTRY = "corrupt archive entry: {}";
inline constexpr std::string_view OLE_NOT_OOXML =
    "OLE compound document where an OOXML package was expected (legacy binary format?)";
inline constexpr std::string_view UNREADABLE_STREAM = "unreadable stream: {}";
inline constexpr std::string_view ENCODED_SEPARATOR = "percent-encoded separator in package reference segment {}";
inline constexpr std::string_view ENCODED_TRAVERSAL = "percent-encoded traversal in package reference segment {}";

// The streams that mark an encrypted Office Open XML file.
inline constexpr std::string_view ENCRYPTION_INFO = "EncryptionInfo";
inline constexpr std::string_view ENCRYPTED_PACKAGE = "EncryptedPackage";

// Namespaces and types the package layer compares against.
inline constexpr std::string_view STRICT_PREFIX = "http://purl.oclc.org/ooxml/";
inline constexpr std::string_view TRANSITIONAL_URI = "http://schemas.openxmlformats.org/{}/2006/{}";
inline constexpr std::string_view MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

}  // namespace quirewell::package::constants
