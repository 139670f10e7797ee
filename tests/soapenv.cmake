# Exactly one definition of the shared SOAP Header/Fault and WS-Addressing
# symbols in the process: checked over every binary that makes up one.
set(zel_soapenv_binaries $<TARGET_FILE:soapenv_test>)
foreach(t caretakerd beacon zelmaintenance_testserver)
  if(TARGET ${t})
    list(APPEND zel_soapenv_binaries $<TARGET_FILE:${t}>)
  endif()
endforeach()
add_test(NAME soapenv_single_definition
         COMMAND sh ${CMAKE_SOURCE_DIR}/soapplugins/env/check_single_definitions.sh
                 ${zel_soapenv_binaries})
