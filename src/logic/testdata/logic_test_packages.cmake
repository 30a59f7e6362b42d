# The suite packages of the installation-files tests, built by wixl with the
# SQLite copies of their tables ("<package>.db") made by msi_package_tables:
# the agent in this installer's version for x64, the same agent for x86 and
# in an older version (refused by the version and architecture checks), the
# tools package (another product), the agent in the version that a test
# machine has installed, a prerequisite (a product of its own), and the
# agent with its files directly in the installation folder (the package
# source named last; the others share suite_package.wxs). Tests sign them at
# run time with the signing kit.
find_program(WIXL wixl REQUIRED)
set(LOGIC_TEST_PACKAGES_DIR ${CMAKE_CURRENT_BINARY_DIR}/test-packages)
set(LOGIC_TESTDATA ${CMAKE_CURRENT_SOURCE_DIR}/testdata)
set(LOGIC_TEST_PACKAGE_OUTPUTS)
set(_agent_upgrade "{6B2F1D4C-1111-4F72-8C1B-4D5E6F708190}")
set(_tools_upgrade "{6B2F1D4C-2222-4F72-8C1B-4D5E6F708190}")
foreach(entry
    "agent|{6B2F1D4C-AAAA-4F72-8C1B-000000000001}|${_agent_upgrade}|15.0.35887.0|x64|Agent"
    "agent_x86|{6B2F1D4C-AAAA-4F72-8C1B-000000000002}|${_agent_upgrade}|15.0.35887.0|x86|Agent"
    "agent_old|{6B2F1D4C-AAAA-4F72-8C1B-000000000003}|${_agent_upgrade}|14.1.100.0|x64|Agent"
    "agent_installed|{6B2F1D4C-AAAA-4F72-8C1B-000000000004}|${_agent_upgrade}|15.0.30000.0|x64|Agent"
    "tools|{6B2F1D4C-BBBB-4F72-8C1B-000000000001}|${_tools_upgrade}|15.0.35887.0|x64|Tools"
    "prereq|{6B2F1D4C-DDDD-4F72-8C1B-000000000001}|{6B2F1D4C-3333-4F72-8C1B-4D5E6F708190}|1.0.0.0|x64|Prereq"
    "agent_rooted|{6B2F1D4C-AAAA-4F72-8C1B-000000000005}|${_agent_upgrade}|15.0.35887.0|x64|Agent|rooted_package.wxs")
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 code)
  list(GET parts 2 upgrade)
  list(GET parts 3 version)
  list(GET parts 4 arch)
  list(GET parts 5 feature)
  set(source suite_package.wxs)
  list(LENGTH parts fields)
  if(fields GREATER 6)
    list(GET parts 6 source)
  endif()
  if(feature STREQUAL "Agent")
    set(component "{6B2F1D4C-CCCC-4F72-8C1B-000000000001}")
  elseif(feature STREQUAL "Tools")
    set(component "{6B2F1D4C-CCCC-4F72-8C1B-000000000002}")
  else()
    set(component "{6B2F1D4C-CCCC-4F72-8C1B-000000000003}")
  endif()
  set(msi ${LOGIC_TEST_PACKAGES_DIR}/${name}.msi)
  add_custom_command(
    OUTPUT ${msi} ${msi}.db
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LOGIC_TEST_PACKAGES_DIR}
    COMMAND ${CMAKE_COMMAND} -E remove -f ${msi}.tmp ${msi}.db
    COMMAND ${WIXL} -a ${arch} -D ProductCode=${code} -D UpgradeCode=${upgrade} -D Version=${version}
            -D Arch=${arch} -D Feature=${feature} -D ComponentCode=${component} -o ${msi}.tmp
            ${LOGIC_TESTDATA}/${source}
    COMMAND ${CMAKE_COMMAND} -E rename ${msi}.tmp ${msi}
    COMMAND msi_package_tables ${msi} ${msi}.db
    WORKING_DIRECTORY ${LOGIC_TESTDATA}
    DEPENDS ${LOGIC_TESTDATA}/${source} ${LOGIC_TESTDATA}/payload.txt msi_package_tables
    COMMENT "Building the suite test package ${name}.msi"
    VERBATIM)
  list(APPEND LOGIC_TEST_PACKAGE_OUTPUTS ${msi} ${msi}.db)
endforeach()
add_custom_target(logic_test_packages DEPENDS ${LOGIC_TEST_PACKAGE_OUTPUTS})
