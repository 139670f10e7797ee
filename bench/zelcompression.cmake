# Zip writer throughput against `zip -1 -r` and plain zlib level-1 deflate.
add_executable(zelcompression_bench ${CMAKE_CURRENT_LIST_DIR}/zelcompression/ZipFileSink_bench.cpp)
target_link_libraries(zelcompression_bench PRIVATE zelcompression ZLIB::ZLIB Boost::filesystem)
