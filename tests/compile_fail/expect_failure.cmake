# Compiles SOURCE with the command in COMMAND_FILE; succeeds only when the
# compilation fails and its diagnostics contain the text of the source's
# "// error: TEXT" line.
include(${COMMAND_FILE})
file(STRINGS ${SOURCE} expect REGEX "^// error: " LIMIT_COUNT 1)
string(REGEX REPLACE "^// error: " "" expect "${expect}")
if(expect STREQUAL "")
  message(FATAL_ERROR "${SOURCE} has no \"// error: \" line")
endif()

execute_process(COMMAND ${QUOR_COMPILE_COMMAND} ${SOURCE}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} compiled, but must not")
endif()
string(FIND "${output}" "${expect}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE} failed to compile, but without \"${expect}\":\n${output}")
endif()
message(STATUS "failed as expected: ${expect}")
