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
