# Test packages of the MSI access tests: built by wixl (with a MajorUpgrade, so the Upgrade table has
# rows) and completed or made from tables by msibuild; their table copies.
# The host's wixl and msibuild write them, also for the Windows build; the
# table copies need the host's msi_package_tables and are made where it is
# built (the Linux build).
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)
set(MSI_TEST_PACKAGES_DIR ${CMAKE_BINARY_DIR}/test-packages CACHE INTERNAL "MSI packages of the tests")
set(MSI_TESTDATA ${PROJECT_SOURCE_DIR}/platform/msi/testdata)
set(MSI_SUITE_TABLES ${MSI_TESTDATA}/RestrictedProducts.idt ${MSI_TESTDATA}/VaronelInstallWizardData.idt
    ${MSI_TESTDATA}/ModuleComponents.idt)
set(MSI_TEST_OUTPUTS)
foreach(name agent_v1 agent_v2)
  set(msi ${MSI_TEST_PACKAGES_DIR}/${name}.msi)
  # The suite's own tables go into the second version.
  set(msibuild_step)
  if(name STREQUAL agent_v2)
    set(msibuild_step COMMAND ${MSIBUILD} ${msi}.tmp)
    foreach(table ${MSI_SUITE_TABLES})
      list(APPEND msibuild_step -i ${table})
    endforeach()
  endif()
  set(outputs ${msi})
  set(copy_step)
  set(copy_tool)
  if(TARGET msi_package_tables)
    list(APPEND outputs ${msi}.db)
    set(copy_step COMMAND msi_package_tables ${msi} ${msi}.db)
    set(copy_tool msi_package_tables)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MSI_TEST_PACKAGES_DIR}
    COMMAND ${WIXL} -o ${msi}.tmp ${MSI_TESTDATA}/${name}.wxs
    ${msibuild_step}
    COMMAND ${CMAKE_COMMAND} -E rename ${msi}.tmp ${msi}
    ${copy_step}
    WORKING_DIRECTORY ${MSI_TESTDATA}
    DEPENDS ${MSI_TESTDATA}/${name}.wxs ${MSI_SUITE_TABLES} ${MSI_TESTDATA}/core.txt ${MSI_TESTDATA}/tools.txt
            ${MSI_TESTDATA}/title.txt ${MSI_TESTDATA}/logo.bin ${copy_tool}
    COMMENT "Building the test package ${name}.msi"
    VERBATIM)
  list(APPEND MSI_TEST_OUTPUTS ${outputs})
endforeach()
add_custom_command(
  OUTPUT ${MSI_TEST_PACKAGES_DIR}/plain.msi
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MSI_TEST_PACKAGES_DIR}
  COMMAND ${CMAKE_COMMAND} -E remove -f ${MSI_TEST_PACKAGES_DIR}/plain.msi.tmp
  COMMAND ${MSIBUILD} ${MSI_TEST_PACKAGES_DIR}/plain.msi.tmp -i ${MSI_TESTDATA}/Property.idt
  COMMAND ${CMAKE_COMMAND} -E rename ${MSI_TEST_PACKAGES_DIR}/plain.msi.tmp ${MSI_TEST_PACKAGES_DIR}/plain.msi
  DEPENDS ${MSI_TESTDATA}/Property.idt
  COMMENT "Building the test database plain.msi"
  VERBATIM)
list(APPEND MSI_TEST_OUTPUTS ${MSI_TEST_PACKAGES_DIR}/plain.msi)
# The installation engine's product in two versions (a major upgrade apart).
foreach(version 1 2)
  set(msi ${MSI_TEST_PACKAGES_DIR}/engine_v${version}.msi)
  add_custom_command(
    OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MSI_TEST_PACKAGES_DIR}
    COMMAND ${WIXL} -D ProductCode={E0000000-0000-4000-8000-00000000000${version}} -D Version=${version}.0.0
            -o ${msi}.tmp ${MSI_TESTDATA}/engine.wxs
    COMMAND ${CMAKE_COMMAND} -E rename ${msi}.tmp ${msi}
    WORKING_DIRECTORY ${MSI_TESTDATA}
    DEPENDS ${MSI_TESTDATA}/engine.wxs ${MSI_TESTDATA}/core.txt ${MSI_TESTDATA}/tools.txt ${MSI_TESTDATA}/title.txt
    COMMENT "Building the test package engine_v${version}.msi"
    VERBATIM)
  list(APPEND MSI_TEST_OUTPUTS ${msi})
endforeach()
# The same product with an error message custom action (type 19, which wixl
# cannot write) after InstallFiles: every installation of it fails.
set(msi ${MSI_TEST_PACKAGES_DIR}/engine_fail.msi)
add_custom_command(
  OUTPUT ${msi}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MSI_TEST_PACKAGES_DIR}
  COMMAND ${WIXL} -D ProductCode={E0000000-0000-4000-8000-000000000003} -D Version=1.0.0
          -o ${msi}.tmp ${MSI_TESTDATA}/engine.wxs
  COMMAND ${MSIBUILD} ${msi}.tmp -q
          "INSERT INTO `CustomAction` (`Action`, `Type`, `Target`) VALUES ('FailHere', 19, 'The package fails as asked.')"
  COMMAND ${MSIBUILD} ${msi}.tmp -q
          "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('FailHere', 4010)"
  COMMAND ${CMAKE_COMMAND} -E rename ${msi}.tmp ${msi}
  WORKING_DIRECTORY ${MSI_TESTDATA}
  DEPENDS ${MSI_TESTDATA}/engine.wxs ${MSI_TESTDATA}/core.txt ${MSI_TESTDATA}/tools.txt ${MSI_TESTDATA}/title.txt
  COMMENT "Building the test package engine_fail.msi"
  VERBATIM)
list(APPEND MSI_TEST_OUTPUTS ${msi})
add_custom_target(msi_test_packages DEPENDS ${MSI_TEST_OUTPUTS})
