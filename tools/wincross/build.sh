#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links (zlib, OpenSSL, libcurl,
# SQLite, Boost.program_options, jsoncpp, yaml-cpp, the gSOAP run time,
# libxcrypt, nanosvg) from Debian's own source packages, as static
# libraries for one mingw-w64 target, and caches them outside the source tree:
#
#   tools/wincross/build.sh <triplet>      e.g. i686-w64-mingw32
#
# prints the folder holding include/ and lib/ (the last line of its output).
# The folder's name carries a digest of the source package versions and of
# RECIPE, so a new Debian release of one of them, or a new recipe, builds
# anew; otherwise a run costs nothing. Each library is kept as soon as it is
# built, so a run that stopped half-way goes on from there. Boost came later:
# its step is marked with its own source version instead of entering the
# digest, so a folder built before it only gains Boost (and a new Debian
# release of Boost rebuilds that step alone). jsoncpp, gSOAP, yaml-cpp,
# libxcrypt and nanosvg came after it and are marked the same way; so is libcurl's
# recipe (its mark names the recipe, so a change to it rebuilds libcurl
# alone). The cache lives in
# $VEXA_WINCROSS_CACHE, else /var/cache/vexa-wincross when writable, else
# ${XDG_CACHE_HOME:-~/.cache}/vexa-wincross.
#
# The sources come with `apt-get source` through a deb-src entry of the
# script's own (see below).
set -euo pipefail

TRIPLET=${1:?usage: build.sh <mingw triplet>}
JOBS=${WINCROSS_JOBS:-4}
PACKAGES=(zlib openssl curl sqlite3)
BOOST_PACKAGE=boost1.74
JSONCPP_PACKAGE=libjsoncpp
GSOAP_PACKAGE=gsoap
YAMLCPP_PACKAGE=yaml-cpp
XCRYPT_PACKAGE=libxcrypt
# nanosvg (the SVG parser and rasteriser) has no source package of its own:
# SDL2_image carries it.
NANOSVG_PACKAGE=libsdl2-image
# libcurl's own recipe, in its step's mark: raise it with every change of
# build_curl (a folder built before then rebuilds libcurl alone).
CURL_RECIPE="curl-recipe 2 (SSPI)"
# Raise it with every change below that changes what is built.
RECIPE=2
# The oldest Windows the installer must start on (tools/windows_imports.txt,
# "oldest"), as _WIN32_WINNT: the libraries then call only what it has, and
# choose their older code paths (critical sections instead of slim
# reader/writer locks, CryptGenRandom instead of BCryptGenRandom, their own
# address text conversion instead of inet_pton/inet_ntop).
WINNT=0x0501

log() { echo "wincross: $*" >&2; }

cache_root() {
  if [ -n "${VEXA_WINCROSS_CACHE:-}" ]; then
    echo "$VEXA_WINCROSS_CACHE"
  elif mkdir -p /var/cache/vexa-wincross 2>/dev/null && [ -w /var/cache/vexa-wincross ]; then
    echo /var/cache/vexa-wincross
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/vexa-wincross"
  fi
}

# Debian's source packages come through a private apt state in the cache
# (its own deb-src list, package lists and caches): the machine's sources and
# lists are left alone. The lists are fetched when missing or older than a
# week; a fresh Debian release of a package then builds anew.
ROOT=$(cache_root)
APT_DIR="$ROOT/apt"
APT=(-o Dir::Etc::SourceList="$APT_DIR/sources.list" -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d"
     -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache" -o Dir::State::status=/var/lib/dpkg/status)

# The .dsc file names apt would fetch name the exact source versions (asked
# from a folder without them: apt leaves out the files already present).
source_versions() {
  local p
  for p in "${PACKAGES[@]}"; do
    (cd "$APT_DIR" && apt-get "${APT[@]}" source --print-uris -qq "$p" 2>/dev/null) | awk '{print $2}' \
      | grep '\.dsc$' || return 1
  done
}

ensure_deb_src() {
  mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  # The security archive's sources are left out: its mirror here serves
  # binaries only.
  local entry="deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian"
  local want
  want=$(printf '%s %s main\n' "$entry" "$codename" "$entry" "$codename-updates")
  if [ "$(cat "$APT_DIR/sources.list" 2>/dev/null)" != "$want" ]; then
    echo "$want" >"$APT_DIR/sources.list"
    rm -f "$APT_DIR/lists.stamp"
  fi
  if [ -z "$(find "$APT_DIR/lists.stamp" -mtime -7 2>/dev/null)" ] || ! source_versions >/dev/null; then
    log "fetching Debian's source package lists"
    apt-get "${APT[@]}" update -qq
    touch "$APT_DIR/lists.stamp"
  fi
  source_versions >/dev/null || { log "apt finds no source packages for ${PACKAGES[*]}"; exit 1; }
}

mkdir -p "$ROOT"
# The source lists are shared by both targets: one caller at a time updates
# and reads them (apt's own lock makes a second update fail, not wait).
exec 8>"$ROOT/.lock-apt"
flock 8
ensure_deb_src
VERSIONS=$(source_versions)
KEY=$( { echo "$TRIPLET recipe $RECIPE"; echo "$VERSIONS"; } | sha256sum | cut -c1-16)
PREFIX="$ROOT/$TRIPLET-$KEY"
BOOST_VERSION=$( (cd "$APT_DIR" && apt-get "${APT[@]}" source --print-uris -qq "$BOOST_PACKAGE" 2>/dev/null) \
  | awk '{print $2}' | grep '\.dsc$') || { log "apt finds no source package $BOOST_PACKAGE"; exit 1; }
BOOST_MARK="$PREFIX/.done-boost_program_options"
JSONCPP_VERSION=$( (cd "$APT_DIR" && apt-get "${APT[@]}" source --print-uris -qq "$JSONCPP_PACKAGE" 2>/dev/null) \
  | awk '{print $2}' | grep '\.dsc$') || { log "apt finds no source package $JSONCPP_PACKAGE"; exit 1; }
JSONCPP_MARK="$PREFIX/.done-jsoncpp"
GSOAP_VERSION=$( (cd "$APT_DIR" && apt-get "${APT[@]}" source --print-uris -qq "$GSOAP_PACKAGE" 2>/dev/null) \
  | awk '{print $2}' | grep '\.dsc$') || { log "apt finds no source package $GSOAP_PACKAGE"; exit 1; }
GSOAP_MARK="$PREFIX/.done-gsoap"
YAMLCPP_VERSION=$( (cd "$APT_DIR" && apt-get "${APT[@]}" source --print-uris -qq "$YAMLCPP_PACKAGE" 2>/dev/null) \
  | awk '{print $2}' | grep '\.dsc$') || { log "apt finds no source package $YAMLCPP_PACKAGE"; exit 1; }
YAMLCPP_MARK="$PREFIX/.done-yaml-cpp"
XCRYPT_VERSION=$( (cd "$APT_DIR" && apt-get "${APT[@]}" source --print-uris -qq "$XCRYPT_PACKAGE" 2>/dev/null) \
  | awk '{print $2}' | grep '\.dsc$') || { log "apt finds no source package $XCRYPT_PACKAGE"; exit 1; }
XCRYPT_MARK="$PREFIX/.done-xcrypt"
NANOSVG_VERSION=$( (cd "$APT_DIR" && apt-get "${APT[@]}" source --print-uris -qq "$NANOSVG_PACKAGE" 2>/dev/null) \
  | awk '{print $2}' | grep '\.dsc$') || { log "apt finds no source package $NANOSVG_PACKAGE"; exit 1; }
NANOSVG_MARK="$PREFIX/.done-nanosvg"
CURL_MARK="$PREFIX/.done-curl-recipe"
exec 8>&-

ready() {
  [ -f "$PREFIX/complete" ] && [ "$(cat "$BOOST_MARK" 2>/dev/null)" = "$BOOST_VERSION" ] \
    && [ "$(cat "$JSONCPP_MARK" 2>/dev/null)" = "$JSONCPP_VERSION" ] \
    && [ "$(cat "$GSOAP_MARK" 2>/dev/null)" = "$GSOAP_VERSION" ] \
    && [ "$(cat "$YAMLCPP_MARK" 2>/dev/null)" = "$YAMLCPP_VERSION" ] \
    && [ "$(cat "$XCRYPT_MARK" 2>/dev/null)" = "$XCRYPT_VERSION" ] \
    && [ "$(cat "$NANOSVG_MARK" 2>/dev/null)" = "$NANOSVG_VERSION" ] \
    && [ "$(cat "$CURL_MARK" 2>/dev/null)" = "$CURL_RECIPE" ]
}

if ready; then
  echo "$PREFIX"
  exit 0
fi

# One build per target at a time; a second caller waits and then finds it done.
exec 9>"$ROOT/.lock-$TRIPLET"
flock 9
if ready; then
  echo "$PREFIX"
  exit 0
fi

log "building what is missing of zlib, OpenSSL, libcurl, SQLite, Boost.program_options, jsoncpp, yaml-cpp, gSOAP, libxcrypt and nanosvg for $TRIPLET into $PREFIX"
START=$(date +%s)
WORK=$(mktemp -d "$ROOT/work.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$PREFIX/include" "$PREFIX/lib"
cd "$WORK"
# apt's download user cannot write into a root-only folder; that is fine.
if [ ! -f "$PREFIX/complete" ]; then
  apt-get "${APT[@]}" source -qq "${PACKAGES[@]}" >"$WORK/apt-source.log" 2>&1 || { cat "$WORK/apt-source.log" >&2; exit 1; }
fi
src() { find "$WORK" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n1; }
# Runs one library's build (a function) unless it is in the cache already.
step() {
  local name=$1
  if [ -f "$PREFIX/complete" ] || [ -f "$PREFIX/.done-$name" ]; then
    return
  fi
  "build_$name" >"$WORK/$name.log" 2>&1 || { tail -n 40 "$WORK/$name.log" >&2; log "$name failed"; exit 1; }
  touch "$PREFIX/.done-$name"
  log "$name done ($(( $(date +%s) - START ))s)"
}

CC="$TRIPLET-gcc-posix"
AR="$TRIPLET-ar"
RANLIB="$TRIPLET-ranlib"
OPT="-O2 -g0"

# zlib: Debian's source leaves out the Windows makefiles; the library is
# its fifteen C files.
build_zlib() (
  cd "$(src zlib)"
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do
    "$CC" $OPT -Wall -c "$f.c" -o "$f.o"
  done
  "$AR" rcs libz.a ./*.o
  cp zlib.h zconf.h "$PREFIX/include/"
  cp libz.a "$PREFIX/lib/"
)

# OpenSSL: the mingw target, libraries and headers only.
build_openssl() (
  cd "$(src openssl)"
  # The 32-bit assembler files come out as position-independent ELF code,
  # which the COFF assembler refuses: C only there.
  asm=
  case "$TRIPLET" in i686-*) asm=no-asm ;; esac
  target=mingw
  case "$TRIPLET" in x86_64-*) target=mingw64 ;; esac
  ./Configure "$target" $asm no-shared no-module no-tests \
    --cross-compile-prefix="$TRIPLET-" --prefix="$PREFIX" --libdir=lib \
    --openssldir="$PREFIX/ssl" CC=gcc-posix $OPT -D_WIN32_WINNT="$WINNT"
  make -s -j"$JOBS" build_libs
  make -s install_dev
)

# libcurl: its CMake build against the OpenSSL and zlib above, with SSPI for
# its NTLM, Negotiate and Digest authentication: only SSPI answers NTLM as the
# logged-on user (the user name ":"); without it libcurl sends an empty user.
# Its CMake build offers SSPI beside another TLS library only through the
# variable the option would set (CURL_WINDOWS_SSPI is forced off unless
# Schannel is chosen); libcurl loads secur32.dll at run time, so no import is
# added.
build_curl() (
  # A folder built before this recipe lacks the source: libcurl alone is fetched.
  [ -n "$(src curl)" ] || apt-get "${APT[@]}" source -qq curl
  cd "$(src curl)"
  rm -rf build
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="${TRIPLET%%-*}" \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER="$TRIPLET-windres" \
    -DCMAKE_C_FLAGS_RELEASE="$OPT -DNDEBUG" -DCURL_TARGET_WINDOWS_VERSION="$WINNT" \
    -DCMAKE_FIND_ROOT_PATH="$PREFIX;/usr/$TRIPLET" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DUSE_WINDOWS_SSPI=ON -DOPENSSL_USE_STATIC_LIBS=ON \
    -DOPENSSL_ROOT_DIR="$PREFIX" -DOPENSSL_INCLUDE_DIR="$PREFIX/include" \
    -DOPENSSL_CRYPTO_LIBRARY="$PREFIX/lib/libcrypto.a" -DOPENSSL_SSL_LIBRARY="$PREFIX/lib/libssl.a" \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$PREFIX/include" -DZLIB_LIBRARY="$PREFIX/lib/libz.a" \
    -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  cmake --build build --parallel "$JOBS"
  grep -q '^#define USE_WINDOWS_SSPI 1' build/lib/curl_config.h || { echo "libcurl was configured without SSPI"; exit 1; }
  cmake --install build
)

# SQLite: the amalgamation is made on this machine (it needs tclsh), then
# compiled for Windows with the options Debian's own build uses, so that both
# builds accept the same SQL.
build_sqlite3() (
  cd "$(src sqlite3)"
  mkdir -p amalgamation
  cd amalgamation
  ../configure --disable-tcl >/dev/null
  make -s sqlite3.c
  flags=$(sed -n '/^export CFLAGS += /,/^[^\t]/p' ../debian/rules | grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' | tr '\n' ' ')
  [ -n "$flags" ] || { echo "no SQLite options found in debian/rules"; exit 1; }
  echo "$flags" >"$PREFIX/lib/sqlite3-options.txt"
  # shellcheck disable=SC2086
  "$CC" $OPT $flags -c sqlite3.c -o sqlite3.o
  "$AR" rcs libsqlite3.a sqlite3.o
  cp libsqlite3.a "$PREFIX/lib/"
  cp sqlite3.h ../src/sqlite3ext.h "$PREFIX/include/"
)

# Boost.program_options: the headers of every Boost library (Debian's source
# keeps each library's headers in libs/<name>/include, which Boost's own build
# would gather into one boost/ folder) and the library's own sources compiled
# into a static library. The headers are the same for every platform.
CXX="$TRIPLET-g++-posix"
build_boost_program_options() (
  apt-get "${APT[@]}" source -qq "$BOOST_PACKAGE"
  cd "$(src "$BOOST_PACKAGE")"
  rm -rf "$PREFIX/include/boost"
  mkdir -p "$PREFIX/include/boost"
  for d in libs/*/include libs/*/*/include; do
    if [ -d "$d/boost" ]; then
      cp -r "$d/boost" "$PREFIX/include/"
    fi
  done
  mkdir -p po-build
  for f in libs/program_options/src/*.cpp; do
    "$CXX" -std=c++17 $OPT -DBOOST_ALL_NO_LIB -DBOOST_BIND_GLOBAL_PLACEHOLDERS -I"$PREFIX/include" \
      -c "$f" -o "po-build/$(basename "$f" .cpp).o"
  done
  rm -f "$PREFIX/lib/libboost_program_options.a"
  "$AR" rcs "$PREFIX/lib/libboost_program_options.a" po-build/*.o
)
# Runs a step that came after the folder's digest (a function) unless its
# mark names the current source version: <name> <mark file> <version>.
marked_step() {
  local name=$1 mark=$2 version=$3
  if [ "$(cat "$mark" 2>/dev/null)" = "$version" ]; then
    return
  fi
  rm -f "$mark"
  local t0
  t0=$(date +%s)
  "build_$name" >"$WORK/$name.log" 2>&1 || { tail -n 40 "$WORK/$name.log" >&2; log "$name failed"; exit 1; }
  echo "$version" >"$mark"
  log "$name done ($(( $(date +%s) - t0 ))s)"
}

# jsoncpp: its CMake build, the static library and its headers (the cloud
# clients' JSON reader).
build_jsoncpp() (
  apt-get "${APT[@]}" source -qq "$JSONCPP_PACKAGE"
  cd "$(src "$JSONCPP_PACKAGE")"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="${TRIPLET%%-*}" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER="$TRIPLET-windres" \
    -DCMAKE_CXX_FLAGS_RELEASE="$OPT -DNDEBUG" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$TRIPLET" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_INSTALL_PREFIX="$WORK/jsoncpp-install" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=OFF
  cmake --build build --parallel "$JOBS"
  cmake --install build
  rm -rf "$PREFIX/include/json"
  cp -r "$WORK/jsoncpp-install/include/json" "$PREFIX/include/"
  cp "$WORK/jsoncpp-install/lib/libjsoncpp.a" "$PREFIX/lib/"
)

# yaml-cpp: its CMake build, the static library and its headers (the agent
# core's configuration files).
build_yaml_cpp() (
  apt-get "${APT[@]}" source -qq "$YAMLCPP_PACKAGE"
  cd "$(src "$YAMLCPP_PACKAGE")"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="${TRIPLET%%-*}" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER="$TRIPLET-windres" \
    -DCMAKE_CXX_FLAGS_RELEASE="$OPT -DNDEBUG" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$TRIPLET" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_INSTALL_PREFIX="$WORK/yaml-cpp-install" -DCMAKE_INSTALL_LIBDIR=lib \
    -DYAML_BUILD_SHARED_LIBS=OFF -DBUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_CPP_INSTALL=ON
  cmake --build build --parallel "$JOBS"
  cmake --install build
  rm -rf "$PREFIX/include/yaml-cpp"
  cp -r "$WORK/yaml-cpp-install/include/yaml-cpp" "$PREFIX/include/"
  cp "$WORK/yaml-cpp-install/lib/libyaml-cpp.a" "$PREFIX/lib/"
)

# libxcrypt (the anti-tamper password's bcrypt hash): its autotools build as
# Debian's, but static and with the bcrypt hashes only (the installer makes
# "$2a$" hashes; the other methods would only lengthen the build). Debian's
# source carries no configure script: autoreconf makes it, as Debian's build
# does.
build_xcrypt() (
  apt-get "${APT[@]}" source -qq "$XCRYPT_PACKAGE"
  cd "$(src "$XCRYPT_PACKAGE")"
  autoreconf -fi
  mkdir -p build
  cd build
  ../configure --host="$TRIPLET" CC="$CC" CFLAGS="$OPT" CPPFLAGS="-D_WIN32_WINNT=$WINNT" \
    --disable-shared --enable-static --disable-dependency-tracking --disable-werror \
    --disable-xcrypt-compat-files --enable-obsolete-api=no --enable-hashes=bcrypt,bcrypt_a,bcrypt_x,bcrypt_y \
    --prefix="$WORK/xcrypt-install"
  make -s -j"$JOBS" libcrypt.la
  cp crypt.h "$PREFIX/include/"
  cp .libs/libcrypt.a "$PREFIX/lib/"
)

# nanosvg (the widgets' SVG pictures): the parser and rasteriser that
# SDL2_image's source carries, two headers that hold their own
# implementation, compiled once into a static library. SDL2_image's copy names
# SDL's calling convention on the rasteriser's sort callback (SDLCALL): the C
# one here. It leaves out reading a file (only with HAVE_STDIO_H), which the
# widgets never do: they parse the resource's text. Its two headers go into
# include/nanosvg.
build_nanosvg() (
  apt-get "${APT[@]}" source -qq "$NANOSVG_PACKAGE"
  cd "$(src "$NANOSVG_PACKAGE")"
  printf '#include <stdio.h>\n#include <string.h>\n#include <stdlib.h>\n#include <math.h>\n#define NANOSVG_IMPLEMENTATION\n#include "nanosvg.h"\n#define NANOSVGRAST_IMPLEMENTATION\n#include "nanosvgrast.h"\n' \
    >nanosvg.c
  "$CC" $OPT -DSDLCALL= -c nanosvg.c -o nanosvg.o
  rm -f "$PREFIX/lib/libnanosvg.a"
  "$AR" rcs "$PREFIX/lib/libnanosvg.a" nanosvg.o
  rm -rf "$PREFIX/include/nanosvg"
  mkdir -p "$PREFIX/include/nanosvg"
  cp nanosvg.h nanosvgrast.h "$PREFIX/include/nanosvg/"
)

# The gSOAP run time (stdsoap2.cpp and its DOM, which Debian's libgsoap-dev
# ships only built for Linux) as libgsoapssl++.a, compiled with exactly the
# options of Debian's libgsoapssl++ (TLS, gzip, IPv6, DOM, cookies): the
# layout of `struct soap` follows them, so the binding that soapcpp2
# generates on this machine is compiled with the same ones on both systems.
build_gsoap() (
  set -e
  apt-get "${APT[@]}" source -qq "$GSOAP_PACKAGE"
  cd "$(src "$GSOAP_PACKAGE")/gsoap"
  flags="-DWITH_OPENSSL -DWITH_GZIP -DWITH_IPV6 -DWITH_DOM -DWITH_COOKIES -D_WIN32_WINNT=$WINNT"
  # Its server side names a getaddrinfo flag that the headers give only from
  # Windows Vista on (the installer never serves).
  flags="$flags -DAI_NUMERICSERV=0x8"
  # The client's own connect code calls inet_pton, which Windows XP lacks:
  # a version over WSAStringToAddressA takes its place.
  cat >xp_inet_pton.c <<'EOF_C'
#include <winsock2.h>
#include <ws2tcpip.h>
#include <string.h>

int gsoap_inet_pton(int family, const char* text, void* address)
{
    struct sockaddr_storage storage;
    int length = (int)sizeof storage;
    char copy[INET6_ADDRSTRLEN + 1];
    if (strlen(text) >= sizeof copy)
        return 0;
    strcpy(copy, text);
    if (family != AF_INET && family != AF_INET6)
        return -1;
    if (WSAStringToAddressA(copy, family, NULL, (struct sockaddr*)&storage, &length) != 0)
        return 0;
    if (family == AF_INET)
        memcpy(address, &((struct sockaddr_in*)&storage)->sin_addr, 4);
    else
        memcpy(address, &((struct sockaddr_in6*)&storage)->sin6_addr, 16);
    return 1;
}
EOF_C
  printf '#ifdef __cplusplus\nextern "C"\n#endif\nint gsoap_inet_pton(int family, const char* text, void* address);\n' \
    >xp_inet_pton.h
  "$CC" $OPT -D_WIN32_WINNT="$WINNT" -c xp_inet_pton.c -o xp_inet_pton.o
  # shellcheck disable=SC2086
  "$CXX" $OPT $flags -include xp_inet_pton.h -Dinet_pton=gsoap_inet_pton -I"$PREFIX/include" -c stdsoap2.cpp \
    -o stdsoap2.o
  # shellcheck disable=SC2086
  "$CXX" $OPT $flags -I"$PREFIX/include" -I. -c dom.cpp -o dom.o
  rm -f "$PREFIX/lib/libgsoapssl++.a"
  "$AR" rcs "$PREFIX/lib/libgsoapssl++.a" stdsoap2.o dom.o xp_inet_pton.o
  cp stdsoap2.h "$PREFIX/include/"
)

# Two chains side by side: zlib, OpenSSL and libcurl (which needs both), and
# the libraries that need nothing else. A failed step ends its own chain; the
# other one finishes, so what it built stays in the cache.
(
  step zlib
  step openssl
  marked_step curl "$CURL_MARK" "$CURL_RECIPE"
  marked_step gsoap "$GSOAP_MARK" "$GSOAP_VERSION"
) &
SSL_CHAIN=$!
(
  step sqlite3
  marked_step boost_program_options "$BOOST_MARK" "$BOOST_VERSION"
  marked_step jsoncpp "$JSONCPP_MARK" "$JSONCPP_VERSION"
  marked_step yaml_cpp "$YAMLCPP_MARK" "$YAMLCPP_VERSION"
  marked_step xcrypt "$XCRYPT_MARK" "$XCRYPT_VERSION"
  marked_step nanosvg "$NANOSVG_MARK" "$NANOSVG_VERSION"
) &
OTHER_CHAIN=$!
FAILED=0
wait $SSL_CHAIN || FAILED=1
wait $OTHER_CHAIN || FAILED=1
if [ $FAILED -ne 0 ]; then
  log "not every library could be built for $TRIPLET"
  exit 1
fi

echo "$VERSIONS" >"$PREFIX/versions.txt"
echo "$BOOST_VERSION" >>"$PREFIX/versions.txt"
echo "$JSONCPP_VERSION" >>"$PREFIX/versions.txt"
echo "$GSOAP_VERSION" >>"$PREFIX/versions.txt"
echo "$YAMLCPP_VERSION" >>"$PREFIX/versions.txt"
echo "$XCRYPT_VERSION" >>"$PREFIX/versions.txt"
echo "$NANOSVG_VERSION" >>"$PREFIX/versions.txt"
echo "$CURL_RECIPE" >>"$PREFIX/versions.txt"
touch "$PREFIX/complete"
# Older builds for this target are of no further use.
for old in "$ROOT/$TRIPLET"-*; do
  [ "$old" = "$PREFIX" ] || rm -rf "$old"
done
log "all built in $(( $(date +%s) - START ))s"
echo "$PREFIX"
