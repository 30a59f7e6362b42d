# The program's resource archive: a ZIP of the folder tree the program reads
# through its resource functions, appended to a program or written beside it
# as "<program>.dat".
#
#   <root>/vexa_installer.msg       empty: English is built into the program
#   <root>/<lang>/vexa_installer.msg  catalogue of each translation
#                                     resources/messages/<lang>.txt (by msgcat)
#   <root>/locales                  "en,<lang>,..." the languages offered
#   <root>/resource.xml             the installer database of the release:
#                                   resources/resource.xml with the features
#                                   of the release's packages and its download
#                                   address (tools/release/compose_release.py)
#   <root>/installation-files.sha256  digests of the release's unsigned files
#   <root>/cert_bundle.pem          the build machine's CA bundle, when it has one
#
# The release is the description folder VEXA_RELEASE (see
# tools/release/compose_release.py), by default the demonstration agent
# release (tools/demo/release.cmake). Its download server's files are laid
# out in RELEASE_SERVED_DIR; SHIPPED_RESOURCE_XML is the database the
# program carries.
#
#   add_resource_archive(<target> [DAT] [SIGN])
#
# appends the archive to the target's executable after every link (or, with
# DAT, writes it beside the executable as "<name>.dat"); a changed archive
# relinks the target, so the program never carries a stale one. With SIGN, a
# Windows program is then signed with the build's code-signing certificate
# (cmake/code_signing.cmake), given the injected block when
# VEXA_REGISTRATION_ADDRESS is set, and verified.
include_guard(GLOBAL)

find_program(ZIP_PROGRAM zip REQUIRED)

set(RESOURCE_ARCHIVE_DIR ${CMAKE_BINARY_DIR}/resource_archive)
set(RESOURCE_ARCHIVE_TREE ${RESOURCE_ARCHIVE_DIR}/tree)
set(RESOURCE_ARCHIVE_FILE ${RESOURCE_ARCHIVE_DIR}/resources.zip)
# The catalogue's entry name; the program looks for exactly this name.
set(RESOURCE_CATALOGUE_NAME vexa_installer.msg)
set(RESOURCE_MESSAGES_SOURCE ${PROJECT_SOURCE_DIR}/resources/messages/en.txt)
set(RESOURCE_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt)

file(GLOB _resource_translations CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/messages/*.txt)
list(SORT _resource_translations)
set(_resource_languages en)
set(_resource_files)
foreach(_translation IN LISTS _resource_translations)
  get_filename_component(_language ${_translation} NAME_WE)
  if(_language STREQUAL "en")
    continue()
  endif()
  list(APPEND _resource_languages ${_language})
  set(_catalogue ${RESOURCE_ARCHIVE_TREE}/${_language}/${RESOURCE_CATALOGUE_NAME})
  add_custom_command(
    OUTPUT ${_catalogue}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RESOURCE_ARCHIVE_TREE}/${_language}
    COMMAND msgcat --msg ${_catalogue} ${RESOURCE_MESSAGES_SOURCE} ${_translation}
    DEPENDS msgcat ${RESOURCE_MESSAGES_SOURCE} ${_translation}
    COMMENT "Building the ${_language} message catalogue"
    VERBATIM)
  list(APPEND _resource_files ${_catalogue})
endforeach()

# Written only when their content changes, so they do not rebuild the archive.
list(JOIN _resource_languages "," _resource_locales)
file(CONFIGURE OUTPUT ${RESOURCE_ARCHIVE_TREE}/locales CONTENT "${_resource_locales}")
file(CONFIGURE OUTPUT ${RESOURCE_ARCHIVE_TREE}/${RESOURCE_CATALOGUE_NAME} CONTENT "")
list(APPEND _resource_files ${RESOURCE_ARCHIVE_TREE}/locales ${RESOURCE_ARCHIVE_TREE}/${RESOURCE_CATALOGUE_NAME})

include(${PROJECT_SOURCE_DIR}/cmake/code_signing.cmake)
set(VEXA_RELEASE "" CACHE PATH
    "The release description folder (empty: the demonstration agent release that tools/demo builds)")
set(VEXA_REGISTRATION_ADDRESS "" CACHE STRING
    "The registration address written into the signed Windows program's injected block (empty: no block)")
set(VEXA_BRAND_ID "" CACHE STRING "The brand id written into the injected block beside the registration address")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(VEXA_RELEASE)
  get_filename_component(RELEASE_DESCRIPTION_DIR ${VEXA_RELEASE} ABSOLUTE)
  file(GLOB_RECURSE _release_inputs CONFIGURE_DEPENDS ${RELEASE_DESCRIPTION_DIR}/*)
  set(_release_targets)
else()
  include(${PROJECT_SOURCE_DIR}/tools/demo/release.cmake)
  set(RELEASE_DESCRIPTION_DIR ${DEMO_RELEASE_DIR})
  set(_release_inputs ${DEMO_RELEASE_FILES})
  set(_release_targets demo_release)
endif()
# The release's download address as the program carries it (for the tests).
if(VEXA_RELEASE)
  set(_release_text ${RELEASE_DESCRIPTION_DIR}/release.txt)
else()
  set(_release_text ${PROJECT_SOURCE_DIR}/tools/demo/release/release.txt)
endif()
file(STRINGS ${_release_text} _release_host REGEX "^host=")
string(REGEX REPLACE "^host=[ \t]*([^ \t]*).*" "\\1" RELEASE_HOST "${_release_host}")
set(RELEASE_DOWNLOAD_ADDRESS "${RELEASE_HOST}/u/vexa/4.0/{version}/multi/{bitness}/windows")
set(RELEASE_SERVED_DIR ${CMAKE_BINARY_DIR}/release/served)
set(SHIPPED_RESOURCE_XML ${RESOURCE_ARCHIVE_TREE}/resource.xml)
set(_release_compose ${PROJECT_SOURCE_DIR}/tools/release/compose_release.py)
add_custom_command(
  OUTPUT ${SHIPPED_RESOURCE_XML} ${RESOURCE_ARCHIVE_TREE}/installation-files.sha256
  BYPRODUCTS ${RELEASE_SERVED_DIR}/resource.xml
  COMMAND ${Python3_EXECUTABLE} ${_release_compose} --database ${PROJECT_SOURCE_DIR}/resources/resource.xml
          --release ${RELEASE_DESCRIPTION_DIR} --archive-tree ${RESOURCE_ARCHIVE_TREE} --served ${RELEASE_SERVED_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/resource.xml ${_release_compose} ${_release_inputs} ${_release_targets}
  COMMENT "Composing the release's installer database and digest list"
  VERBATIM)
list(APPEND _resource_files ${SHIPPED_RESOURCE_XML} ${RESOURCE_ARCHIVE_TREE}/installation-files.sha256)

if(EXISTS ${RESOURCE_CA_BUNDLE})
  add_custom_command(
    OUTPUT ${RESOURCE_ARCHIVE_TREE}/cert_bundle.pem
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${RESOURCE_CA_BUNDLE} ${RESOURCE_ARCHIVE_TREE}/cert_bundle.pem
    DEPENDS ${RESOURCE_CA_BUNDLE}
    VERBATIM)
  list(APPEND _resource_files ${RESOURCE_ARCHIVE_TREE}/cert_bundle.pem)
else()
  message(STATUS "No CA bundle at ${RESOURCE_CA_BUNDLE}: the resource archive carries none")
endif()

# Made anew each time: zip would otherwise keep entries that are gone.
# -X: no host attributes, -D: no folder entries (the reader lists files only).
add_custom_command(
  OUTPUT ${RESOURCE_ARCHIVE_FILE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${RESOURCE_ARCHIVE_FILE}
  COMMAND ${ZIP_PROGRAM} -q -r -X -D ${RESOURCE_ARCHIVE_FILE} .
  WORKING_DIRECTORY ${RESOURCE_ARCHIVE_TREE}
  DEPENDS ${_resource_files}
  COMMENT "Building the resource archive"
  VERBATIM)
add_custom_target(resource_archive DEPENDS ${RESOURCE_ARCHIVE_FILE})

function(add_resource_archive target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "DAT;SIGN" "" "")
  add_dependencies(${target} resource_archive)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${RESOURCE_ARCHIVE_FILE})
  if(ARG_DAT)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${RESOURCE_ARCHIVE_FILE}
              $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.dat
      COMMENT "Writing the resource archive beside ${target}"
      VERBATIM)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh -c "cat \"$0\" >> \"$1\"" ${RESOURCE_ARCHIVE_FILE} $<TARGET_FILE:${target}>
    COMMENT "Appending the resource archive to ${target}"
    VERBATIM)
  # Only a PE image carries an Authenticode signature: the Linux program runs
  # unsigned on the stand-in.
  if(ARG_SIGN AND WIN32)
    add_dependencies(${target} code_signing_certificate)
    set(_program $<TARGET_FILE:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${OSSLSIGNCODE} sign -certs ${CODE_SIGNING_CERTIFICATE} -key ${CODE_SIGNING_KEY}
              -n "Quillora Agent" -h sha256 -in ${_program} -out ${_program}.signed
      COMMAND ${CMAKE_COMMAND} -E rename ${_program}.signed ${_program}
      COMMENT "Signing ${target}"
      VERBATIM)
    if(VEXA_REGISTRATION_ADDRESS)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/release/inject_block.py ${_program}
                "${VEXA_REGISTRATION_ADDRESS}" "${VEXA_BRAND_ID}"
        COMMENT "Writing the injected block of ${target}"
        VERBATIM)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND sh -c "\"$0\" verify \"$@\" >/dev/null" ${OSSLSIGNCODE} ${CODE_SIGNING_VERIFY_ARGS} -in ${_program}
      COMMENT "Verifying the signature of ${target}"
      VERBATIM)
  endif()
endfunction()

if(NOT WIN32)
  # The release tools over small releases and images of their own.
  add_test(NAME release.ComposeAndInject
           COMMAND ${Python3_EXECUTABLE} -B ${PROJECT_SOURCE_DIR}/tools/release/compose_release_test.py)
  set_tests_properties(release.ComposeAndInject PROPERTIES LABELS unit)
endif()
