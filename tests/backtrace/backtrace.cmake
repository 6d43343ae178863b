# The symbolizer's fixture: a shared library with DWARF and a build id,
# which the tests copy, strip, compress and split with objcopy at run time.
add_library(quor_bt_fixture SHARED ${CMAKE_CURRENT_SOURCE_DIR}/backtrace/fixture/fixture.cpp)
target_compile_options(quor_bt_fixture PRIVATE -O2 -g -fno-exceptions)
target_link_options(quor_bt_fixture PRIVATE -Wl,--build-id=sha1)
set_target_properties(quor_bt_fixture PROPERTIES NO_SONAME ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/backtrace)
target_link_libraries(quor_bt_fixture PRIVATE c)
foreach(t backtrace_symbolize_test backtrace_robustness_test)
  add_dependencies(${t} quor_bt_fixture)
  target_compile_definitions(${t} PRIVATE
    QUOR_BT_FIXTURE="$<TARGET_FILE:quor_bt_fixture>"
    QUOR_BT_FIXTURE_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/backtrace/fixture/fixture.cpp")
endforeach()
