# The demonstration agent release, the build's default release description:
# the agent package (one MSI package with a feature per component of the
# installer database), signed with the build's code-signing certificate, its
# table copy, and the description's release.txt and features.txt.
#
# Sets DEMO_RELEASE_DIR (the description folder, in the build tree),
# DEMO_RELEASE_FILES (its files, made by the build) and the target
# demo_release.
include_guard(GLOBAL)
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)

set(DEMO_RELEASE_DIR ${CMAKE_BINARY_DIR}/demo-release)
set(_demo_source ${PROJECT_SOURCE_DIR}/tools/demo)
set(_demo_files ${DEMO_RELEASE_DIR}/files)
set(_demo_package ${_demo_files}/BackupClient64.msi)
set(_demo_unsigned ${DEMO_RELEASE_DIR}/unsigned/BackupClient64.msi)
file(GLOB _demo_content CONFIGURE_DEPENDS ${_demo_source}/content/*.txt)

add_custom_command(
  OUTPUT ${_demo_unsigned} ${_demo_package}.db
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DEMO_RELEASE_DIR}/unsigned ${_demo_files}
  COMMAND ${WIXL} -a x64 -o ${_demo_unsigned}.tmp ${_demo_source}/BackupClient64.wxs
  # The suite's table of products that this agent may not be installed beside
  # (one old product that the demonstration machine does not have).
  COMMAND ${MSIBUILD} ${_demo_unsigned}.tmp -i ${_demo_source}/RestrictedProducts.idt
  COMMAND ${CMAKE_COMMAND} -E rename ${_demo_unsigned}.tmp ${_demo_unsigned}
  COMMAND msi_package_tables ${_demo_unsigned} ${_demo_package}.db
  WORKING_DIRECTORY ${_demo_source}/content
  DEPENDS ${_demo_source}/BackupClient64.wxs ${_demo_source}/RestrictedProducts.idt ${_demo_content}
          msi_package_tables
  COMMENT "Building the demonstration's agent package"
  VERBATIM)
add_custom_command(
  OUTPUT ${_demo_package}
  COMMAND ${CMAKE_COMMAND} -E remove -f ${_demo_package}
  COMMAND ${OSSLSIGNCODE} sign -certs ${CODE_SIGNING_CERTIFICATE} -key ${CODE_SIGNING_KEY}
          -n "Quillora Agent" -h sha256 -in ${_demo_unsigned} -out ${_demo_package}
  DEPENDS ${_demo_unsigned} code_signing_certificate ${CODE_SIGNING_CERTIFICATE} ${CODE_SIGNING_KEY}
  COMMENT "Signing the demonstration's agent package"
  VERBATIM)
foreach(_description release.txt features.txt)
  add_custom_command(
    OUTPUT ${DEMO_RELEASE_DIR}/${_description}
    COMMAND ${CMAKE_COMMAND} -E copy ${_demo_source}/release/${_description} ${DEMO_RELEASE_DIR}/${_description}
    DEPENDS ${_demo_source}/release/${_description}
    VERBATIM)
endforeach()
set(DEMO_RELEASE_FILES ${_demo_package} ${_demo_package}.db ${DEMO_RELEASE_DIR}/release.txt
    ${DEMO_RELEASE_DIR}/features.txt)
add_custom_target(demo_release DEPENDS ${DEMO_RELEASE_FILES})
