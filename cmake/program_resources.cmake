# add_program_resources(<target> <resource script>)
# One resource script for both builds: windres compiles it into the Windows
# program; here tools/resource_table.py makes it into the table that the
# stand-in's FindResourceW, LoadIconW and LoadCursorW read.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(add_program_resources target script)
  get_filename_component(script ${script} ABSOLUTE)
  if(WIN32)
    target_sources(${target} PRIVATE ${script})
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  execute_process(COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/resource_table.py ${script} - --depends
                  OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${script}: the resource script cannot be read")
  endif()
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${table}
    COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/resource_table.py ${script} ${table}
    DEPENDS ${script} ${files} ${PROJECT_SOURCE_DIR}/tools/resource_table.py
    COMMENT "Resource table of ${target}")
  target_sources(${target} PRIVATE ${table})
endfunction()
