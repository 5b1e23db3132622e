#pragma once
// Record types, stream names and fixed texts of the binary presentation reader.
#include <cstdint>
#include <string_view>

namespace quirewell::formats::ppt::constants {

// Record types (decimal, as the format numbers them).
inline constexpr std::uint16_t DOCUMENT = 1000;
inline constexpr std::uint16_t SLIDE = 1006;
inline constexpr std::uint16_t SLIDE_ATOM = 1007;
inline constexpr std::uint16_t NOTES = 1008;
inline constexpr std::uint16_t NOTES_ATOM = 1009;
inline constexpr std::uint16_t SLIDE_PERSIST_ATOM = 1011;
inline constexpr std::uint16_t MAIN_MASTER = 1016;
inline constexpr std::uint16_t TEXT_HEADER_ATOM = 3999;
inline constexpr std::uint16_t TEXT_CHARS_ATOM = 4000;
inline constexpr std::uint16_t STYLE_TEXT_PROP_ATOM = 4001;
inline constexpr std::uint16_t TEXT_MASTER_STYLE_ATOM = 4003;
inline constexpr std::uint16_t TEXT_BYTES_ATOM = 4008;
inline constexpr std::uint16_t HANDOUT = 4041;
inline constexpr std::uint16_t SLIDE_LIST_WITH_TEXT = 4080;
inline constexpr std::uint16_t USER_EDIT_ATOM = 4085;
inline constexpr std::uint16_t PERSIST_DIRECTORY_ATOM = 6002;
inline constexpr std::uint16_t CRYPT_SESSION10_CONTAINER = 12052;
// An Office Art picture store entry, which wraps the picture record after a name.
inline constexpr std::uint16_t BLIP_STORE_ENTRY = 0xF007;

// Instances of the slide lists inside the document container.
inline constexpr std::uint16_t SLIDES_LIST = 0;
inline constexpr std::uint16_t MASTERS_LIST = 1;
inline constexpr std::uint16_t NOTES_LIST = 2;

// The low four bits of the version-and-instance word mark a container.
inline constexpr std::uint16_t CONTAINER_VERSION = 0xF;

inline constexpr std::string_view DOCUMENT_STREAM = "PowerPoint Document";
inline constexpr std::string_view CURRENT_USER_STREAM = "Current User";
inline constexpr std::string_view PICTURES_STREAM = "Pictures";

// The header token of the current-user stream that marks an encrypted file.
inline constexpr std::uint32_t ENCRYPTED_TOKEN = 0xF3D1C4DF;

// Edit atoms followed from the current one before the chain is cut.
inline constexpr std::size_t MAX_EDIT_ATOMS = 100;
// Top-level records of the pictures stream looked at.
inline constexpr std::uint64_t MAX_PICTURE_RECORDS = 100'000;
// Persist ids hold 20 bits (a directory entry adds at most 4,095 to its first id), so the persist
// map stays a flat table.
inline constexpr std::uint32_t PERSIST_ID_BITS = 20;
// Indent levels a master text style holds at most.
inline constexpr std::uint16_t MAX_MASTER_LEVELS = 10;

// Text types of the text header atom that are titles.
inline constexpr std::uint8_t TITLE_TEXT = 0;
inline constexpr std::uint8_t CENTER_TITLE_TEXT = 6;
inline constexpr std::uint8_t BODY_TEXT = 1;

inline constexpr char NOT_COMPOUND[] = "not an OLE2 compound file: {}";
inline constexpr char PICTURE_NAME[] = "pictures/{}.{}";  // 1-based record position, extension

}  // namespace quirewell::formats::ppt::constants
