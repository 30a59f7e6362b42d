# Declares a test program and its ctest entries, in all three trees:
#
#   vexa_test_program(<name>
#     SOURCES <sources...>
#     [INCLUDES <folders...>]        private include folders ("." for its own)
#     [LIBRARIES <libraries...>]     what it links; GTest::gtest_main is added
#                                    unless a GoogleTest main is named or NO_MAIN
#     [RESOURCES <scripts...>]       its resource scripts (add_program_resources)
#     [LABELS <labels...>]           its Linux entries' labels (unit, peer, gui...)
#     [TIMEOUT <seconds>]            its Linux entries' time limit
#     [DISCOVERY_TIMEOUT <seconds>]  listing its tests after the build (60)
#     [WINE]                         it runs under Wine (below)
#     [WINE_DISPLAY]                 there on a display of its own (Xvfb, Wine's
#                                    X11 driver): its windows need one
#     [WINE_LABELS <labels...>]      that entry's labels beside windows and gui
#     [COST <seconds>]               under Wine: what its whole run takes, so
#                                    that the long runs start first
#     [WINSOCK_SOURCES <sources...>] those of its SOURCES that speak the
#                                    stand-in's Winsock through another header
#                                    (below)
#     [NO_MAIN]                      it has a main of its own
#     [NO_DISCOVERY]                 no entry per test on Linux: the caller
#                                    adds its runs
#     [NO_ENTRIES])                  no entries at all: the caller adds them
#
# Each test becomes a ctest entry of its own on Linux (gtest_discover_tests);
# the Windows trees run each program whole, one entry per program or shard
# (cmake/windows.cmake, cmake/test_shards.cmake).
#
# For example:
#
#   vexa_test_program(net_peer_tests WINE
#     SOURCES proxy_peer_test.cpp tunnel_peer_test.cpp
#     INCLUDES .
#     LIBRARIES net testsupport testpeers_support
#     LABELS peer)
#
# A WINE program is built in the x86_64 tree by the target wine_test_programs
# and runs under Wine in `./run test-windows`, which reads the entries to run
# from the tree's file wine_test_entries: the WINE programs' names (and their
# shards') and the runs named by vexa_wine_run. A program without WINE still
# compiles in the Windows trees when its folder declares it there, but is not
# built or run.
#
# The sources compile in batches (cmake/unity_build.cmake), at the test
# programs' own optimisation level. WINSOCK_SOURCES
# reach the stand-in's Winsock through another header than winsock2.h or
# ws2tcpip.h (which the batching finds by itself): on Linux the host's socket
# headers (which libcurl's and the SOAP binding's include) contradict its
# declarations, so they share batches only with the sources that include it.
function(vexa_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "WINE;WINE_DISPLAY;NO_MAIN;NO_DISCOVERY;NO_ENTRIES"
                        "TIMEOUT;DISCOVERY_TIMEOUT;COST"
                        "SOURCES;INCLUDES;LIBRARIES;RESOURCES;LABELS;WINE_LABELS;WINSOCK_SOURCES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vexa_test_program(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "vexa_test_program(${name}): no SOURCES")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_property(TARGET ${name} PROPERTY VEXA_TEST_PROGRAM ON)
  if(ARG_WINSOCK_SOURCES AND NOT WIN32)
    set_source_files_properties(${ARG_WINSOCK_SOURCES} PROPERTIES VEXA_UNITY_GROUP winsock)
  endif()
  if(ARG_RESOURCES)
    add_program_resources(${name} ${ARG_RESOURCES})
  endif()
  if(ARG_INCLUDES)
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  endif()
  set(libraries ${ARG_LIBRARIES})
  if(NOT ARG_NO_MAIN AND NOT "GTest::gtest_main" IN_LIST libraries AND NOT "GTest::gmock_main" IN_LIST libraries)
    list(APPEND libraries GTest::gtest_main)
  endif()
  if(libraries)
    target_link_libraries(${name} PRIVATE ${libraries})
  endif()
  if(WIN32 AND ARG_WINE_DISPLAY AND NOT ARG_NO_ENTRIES)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/test_program.rc)
    if(WINE_PROGRAM)
      add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine_display_program.sh ${WINE_PROGRAM}
                                    $<TARGET_FILE:${name}>)
      set(labels windows gui ${ARG_WINE_LABELS})
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
  elseif(NOT ARG_NO_ENTRIES AND NOT (ARG_NO_DISCOVERY AND NOT WIN32))
    if(NOT DEFINED ARG_DISCOVERY_TIMEOUT)
      set(ARG_DISCOVERY_TIMEOUT 60)
    endif()
    set(properties)
    if(ARG_LABELS)
      # One argument, as a quoted "gui;peer" is.
      string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
      list(APPEND properties LABELS ${labels})
    endif()
    if(ARG_TIMEOUT)
      list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
    endif()
    list(APPEND properties DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
    gtest_discover_tests(${name} PROPERTIES ${properties})
  endif()
  if(ARG_WINE)
    set_property(GLOBAL APPEND PROPERTY VEXA_WINE_PROGRAMS ${name})
  endif()
  if(WIN32 AND ARG_COST)
    set_run_cost(${name} ${ARG_COST})
  endif()
endfunction()

# Names further ctest entries that run under Wine (a program's run at another
# DPI or on a display, or a Linux program driving Windows ones):
# vexa_wine_run(<entry>...).
function(vexa_wine_run)
  set_property(GLOBAL APPEND PROPERTY VEXA_WINE_ENTRIES ${ARGN})
endfunction()

# Called once, after every folder: the target that builds the WINE programs and
# the file of the entries that run under Wine (one a line).
function(vexa_wine_test_list)
  get_property(programs GLOBAL PROPERTY VEXA_WINE_PROGRAMS)
  get_property(runs GLOBAL PROPERTY VEXA_WINE_ENTRIES)
  set(entries ${programs} ${runs})
  if(NOT WIN32)
    return()
  endif()
  add_custom_target(wine_test_programs)
  if(programs)
    add_dependencies(wine_test_programs ${programs})
  endif()
  list(JOIN entries "\n" content)
  # Written only when it changes.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine_test_entries CONTENT "${content}\n" @ONLY)
endfunction()
