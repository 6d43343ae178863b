# The example programs against GNU grep and against themselves, on fixture
# trees the scripts make in a temporary directory.
foreach(example qgrep qhash)
  add_test(NAME examples_${example}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/examples/${example}_test.sh $<TARGET_FILE:${example}>)
  set_tests_properties(examples_${example} PROPERTIES LABELS "examples" TIMEOUT 120)
endforeach()
