# Writes OUTPUT defining orlo::BuildVersion: the first seven hex digits of the
# checked-out commit, a hyphen and the number of commits, or "dev" when DEV is
# set or SOURCE_DIR is not a git checkout.
set(version dev)
if(NOT DEV)
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=7 HEAD
    OUTPUT_VARIABLE commit RESULT_VARIABLE rc1 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-list --count HEAD
    OUTPUT_VARIABLE count RESULT_VARIABLE rc2 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc1 EQUAL 0 AND rc2 EQUAL 0 AND commit MATCHES "^[0-9a-f]+$" AND count MATCHES "^[0-9]+$")
    string(SUBSTRING "${commit}" 0 7 commit)
    set(version "${commit}-${count}")
  endif()
endif()
set(content "#include \"base/build_version.hpp\"\n\nnamespace orlo {\nconst std::string_view BuildVersion = \"${version}\";\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
