# The public key of signed agent releases (ORLO_RELEASE_PUBLIC_KEY): 64 hex
# digits, or the base64 of its 32 bytes in the one form the program reads
# back (44 characters; the last one before "=" carries no bits beyond the
# 32 bytes). A key the program could not read would let no update in.
#
# orlo_check_release_key(<key>): stops at a key of another form; an empty
#   key is none.
# orlo_release_key_library(<name> <key>): release_key.cpp as a library that
#   builds <key> into the program.
# cmake -DKEY=<key> -P ReleaseKey.cmake: the check alone.

function(orlo_check_release_key key)
  if(key STREQUAL "")
    return()
  endif()
  string(LENGTH "${key}" length)
  if(NOT ((length EQUAL 64 AND key MATCHES "^[0-9A-Fa-f]+$") OR
          (length EQUAL 44 AND key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")))
    message(FATAL_ERROR "ORLO_RELEASE_PUBLIC_KEY: 64 hex digits or the base64 of 32 bytes expected")
  endif()
endfunction()

function(orlo_release_key_library name key)
  orlo_check_release_key("${key}")
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/src/agent/service/release_key.cpp)
  target_link_libraries(${name} PUBLIC orlo_net)
  if(NOT key STREQUAL "")
    target_compile_definitions(${name} PRIVATE "ORLO_RELEASE_PUBLIC_KEY=\"${key}\"")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  orlo_check_release_key("${KEY}")
endif()
