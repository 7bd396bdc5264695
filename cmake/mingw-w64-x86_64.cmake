# Cross-compiles for Windows x86-64 with the posix-threads flavour of mingw-w64
# (std::thread needs it). ORLO_WIN_PREFIX is the prefix built by scripts/setup.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT ORLO_WIN_PREFIX AND DEFINED ENV{ORLO_WIN_PREFIX})
  set(ORLO_WIN_PREFIX $ENV{ORLO_WIN_PREFIX})
endif()
if(NOT ORLO_WIN_PREFIX AND EXISTS /var/cache/orlo/win64-deps/current)
  file(READ /var/cache/orlo/win64-deps/current _orlo_key)
  string(STRIP "${_orlo_key}" _orlo_key)
  set(ORLO_WIN_PREFIX /var/cache/orlo/win64-deps/${_orlo_key})
endif()
set(ORLO_WIN_PREFIX "${ORLO_WIN_PREFIX}" CACHE PATH "Prefix of the cross-built Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORLO_WIN_PREFIX)

# The prefix holds the cross-built libraries and an include folder with links
# to the header-only Boost and nlohmann/json, so /usr/include never leaks in.
set(CMAKE_FIND_ROOT_PATH ${ORLO_WIN_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine through the project's wrapper (prefix, timeout).
get_filename_component(_orlo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_orlo_root}/scripts/wine-run)
