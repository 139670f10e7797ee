# zelsoaplogging: the SOAP traffic-logging plugin (C symbols `logging`,
# `logging_id`, ...). gSOAP's own plugin/logging.c defines the same symbols and
# must not be built anywhere. Include as "soapplugins/logging_zelcore.h".
add_library(zelsoaplogging STATIC ${CMAKE_CURRENT_LIST_DIR}/logging_zelcore.cpp)
target_include_directories(zelsoaplogging PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zelsoaplogging PUBLIC PkgConfig::GSOAPXX zellog)

zel_add_gtest(zelsoaplogging_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_zelcore_test.cpp
  LIBS zelsoaplogging zel_soapcontext $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv>
  TIMEOUT 60)
target_link_options(zelsoaplogging_test PRIVATE -Wl,--wrap=malloc)
