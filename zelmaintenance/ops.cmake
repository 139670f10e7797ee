# Log folders and discovery, log collections, the SOAP conversions and the
# bodies of the nine service operations.
#
#   zelmaintenance_logs     log-type keys, log folders, log discovery (no SOAP)
#   zelmaintenance_store    the collections folder: names, quota, moves
#   zelmaintenance_collect  file selection and the building of log collections
#   zelmaintenance_ops      SOAP conversions and the operations' shared helpers
# The operation bodies (service/WebserviceMethods*.cpp) are compiled into
# zelmaintenance_service, which the SOAP-core fragments define.

set(ZEL_OPS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(zelmaintenance_logs STATIC
  ${ZEL_OPS_DIR}/service/LogAggregationHelper.cpp
  ${ZEL_OPS_DIR}/service/LogSourceAggregator.cpp)
target_include_directories(zelmaintenance_logs PUBLIC ${ZEL_OPS_DIR}/service)
target_link_libraries(zelmaintenance_logs PUBLIC Qt5::Core zellog lodestone zelconfig Boost::boost)

add_library(zelmaintenance_store STATIC
  ${ZEL_OPS_DIR}/service/CollectionNames.cpp
  ${ZEL_OPS_DIR}/service/CollectionStore.cpp)
target_include_directories(zelmaintenance_store PUBLIC ${ZEL_OPS_DIR}/service)
target_link_libraries(zelmaintenance_store PUBLIC Qt5::Core lodestone zelconfig)

zel_add_gtest(zelmaintenance_logs_test
  SOURCES ${ZEL_OPS_DIR}/tests/service/LogAggregationHelper_test.cpp
          ${ZEL_OPS_DIR}/tests/service/LogSourceAggregator_test.cpp
          ${ZEL_OPS_DIR}/tests/service/CollectionNames_test.cpp
          ${ZEL_OPS_DIR}/tests/service/FixtureRoots.cpp
  LIBS zelmaintenance_logs zelmaintenance_store zel_logcapture zel_testnamespaces
  TIMEOUT 60)

# The job table and the service targets come from fragments that may sort
# after this one: the rest is defined once the whole folder has been read.
function(zel_ops_define_targets)
  if(NOT TARGET zelcompression OR NOT TARGET zelmaintenance_core)
    message(STATUS "log collections need zelcompression and zelmaintenance_core: not built")
    return()
  endif()
  add_library(zelmaintenance_collect STATIC ${ZEL_OPS_DIR}/service/LogFileAggregator.cpp
              ${ZEL_OPS_DIR}/service/LogFileSelection.cpp
              ${ZEL_OPS_DIR}/service/ScopedFsIdentity.cpp)
  target_link_libraries(zelmaintenance_collect PUBLIC zelmaintenance_logs zelmaintenance_store
                        zelmaintenance_jobs zelcompression)

  zel_add_gtest(zelmaintenance_collect_test
    SOURCES ${ZEL_OPS_DIR}/tests/service/LogFileAggregator_test.cpp
            ${ZEL_OPS_DIR}/tests/service/ScopedFsIdentity_test.cpp
            ${ZEL_OPS_DIR}/tests/service/FixtureRoots.cpp
    LIBS zelmaintenance_collect zel_logcapture zel_testnamespaces $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
    ROOT_TESTS "ProductUserTest.*:ScopedFsIdentityTest.*:*PathControllerTest.*"
    TIMEOUT 120)
  set_target_properties(zelmaintenance_collect_test PROPERTIES ENABLE_EXPORTS ON)

  add_library(zelmaintenance_ops STATIC
    ${ZEL_OPS_DIR}/SoapHelper.cpp
    ${ZEL_OPS_DIR}/service/LogSourceAggregatorSoap.cpp
    ${ZEL_OPS_DIR}/service/WebserviceMethodsCommon.cpp)
  target_include_directories(zelmaintenance_ops PUBLIC ${ZEL_OPS_DIR})
  target_link_libraries(zelmaintenance_ops PUBLIC zelmaintenance_collect zelmaintenance_core)

  zel_add_gtest(zelmaintenance_soaphelper_test
    SOURCES ${ZEL_OPS_DIR}/tests/SoapHelper_test.cpp
            ${ZEL_OPS_DIR}/tests/service/JobAdmission_test.cpp
    LIBS zelmaintenance_ops $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
    TIMEOUT 60)
  set_target_properties(zelmaintenance_soaphelper_test PROPERTIES ENABLE_EXPORTS ON)

  if(NOT TARGET zelmaintenance_service)
    return()
  endif()
  target_sources(zelmaintenance_service PRIVATE ${ZEL_OPS_DIR}/service/WebserviceMethodsLogs.cpp)
  target_link_libraries(zelmaintenance_service PUBLIC zelmaintenance_ops)

  if(TARGET zelmaintenance_server)
    zel_add_gtest(zelmaintenance_ops_e2e_test
      SOURCES ${ZEL_OPS_DIR}/tests/service/WebserviceMethods_e2e_test.cpp
              ${ZEL_OPS_DIR}/tests/service/FixtureRoots.cpp
      LIBS zelmaintenance_server zel_logcapture zel_testnamespaces $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
      ROOT_TESTS "WebserviceE2ETest.FetchedCollectionHoldsNothingTheLogOwnerCannotRead"
      TIMEOUT 120)
    set_target_properties(zelmaintenance_ops_e2e_test PROPERTIES ENABLE_EXPORTS ON)
    zel_wsdl_beside(zelmaintenance_ops_e2e_test)
  endif()
endfunction()
cmake_language(DEFER CALL zel_ops_define_targets)
