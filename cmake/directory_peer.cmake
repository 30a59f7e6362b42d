# add_directory_peer_test(<target> [NAME <test>] [ARGS <arguments>...]): runs
# the test program <target> (with the arguments, such as a gtest filter)
# through testpeers/samba_launcher.sh against a copy of the directory peer's
# template (made by the target directory_peer_template of testpeers/), as the
# test <test> (default: the target's name), label "peer". Exit status 77 (the
# peer could not start) counts as skipped. A Windows program runs under Wine
# inside the same namespace.
include_guard(GLOBAL)

function(add_directory_peer_test target)
  cmake_parse_arguments(PEER "" "NAME" "ARGS" ${ARGN})
  if(NOT PEER_NAME)
    set(PEER_NAME ${target})
  endif()
  if(TARGET directory_peer_template)
    add_dependencies(${target} directory_peer_template)
  endif()
  add_test(NAME ${PEER_NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/testpeers/samba_launcher.sh ${CMAKE_BINARY_DIR}/directory_peer_template
                   $<TARGET_FILE:${target}> ${PEER_ARGS})
  # A directory peer's start and the whole program take 12 to 35 seconds:
  # among the longest entries, which ctest starts first by their cost.
  set_tests_properties(${PEER_NAME} PROPERTIES LABELS peer SKIP_RETURN_CODE 77 TIMEOUT 600 COST 25)
endfunction()
