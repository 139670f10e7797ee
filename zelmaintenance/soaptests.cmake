# Tests of the SOAP core.
zel_add_gtest(zelmaintenance_commandstatus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/CommandStatus_test.cpp
  LIBS zelmaintenance_jobs zelcore
  TIMEOUT 60)

zel_add_gtest(zelmaintenance_schema_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/Schema_test.cpp
  LIBS zelmaintenance_soap zel_soapcontext $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
  TIMEOUT 30)
set_target_properties(zelmaintenance_schema_test PROPERTIES ENABLE_EXPORTS ON)

zel_add_gtest(zelmaintenance_streaming_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/wsstreaming/WebserviceStreaming_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wsstreaming/FileReadAhead_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wsstreaming/SocketSendAhead_test.cpp
  LIBS zelmaintenance_core zelcore zel_logcapture $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
  TIMEOUT 60)
set_target_properties(zelmaintenance_streaming_test PROPERTIES ENABLE_EXPORTS ON)

if(TARGET zelmaintenance_server)
  # The real accept loop and request threads with a fixed-answer service.
  add_library(zelmaintenance_harness STATIC
    ${CMAKE_CURRENT_LIST_DIR}/tests/ServiceHarness.cpp)
  target_include_directories(zelmaintenance_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tests)
  target_link_libraries(zelmaintenance_harness PUBLIC zelmaintenance_server)

  # Links like the program: the global SOAP module whole-archive and exported.
  add_executable(zelmaintenance_testserver ${CMAKE_CURRENT_LIST_DIR}/tests/testserver_main.cpp)
  target_link_libraries(zelmaintenance_testserver PRIVATE zelmaintenance_harness
                        $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>)
  set_target_properties(zelmaintenance_testserver PROPERTIES ENABLE_EXPORTS ON)
  zel_wsdl_beside(zelmaintenance_testserver)
endif()

if(TARGET zelmaintenance_harness)
  target_sources(zelmaintenance_harness PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/TestClients.cpp)
  zel_add_gtest(zelmaintenance_server_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/MaintenanceServerGet_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/MaintenanceServerSoap_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/MaintenanceServerDime_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/MaintenanceServerRequests_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/MaintenanceServerLoop_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/service/RequestReader_test.cpp
    LIBS zelmaintenance_harness zel_testnamespaces $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
    TIMEOUT 120)
  set_target_properties(zelmaintenance_server_test PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(zelmaintenance_server_test PRIVATE
    ZEL_WSDL_SOURCE="${ZEL_MAINTENANCE_WSDL}")
  zel_wsdl_beside(zelmaintenance_server_test)
endif()

if(TARGET zelmaintenance_testserver AND EXISTS /usr/bin/python3)
  # Debian's python3-zeep is only seen by /usr/bin/python3.
  add_test(NAME zelmaintenance_zeep_test
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tests/zeep_client_test.py
                   $<TARGET_FILE:zelmaintenance_testserver>)
  set_tests_properties(zelmaintenance_zeep_test PROPERTIES TIMEOUT 60)
endif()
