# Generated code of the service schema (zelmaintenance.h), namespace
# zelmaintenance. Nothing generated is committed.
#
#   zelmaintenance_soap_gen   runs soapcpp2 once (the only owner of its outputs)
#   zelmaintenance_soap       types and serializers (zelmaintenanceC.cpp)
#   ZEL_MAINTENANCE_SERVICE_SRC  the generated ServiceService.cpp, compiled by
#                             zelmaintenance_service together with the
#                             operation bodies (see soapcore.cmake)
set(ZEL_MAINTENANCE_GEN_DIR ${CMAKE_BINARY_DIR}/gen/zelmaintenance)
set(ZEL_MAINTENANCE_GEN_OUTPUTS
  ${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenanceC.cpp
  ${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenanceH.h
  ${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenanceStub.h
  ${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenanceServiceService.h
  ${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenanceServiceService.cpp
  ${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenance.nsmap)
set(ZEL_MAINTENANCE_SERVICE_SRC ${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenanceServiceService.cpp)

add_custom_command(
  OUTPUT ${ZEL_MAINTENANCE_GEN_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEL_MAINTENANCE_GEN_DIR}
  COMMAND ${SOAPCPP2} -j -S -L -x -w -n -qzelmaintenance -d ${ZEL_MAINTENANCE_GEN_DIR}
          -I${GSOAP_IMPORT_DIR} ${CMAKE_CURRENT_LIST_DIR}/zelmaintenance.h
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/zelmaintenance.h
  COMMENT "soapcpp2: maintenance service schema"
  VERBATIM)
add_custom_target(zelmaintenance_soap_gen DEPENDS ${ZEL_MAINTENANCE_GEN_OUTPUTS})

add_library(zelmaintenance_soap STATIC ${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenanceC.cpp)
set_source_files_properties(${ZEL_MAINTENANCE_GEN_DIR}/zelmaintenanceC.cpp
  ${ZEL_MAINTENANCE_SERVICE_SRC} PROPERTIES GENERATED TRUE COMPILE_OPTIONS "-w")
target_include_directories(zelmaintenance_soap PUBLIC ${ZEL_MAINTENANCE_GEN_DIR})
# Compile flags only: the runtime and the header/fault serializers come with
# zel_soapenv, which the program links whole-archive. Libraries that merely
# use the job table then link no SOAP runtime.
target_link_libraries(zelmaintenance_soap PUBLIC zel_gsoap_compile)
add_dependencies(zelmaintenance_soap zelmaintenance_soap_gen)
