# The service's SOAP core. Targets, each on top of the one before:
#   zelmaintenance_jobs     job table (CommandStatus) and the progress
#                           interface work reports through (no SOAP types)
#   zelmaintenance_core     DIME streaming
#   zelmaintenance_service  the generated ServiceService with the operation
#                           bodies (service/WebserviceMethods*.cpp)
#   zelmaintenance_server   MaintenanceWorker (accept loop, request threads),
#                           the HTTP GET handler and the SOAP-version-keeping
#                           service subclass
# A program linking zelmaintenance_server must also link zel_soapenv
# whole-archive (the SOAP header/fault code) and carry ZELMaintenance.wsdl
# beside it: zel_wsdl_beside(<target>).
add_library(zelmaintenance_jobs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CommandStatus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/JobProgress.cpp)
target_include_directories(zelmaintenance_jobs PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelmaintenance_jobs PUBLIC Qt5::Core zellog Boost::boost)

add_library(zelmaintenance_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wsstreaming/DownloadSlot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wsstreaming/FileReadAhead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wsstreaming/SocketSendAhead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wsstreaming/WebserviceStreamingFunctions.cpp)
target_include_directories(zelmaintenance_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelmaintenance_core PUBLIC zelmaintenance_jobs zelmaintenance_soap
                      zel_soapcontext Qt5::Core zellog Boost::boost)

add_library(zelmaintenance_service STATIC
  ${ZEL_MAINTENANCE_SERVICE_SRC}
  ${CMAKE_CURRENT_LIST_DIR}/service/WebserviceMethods.cpp)
target_include_directories(zelmaintenance_service PUBLIC ${CMAKE_CURRENT_LIST_DIR}/service)
target_link_libraries(zelmaintenance_service PUBLIC zelmaintenance_core)
add_dependencies(zelmaintenance_service zelmaintenance_soap_gen)

set(ZEL_MAINTENANCE_WSDL ${CMAKE_CURRENT_LIST_DIR}/ZELMaintenance.wsdl)
function(zel_wsdl_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZEL_MAINTENANCE_WSDL}
            $<TARGET_FILE_DIR:${target}>/ZELMaintenance.wsdl
    VERBATIM)
endfunction()

if(TARGET zelcore)
  add_library(zelmaintenance_server STATIC
    ${CMAKE_CURRENT_LIST_DIR}/service/MaintenanceWorker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/MaintenanceWorker.h
    ${CMAKE_CURRENT_LIST_DIR}/service/MaintenanceSoapService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/HttpGetHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/RequestReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/service/httpget_unit.cpp)
  set_target_properties(zelmaintenance_server PROPERTIES AUTOMOC ON)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/service/httpget_unit.cpp
    PROPERTIES COMPILE_OPTIONS "-w")
  target_include_directories(zelmaintenance_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/service
                             PRIVATE ${GSOAP_PLUGIN_DIR})
  target_link_libraries(zelmaintenance_server PUBLIC zelmaintenance_service zelcore Qt5::Core
                        Threads::Threads)
else()
  message(STATUS "zelmaintenance_server needs zelcore: not built")
endif()
