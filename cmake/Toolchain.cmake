# Compiler flags and build speed helpers shared by every target.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The settings travel with each compile (an environment set here would reach
  # only the configure step): precompiled headers may hit the cache, and paths
  # under the source folder are hashed relative to it, so worktrees and fresh
  # clones share entries.
  set(_ccache_launcher
    "${CMAKE_COMMAND}" -E env
    "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
    "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" "CCACHE_NOHASHDIR=1"
    "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache_launcher})
endif()

# -pthread everywhere: some packages add it to their users, and the precompiled
# header is only valid where _REENTRANT is defined alike.
add_compile_options(-Wall -Wextra -pthread)
# GCC 12 reports Asio's coroutine frames, which pair their own operator new and
# delete, as mismatched (a false positive of its coroutine lowering).
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g1 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -g1 -DNDEBUG")

# Asio and Beast are compiled once (platform/async/asio_impl.cpp), not in every unit.
add_compile_definitions(
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)
