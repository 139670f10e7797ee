# Shared-memory ring log against fwrite to tmpfs; built, not run by CI.
add_executable(zellog_bench ${CMAKE_CURRENT_LIST_DIR}/zellog_bench.cpp)
target_link_libraries(zellog_bench PRIVATE zellog benchmark::benchmark Threads::Threads rt)
