# Float conversion checks that need more than one test executable:
#  - the reference corpora, written at build time by a glibc program
#    (tools/floatcheck/make_corpus.cpp, built with the system's own g++),
#  - the generated tables, which must match their generators,
#  - the full checks of tools/floatcheck/run_full_checks.sh (not in CTest).
find_program(QUOR_HOST_CXX NAMES g++ REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(QUOR_FLOATCHECK_DIR ${CMAKE_BINARY_DIR}/floatcheck)
set(QUOR_FLOATCHECK_SRC ${PROJECT_SOURCE_DIR}/tools/floatcheck)
file(MAKE_DIRECTORY ${QUOR_FLOATCHECK_DIR})

add_custom_command(
  OUTPUT ${QUOR_FLOATCHECK_DIR}/make_corpus
  COMMAND ${QUOR_HOST_CXX} -O2 -std=c++20 -o ${QUOR_FLOATCHECK_DIR}/make_corpus ${QUOR_FLOATCHECK_SRC}/make_corpus.cpp
  DEPENDS ${QUOR_FLOATCHECK_SRC}/make_corpus.cpp
  COMMENT "Building the glibc-side float corpus generator")
add_custom_command(
  OUTPUT ${QUOR_FLOATCHECK_DIR}/parse.txt ${QUOR_FLOATCHECK_DIR}/exact.txt
  COMMAND ${QUOR_FLOATCHECK_DIR}/make_corpus ${QUOR_FLOATCHECK_DIR}
  DEPENDS ${QUOR_FLOATCHECK_DIR}/make_corpus
  COMMENT "Writing the float corpora")
add_custom_target(float_corpus ALL DEPENDS ${QUOR_FLOATCHECK_DIR}/parse.txt ${QUOR_FLOATCHECK_DIR}/exact.txt)

if(TARGET core_num_float_corpus_test)
  add_dependencies(core_num_float_corpus_test float_corpus)
  target_compile_definitions(core_num_float_corpus_test PRIVATE QUOR_FLOAT_CORPUS_DIR="${QUOR_FLOATCHECK_DIR}")
endif()

foreach(gen flt2dec:library/core/src/num/flt2dec/strategy/tables.cpp dec2flt:library/core/src/num/dec2flt/table.cpp)
  string(REPLACE ":" ";" parts ${gen})
  list(GET parts 0 name)
  list(GET parts 1 file)
  add_test(NAME tools_gen_${name}_tables
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_${name}_tables.py --check ${PROJECT_SOURCE_DIR}/${file})
  # A tool, not a test program: the sanitizer and valgrind runs leave it out.
  set_tests_properties(tools_gen_${name}_tables PROPERTIES LABELS "build")
endforeach()

# Millions of conversions: seconds natively, far too long under valgrind.
if(TEST core_num_float_sweep_test)
  set_tests_properties(core_num_float_sweep_test PROPERTIES LABELS "slow")
endif()

# The full checks: this library's side (musl) and the Dragonbox side (glibc).
add_executable(float_full_check EXCLUDE_FROM_ALL ${QUOR_FLOATCHECK_SRC}/full_check.cpp)
target_link_libraries(float_full_check PRIVATE quor)
target_compile_options(float_full_check PRIVATE -O2 -Wall -Wextra)
set_target_properties(float_full_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUOR_FLOATCHECK_DIR})
file(GLOB QUOR_DRAGONBOX_INCLUDE LIST_DIRECTORIES true /usr/include/dragonbox-*)
add_custom_command(
  OUTPUT ${QUOR_FLOATCHECK_DIR}/dragonbox_check
  COMMAND ${QUOR_HOST_CXX} -O2 -std=c++20 -I${QUOR_DRAGONBOX_INCLUDE} -o ${QUOR_FLOATCHECK_DIR}/dragonbox_check
          ${QUOR_FLOATCHECK_SRC}/dragonbox_check.cpp
  DEPENDS ${QUOR_FLOATCHECK_SRC}/dragonbox_check.cpp
  COMMENT "Building the glibc-side Dragonbox checker")
add_custom_target(dragonbox_check DEPENDS ${QUOR_FLOATCHECK_DIR}/dragonbox_check)

# The shortest forms' fast path against the reference on every f32 and
# 10^9 random f64 (minutes on 8 threads): tools/floatcheck/shortest_check.
add_executable(float_shortest_check EXCLUDE_FROM_ALL ${QUOR_FLOATCHECK_SRC}/shortest_check.cpp)
target_link_libraries(float_shortest_check PRIVATE quor)
target_compile_options(float_shortest_check PRIVATE -O2 -Wall -Wextra)
set_target_properties(float_shortest_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUOR_FLOATCHECK_DIR})
