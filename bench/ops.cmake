# Log collections and log listing through the real operations, compared with
# `zip -1 -r` of the same files. Needs root (mount namespace); run by hand:
#   build/bench/ops_bench
if(TARGET zelmaintenance_server AND TARGET zelmaintenance_ops)
  add_executable(ops_bench ${CMAKE_CURRENT_LIST_DIR}/ops_bench.cpp)
  target_link_libraries(ops_bench PRIVATE zelmaintenance_server benchmark::benchmark zel_testnamespaces
                        Threads::Threads $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>)
  set_target_properties(ops_bench PROPERTIES ENABLE_EXPORTS ON)
endif()
