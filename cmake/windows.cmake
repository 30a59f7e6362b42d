# Cross-compiled for Windows (cmake/mingw-w64.cmake): the real Windows
# headers and import libraries take the place of the stand-in in platform/.

# `winsim` names what the modules link for the Windows API; here it is the
# system's import libraries.
add_library(winsim INTERFACE)
target_link_libraries(winsim INTERFACE Threads::Threads
  advapi32 dbghelp ole32 oleaut32 wbemuuid netapi32 version ws2_32 userenv secur32 iphlpapi)
# The Windows Installer (the stand-in's winsim_msi on Linux).
add_library(winsim_msi INTERFACE)
target_link_libraries(winsim_msi INTERFACE winsim msi)
# Where a system header of Debian's mingw-w64 does not compile as C++, a
# header of ours with the same name is found first by the sources that
# include it: the folder goes into their INCLUDE_DIRECTORIES.
set(WINDOWS_HEADER_FIXES ${CMAKE_SOURCE_DIR}/cmake/windows-include)
# The program is a Unicode program: the plain API names are the W names.
target_compile_definitions(winsim INTERFACE UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601)

# zlib, OpenSSL, libcurl, SQLite, Boost.program_options, jsoncpp, yaml-cpp, libxcrypt and nanosvg for Windows: static libraries that
# tools/wincross/build.sh cross-builds from Debian's source packages into a
# cache outside the tree (`./run test-windows` passes the folder). They get
# the target names the Linux build's find modules give; the find modules,
# still called by the modules, are pointed at the same files and keep these
# targets, which also carry what a static library needs from the system.
set(WINCROSS_PREFIX "" CACHE PATH "The cross-built libraries (tools/wincross/build.sh)")
if(NOT EXISTS "${WINCROSS_PREFIX}/complete" OR NOT EXISTS "${WINCROSS_PREFIX}/lib/libjsoncpp.a"
   OR NOT EXISTS "${WINCROSS_PREFIX}/lib/libyaml-cpp.a" OR NOT EXISTS "${WINCROSS_PREFIX}/lib/libcrypt.a"
   OR NOT EXISTS "${WINCROSS_PREFIX}/lib/libnanosvg.a")
  message(FATAL_ERROR "WINCROSS_PREFIX must name a finished tools/wincross/build.sh folder "
                      "(\"${WINCROSS_PREFIX}\"); ./run test-windows passes it")
endif()
function(_wincross_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${WINCROSS_PREFIX}/lib/${file}
    INTERFACE_INCLUDE_DIRECTORIES ${WINCROSS_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()
_wincross_library(ZLIB::ZLIB libz.a)
_wincross_library(OpenSSL::Crypto libcrypto.a ws2_32 gdi32 crypt32 advapi32 user32)
_wincross_library(OpenSSL::SSL libssl.a OpenSSL::Crypto)
_wincross_library(CURL::libcurl libcurl.a OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ws2_32 crypt32 bcrypt
                  advapi32 iphlpapi secur32)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
_wincross_library(SQLite::SQLite3 libsqlite3.a)
# SQLite opening the machine's paths (the stand-in's winsim_sqlite on Linux):
# on Windows they are the system's own.
add_library(winsim_sqlite INTERFACE)
target_link_libraries(winsim_sqlite INTERFACE SQLite::SQLite3)
_wincross_library(Boost::program_options libboost_program_options.a)
set_property(TARGET Boost::program_options APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS BOOST_ALL_NO_LIB)
_wincross_library(JsonCpp::JsonCpp libjsoncpp.a)
_wincross_library(yaml-cpp libyaml-cpp.a)
# The widgets' SVG renderer (the Linux build's is librsvg).
_wincross_library(nanosvg libnanosvg.a)
# picojson is one header, the same for every system: Debian's copy is
# put alone in a folder of the build tree (the folder of Linux headers it
# comes from must not be searched here).
set(PICOJSON_HEADER /usr/include/picojson.h CACHE FILEPATH "picojson's header (picojson-dev)")
if(NOT EXISTS "${PICOJSON_HEADER}")
  message(FATAL_ERROR "picojson.h not found at \"${PICOJSON_HEADER}\" (install picojson-dev)")
endif()
file(COPY ${PICOJSON_HEADER} DESTINATION ${CMAKE_BINARY_DIR}/picojson-include)
add_library(picojson INTERFACE)
target_include_directories(picojson SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/picojson-include)
set(ZLIB_INCLUDE_DIR ${WINCROSS_PREFIX}/include CACHE PATH "" FORCE)
set(ZLIB_LIBRARY ${WINCROSS_PREFIX}/lib/libz.a CACHE FILEPATH "" FORCE)
set(OPENSSL_ROOT_DIR ${WINCROSS_PREFIX} CACHE PATH "" FORCE)
set(OPENSSL_USE_STATIC_LIBS ON CACHE BOOL "" FORCE)
set(OPENSSL_INCLUDE_DIR ${WINCROSS_PREFIX}/include CACHE PATH "" FORCE)
set(OPENSSL_CRYPTO_LIBRARY ${WINCROSS_PREFIX}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
set(OPENSSL_SSL_LIBRARY ${WINCROSS_PREFIX}/lib/libssl.a CACHE FILEPATH "" FORCE)
set(CURL_NO_CURL_CMAKE ON CACHE BOOL "" FORCE)
set(CURL_INCLUDE_DIR ${WINCROSS_PREFIX}/include CACHE PATH "" FORCE)
set(CURL_LIBRARY ${WINCROSS_PREFIX}/lib/libcurl.a CACHE FILEPATH "" FORCE)
set(SQLite3_INCLUDE_DIR ${WINCROSS_PREFIX}/include CACHE PATH "" FORCE)
set(SQLite3_LIBRARY ${WINCROSS_PREFIX}/lib/libsqlite3.a CACHE FILEPATH "" FORCE)
set(XCRYPT_INCLUDE_DIR ${WINCROSS_PREFIX}/include CACHE PATH "" FORCE)
set(XCRYPT_LIBRARY ${WINCROSS_PREFIX}/lib/libcrypt.a CACHE FILEPATH "" FORCE)
list(APPEND CMAKE_FIND_ROOT_PATH ${WINCROSS_PREFIX})

# GoogleTest for Windows, from Debian's source package.
set(GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(name gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${name})
    add_library(GTest::${name} ALIAS ${name})
  endif()
endforeach()

# The message catalogue generator and the test packages' table copier run
# during the build, so they are built for this machine with its own compiler;
# the tests get a Windows build of the generator too (msgcat_windows, see
# tools/msgcat).
include(ExternalProject)
set(HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${HOST_TOOLS_DIR}
  CMAKE_ARGS -DPROJECT_ROOT=${CMAKE_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
             -DCMAKE_TOOLCHAIN_FILE= -G Ninja
  CMAKE_CACHE_ARGS -DCMAKE_CXX_COMPILER:FILEPATH=c++
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${HOST_TOOLS_DIR}/msgcat/msgcat ${HOST_TOOLS_DIR}/msi_package_tables)
add_executable(msgcat IMPORTED GLOBAL)
set_target_properties(msgcat PROPERTIES IMPORTED_LOCATION ${HOST_TOOLS_DIR}/msgcat/msgcat)
add_dependencies(msgcat host_tools)
# The SQLite copies of the test packages' tables are made on this machine too.
add_executable(msi_package_tables IMPORTED GLOBAL)
set_target_properties(msi_package_tables PROPERTIES IMPORTED_LOCATION ${HOST_TOOLS_DIR}/msi_package_tables)
add_dependencies(msi_package_tables host_tools)
add_executable(msgcat_windows ${CMAKE_SOURCE_DIR}/tools/msgcat/msgcat.cpp)
set(MSGCAT_FOR_TESTS msgcat_windows)

# Each test program runs whole under Wine (one Wine start per program, or per
# shard, not per test): ctest lists one entry per program.
# Each gets the test programs' application manifest (cmake/test_program.manifest).
enable_language(RC)
function(gtest_discover_tests target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/test_program.rc)
  add_sharded_test(${target} COMMAND ${target} LABELS windows)
endfunction()

# The window and message layer's tests against the real user32 (the stand-in
# in platform/ is not built here).
vexa_test_program(window_tests WINE
  SOURCES ${CMAKE_SOURCE_DIR}/platform/user/windows_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/user/window_manager_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/user/resources_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/user/window_paint_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/user/edit_control_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/user/dialog_box_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/user/window_plumbing_test.cpp
          ${CMAKE_SOURCE_DIR}/platform/user/rich_edit_test.cpp
  RESOURCES ${CMAKE_SOURCE_DIR}/platform/user/testdata/resources.rc
  LIBRARIES winsim testsupport testsupport_pictures GTest::gtest_main user32 gdi32)
target_compile_definitions(window_tests PRIVATE
  RICH_EDIT_TEST_PICTURES="${CMAKE_SOURCE_DIR}/platform/user/testdata/pictures")
# Its input tests once more on a display (Xvfb, Wine's X11 driver): under the
# null driver of the other runs they skip, as SendInput reaches no window.
if(WINE_PROGRAM)
  vexa_wine_run(window_tests_on_display)
  add_test(NAME window_tests_on_display
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine_display_program.sh ${WINE_PROGRAM} $<TARGET_FILE:window_tests>
                   --gtest_filter=WindowManagerTest.*:DialogKeysTest.*:RichEditTest.*)
  set_tests_properties(window_tests_on_display PROPERTIES LABELS "windows;gui")
  # Among the longest runs under Wine (66 seconds in a cold test run): it
  # starts first, also in a fresh tree.
  set_run_cost(window_tests_on_display 66)
endif()
# The device context, bitmap and text tests against the real gdi32.
vexa_test_program(gdi_tests WINE
  SOURCES ${CMAKE_SOURCE_DIR}/platform/gdi/gdi_test.cpp ${CMAKE_SOURCE_DIR}/platform/gdi/gdi_text_test.cpp
  LIBRARIES winsim testsupport GTest::gtest_main gdi32)
# The file version tests against the real version.dll.
vexa_test_program(version_info_tests WINE
  SOURCES ${CMAKE_SOURCE_DIR}/platform/win32/version_info_test.cpp
  LIBRARIES winsim testsupport testsupport_version_probes)
