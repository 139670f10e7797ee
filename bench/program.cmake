# Benchmark of the running caretakerd against zip, zlib and nginx (root; not
# run by CI):  cmake --build build --target caretakerd_bench
if(TARGET caretakerd)
  add_custom_target(caretakerd_bench
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/caretakerd_bench.py ${CMAKE_SOURCE_DIR}
            $<TARGET_FILE:caretakerd>
    DEPENDS caretakerd
    USES_TERMINAL
    COMMENT "caretakerd benchmark")
endif()
