# Test support shared by the components' tests (header only): capture of the
# ZelCore::Log records, included as "zelcore/testing/LogCapture.h", and a
# descriptor limit, "zelcore/testing/DescriptorLimit.h".
add_library(zel_logcapture INTERFACE)
target_include_directories(zel_logcapture INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(zel_logcapture INTERFACE zellog)
