# Third-party libraries. Natively they come from Debian's packages; for Windows
# from the prefix that scripts/setup cross-builds (found through the toolchain
# file's CMAKE_FIND_ROOT_PATH). Boost and nlohmann/json are header-only and
# shared by both builds.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

find_path(BOOST_INCLUDE_DIR boost/version.hpp REQUIRED)
file(STRINGS ${BOOST_INCLUDE_DIR}/boost/version.hpp boost_lib_version REGEX "define BOOST_LIB_VERSION")
if(NOT boost_lib_version MATCHES "\"1_81\"")
  message(FATAL_ERROR "Boost 1.81 expected in ${BOOST_INCLUDE_DIR}, found: ${boost_lib_version}")
endif()
add_library(orlo::boost INTERFACE IMPORTED)
target_include_directories(orlo::boost SYSTEM INTERFACE ${BOOST_INCLUDE_DIR})

find_path(NLOHMANN_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
add_library(orlo::json INTERFACE IMPORTED)
target_include_directories(orlo::json SYSTEM INTERFACE ${NLOHMANN_INCLUDE_DIR})

if(WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
find_package(OpenSSL 3 REQUIRED)
if(WIN32)
  # Static OpenSSL calls these system libraries.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
endif()

find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)
find_library(TURBOJPEG_LIBRARY NAMES turbojpeg-static turbojpeg REQUIRED)
add_library(orlo::turbojpeg UNKNOWN IMPORTED)
set_target_properties(orlo::turbojpeg PROPERTIES
  IMPORTED_LOCATION ${TURBOJPEG_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${TURBOJPEG_INCLUDE_DIR})

find_package(GTest REQUIRED)

# The Linux desktop: Xlib with MIT-SHM (Xext), XFixes, XRandR, XTest and XDamage.
if(NOT WIN32)
  find_package(X11 REQUIRED)
  foreach(part Xext Xfixes Xrandr Xtst Xdamage)
    if(NOT X11_${part}_FOUND)
      message(FATAL_ERROR "lib${part} fehlt (Debian: lib${part}-dev)")
    endif()
  endforeach()
endif()
