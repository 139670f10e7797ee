# Timecodes, film key codes and the timecode converters (zeltimecode).
# Headers are included as "zelcore/Timecode.h" from the repository root.
add_library(zeltimecode STATIC
  ${CMAKE_CURRENT_LIST_DIR}/KeyCode.h
  ${CMAKE_CURRENT_LIST_DIR}/KeyCode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Timecode.h
  ${CMAKE_CURRENT_LIST_DIR}/TimecodePrivate.h
  ${CMAKE_CURRENT_LIST_DIR}/Timecode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TimecodeConverter.h
  ${CMAKE_CURRENT_LIST_DIR}/TimecodeConverter.cpp)
set_target_properties(zeltimecode PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
target_include_directories(zeltimecode PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zeltimecode PUBLIC Qt5::Core)

zel_add_gtest(zeltimecode_keycode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KeyCode_test.cpp
  LIBS zeltimecode
  TIMEOUT 60)

zel_add_gtest(zeltimecode_timecode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Timecode_test.cpp
  LIBS zeltimecode
  TIMEOUT 120)
