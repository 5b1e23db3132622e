#pragma once
// Fixed texts of the package layer (ZIP parts, XML trees, relationships, compound-file
// streams); its limits are rows of quirewell/limits.hpp.
#include <string_view>

namespace quirewell::package::constants {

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
