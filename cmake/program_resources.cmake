# add_program_resources(<target> <resource script> [<resource script>...])
# One resource script for both builds: windres compiles it into the Windows
# program; here tools/resource_table.py makes it into the table that the
# stand-in's FindResourceW, LoadIconW and LoadCursorW read. Several scripts
# give one program all their resources (an id named twice fails the build).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(add_program_resources target)
  set(scripts)
  foreach(script ${ARGN})
    get_filename_component(script ${script} ABSOLUTE)
    list(APPEND scripts ${script})
  endforeach()
  if(NOT scripts)
    message(FATAL_ERROR "add_program_resources(${target}): no resource script")
  endif()
  if(WIN32)
    target_sources(${target} PRIVATE ${scripts})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${scripts})
  execute_process(COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/resource_table.py ${scripts} - --depends
                  OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${scripts}: the resource scripts cannot be read")
  endif()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${table}
    COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/resource_table.py ${scripts} ${table}
    DEPENDS ${scripts} ${files} ${PROJECT_SOURCE_DIR}/tools/resource_table.py
    COMMENT "Resource table of ${target}")
  target_sources(${target} PRIVATE ${table})
endfunction()
