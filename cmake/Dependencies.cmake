# Third-party packages, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Qt5 COMPONENTS Core Xml Test REQUIRED)
find_package(Boost 1.74 COMPONENTS thread system filesystem regex iostreams date_time REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GSOAPXX REQUIRED IMPORTED_TARGET gsoap++)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
find_package(ZLIB REQUIRED)
find_program(SOAPCPP2 soapcpp2 REQUIRED)
set(GSOAP_IMPORT_DIR /usr/share/gsoap/import)
set(GSOAP_PLUGIN_DIR /usr/share/gsoap/plugin)

# The C library's realtime and dynamic-loading parts as targets, since only
# targets may be named as libraries.
add_library(Sys::rt INTERFACE IMPORTED)
set_target_properties(Sys::rt PROPERTIES INTERFACE_LINK_LIBRARIES rt)
add_library(Sys::dl INTERFACE IMPORTED)
set_target_properties(Sys::dl PROPERTIES INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
