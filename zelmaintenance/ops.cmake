# Log folders and discovery, log collections, the SOAP conversions and the
# bodies of the nine service operations.
#
#   zelmaintenance_logs     log-type keys, log folders, log discovery (no SOAP)
#   zelmaintenance_collect  building log collections under the quota
#   zelmaintenance_ops      SOAP conversions and the operations' shared helpers
# The operation bodies (service/WebserviceMethods*.cpp) are compiled into
# zelmaintenance_service, which another fragment defines.

set(ZEL_OPS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(zelmaintenance_logs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/service/LogAggregationHelper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service/LogSourceAggregator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service/CollectionNames.cpp)
target_include_directories(zelmaintenance_logs PUBLIC ${CMAKE_CURRENT_LIST_DIR}/service)
target_link_libraries(zelmaintenance_logs PUBLIC Qt5::Core zellog lodestone zelconfig Boost::boost)

if(TARGET zelcompression AND TARGET zelmaintenance_core)
  add_library(zelmaintenance_collect STATIC
    ${CMAKE_CURRENT_LIST_DIR}/service/LogFileAggregator.cpp)
  target_link_libraries(zelmaintenance_collect PUBLIC zelmaintenance_logs zelmaintenance_core
                        zelcompression)

  add_library(zelmaintenance_ops STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SoapHelper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/LogSourceAggregatorSoap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/WebserviceMethodsCommon.cpp)
  target_include_directories(zelmaintenance_ops PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(zelmaintenance_ops PUBLIC zelmaintenance_collect zelmaintenance_core)
  add_dependencies(zelmaintenance_ops zelmaintenance_soap_gen)

  # zelmaintenance_service comes from a fragment that sorts after this one.
  function(zel_ops_attach_operations)
    if(TARGET zelmaintenance_service)
      target_sources(zelmaintenance_service PRIVATE
                     ${ZEL_OPS_DIR}/service/WebserviceMethodsLogs.cpp)
      target_link_libraries(zelmaintenance_service PUBLIC zelmaintenance_ops)
    endif()
  endfunction()
  cmake_language(DEFER CALL zel_ops_attach_operations)

  zel_add_gtest(zelmaintenance_collect_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/tests/LogFileAggregator_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/service/tests/FixtureRoots.cpp
    LIBS zelmaintenance_collect
    TIMEOUT 120)
else()
  message(STATUS "log collections need zelcompression and zelmaintenance_core: not built")
endif()

set(ZEL_OPS_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/service/tests/FixtureRoots.cpp)
zel_add_gtest(zelmaintenance_logs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service/tests/LogAggregationHelper_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/service/tests/LogSourceAggregator_test.cpp
          ${ZEL_OPS_TEST_SUPPORT}
  LIBS zelmaintenance_logs
  TIMEOUT 60)
