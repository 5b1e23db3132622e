# One precompiled header (Asio, Beast, nlohmann, fmt, CLI11), compiled once in
# tw_pch and reused by the targets that call tw_use_pch(). Targets with their
# own code-generation flags (the PDF library's -ffp-contract=off) stay without.
option(TIDEWRACK_PCH "Use the shared precompiled header" ON)

if(TIDEWRACK_PCH)
  add_library(tw_pch STATIC "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  target_link_libraries(tw_pch PRIVATE Boost::headers nlohmann_json::nlohmann_json fmt::fmt)
  if(TARGET CLI11::CLI11)
    target_link_libraries(tw_pch PRIVATE CLI11::CLI11)
  endif()
  target_precompile_headers(tw_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/cmake/pch.hpp>")
endif()

function(tw_use_pch)
  if(TIDEWRACK_PCH)
    foreach(target IN LISTS ARGN)
      if(TARGET ${target})
        target_precompile_headers(${target} REUSE_FROM tw_pch)
      endif()
    endforeach()
  endif()
endfunction()
