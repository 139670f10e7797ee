# zelcore: run-time parts of the service (thread wrapper, Qt and OS signal
# handlers, version table, bounded formatter, address type).
# Headers are included as "zelcore/<Name>.h".
add_library(zelcore STATIC
  ${CMAKE_CURRENT_LIST_DIR}/OSSignalHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELQThreadWrapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QThreadWrapper.h
  ${CMAKE_CURRENT_LIST_DIR}/QtLogHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Snprintf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZelAddress.cpp
)
set_target_properties(zelcore PROPERTIES AUTOMOC ON)
target_include_directories(zelcore PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zelcore PUBLIC Qt5::Core zellog PRIVATE Boost::regex Threads::Threads)

zel_add_gtest(zelcore_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZelAddress_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VersionInfo_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QtLogHandler_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QThreadWrapper_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LogQString_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LogPositions_test.cpp
  LIBS zelcore
  TIMEOUT 60)

# Its own process: it changes the signal mask and forks.
zel_add_gtest(zelcore_signal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSSignalHandler_test.cpp
  LIBS zelcore
  TIMEOUT 60)
