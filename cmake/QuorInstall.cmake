# Installation: headers, the library, the driver, pkg-config and CMake package.
#
# The driver, the pkg-config file, the gcc specs file and the CMake package
# are generated from the variables of cmake/QuorFlags.cmake and
# cmake/toolchain-musl.cmake. All of them find the installed tree relative
# to their own location, so `cmake --install --prefix` may pick any prefix
# and the tree may be moved afterwards.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quor EXPORT QuorTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(component core alloc std panic_runtime backtrace std_detect)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/library/${component}/include)
    install(DIRECTORY library/${component}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endforeach()

set(QUOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quor)
set(_quor_gen ${CMAKE_CURRENT_BINARY_DIR}/install-files)

# The relative path from an installation directory to the prefix.
function(_quor_path_to_prefix out dir)
  file(RELATIVE_PATH rel /quor-prefix/${dir} /quor-prefix)
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel .)
  endif()
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# A list as bash words, each one single-quoted.
function(_quor_shell_words out)
  set(words "")
  foreach(item IN LISTS ARGN)
    string(REPLACE "'" "'\\''" item "${item}")
    string(APPEND words " '${item}'")
  endforeach()
  string(STRIP "${words}" words)
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

# ---- gcc specs: the link of the driver and the pkg-config file ----------
set(_libdirs "")
set(_libs "")
foreach(item IN LISTS QUOR_LINK_LIBS)
  if(item MATCHES "^-L")
    list(APPEND _libdirs ${item})
  else()
    list(APPEND _libs ${item})
  endif()
endforeach()
string(JOIN " " QUOR_SPEC_LIBDIRS ${_libdirs})
string(JOIN " " QUOR_SPEC_START_EXE ${QUOR_START_FILES_EXE})
string(JOIN " " QUOR_SPEC_START_SHARED ${QUOR_START_FILES_SHARED})
string(JOIN " " QUOR_SPEC_END ${_libs} ${QUOR_END_FILES})
configure_file(cmake/quor.specs.in ${_quor_gen}/quor.specs @ONLY)
install(FILES ${_quor_gen}/quor.specs DESTINATION ${CMAKE_INSTALL_LIBDIR}/quor)

# ---- the driver ---------------------------------------------------------
_quor_path_to_prefix(QUOR_BIN_TO_PREFIX ${CMAKE_INSTALL_BINDIR})
_quor_shell_words(QUOR_DRIVER_CXX ${CMAKE_CXX_COMPILER})
_quor_shell_words(QUOR_DRIVER_COMPILE ${QUOR_BASE_CXX_FLAGS})
_quor_shell_words(QUOR_DRIVER_LINK ${QUOR_PROGRAM_LINK_FLAGS})
configure_file(tools/quor-c++.in ${_quor_gen}/quor-c++ @ONLY)
install(PROGRAMS ${_quor_gen}/quor-c++ DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- pkg-config ---------------------------------------------------------
_quor_path_to_prefix(QUOR_PC_TO_PREFIX ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
string(JOIN " " QUOR_PC_CFLAGS ${QUOR_BASE_CXX_FLAGS})
string(JOIN " " QUOR_PC_LINK ${QUOR_PROGRAM_LINK_FLAGS})
configure_file(cmake/quor.pc.in ${_quor_gen}/quor.pc @ONLY)
install(FILES ${_quor_gen}/quor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- CMake package ------------------------------------------------------
# Option pairs such as "-isystem DIR" stay together (SHELL:), so that CMake's
# de-duplication of options cannot separate them.
set(QUOR_CMAKE_COMPILE_OPTIONS "")
set(_pending "")
foreach(item IN LISTS QUOR_BASE_CXX_FLAGS)
  if(_pending)
    string(APPEND QUOR_CMAKE_COMPILE_OPTIONS "\n  \"SHELL:${_pending} ${item}\"")
    set(_pending "")
  elseif(item STREQUAL "-isystem")
    set(_pending ${item})
  else()
    string(APPEND QUOR_CMAKE_COMPILE_OPTIONS "\n  ${item}")
  endif()
endforeach()
string(STRIP "${QUOR_CMAKE_COMPILE_OPTIONS}" QUOR_CMAKE_COMPILE_OPTIONS)
string(JOIN " " QUOR_CMAKE_LINK_OPTIONS ${QUOR_PROGRAM_LINK_FLAGS})

configure_package_config_file(cmake/QuorConfig.cmake.in ${_quor_gen}/QuorConfig.cmake
  INSTALL_DESTINATION ${QUOR_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${_quor_gen}/QuorConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(EXPORT QuorTargets NAMESPACE Quor:: DESTINATION ${QUOR_CMAKE_DIR})
install(FILES
  ${_quor_gen}/QuorConfig.cmake
  ${_quor_gen}/QuorConfigVersion.cmake
  cmake/toolchain-musl.cmake
  DESTINATION ${QUOR_CMAKE_DIR})
