# The checked accesses stay one test and one branch at -O2: the probes in
# checked_access_probe.cpp are compiled with the library's own flags (not
# the sanitizer's, which add their own checks) and their assembly read.
if(Python3_Interpreter_FOUND)
  add_test(NAME codegen_checked_access
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/hot_path_test.py
                   ${CMAKE_CURRENT_LIST_DIR}/checked_access_probe.cpp
                   ${CMAKE_CXX_COMPILER} ${QUOR_BASE_CXX_FLAGS}
                   -include ${PROJECT_SOURCE_DIR}/library/core/include/${QUOR_FORCED_INCLUDE}
                   "-I$<JOIN:$<TARGET_PROPERTY:quor,INTERFACE_INCLUDE_DIRECTORIES>,;-I>"
           COMMAND_EXPAND_LISTS)
  set_tests_properties(codegen_checked_access PROPERTIES LABELS "build")
endif()
