# Tests of libzellog. Each executable is its own process, so tests that
# connect GlobalBrixLog do not disturb each other.
add_library(zellog_segment_reader STATIC
  ${CMAKE_CURRENT_LIST_DIR}/segment_reader.cpp)
target_include_directories(zellog_segment_reader PUBLIC ${CMAKE_CURRENT_LIST_DIR})

zel_add_gtest(brix_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brix_log_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/brix_log_robustness_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/reader_agreement_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/brix_log_hostile_segment_test.cpp
  LIBS zellog zellog_segment_reader zel_testnamespaces rt
  TIMEOUT 60)
target_compile_definitions(brix_log_test PRIVATE
  READ_SEGMENT_PY="${CMAKE_CURRENT_LIST_DIR}/../tools/read_segment.py")

zel_add_gtest(zel_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zel_log_test.cpp
  LIBS zellog)

zel_add_gtest(brix_log_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brix_log_connection_test.cpp
  LIBS zellog zellog_segment_reader rt
  TIMEOUT 60)

# Also run by hand in a -DZEL_SANITIZE=thread build; fast enough for CI.
zel_add_gtest(brix_log_concurrency_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brix_log_concurrency_test.cpp
  LIBS zellog zellog_segment_reader rt
  TIMEOUT 120)

zel_add_gtest(brix_log_ipc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brix_log_ipc_test.cpp
  LIBS zellog zellog_segment_reader rt
  TIMEOUT 60)

# The operator's log reader (libzellog/tools/read_segment.py) against a writer
# process that keeps wrapping a small ring.
add_executable(brix_log_writer ${CMAKE_CURRENT_LIST_DIR}/brix_log_writer.cpp)
target_link_libraries(brix_log_writer PRIVATE zellog)
add_test(NAME read_segment_tool_test
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/read_segment_tool_test.py
          ${CMAKE_CURRENT_LIST_DIR}/../tools/read_segment.py $<TARGET_FILE:brix_log_writer>)
set_tests_properties(read_segment_tool_test PROPERTIES TIMEOUT 90)

# A file's source text is checked when it compiles: a tree path without
# extension builds, __FILE__ or a name with an extension does not.
function(zel_log_source_test name text expect_failure)
  add_test(NAME ${name}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only
                   -I${CMAKE_CURRENT_LIST_DIR}/../source "-DSOURCE_TEXT=${text}"
                   ${CMAKE_CURRENT_LIST_DIR}/zel_log_source_snippet.cpp)
  set_tests_properties(${name} PROPERTIES WILL_FAIL ${expect_failure} TIMEOUT 60)
endfunction()
zel_log_source_test(zel_log_source_tree_text "\"libzellog/tests/zel_log_source_snippet\"" FALSE)
zel_log_source_test(zel_log_source_build_path "__FILE__" TRUE)
zel_log_source_test(zel_log_source_extension "\"libzellog/tests/zel_log_source_snippet.cpp\"" TRUE)
