# tw_embed_files(<target> NAMESPACE <ns> FUNCTION <fn> FILES <file>...)
# Builds the files into <target>: a generated source defines
#   std::span<const embed::File> <ns>::<fn>();
# a table sorted by file name (see cmake/embedded_files.hpp). The files are dependencies of the
# generated source, so an edit rebuilds it.
function(tw_embed_files target)
  cmake_parse_arguments(E "" "NAMESPACE;FUNCTION" "FILES" ${ARGN})
  if(NOT TARGET tw_embed_tool)
    add_executable(tw_embed_tool "${CMAKE_SOURCE_DIR}/cmake/embed_files.cpp")
  endif()
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${E_FUNCTION}.cpp")
  add_custom_command(OUTPUT "${_out}"
    COMMAND tw_embed_tool "${_out}" ${E_NAMESPACE} ${E_FUNCTION} ${E_FILES}
    DEPENDS tw_embed_tool ${E_FILES}
    COMMENT "Embedding ${E_FUNCTION}"
    VERBATIM)
  target_sources(${target} PRIVATE "${_out}")
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/cmake")
endfunction()
