# DIME download throughput of the SOAP core against nginx (built, not run by
# CI):  cmake --build build --target soapcore_dime_bench
if(TARGET zelmaintenance_testserver)
  add_custom_target(soapcore_dime_bench
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/soapcore_dime_bench.py
            $<TARGET_FILE:zelmaintenance_testserver>
    DEPENDS zelmaintenance_testserver
    USES_TERMINAL
    COMMENT "DIME download against nginx")
endif()
