# Compile flags shared by the library, its tests and every Quor program.
# The installed driver, pkg-config file and CMake package carry the same set.
set(QUOR_LIBUNWIND /usr/lib/llvm-14/lib/libunwind.a CACHE FILEPATH "LLVM libunwind, PIC archive")

set(QUOR_CXX_FLAGS -std=c++20 -fPIC -fno-exceptions -fno-rtti -nostdinc)
foreach(dir IN LISTS QUOR_SYSTEM_INCLUDES)
  list(APPEND QUOR_CXX_FLAGS -isystem ${dir})
endforeach()
list(APPEND QUOR_CXX_FLAGS -include ${CMAKE_CURRENT_SOURCE_DIR}/library/core/include/quor/core/compat.hpp)

if(QUOR_UBSAN)
  # Trap-free reporting with gcc's static runtime; no recovery, so any
  # finding fails the test that hit it.
  list(APPEND QUOR_CXX_FLAGS -fsanitize=undefined -fno-sanitize-recover=all -fno-sanitize=vptr)
  set(QUOR_UBSAN_RUNTIME ${QUOR_GCC_LIBDIR}/libubsan.a)
endif()

string(JOIN " " _quor_flags ${QUOR_CXX_FLAGS})
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} ${_quor_flags}")
set(CMAKE_ASM_FLAGS "${CMAKE_ASM_FLAGS} -fPIC")
