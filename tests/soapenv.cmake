# Exactly one definition of the shared SOAP Header/Fault and WS-Addressing
# symbols per process: each program that carries the global SOAP module,
# checked together with libbeacon.so when it is built.
set(zel_soapenv_libs "")
if(TARGET beacon)
  list(APPEND zel_soapenv_libs $<TARGET_FILE:beacon>)
endif()
foreach(program caretakerd zelmaintenance_testserver soapenv_test)
  if(TARGET ${program})
    add_test(NAME soapenv_single_definition_${program}
             COMMAND sh ${CMAKE_SOURCE_DIR}/soapplugins/env/check_single_definitions.sh
                     $<TARGET_FILE:${program}> ${zel_soapenv_libs})
  endif()
endforeach()
