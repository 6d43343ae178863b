# Toolchain file: g++ 12 compiling against musl, with no C++ run-time library.
#
# The C++ headers used are header-only parts of the compiler's library; the
# compiled support code they would otherwise need lives in libquor itself.
# This file is also installed with the CMake package: a project that uses
# find_package(Quor) configures with it so that its executables link the
# same way as the library's own tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

set(QUOR_MUSL_LIBDIR /usr/lib/x86_64-linux-musl CACHE PATH "musl start files and static libc")
set(QUOR_MUSL_SODIR /lib/x86_64-linux-musl CACHE PATH "directory of musl's libc.so")
set(QUOR_MUSL_LOADER /lib/ld-musl-x86_64.so.1 CACHE FILEPATH "musl dynamic linker")
set(QUOR_MUSL_INCLUDE /usr/include/x86_64-linux-musl CACHE PATH "musl headers")
set(QUOR_GCC_LIBDIR /usr/lib/gcc/x86_64-linux-gnu/12 CACHE PATH "gcc's start files and libgcc")

# The order of these directories matters: any other order fails to compile.
set(QUOR_SYSTEM_INCLUDES
    /usr/include/c++/12
    /usr/include/x86_64-linux-gnu/c++/12
    ${QUOR_GCC_LIBDIR}/include
    ${QUOR_MUSL_INCLUDE})

# The pieces of every link, in command-line order:
#   start files, objects and libraries, QUOR_LINK_LIBS, QUOR_END_FILES.
# The driver, the pkg-config file and the CMake package are generated from
# these same lists. musl's library path comes first so that -lc finds
# musl's libc.so (recorded as NEEDED "libc.so"); libgcc is static and comes
# after everything that may call its helpers.
set(QUOR_START_FILES_EXE ${QUOR_MUSL_LIBDIR}/Scrt1.o ${QUOR_MUSL_LIBDIR}/crti.o ${QUOR_GCC_LIBDIR}/crtbeginS.o)
set(QUOR_START_FILES_SHARED ${QUOR_MUSL_LIBDIR}/crti.o ${QUOR_GCC_LIBDIR}/crtbeginS.o)
set(QUOR_LINK_LIBS -L${QUOR_MUSL_SODIR} -L${QUOR_MUSL_LIBDIR} -lc ${QUOR_GCC_LIBDIR}/libgcc.a)
set(QUOR_END_FILES ${QUOR_GCC_LIBDIR}/crtendS.o ${QUOR_MUSL_LIBDIR}/crtn.o)
set(QUOR_EXE_LINK_FLAGS -nostdlib -pie -Wl,--dynamic-linker=${QUOR_MUSL_LOADER})

string(JOIN " " _quor_exe_start ${QUOR_EXE_LINK_FLAGS} ${QUOR_START_FILES_EXE})
string(JOIN " " _quor_shared_start ${QUOR_START_FILES_SHARED})
string(JOIN " " _quor_tail ${QUOR_LINK_LIBS} ${QUOR_END_FILES})
set(CMAKE_CXX_CREATE_SHARED_LIBRARY
    "<CMAKE_CXX_COMPILER> <CMAKE_SHARED_LIBRARY_CXX_FLAGS> <LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS> -nostdlib -shared <SONAME_FLAG><TARGET_SONAME> -o <TARGET> ${_quor_shared_start} <OBJECTS> <LINK_LIBRARIES> ${_quor_tail}")
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> ${_quor_exe_start} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${_quor_tail}")
