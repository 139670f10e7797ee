# The service's log handler: formats a log call into one line and writes it
# into GlobalBrixLog.
add_library(zelmaintenance_log STATIC
  ${CMAKE_CURRENT_LIST_DIR}/service/ZELMaintenanceLog.cpp)
target_include_directories(zelmaintenance_log PUBLIC ${CMAKE_CURRENT_LIST_DIR}/service)
target_link_libraries(zelmaintenance_log PUBLIC zellog)

zel_add_gtest(zelmaintenance_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/service/ZELMaintenanceLog_test.cpp
  LIBS zelmaintenance_log zellog_segment_reader rt
  TIMEOUT 30)
