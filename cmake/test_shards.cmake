# Test entries that run a whole test program, split over several ctest
# entries when they are among the longest of their run.
#
# A long entry (<entry>=<count> in TEST_SHARDS) becomes <count> entries,
# <entry>_shard_<i>_of_<count>, with GoogleTest's sharding: each starts the
# program once (under Wine in a prefix of its own, on a display of its own
# where it has one) and runs every <count>-th of its tests, so the run's
# entries end at about the same time instead of the run waiting on one long
# program at its end. Only programs whose tests share no fixed port or
# listener between processes are split: their peers listen on ports chosen
# when they start, and their files are in folders of their own.
#
# Under Wine: the programs with the most tests that each open windows or start
# peers, whose whole runs outgrew the Wine run's default ten minutes on a
# loaded machine (their entries' time limits say so).
# packages_tests runs whole: its signature tests under Wine depend on the
# order the whole program gives them (a shard of it failed three of them).
set(TEST_SHARDS "")
if(WIN32)
  list(APPEND TEST_SHARDS vsphere_session_tests=3 pages_tests=3 logic_files_tests=2
              installation_wizard_tests=2 pages_picture_tests_96dpi=2 pages_picture_tests_144dpi=2)
endif()

# The value of <entry> in a list of <entry>=<value> items, or <default>.
function(_test_table list name default out)
  set(value ${default})
  foreach(item IN LISTS ${list})
    if(item MATCHES "^${name}=([0-9]+)$")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The ctest entries of one entry: <entry> <output variable>.
function(sharded_test_entries name out)
  _test_table(TEST_SHARDS ${name} 1 count)
  set(entries ${name})
  if(count GREATER 1)
    set(entries "")
    foreach(i RANGE 1 ${count})
      list(APPEND entries ${name}_shard_${i}_of_${count})
    endforeach()
  endif()
  set(${out} ${entries} PARENT_SCOPE)
endfunction()

# Adds the run of a whole test program, as one entry or in its shards:
# add_sharded_test(<entry> COMMAND <command...> [LABELS <labels...>]
#                  [TIMEOUT <seconds>] [ENVIRONMENT <NAME=value...>] [COST <seconds>]).
# COST, what the whole run takes, is shared among the shards (set_run_cost).
function(add_sharded_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "TIMEOUT;COST" "COMMAND;LABELS;ENVIRONMENT")
  sharded_test_entries(${name} entries)
  list(LENGTH entries count)
  set(index 0)
  foreach(entry IN LISTS entries)
    add_test(NAME ${entry} COMMAND ${ARG_COMMAND})
    if(ARG_LABELS)
      set_property(TEST ${entry} PROPERTY LABELS ${ARG_LABELS})
    endif()
    if(ARG_TIMEOUT)
      set_property(TEST ${entry} PROPERTY TIMEOUT ${ARG_TIMEOUT})
    endif()
    set(environment ${ARG_ENVIRONMENT})
    if(count GREATER 1)
      list(APPEND environment GTEST_TOTAL_SHARDS=${count} GTEST_SHARD_INDEX=${index})
      # A shard that was given no test at all has checked nothing.
      set_property(TEST ${entry} PROPERTY FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests from")
    endif()
    if(environment)
      set_property(TEST ${entry} PROPERTY ENVIRONMENT ${environment})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  if(ARG_COST)
    set_run_cost(${name} ${ARG_COST})
  endif()
endfunction()

# Gives an entry, or each of its shards, its part of what the whole run takes:
# set_run_cost(<entry> <seconds>). ctest starts the entries of the highest
# cost first, also in a fresh tree without times of its own, so that a long
# run does not start last and end the phase alone.
function(set_run_cost name seconds)
  sharded_test_entries(${name} entries)
  list(LENGTH entries count)
  math(EXPR cost "${seconds} / ${count}")
  set_tests_properties(${entries} PROPERTIES COST ${cost})
endfunction()

# Sets properties of an entry, or of each of its shards:
# set_sharded_test_properties(<entry> <property> <value> [<property> <value>...]).
function(set_sharded_test_properties name)
  sharded_test_entries(${name} entries)
  set_tests_properties(${entries} PROPERTIES ${ARGN})
endfunction()
