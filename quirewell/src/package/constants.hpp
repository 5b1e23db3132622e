#pragma once
// Limits and fixed texts of the package layer (ZIP parts, XML trees, relationships,
// compound-file streams). A limit is exceeded only when a count goes past its value.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quirewell::package::constants {

// Resource limits: name, value and detail template of each.
inline constexpr std::string_view MAX_ENTRY_COUNT = "max_entry_count";
inline constexpr std::uint64_t MAX_ENTRY_COUNT_VALUE = 100'000;
inline constexpr std::string_view MAX_ENTRY_COUNT_DETAIL = "archive contains {} entries";

inline constexpr std::string_view MAX_ENTRY_BYTES = "max_entry_bytes";
inline constexpr std::uint64_t MAX_ENTRY_BYTES_VALUE = 134'217'728;
inline constexpr std::string_view MAX_ENTRY_BYTES_DECLARED_DETAIL = "{} declares {} decompressed bytes";
inline constexpr std::string_view MAX_ENTRY_BYTES_DETAIL = "{} exceeds the decompression cap";
inline constexpr std::string_view MAX_ENTRY_BYTES_STREAM_DETAIL = "{} stream exceeds the read cap";

inline constexpr std::string_view MAX_TOTAL_BYTES = "max_total_bytes";
inline constexpr std::uint64_t MAX_TOTAL_BYTES_VALUE = 536'870'912;
inline constexpr std::string_view MAX_TOTAL_BYTES_DETAIL = "{} exceeds the archive's remaining decompression budget";

// Every hand-out of a part's bytes counts, cache hits included: the cache makes a
// repeat free to decompress but not to parse.
inline constexpr std::string_view MAX_READ_BYTES = "max_read_bytes";
inline constexpr std::uint64_t MAX_READ_BYTES_VALUE = 1'073'741'824;
inline constexpr std::string_view MAX_READ_BYTES_DETAIL = "{} exceeds the archive's read budget";

inline constexpr std::string_view MAX_XML_NODES = "max_xml_nodes";
inline constexpr std::size_t MAX_XML_NODES_VALUE = 2'000'000;
inline constexpr std::string_view MAX_XML_NODES_DETAIL = "part exceeds {} xml nodes";

inline constexpr std::string_view MAX_XML_DEPTH = "max_xml_depth";
inline constexpr std::size_t MAX_XML_DEPTH_VALUE = 256;
inline constexpr std::string_view MAX_XML_DEPTH_DETAIL = "element nesting exceeds {}";

// Nothing else bounds attributes: a 128 MiB part holds some 26 million "a=''".
inline constexpr std::string_view MAX_XML_ATTRIBUTES = "max_xml_attributes";
inline constexpr std::size_t MAX_XML_ATTRIBUTES_VALUE = 8'000'000;
inline constexpr std::string_view MAX_XML_ATTRIBUTES_DETAIL = "part exceeds {} xml attributes";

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
