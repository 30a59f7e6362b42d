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

# A product whose own DLL custom actions send the suite's custom-action
# messages (platform/msi/testdata/messages_actions.cpp): on Linux a shared
# object that finds the stand-in's functions in the installing program, on
# Windows a DLL run by the Windows Installer. The same product with a
# "library" that is no library, and with a deferred custom action, shows the
# custom actions the stand-in cannot run.
add_library(msi_test_custom_actions MODULE ${MSI_TESTDATA}/messages_actions.cpp)
if(WIN32)
  target_link_libraries(msi_test_custom_actions PRIVATE winsim_msi)
  # Loaded from a temporary folder, without the compiler's DLLs beside it;
  # its entry points exported by their plain names (32-bit stdcall names are
  # decorated otherwise).
  target_link_options(msi_test_custom_actions PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)
else()
  target_include_directories(msi_test_custom_actions PRIVATE
    $<TARGET_PROPERTY:winsim_msi,INTERFACE_INCLUDE_DIRECTORIES> $<TARGET_PROPERTY:winsim,INTERFACE_INCLUDE_DIRECTORIES>)
  # A program that installs the package exports what the library calls, and
  # only that: exporting every symbol would make the lazily bound system
  # libraries' calls among themselves land on the program's trampolines.
  add_library(msi_test_custom_action_exports INTERFACE)
  target_link_options(msi_test_custom_action_exports INTERFACE
    "LINKER:--export-dynamic-symbol=_Z*Msi*" "LINKER:--export-dynamic-symbol=_Z11CreateFileW*"
    "LINKER:--export-dynamic-symbol=_Z9WriteFile*" "LINKER:--export-dynamic-symbol=_Z11CloseHandle*")
endif()
# wixl reads a Binary's file by a path relative to where it runs: each
# package is made in a folder of its own holding its library and file.
foreach(kind messages messages_broken)
  set(msi ${MSI_TEST_PACKAGES_DIR}/${kind}.msi)
  set(stage ${MSI_TEST_PACKAGES_DIR}/${kind}-source)
  if(kind STREQUAL messages)
    set(library $<TARGET_FILE:msi_test_custom_actions>)
    set(code {E0000000-0000-4000-8000-000000000004})
  else()
    set(library ${MSI_TESTDATA}/core.txt)
    set(code {E0000000-0000-4000-8000-000000000005})
  endif()
  file(MAKE_DIRECTORY ${stage})
  add_custom_command(
    OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -E copy ${library} ${stage}/library.bin
    COMMAND ${CMAKE_COMMAND} -E copy ${MSI_TESTDATA}/core.txt ${stage}/core.txt
    COMMAND ${WIXL} -D ProductCode=${code} -D Library=library.bin -o ${msi}.tmp ${MSI_TESTDATA}/messages.wxs
    COMMAND ${CMAKE_COMMAND} -E rename ${msi}.tmp ${msi}
    WORKING_DIRECTORY ${stage}
    DEPENDS ${MSI_TESTDATA}/messages.wxs ${MSI_TESTDATA}/core.txt msi_test_custom_actions
    COMMENT "Building the test package ${kind}.msi"
    VERBATIM)
  list(APPEND MSI_TEST_OUTPUTS ${msi})
endforeach()
# The same product whose first custom action is deferred (type 1 + 0x400).
set(msi ${MSI_TEST_PACKAGES_DIR}/messages_deferred.msi)
add_custom_command(
  OUTPUT ${msi}
  COMMAND ${CMAKE_COMMAND} -E copy ${MSI_TEST_PACKAGES_DIR}/messages.msi ${msi}.tmp
  COMMAND ${MSIBUILD} ${msi}.tmp -q
          "UPDATE `CustomAction` SET `Type` = 1025 WHERE `Action` = 'AskRequiredServices'"
  COMMAND ${CMAKE_COMMAND} -E rename ${msi}.tmp ${msi}
  DEPENDS ${MSI_TEST_PACKAGES_DIR}/messages.msi
  COMMENT "Building the test package messages_deferred.msi"
  VERBATIM)
list(APPEND MSI_TEST_OUTPUTS ${msi})
add_custom_target(msi_test_packages DEPENDS ${MSI_TEST_OUTPUTS})
