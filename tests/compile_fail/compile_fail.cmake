# Sources that must not compile. Each tests/compile_fail/*.cpp names on a
# line "// error: TEXT" what the compiler must say, or on a line "// first
# error: TEXT" what its first error line must say; its CTest case passes only
# when compiling it fails and the diagnostics say so.
file(GLOB QUOR_COMPILE_FAIL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)

# The compile command of the library's own tests, include directories resolved.
set(_quor_cf_command ${CMAKE_CXX_COMPILER} ${QUOR_CXX_FLAGS}
    "-I$<JOIN:$<TARGET_PROPERTY:quor,INTERFACE_INCLUDE_DIRECTORIES>,;-I>" -fsyntax-only)
set(_quor_cf_file ${CMAKE_CURRENT_BINARY_DIR}/compile_fail_command.cmake)
file(GENERATE OUTPUT ${_quor_cf_file} CONTENT "set(QUOR_COMPILE_COMMAND [==[${_quor_cf_command}]==])\n")

foreach(src IN LISTS QUOR_COMPILE_FAIL_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME compile_fail_${name}
           COMMAND ${CMAKE_COMMAND} -DCOMMAND_FILE=${_quor_cf_file} -DSOURCE=${src}
                   -P ${CMAKE_CURRENT_LIST_DIR}/expect_failure.cmake)
  set_tests_properties(compile_fail_${name} PROPERTIES LABELS "build;compile_fail")
endforeach()
