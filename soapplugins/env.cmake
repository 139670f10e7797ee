# The one global gSOAP module shared by caretakerd and libbeacon (see env/README.md).
set(ZEL_SOAPENV_GEN_DIR ${CMAKE_BINARY_DIR}/gen/env)
set(ZEL_SOAPENV_OUTPUTS
  ${ZEL_SOAPENV_GEN_DIR}/envC.cpp
  ${ZEL_SOAPENV_GEN_DIR}/envClient.cpp
  ${ZEL_SOAPENV_GEN_DIR}/envH.h
  ${ZEL_SOAPENV_GEN_DIR}/envStub.h
  ${ZEL_SOAPENV_GEN_DIR}/env.nsmap)

# soapcpp2 runs once, from one custom command owned by one custom target:
# listing its outputs in several targets lets parallel builds run it twice at
# once and corrupt the files.
add_custom_command(
  OUTPUT ${ZEL_SOAPENV_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEL_SOAPENV_GEN_DIR}
  COMMAND ${SOAPCPP2} -n -a -C -L -x -w -penv -d ${ZEL_SOAPENV_GEN_DIR}
          -I${GSOAP_IMPORT_DIR} ${CMAKE_CURRENT_LIST_DIR}/env/env.h
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/env/env.h
  COMMENT "soapcpp2: global SOAP header/fault, WS-Addressing, WS-Discovery"
  VERBATIM)
add_custom_target(zel_soapenv_gen DEPENDS ${ZEL_SOAPENV_OUTPUTS})

# The gsoap++ compile flags alone (-DWITH_IPV6 -DWITH_DOM, include dirs), for
# static libraries whose objects end up in a program that links the runtime
# through zel_soapenv: linking libgsoap++.so without this module leaves its
# header/fault references unresolved.
add_library(zel_gsoap_compile INTERFACE)
target_compile_options(zel_gsoap_compile INTERFACE
  $<TARGET_PROPERTY:PkgConfig::GSOAPXX,INTERFACE_COMPILE_OPTIONS>)
target_include_directories(zel_gsoap_compile INTERFACE
  $<TARGET_PROPERTY:PkgConfig::GSOAPXX,INTERFACE_INCLUDE_DIRECTORIES>)

# Everything that includes envH.h, wsaapi.h or wsddapi.h links this.
add_library(zel_soapenv_headers INTERFACE)
target_include_directories(zel_soapenv_headers INTERFACE ${ZEL_SOAPENV_GEN_DIR} ${GSOAP_PLUGIN_DIR})
target_compile_definitions(zel_soapenv_headers INTERFACE SOAP_H_FILE=envH.h)
target_link_libraries(zel_soapenv_headers INTERFACE PkgConfig::GSOAPXX)
add_dependencies(zel_soapenv_headers zel_soapenv_gen)

# The owner of a gSOAP context (soapplugins/env/SoapContext.h), header only.
add_library(zel_soapcontext INTERFACE)
target_include_directories(zel_soapcontext INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(zel_soapcontext INTERFACE zel_gsoap_compile)

# The definitions every process needs exactly once: link it only into the
# program (whole-archive, ENABLE_EXPORTS), never into a shared library.
add_library(zel_soapenv STATIC
  ${ZEL_SOAPENV_GEN_DIR}/envC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/env/wsaapi_unit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/env/namespaces.cpp)
set_source_files_properties(${ZEL_SOAPENV_GEN_DIR}/envC.cpp PROPERTIES GENERATED TRUE)
# Generated code is not ours to keep warning-free.
set_source_files_properties(${ZEL_SOAPENV_GEN_DIR}/envC.cpp
  ${CMAKE_CURRENT_LIST_DIR}/env/wsaapi_unit.cpp PROPERTIES COMPILE_OPTIONS "-w")
target_link_libraries(zel_soapenv PUBLIC zel_soapenv_headers)
add_dependencies(zel_soapenv zel_soapenv_gen)

# libbeacon compiles the client stubs itself (with wsddapi.c) against
# zel_soapenv_headers; depend on zel_soapenv_gen before using these paths.
set(ZEL_SOAPENV_CLIENT_SRC ${ZEL_SOAPENV_GEN_DIR}/envClient.cpp PARENT_SCOPE)
set(ZEL_SOAPENV_NSMAP ${ZEL_SOAPENV_GEN_DIR}/env.nsmap PARENT_SCOPE)
set(ZEL_SOAPENV_GEN_DIR ${ZEL_SOAPENV_GEN_DIR} PARENT_SCOPE)
set_property(GLOBAL PROPERTY ZEL_SOAPENV_CLIENT_SRC ${ZEL_SOAPENV_GEN_DIR}/envClient.cpp)
set_property(GLOBAL PROPERTY ZEL_SOAPENV_NSMAP ${ZEL_SOAPENV_GEN_DIR}/env.nsmap)

zel_add_gtest(soapenv_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/env/soapenv_test.cpp
              LIBS zel_soapcontext $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv> TIMEOUT 30)
set_target_properties(soapenv_test PROPERTIES ENABLE_EXPORTS ON)

zel_add_gtest(soapcontext_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/env/SoapContext_test.cpp
              LIBS zel_soapcontext $<LINK_LIBRARY:WHOLE_ARCHIVE,zel_soapenv> TIMEOUT 30)
set_target_properties(soapcontext_test PROPERTIES ENABLE_EXPORTS ON)
target_link_options(soapcontext_test PRIVATE
  -Wl,--wrap=soap_delete -Wl,--wrap=soap_end -Wl,--wrap=soap_free)
