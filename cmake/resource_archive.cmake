# The program's resource archive: a ZIP of the folder tree the program reads
# through its resource functions, appended to a program or written beside it
# as "<program>.dat".
#
#   <root>/vexa_installer.msg       empty: English is built into the program
#   <root>/<lang>/vexa_installer.msg  catalogue of each translation
#                                     resources/messages/<lang>.txt (by msgcat)
#   <root>/locales                  "en,<lang>,..." the languages offered
#   <root>/resource.xml             resources/resource.xml
#   <root>/cert_bundle.pem          the build machine's CA bundle, when it has one
#
#   add_resource_archive(<target> [DAT])
#
# appends the archive to the target's executable after every link (or, with
# DAT, writes it beside the executable as "<name>.dat"); a changed archive
# relinks the target, so the program never carries a stale one.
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

add_custom_command(
  OUTPUT ${RESOURCE_ARCHIVE_TREE}/resource.xml
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/resources/resource.xml
          ${RESOURCE_ARCHIVE_TREE}/resource.xml
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/resource.xml
  VERBATIM)
list(APPEND _resource_files ${RESOURCE_ARCHIVE_TREE}/resource.xml)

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
  cmake_parse_arguments(PARSE_ARGV 1 ARG "DAT" "" "")
  # The guard above runs this file once, so another folder calling here does
  # not see its directory variables: the archive's path is made again.
  set(RESOURCE_ARCHIVE_FILE ${CMAKE_BINARY_DIR}/resource_archive/resources.zip)
  add_dependencies(${target} resource_archive)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${RESOURCE_ARCHIVE_FILE})
  if(ARG_DAT)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy ${RESOURCE_ARCHIVE_FILE}
              $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.dat
      COMMENT "Writing the resource archive beside ${target}"
      VERBATIM)
  else()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND sh -c "cat \"$0\" >> \"$1\"" ${RESOURCE_ARCHIVE_FILE} $<TARGET_FILE:${target}>
      COMMENT "Appending the resource archive to ${target}"
      VERBATIM)
  endif()
endfunction()
