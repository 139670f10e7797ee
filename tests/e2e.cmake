# End-to-end tests of the real caretakerd, each case in namespaces of its own
# (needs root). Two ctest tests so that they run side by side; the cases of
# each run in parallel too.
if(TARGET caretakerd)
  set(ZEL_E2E_DRIVER ${CMAKE_CURRENT_LIST_DIR}/e2e/caretakerd_e2e.py)
  function(zel_e2e_test name)
    add_test(NAME ${name}
             COMMAND /usr/bin/python3 ${ZEL_E2E_DRIVER} ${CMAKE_SOURCE_DIR}
                     $<TARGET_FILE:caretakerd> ${ARGN})
    set_tests_properties(${name} PROPERTIES LABELS root TIMEOUT 120)
  endfunction()
  zel_e2e_test(caretakerd_e2e_startup
    justinitshm argv testwsdd testwsdd_fails network_conf network_conf_foreign_mac hostname two_addresses
    nice purge port_taken early_signal second_instance fd_limit)
  zel_e2e_test(caretakerd_e2e_service session sigterm_download sigterm_build segment_attacks
    product_user front)
endif()
