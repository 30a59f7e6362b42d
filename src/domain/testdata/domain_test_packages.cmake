# Packages of the domain tests whose files lie in cabinets beside them: built
# by wixl, their Media table completed by msibuild (wixl writes one range for
# all media), the cabinets made by gcab from the same files, and the packages'
# SQLite table copies ("<package>.db") made by msi_package_tables.
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)
find_program(GCAB gcab REQUIRED)
set(DOMAIN_TEST_PACKAGES_DIR ${CMAKE_CURRENT_BINARY_DIR}/test-packages)
set(DOMAIN_TESTDATA ${CMAKE_CURRENT_SOURCE_DIR}/testdata)
file(MAKE_DIRECTORY ${DOMAIN_TEST_PACKAGES_DIR}/content)
# The files of the packages, named by their File keys as inside a cabinet.
foreach(entry MainFile:40000 ToolFile:30000 PluginFile:20000 DataFile:10000 InnerFile:5000 LooseFile:2500
              AgentFile:60000)
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 size)
  set(path ${DOMAIN_TEST_PACKAGES_DIR}/content/${name})
  if(NOT EXISTS ${path})
    string(REPEAT "x" ${size} bytes)
    file(WRITE ${path} "${bytes}")
  endif()
endforeach()

set(out ${DOMAIN_TEST_PACKAGES_DIR})
set(content ${DOMAIN_TEST_PACKAGES_DIR}/content)
set(DOMAIN_TEST_PACKAGE_OUTPUTS
  ${out}/server.msi ${out}/server.msi.db ${out}/Zeta.cab ${out}/alpha.cab ${out}/data.cab
  ${out}/agent.msi ${out}/agent.msi.db ${out}/agent.cab)
if(TARGET msi_package_tables)
  add_custom_command(
    OUTPUT ${DOMAIN_TEST_PACKAGE_OUTPUTS}
    COMMAND ${WIXL} -o ${out}/server.msi.tmp ${DOMAIN_TESTDATA}/server.wxs
    COMMAND ${MSIBUILD} ${out}/server.msi.tmp
            -q "UPDATE Media SET LastSequence=1 WHERE DiskId=1"
            -q "UPDATE Media SET LastSequence=3 WHERE DiskId=2"
            -q "UPDATE Media SET LastSequence=4 WHERE DiskId=3"
            -q "UPDATE Media SET LastSequence=5 WHERE DiskId=4"
            -q "INSERT INTO Media (DiskId, LastSequence, Cabinet) VALUES (5, 6, '')"
    COMMAND ${CMAKE_COMMAND} -E rename ${out}/server.msi.tmp ${out}/server.msi
    COMMAND msi_package_tables ${out}/server.msi ${out}/server.msi.db
    COMMAND ${WIXL} -o ${out}/agent.msi.tmp ${DOMAIN_TESTDATA}/agent.wxs
    COMMAND ${CMAKE_COMMAND} -E rename ${out}/agent.msi.tmp ${out}/agent.msi
    COMMAND msi_package_tables ${out}/agent.msi ${out}/agent.msi.db
    COMMAND ${CMAKE_COMMAND} -E remove -f ${out}/Zeta.cab ${out}/alpha.cab ${out}/data.cab ${out}/agent.cab
    COMMAND ${GCAB} -c -n ${out}/Zeta.cab ${content}/MainFile
    COMMAND ${GCAB} -c -n ${out}/alpha.cab ${content}/ToolFile ${content}/PluginFile
    COMMAND ${GCAB} -c -n ${out}/data.cab ${content}/DataFile
    COMMAND ${GCAB} -c -n ${out}/agent.cab ${content}/AgentFile
    WORKING_DIRECTORY ${content}
    DEPENDS ${DOMAIN_TESTDATA}/server.wxs ${DOMAIN_TESTDATA}/agent.wxs msi_package_tables
    COMMENT "Building the domain test packages with cabinets beside them"
    VERBATIM)
endif()
add_custom_target(domain_test_packages DEPENDS ${DOMAIN_TEST_PACKAGE_OUTPUTS})
