# Installation: headers, the library, the driver, pkg-config and CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quor EXPORT QuorTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(component core alloc std panic_runtime backtrace std_detect)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/library/${component}/include)
    install(DIRECTORY library/${component}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endforeach()
