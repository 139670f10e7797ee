# Test support shared by the components' tests: capture of the
# ZelCore::Log records, included as "zelcore/testing/LogCapture.h", and a
# descriptor limit, "zelcore/testing/DescriptorLimit.h", and a temporary folder,
# "zelcore/testing/TempDir.h"; PublishedRecords.h (needs gtest) checks
# records against the log's published positions. The namespaces
# helper below is a library; the rest are headers.
add_library(zel_logcapture INTERFACE)
target_include_directories(zel_logcapture INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(zel_logcapture INTERFACE zellog)

# Namespaces of a test's own (mount, network; a user namespace first when the
# test does not run as root of the host), included as
# "zelcore/testing/Namespaces.h".
add_library(zel_testnamespaces STATIC ${CMAKE_CURRENT_LIST_DIR}/Namespaces.cpp)
target_include_directories(zel_testnamespaces PUBLIC ${PROJECT_SOURCE_DIR})
