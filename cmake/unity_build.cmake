# Libraries and test programs compile in batches: each batch of their sources
# is one translation unit that includes them, so GoogleTest, the Windows (or
# stand-in) headers, the SOAP binding's header and the standard library are
# parsed, and their inline functions compiled, once a batch instead of once a
# file.
#
# CMake's own UNITY_BUILD (3.25) writes the sources' absolute paths into its
# batch files, which ccache then sees: a checkout in another folder (a fresh
# clone, CI) would compile every batch anew. These batch files name each
# source relative to the project root instead, found through the root as the
# last include folder, so ccache's base folder applies to them as to any other
# include, and __FILE__ in a batched source is what it is unbatched.
#
# A source stays out of its batch (compiled alone) when it sets
# SKIP_UNITY_BUILD_INCLUSION, carries compile settings of its own, is
# generated, or lies outside the project. A source that sets VEXA_UNITY_GROUP
# shares batches only with the sources of the same group: on Linux the
# stand-in's Winsock and the host's socket headers (which libcurl's and the
# SOAP binding's headers include) declare the same names differently, so the
# sources of each kind are batched apart (one that includes winsock2.h or
# ws2tcpip.h itself is found; one that gets them through another header is
# named in the root CMakeLists.txt).
option(VEXA_UNITY_BUILD "Compile the libraries and test programs in batches of sources" ON)
set(VEXA_UNITY_BATCH_SIZE 8 CACHE STRING "Sources in one batch of a library or test program")
# The test programs' own sources (the libraries they test keep the tree's
# level): -Og compiles a batch of tests in about half of -O2's time, and what
# they do themselves is little beside what they call.
set(VEXA_TEST_OPTIMIZATION -Og CACHE STRING "Optimisation of the test programs' own sources")

# Whether the source (an absolute path) of the target may join a batch.
function(_vexa_unity_batchable target source result)
  set(${result} FALSE PARENT_SCOPE)
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${source}" NORMALIZE inside)
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE built)
  if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR NOT inside OR built)
    return()
  endif()
  foreach(property SKIP_UNITY_BUILD_INCLUSION GENERATED HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS
                   COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${source} TARGET_DIRECTORY ${target} ${property})
    if(value)
      return()
    endif()
  endforeach()
  if(WIN32)
    # The Windows headers' cryptography macros (X509_NAME and others) undo
    # what OpenSSL's headers undefine when they come first: a source that
    # includes OpenSSL compiles alone there.
    file(STRINGS ${source} openssl REGEX "^#include <openssl/" LIMIT_COUNT 1)
    if(openssl)
      return()
    endif()
  endif()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

# The batch group of the target's source: its VEXA_UNITY_GROUP, else on Linux
# "winsock" for a source that includes the stand-in's Winsock headers itself.
function(_vexa_unity_group target source result)
  get_source_file_property(group ${source} TARGET_DIRECTORY ${target} VEXA_UNITY_GROUP)
  if(NOT group)
    set(group "")
    if(NOT WIN32)
      # (Not one that includes them on Windows only, beside the host's.)
      file(STRINGS ${source} winsock REGEX "^#include <(winsock2|ws2tcpip)\\.h>" LIMIT_COUNT 1)
      file(STRINGS ${source} host REGEX "^#include <(sys/socket|arpa/inet|netinet/in)\\.h>" LIMIT_COUNT 1)
      if(winsock AND NOT host)
        set(group winsock)
      endif()
    endif()
  endif()
  set(${result} ${group} PARENT_SCOPE)
endfunction()

# Replaces the target's C++ sources by batch files of VEXA_UNITY_BATCH_SIZE
# sources each, in the order the target lists them.
function(vexa_unity_build target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(kept)
  set(batched)
  set(groups)
  foreach(source IN LISTS sources)
    set(batchable FALSE)
    if(NOT source MATCHES "\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      _vexa_unity_batchable(${target} ${path} batchable)
    endif()
    if(batchable)
      _vexa_unity_group(${target} ${path} group)
      string(MAKE_C_IDENTIFIER "g${group}" key)
      if(NOT key IN_LIST groups)
        list(APPEND groups ${key})
      endif()
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
      list(APPEND batched_${key} ${path})
      list(APPEND batched ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  list(LENGTH batched total)
  if(total LESS 2)
    return()
  endif()
  set(batch 0)
  foreach(key IN LISTS groups)
    list(LENGTH batched_${key} count)
    set(index 0)
    set(content "")
    foreach(path IN LISTS batched_${key})
      string(APPEND content "#include \"${path}\"\n")
      math(EXPR index "${index} + 1")
      math(EXPR in_batch "${index} % ${VEXA_UNITY_BATCH_SIZE}")
      if(in_batch EQUAL 0 OR index EQUAL count)
        set(file ${CMAKE_BINARY_DIR}/unity/${target}_${batch}.cpp)
        # Written only when it changes, so that configuring again rebuilds nothing.
        file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
        list(APPEND kept ${file})
        math(EXPR batch "${batch} + 1")
        set(content "")
      endif()
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  target_include_directories(${target} AFTER PRIVATE ${CMAKE_SOURCE_DIR})
  # GCC takes a batched source for a header and warns of every test whose
  # fixture lies in the file's anonymous namespace; in a source that is as meant.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Every static library and every test program (vexa_test_program,
# cmake/test_program.cmake) of the folder and the folders below it, except a
# target that sets VEXA_UNITY_APART.
function(vexa_unity_targets folder)
  if(NOT VEXA_UNITY_BUILD)
    return()
  endif()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(apart ${target} VEXA_UNITY_APART)
    if(imported OR apart)
      continue()
    endif()
    get_target_property(test_program ${target} VEXA_TEST_PROGRAM)
    if(type STREQUAL "STATIC_LIBRARY" OR test_program)
      vexa_unity_build(${target})
    endif()
    if(test_program AND VEXA_TEST_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Comes after the build type's level on the command line, so it wins.
      target_compile_options(${target} PRIVATE ${VEXA_TEST_OPTIMIZATION})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below IN LISTS folders)
    vexa_unity_targets(${below})
  endforeach()
endfunction()
