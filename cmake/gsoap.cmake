# The gSOAP run time and code generator.
#
# `gsoap_runtime` is what a library that compiles generated bindings links:
# libgsoapssl++ (Debian's on Linux, tools/wincross/build.sh's cross-built one
# on Windows) with the compile definitions it was built with. They decide
# the layout of `struct soap` (cookies, TLS and compression fields among
# them), so the generated code and its users must see the very same ones:
# Debian builds the library with cookies although its pkg-config file does
# not say so.
#
# The run time finds the binding's XML namespace table by the global name
# `namespaces` (gsoap_namespaces_table below): the table's object must be
# linked wherever the run time is, although nothing before the run time on
# the link line refers to it.
#
# soapcpp2 runs on the build machine for both builds.
include_guard(GLOBAL)

find_program(SOAPCPP2 soapcpp2 REQUIRED)
set(GSOAP_IMPORT_DIR /usr/share/gsoap/import CACHE PATH "soapcpp2's import folder (stlvector.h)")

add_library(gsoap_runtime INTERFACE)
target_compile_definitions(gsoap_runtime INTERFACE WITH_OPENSSL WITH_GZIP WITH_IPV6 WITH_DOM WITH_COOKIES)
if(WIN32)
  if(NOT EXISTS "${WINCROSS_PREFIX}/lib/libgsoapssl++.a")
    message(FATAL_ERROR "the cross-built gSOAP run time is missing from ${WINCROSS_PREFIX}: run tools/wincross/build.sh")
  endif()
  add_library(gsoap_library STATIC IMPORTED GLOBAL)
  set_target_properties(gsoap_library PROPERTIES
    IMPORTED_LOCATION ${WINCROSS_PREFIX}/lib/libgsoapssl++.a
    INTERFACE_INCLUDE_DIRECTORIES ${WINCROSS_PREFIX}/include)
  target_link_libraries(gsoap_runtime INTERFACE gsoap_library OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ws2_32)
else()
  find_package(OpenSSL REQUIRED)
  find_package(ZLIB REQUIRED)
  # The shared library: Debian's static one is not position-independent,
  # which a position-independent program cannot take without text
  # relocations.
  find_library(GSOAP_LIBRARY NAMES gsoapssl++ REQUIRED)
  find_path(GSOAP_INCLUDE_DIR stdsoap2.h REQUIRED)
  target_include_directories(gsoap_runtime INTERFACE ${GSOAP_INCLUDE_DIR})
  target_link_libraries(gsoap_runtime INTERFACE ${GSOAP_LIBRARY} OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
endif()

# Makes every program that links `target` take its definition of the global
# `namespaces` from the start of the link. Where the run time is a static
# library (Windows), `target` comes again after it on the link line: the run
# time calls the binding's own serializers (soap_faultcode, soap_putheader
# and more), which only a program whose code before the run time used them
# would otherwise have taken.
function(gsoap_namespaces_table target)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686" OR CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
    set(symbol _namespaces)  # 32-bit Windows names C symbols with an underscore
  else()
    set(symbol namespaces)
  endif()
  target_link_options(${target} INTERFACE "LINKER:--undefined=${symbol}")
  if(TARGET gsoap_library)
    set_property(TARGET gsoap_library APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${target})
  endif()
endfunction()

# Generates the client binding of the interface header HEADER (which imports
# the further headers listed in IMPORTS) into OUT_DIR: soapStub.h, soapH.h,
# the proxy class soap<SERVICE>Proxy.h/.cpp, the namespace table
# <SERVICE>.nsmap and the serializers split into
# PARTS files soapC_001.cpp ... (with -f, so that no one compile unit holds
# them all). How many files soapcpp2 writes grows with the interface; the
# ones it does not need are written empty, so the list is fixed here, and
# generation fails when PARTS is too small. SOURCES names the variable that
# receives the .cpp files.
function(gsoap_generate_client)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "HEADER;OUT_DIR;SERVICE;PARTS;SOURCES" "IMPORTS")
  set(sources ${arg_OUT_DIR}/soap${arg_SERVICE}Proxy.cpp)
  foreach(i RANGE 1 ${arg_PARTS})
    _gsoap_part_name(${i} name)
    list(APPEND sources ${arg_OUT_DIR}/${name})
  endforeach()
  add_custom_command(
    OUTPUT ${sources} ${arg_OUT_DIR}/soapH.h ${arg_OUT_DIR}/soapStub.h ${arg_OUT_DIR}/soap${arg_SERVICE}Proxy.h
           ${arg_OUT_DIR}/${arg_SERVICE}.nsmap
    COMMAND ${CMAKE_COMMAND} -DSOAPCPP2=${SOAPCPP2} -DIMPORT_DIR=${GSOAP_IMPORT_DIR} -DHEADER=${arg_HEADER}
            -DOUT_DIR=${arg_OUT_DIR} -DPARTS=${arg_PARTS} -P ${PROJECT_SOURCE_DIR}/cmake/gsoap_generate.cmake
    DEPENDS ${arg_HEADER} ${arg_IMPORTS} ${PROJECT_SOURCE_DIR}/cmake/gsoap_generate.cmake
            ${PROJECT_SOURCE_DIR}/cmake/gsoap_part_name.cmake
    COMMENT "Generating the gSOAP binding of ${arg_HEADER}"
    VERBATIM)
  set(${arg_SOURCES} ${sources} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/gsoap_part_name.cmake)
