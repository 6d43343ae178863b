# Compile flags shared by the library, its tests and every Quor program.
# The installed driver, pkg-config file and CMake package are generated from
# these variables (cmake/QuorInstall.cmake), so they always agree.
set(QUOR_LIBUNWIND /usr/lib/llvm-14/lib/libunwind.a CACHE FILEPATH "LLVM libunwind, PIC archive")

# How Quor code is compiled with respect to C++ exceptions.
set(QUOR_EXCEPTIONS_FLAG -fexceptions)

# Every translation unit: these flags, then "-include <include dir>/${QUOR_FORCED_INCLUDE}".
set(QUOR_BASE_CXX_FLAGS -std=c++20 -fPIC ${QUOR_EXCEPTIONS_FLAG} -fno-rtti -nostdinc)
foreach(dir IN LISTS QUOR_SYSTEM_INCLUDES)
  list(APPEND QUOR_BASE_CXX_FLAGS -isystem ${dir})
endforeach()
set(QUOR_FORCED_INCLUDE quor/core/compat.hpp)

# Linking a Quor program, besides libquor itself and the toolchain's start
# files: its symbols are exported so that backtraces can name them, and the
# C library comes before libquor in its list of needed libraries. The
# dynamic loader looks every imported name up in that order, and most
# lookups at start-up are libquor's own imports from the C library; the
# two define no name in common, so the order changes no binding.
set(QUOR_PROGRAM_LINK_FLAGS -rdynamic -Wl,--push-state,--no-as-needed,-lc,--pop-state)

# This build's own sources name themselves relative to the source tree, in
# panic locations (__builtin_FILE) and debug information alike: the library
# reports "library/std/src/io/stdio.cpp:25:31", not the build machine's path.
# The build directory (the compilation directory of every object) maps to
# nothing as well, so that a debugger or the symbolizer joining it with a
# source name gets the same relative name; a later map is tried first.
set(QUOR_CXX_FLAGS ${QUOR_BASE_CXX_FLAGS} -ffile-prefix-map=${CMAKE_CURRENT_SOURCE_DIR}/=
    -fdebug-prefix-map=${CMAKE_BINARY_DIR}=
    -include ${CMAKE_CURRENT_SOURCE_DIR}/library/core/include/${QUOR_FORCED_INCLUDE})

if(QUOR_UBSAN)
  # gcc's static runtime, reporting without recovery: any finding ends the
  # process with status 1 and fails the test that hit it. The runtime is
  # linked into libquor.so (kept local by the version script) and into each
  # program, after its objects; the stack unwinding it asks for comes from
  # the unwinder that libquor.so exports.
  list(APPEND QUOR_CXX_FLAGS -fsanitize=undefined -fno-sanitize-recover=all -fno-sanitize=vptr)
  set(QUOR_UBSAN_RUNTIME ${QUOR_GCC_LIBDIR}/libubsan.a)
endif()

string(JOIN " " _quor_flags ${QUOR_CXX_FLAGS})
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${_quor_flags}")
set(CMAKE_ASM_FLAGS "${CMAKE_ASM_FLAGS} -fPIC")
