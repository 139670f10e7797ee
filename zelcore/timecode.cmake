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

zel_add_gtest(zeltimecode_converter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimecodeConverter_test.cpp
  LIBS zeltimecode Qt5::Test
  TIMEOUT 60)

zel_add_gtest(zeltimecode_roundtrip_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Timecode_roundtrip_test.cpp
  LIBS zeltimecode
  TIMEOUT 120)

# Every frame of the day at every rate: minutes, so not run by CI.
zel_add_gtest(zeltimecode_roundtrip_fullday_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Timecode_roundtrip_test.cpp
  LIBS zeltimecode
  LABELS long
  TIMEOUT 1800)
target_compile_definitions(zeltimecode_roundtrip_fullday_test PRIVATE ZEL_FULL_DAY)

# libavutil (FFmpeg) as an independent SMPTE timecode implementation.
pkg_check_modules(ZEL_AVUTIL REQUIRED IMPORTED_TARGET libavutil)
zel_add_gtest(zeltimecode_avutil_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Timecode_avutil_test.cpp
  LIBS zeltimecode PkgConfig::ZEL_AVUTIL
  TIMEOUT 120)
zel_add_gtest(zeltimecode_avutil_fullday_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Timecode_avutil_test.cpp
  LIBS zeltimecode PkgConfig::ZEL_AVUTIL
  LABELS long
  TIMEOUT 1800)
target_compile_definitions(zeltimecode_avutil_fullday_test PRIVATE ZEL_FULL_DAY)
