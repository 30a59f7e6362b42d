# Runs soapcpp2 for gsoap_generate_client (cmake/gsoap.cmake):
#   cmake -DSOAPCPP2=... -DIMPORT_DIR=... -DHEADER=... -DOUT_DIR=... -DPARTS=n -P gsoap_generate.cmake
# C++ client code only, SOAP 1.1, a proxy class sharing one context (-j), no
# sample messages, no WSDL or schema files, no library registry.
cmake_minimum_required(VERSION 3.25)

# Serializers per file: PARTS files of this many hold the binding.
set(per_file 150)
file(MAKE_DIRECTORY ${OUT_DIR})
file(GLOB old ${OUT_DIR}/soap*)
if(old)
  file(REMOVE ${old})
endif()
get_filename_component(header_dir ${HEADER} DIRECTORY)
execute_process(
  COMMAND ${SOAPCPP2} -1 -C -j -x -L -w -c++11 -f${per_file} -I${IMPORT_DIR} -I${header_dir} -d ${OUT_DIR} ${HEADER}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "soapcpp2 failed on ${HEADER}:\n${output}")
endif()
# soapcpp2 reports problems of the interface as warnings and goes on: they
# are errors here, so that a mistyped type never builds.
if(output MATCHES "[Ww]arning")
  message(FATAL_ERROR "soapcpp2 warns about ${HEADER}:\n${output}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/gsoap_part_name.cmake)
foreach(i RANGE 1 ${PARTS})
  _gsoap_part_name(${i} name)
  if(NOT EXISTS ${OUT_DIR}/${name})
    file(WRITE ${OUT_DIR}/${name} "// No serializers in this part: the binding needs fewer files.\n")
  endif()
endforeach()
math(EXPR next "${PARTS} + 1")
_gsoap_part_name(${next} name)
if(EXISTS ${OUT_DIR}/${name})
  message(FATAL_ERROR "the binding of ${HEADER} needs more than ${PARTS} serializer files: raise the count "
                      "given to gsoap_generate_client")
endif()
