# The code-signing certificate of the build and the maker's name.
#
#   VEXA_MAKER_NAME            the maker's registered name: the publisher that
#                              the program expects on its packages, and the
#                              name on the build's own certificate
#   VEXA_SIGNING_CERTIFICATE   a real code-signing certificate (PEM, with its
#   VEXA_SIGNING_KEY           chain) and its key; when empty, the build makes
#                              one in <build>/code-signing whose root only
#                              machines of the tests and the demonstration
#                              trust
#   VEXA_SIGNING_ROOT          the CA file the build verifies its signatures
#                              against (default: that made root, or with a real
#                              certificate the system's CA bundle)
#
# Sets CODE_SIGNING_CERTIFICATE, CODE_SIGNING_KEY, CODE_SIGNING_ROOT and the
# target code_signing_certificate that makes them.
include_guard(GLOBAL)

set(VEXA_MAKER_NAME "Varonel GmbH" CACHE STRING "The maker's registered name, the publisher of the program and its packages")
set(VEXA_SIGNING_CERTIFICATE "" CACHE FILEPATH "A real code-signing certificate (PEM with its chain); empty: one made at build time")
set(VEXA_SIGNING_KEY "" CACHE FILEPATH "The private key of VEXA_SIGNING_CERTIFICATE")
set(VEXA_SIGNING_ROOT "" CACHE FILEPATH "The CA file signatures are verified against at build time")

find_program(OSSLSIGNCODE osslsigncode REQUIRED)
find_program(OPENSSL_PROGRAM openssl REQUIRED)

if(VEXA_SIGNING_CERTIFICATE)
  if(NOT VEXA_SIGNING_KEY)
    message(FATAL_ERROR "VEXA_SIGNING_CERTIFICATE needs VEXA_SIGNING_KEY")
  endif()
  set(CODE_SIGNING_CERTIFICATE ${VEXA_SIGNING_CERTIFICATE})
  set(CODE_SIGNING_KEY ${VEXA_SIGNING_KEY})
  set(CODE_SIGNING_ROOT ${VEXA_SIGNING_ROOT})
  add_custom_target(code_signing_certificate)
else()
  set(_signing_dir ${CMAKE_BINARY_DIR}/code-signing)
  set(CODE_SIGNING_CERTIFICATE ${_signing_dir}/signer.pem)
  set(CODE_SIGNING_KEY ${_signing_dir}/signer.key)
  set(CODE_SIGNING_ROOT ${_signing_dir}/root.pem)
  if(VEXA_SIGNING_ROOT)
    set(CODE_SIGNING_ROOT ${VEXA_SIGNING_ROOT})
  endif()
  # Made once per build tree (and again when the maker's name changes).
  set(_signing_stamp ${_signing_dir}/maker.txt)
  file(CONFIGURE OUTPUT ${_signing_stamp} CONTENT "${VEXA_MAKER_NAME}\n")
  add_custom_command(
    OUTPUT ${_signing_dir}/signer.pem ${_signing_dir}/signer.key ${_signing_dir}/root.pem
    COMMAND sh ${PROJECT_SOURCE_DIR}/tools/release/make_signing_certificate.sh ${_signing_dir} "${VEXA_MAKER_NAME}"
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/release/make_signing_certificate.sh ${_signing_stamp}
    COMMENT "Making the build's code-signing certificate for ${VEXA_MAKER_NAME}"
    VERBATIM)
  add_custom_target(code_signing_certificate
    DEPENDS ${_signing_dir}/signer.pem ${_signing_dir}/signer.key ${_signing_dir}/root.pem)
endif()

# The arguments of osslsigncode verify that check against the build's root.
if(CODE_SIGNING_ROOT)
  set(CODE_SIGNING_VERIFY_ARGS -CAfile ${CODE_SIGNING_ROOT})
else()
  set(CODE_SIGNING_VERIFY_ARGS)
endif()
