# Test programs learn where the build put their inputs (packages, probes,
# pictures, other programs) from compile definitions holding absolute paths.
# ccache's base folder rewrites paths given as arguments, never a path inside
# a definition's value, so every source of such a program compiled anew in a
# checkout in another folder (a fresh clone, CI) however warm the cache.
#
# vexa_build_paths_out_of_definitions() moves each definition whose value is a
# quoted absolute path (or a target's file) out of the command line: the
# target gets a generated source defining the value as a character array, and
# every C++ source a forced header that declares it and defines the old name
# to it. The header names no path, so the sources hash alike in any folder;
# only the small generated source is compiled anew. Each name still stands
# for a string (not a literal: "a" NAME "b" must be std::string(NAME) + ...).

# The definitions of one property list that name a path: NAME;VALUE pairs.
function(_vexa_path_definitions definitions result kept_result)
  set(pairs)
  set(kept)
  foreach(definition IN LISTS definitions)
    if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(\"(/|\\$<TARGET_FILE:)[^\"]*\")$")
      list(APPEND pairs "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
    else()
      list(APPEND kept "${definition}")
    endif()
  endforeach()
  set(${result} "${pairs}" PARENT_SCOPE)
  set(${kept_result} "${kept}" PARENT_SCOPE)
endfunction()

# Writes <build>/build_paths/<target>.h and .cpp for NAME;VALUE pairs.
function(_vexa_write_build_paths target pairs header_result source_result)
  set(header "// Made by the build: the paths this target's sources name.\n#pragma once\n")
  set(source "// Made by the build: the paths this target's sources name.\n")
  list(LENGTH pairs count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR value_index "${index} + 1")
    list(GET pairs ${index} name)
    list(GET pairs ${value_index} value)
    string(APPEND header "extern const char vexa_build_path_${name}[];\n#define ${name} vexa_build_path_${name}\n")
    string(APPEND source "extern const char vexa_build_path_${name}[];\nconst char vexa_build_path_${name}[] = ${value};\n")
  endforeach()
  set(header_file ${CMAKE_BINARY_DIR}/build_paths/${target}.h)
  set(source_file ${CMAKE_BINARY_DIR}/build_paths/${target}.cpp)
  # Written only when it changes, so that configuring again rebuilds nothing.
  file(CONFIGURE OUTPUT ${header_file} CONTENT "${header}" @ONLY)
  file(GENERATE OUTPUT ${source_file} CONTENT "${source}")
  set(${header_result} ${header_file} PARENT_SCOPE)
  set(${source_result} ${source_file} PARENT_SCOPE)
endfunction()

function(_vexa_build_paths_of_target target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
  else()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  endif()
  if(NOT definitions)
    return()
  endif()
  _vexa_path_definitions("${definitions}" pairs kept)
  if(NOT pairs)
    return()
  endif()
  _vexa_write_build_paths(${target} "${pairs}" header source)
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES GENERATED TRUE)
  set(include_header "$<$<COMPILE_LANGUAGE:CXX>:-include${header}>")
  if(type STREQUAL "INTERFACE_LIBRARY")
    # Every program linking the library gets the declarations; the values
    # live once, in a library of their own.
    set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_DEFINITIONS "${kept}")
    add_library(${target}_build_paths STATIC ${source})
    target_link_libraries(${target} INTERFACE ${target}_build_paths)
    target_compile_options(${target} INTERFACE "${include_header}")
  else()
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
    target_sources(${target} PRIVATE ${source})
    target_compile_options(${target} PRIVATE "${include_header}")
  endif()
endfunction()

# Every target of the folder and the folders below it.
function(vexa_build_paths_out_of_definitions folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    _vexa_build_paths_of_target(${target})
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS folders)
    vexa_build_paths_out_of_definitions(${child})
  endforeach()
endfunction()
