# The program caretakerd (build/zelmaintenance/caretakerd). It exports its
# symbols (ENABLE_EXPORTS): libbeacon binds lodestone::network, boost.thread,
# boost.system and the global SOAP header/fault code from it.
#
# The service targets come from fragments that define some of theirs late:
# the program is defined once all of them have been read.
set(ZEL_PROGRAM_DIR ${CMAKE_CURRENT_LIST_DIR})

function(zel_program_define_targets)
  foreach(dependency zellog beacon zelmaintenance_log zelmaintenance_server zelmaintenance_ops
                     zelcore zelconfig zelcompression lodestone zel_soapenv)
    if(NOT TARGET ${dependency})
      message(STATUS "caretakerd needs ${dependency}: not built")
      return()
    endif()
  endforeach()

  add_library(caretakerd_app STATIC
    ${ZEL_PROGRAM_DIR}/service/MaintenanceApplication.cpp
    ${ZEL_PROGRAM_DIR}/service/MaintenanceApplication.h
    ${ZEL_PROGRAM_DIR}/service/InstanceLock.cpp
    ${ZEL_PROGRAM_DIR}/service/InstanceLock.h
    ${ZEL_PROGRAM_DIR}/service/MaintenanceBeacon.cpp
    ${ZEL_PROGRAM_DIR}/service/MaintenanceBeacon.h)
  set_target_properties(caretakerd_app PROPERTIES AUTOMOC ON)
  target_include_directories(caretakerd_app PUBLIC ${ZEL_PROGRAM_DIR}/service)
  target_link_libraries(caretakerd_app PUBLIC beacon zelmaintenance_server zelmaintenance_ops
                        zelconfig zelcore lodestone zellog Qt5::Core Boost::headers)

  # lodestone's objects go in as such, so every one of them is linked and
  # exported although the libraries that use it link it plainly.
  add_executable(caretakerd ${ZEL_PROGRAM_DIR}/service/maintenance_main.cpp
                 $<TARGET_OBJECTS:lodestone>)
  # libbeacon takes these from the program: link them whole and keep the
  # boost libraries even though the program itself may not call them.
  target_link_libraries(caretakerd PRIVATE
    caretakerd_app zelmaintenance_log zelcompression
    $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
    -Wl,--push-state,--no-as-needed Boost::thread Boost::system -Wl,--pop-state
    Qt5::Core Threads::Threads)
  set_target_properties(caretakerd PROPERTIES ENABLE_EXPORTS ON)
  zel_wsdl_beside(caretakerd)

  if(EXISTS ${ZEL_PROGRAM_DIR}/tests/service/MaintenanceProgram_test.cpp)
    zel_add_gtest(caretakerd_unit_test
      SOURCES ${ZEL_PROGRAM_DIR}/tests/service/MaintenanceProgram_test.cpp
              $<TARGET_OBJECTS:lodestone>
      LIBS caretakerd_app $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
           -Wl,--push-state,--no-as-needed Boost::thread Boost::system -Wl,--pop-state
      TIMEOUT 60)
    set_target_properties(caretakerd_unit_test PROPERTIES ENABLE_EXPORTS ON)
  endif()
endfunction()

# Deferred twice: after the fragments that defer their own definitions.
function(zel_program_defer)
  cmake_language(DEFER CALL zel_program_define_targets)
endfunction()
cmake_language(DEFER CALL zel_program_defer)
