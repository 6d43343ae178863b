# Every public header must compile alone (it includes what it uses) and
# together with all the others in one translation unit (no two headers
# define the same thing). The sources are generated from the installed
# header tree, so a new header is checked as soon as it exists.
file(GLOB_RECURSE _quor_public_headers CONFIGURE_DEPENDS
     RELATIVE ${PROJECT_SOURCE_DIR}/library
     ${PROJECT_SOURCE_DIR}/library/*/include/quor/*.hpp)
list(SORT _quor_public_headers)

set(_quor_header_dir ${CMAKE_CURRENT_BINARY_DIR}/headers)
set(_quor_header_sources)
set(_quor_all_headers "// Every public header in one translation unit.\n")
foreach(rel IN LISTS _quor_public_headers)
  # "core/include/quor/core/str.hpp" -> "quor/core/str.hpp"
  string(REGEX REPLACE "^[^/]+/include/" "" header ${rel})
  string(MAKE_C_IDENTIFIER ${header} stem)
  set(src ${_quor_header_dir}/alone_${stem}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "#include <${header}>\n")
  list(APPEND _quor_header_sources ${src})
  string(APPEND _quor_all_headers "#include <${header}>\n")
endforeach()
file(CONFIGURE OUTPUT ${_quor_header_dir}/all_headers.cpp CONTENT "${_quor_all_headers}")
list(APPEND _quor_header_sources ${_quor_header_dir}/all_headers.cpp)
# The same after the C library's headers, whose macros (stdin, stdout,
# stderr, st_atime, ...) must not break the library's own code.
file(CONFIGURE OUTPUT ${_quor_header_dir}/all_headers_after_libc.cpp CONTENT
     "#include <stdio.h>\n#include <stdlib.h>\n#include <unistd.h>\n#include <sys/stat.h>\n#include <signal.h>\n#include <errno.h>\n${_quor_all_headers}")
list(APPEND _quor_header_sources ${_quor_header_dir}/all_headers_after_libc.cpp)

# Built on demand by the CTest case below, so that a broken header shows up
# as one failing test rather than stopping the build of everything else.
add_library(quor_header_check OBJECT EXCLUDE_FROM_ALL ${_quor_header_sources})
target_link_libraries(quor_header_check PRIVATE quor)
target_compile_options(quor_header_check PRIVATE -O0 -g0 -Wall -Wextra)
add_test(NAME public_headers
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target quor_header_check -j 4)
set_tests_properties(public_headers PROPERTIES LABELS "build")
