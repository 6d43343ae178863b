# Compiles SOURCE with the command in COMMAND_FILE; succeeds only when the
# compilation fails and its diagnostics contain the text of each of the
# source's "// error: TEXT" lines, and the first error line (the one a user
# reads) contains the text of each "// first error: TEXT" line.
include(${COMMAND_FILE})
file(STRINGS ${SOURCE} anywhere REGEX "^// error: ")
file(STRINGS ${SOURCE} first_line REGEX "^// first error: ")
if(NOT anywhere AND NOT first_line)
  message(FATAL_ERROR "${SOURCE} has no \"// error: \" or \"// first error: \" line")
endif()

execute_process(COMMAND ${QUOR_COMPILE_COMMAND} ${SOURCE}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, but must not")
endif()
string(REGEX MATCH "[^\n]*error: [^\n]*" first "${output}")

foreach(expect IN LISTS anywhere)
  string(REGEX REPLACE "^// error: " "" expect "${expect}")
  string(FIND "${output}" "${expect}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SOURCE} failed to compile, but without \"${expect}\":\n${output}")
  endif()
endforeach()
foreach(expect IN LISTS first_line)
  string(REGEX REPLACE "^// first error: " "" expect "${expect}")
  string(FIND "${first}" "${expect}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SOURCE} failed to compile, but its first error line lacks \"${expect}\":\n${first}\n\n${output}")
  endif()
endforeach()
message(STATUS "failed as expected: ${first}")
