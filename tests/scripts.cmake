# The operator scripts in scripts/ against answers built in the test.
add_test(NAME dime_extract_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/scripts/dime_extract_test.py
          ${CMAKE_SOURCE_DIR}/scripts/dime_extract.py)
set_tests_properties(dime_extract_test PROPERTIES TIMEOUT 60)
