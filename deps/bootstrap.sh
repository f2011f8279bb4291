#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine and cross-builds the
# Windows dependencies from Debian source packages into a cache outside the
# clone. Safe to run again: it does nothing when everything is in place.
#
#   deps/bootstrap.sh            install packages, build the dependencies
#   deps/bootstrap.sh --prefix   print the dependency prefix (after a bootstrap)
#   deps/bootstrap.sh --win64    also build the Windows packer's (x86-64)
#                                dependencies and print their prefix
#
# Environment:
#   ZEP_DEPS_CACHE   cache root (default ~/.cache/zep-deps); one folder per key
#   ZEP_SKIP_APT=1   do not touch apt (packages already installed)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
triple=i686-w64-mingw32
cache_root=${ZEP_DEPS_CACHE:-$HOME/.cache/zep-deps}

log() { printf '[deps] %s\n' "$*" >&2; }

# Packages of the build and test machine.
apt_packages=(
  ca-certificates dpkg-dev cmake ninja-build make g++ pkg-config file xz-utils
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 lld
  mingw-w64-i686-dev libz-mingw-w64-dev
  wine wine32:i386 wine64 xvfb xauth x11-utils xdotool imagemagick
  fonts-droid-fallback fonts-nanum fonts-liberation2 fonts-dejavu-core fonts-wine
  libarchive-dev liblzma-dev zlib1g-dev libgtest-dev libgmock-dev googletest liblua5.3-dev zip
  icoutils 7zip liblnk-utils python3 python3-pytest python3-pytest-xdist python3-jsonschema python3-yaml osslsigncode openssl
  g++-mingw-w64-x86-64-posix
)
# Source packages cross-built for Windows.
src_packages=(poco lua5.3 libarchive xz-utils googletest 7zip)

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then sudo "$@"; else
      log "not root and no sudo: cannot run: $*"; exit 1; fi
  else "$@"; fi
}

enable_sources() {
  # deb-src entries (apt-get source) and the i386 architecture (wine32).
  local changed=0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_root dpkg --add-architecture i386; changed=1
  fi
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ] && grep -q '^Types: deb$' "$f"; then
    need_root sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"; changed=1
  fi
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list \
     && ! grep -q '^deb-src ' /etc/apt/sources.list; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
      | need_root tee -a /etc/apt/sources.list >/dev/null; changed=1
  fi
  if [ $changed = 1 ] || [ ! -f "$cache_root/.apt-updated" ]; then
    log "apt-get update"
    need_root apt-get update -qq
    mkdir -p "$cache_root" && touch "$cache_root/.apt-updated"
  fi
}

install_packages() {
  [ "${ZEP_SKIP_APT:-0}" = 1 ] && return 0
  local missing=() p
  for p in "${apt_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if ! apt-cache showsrc poco 2>/dev/null | grep -q '^Version'; then missing+=(__src__); fi
  [ ${#missing[@]} -eq 0 ] && return 0
  enable_sources
  local pk=()
  for p in "${missing[@]}"; do [ "$p" != __src__ ] && pk+=("$p"); done
  if [ ${#pk[@]} -gt 0 ]; then
    log "installing: ${pk[*]}"
    need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${pk[@]}" >&2
  fi
}

# wine32 runs 32-bit Linux programs. Some virtual machines cannot execute them
# natively (no 32-bit user mode: exec fails with "Exec format error"); there
# qemu's user-mode emulator runs them, registered with binfmt_misc. Debian 12's
# own qemu (7.2) spends about 100 s starting each wine process; qemu-user 10
# from bookworm-backports about half a second, so that one is used.
backports_suite=bookworm-backports

enable_backports() {
  local f=/etc/apt/sources.list.d/zep-backports.sources
  if ! grep -rqs "$backports_suite" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    log "adding $backports_suite to apt's sources"
    printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' "Suites: $backports_suite" \
      'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
      | need_root tee "$f" >/dev/null
    need_root apt-get update -qq
  fi
}

qemu_is_new() { # the installed qemu-i386 is 9.1 or newer
  local v; v=$(/usr/bin/qemu-i386 --version 2>/dev/null | awk '/version/{print $3; exit}')
  [ -n "$v" ] && dpkg --compare-versions "$v" ge 9.1
}

ensure_i386_exec() {
  [ "${ZEP_SKIP_APT:-0}" = 1 ] && return 0
  local bm=/proc/sys/fs/binfmt_misc
  if [ ! -e $bm/qemu-i386 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    return 0  # runs natively
  fi
  if [ -e $bm/qemu-i386 ] && grep -qx 'interpreter /usr/bin/qemu-i386' $bm/qemu-i386 \
     && qemu_is_new && /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    return 0  # already set up
  fi
  log "32-bit programs do not run natively here: running them through qemu-i386 (binfmt_misc)"
  if ! qemu_is_new; then
    enable_backports
    # qemu-user 10 breaks qemu-user-static before 9.1; the backports'
    # qemu-user-static is only links to it, so both come from there.
    need_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      -t "$backports_suite" qemu-user qemu-user-static >&2
  fi
  [ -e $bm/register ] || need_root mount -t binfmt_misc binfmt_misc $bm
  # Replace any older registration of the same name (the 7.2 emulator).
  [ -e $bm/qemu-i386 ] && { echo -1 | need_root tee $bm/qemu-i386 >/dev/null; }
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
    | need_root tee $bm/register >/dev/null
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 || { log "cannot run 32-bit programs: wine32 will not work"; exit 1; }
  log "qemu-i386 $(/usr/bin/qemu-i386 --version | awk '/version/{print $3; exit}') registered"
}

# Source packages come from bookworm itself, whatever else is in apt's
# sources (a newer suite's xz-utils 5.8 does not build with this recipe).
src_suite=bookworm
declare -A src_versions=()
src_version() { # the version `apt-get source NAME/bookworm` fetches (from its .dsc name)
  if [ -z "${src_versions[$1]:-}" ]; then
    local v
    v=$(apt-get source --print-uris -qq "$1/$src_suite" 2>/dev/null \
        | awk -v p="$1" '$2 ~ /\.dsc$/ {sub("^" p "_", "", $2); sub(/\.dsc$/, "", $2); print $2; exit}')
    [ -n "$v" ] || { log "no source package $1 in $src_suite (deb-src entries missing?)"; exit 1; }
    src_versions[$1]=$v
  fi
  printf '%s' "${src_versions[$1]}"
}

# --- recipe: what follows down to "end of recipe" decides the cache key ---
flags_common="-Os -ffunction-sections -fdata-sections"
# C code needs no unwind tables: no C++ exception passes through these
# libraries (their callbacks into our code return failures, never throw), and
# without them each function's .eh_frame entry goes.
flags_c_nounwind="-fno-asynchronous-unwind-tables"

cache_key() {
  local s=""
  for p in "${src_packages[@]}"; do s+="$p=$(src_version "$p");"; done
  s+="$( ${triple}-g++-posix -dumpversion );"
  s+="$( { sed -n '/^# --- recipe:/,/^# --- end of recipe/p' "$here/bootstrap.sh"
          cat "$root/cmake/mingw-i686.cmake" "$here"/case-shims/*; } | sha256sum | cut -c1-16)"
  printf '%s' "$s" | sha256sum | cut -c1-16
}

cmake_cross() { # src build prefix [args...]
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DZEP_DEPS_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    "$@" >"$bld.configure.log" 2>&1 \
    || { tail -40 "$bld.configure.log" >&2; return 1; }
  cmake --build "$bld" -j"$(nproc)" >"$bld.build.log" 2>&1 \
    || { grep -m20 -B2 -A10 'error' "$bld.build.log" >&2 || tail -40 "$bld.build.log" >&2; return 1; }
  cmake --install "$bld" >"$bld.install.log" 2>&1
}

# Release's own flags are replaced (above) so that each recipe's flags hold:
# size for most, speed for 7-Zip's decoders (the payload's common case).
flags_speed="-O2 -ffunction-sections -fdata-sections"

build_xz() {
  # liblzma only decodes for libarchive, the reader of other tools' archives:
  # built for size.
  cmake_cross "$work/xz-utils-"*/ "$work/b-xz" \
    -DCMAKE_C_FLAGS="$flags_common $flags_c_nounwind" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF
}

build_7zip() {
  # The public-domain C decoders of 7-Zip: LZMA, LZMA2, the x86 branch
  # filter and CRC-32, for the payload's common case.
  local src; src=$(echo "$work"/7zip-*/C)
  local obj="$work/b-7zip"; mkdir -p "$obj" "$prefix/include/7zip"
  local f objs=()
  for f in LzmaDec Lzma2Dec Bra86 7zCrc 7zCrcOpt CpuArch; do
    ${triple}-gcc $flags_speed $flags_c_nounwind -DNDEBUG -c "$src/$f.c" -o "$obj/$f.o"
    objs+=("$obj/$f.o")
  done
  rm -f "$prefix/lib/lib7zdec.a"
  ${triple}-ar rcs "$prefix/lib/lib7zdec.a" "${objs[@]}"
  cp "$src"/{7zTypes,7zWindows,Compiler,CpuArch,LzmaDec,Lzma2Dec,Bra,7zCrc}.h "$prefix/include/7zip/"
}

build_lua() {
  # Built as C++ so that a script error raised in our C functions unwinds C++
  # frames (try/catch instead of longjmp) and runs destructors.
  local src; src=$(echo "$work"/lua5.3-*/src)
  local obj="$work/b-lua"; mkdir -p "$obj"
  local f objs=()
  for f in "$src"/*.c; do
    case $(basename "$f") in lua.c|luac.c) continue;; esac
    ${triple}-g++-posix -x c++ -std=gnu++17 $flags_common -DLUA_COMPAT_5_2 \
      -c "$f" -o "$obj/$(basename "${f%.c}").o"
    objs+=("$obj/$(basename "${f%.c}").o")
  done
  mkdir -p "$prefix/lib" "$prefix/include/lua5.3"
  rm -f "$prefix/lib/liblua5.3.a"
  ${triple}-ar rcs "$prefix/lib/liblua5.3.a" "${objs[@]}"
  cp "$src"/lua.h "$src"/luaconf.h "$src"/lualib.h "$src"/lauxlib.h "$prefix/include/lua5.3/"
}

build_gtest() {
  cmake_cross "$work/googletest-"*/ "$work/b-gtest" \
    -DCMAKE_CXX_FLAGS="-O1" -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON
}

build_archive() {
  # POSIX_REGEX_LIB=NONE: its probe otherwise stops on "libgcc not found".
  # ZLIB_LIBRARY: the static zlib, not the import library of the DLL.
  cmake_cross "$work/libarchive-"*/ "$work/b-archive" \
    -DCMAKE_C_FLAGS="$flags_common $flags_c_nounwind -DLZMA_API_STATIC" \
    -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include \
    -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
    -DENABLE_OPENSSL=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_LZ4=OFF -DENABLE_BZip2=OFF -DENABLE_LZO=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_CNG=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_LIBB2=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_WERROR=OFF -DENABLE_LZMA=ON -DENABLE_ZLIB=ON
}

build_poco() {
  # -DFASTCALL=: the bundled expat otherwise declares FASTCALL functions as
  # __fastcall in one file and plain in another on 32-bit mingw.
  # case-shims: POCO includes a few system headers with capital letters.
  local f="$flags_common -DFASTCALL= -I$here/case-shims"
  cmake_cross "$work/poco-"*/ "$work/b-poco" \
    -DCMAKE_C_FLAGS="$f $flags_c_nounwind" -DCMAKE_CXX_FLAGS="$f" \
    -DCMAKE_MC_COMPILER=/usr/bin/${triple}-windmc \
    -DPOCO_UNBUNDLED=OFF -DENABLE_TESTS=OFF -DPOCO_MT=OFF \
    -DENABLE_FOUNDATION=ON -DENABLE_UTIL=ON -DENABLE_JSON=ON -DENABLE_XML=OFF \
    -DENABLE_NET=OFF -DENABLE_NETSSL=OFF -DENABLE_NETSSL_WIN=OFF -DENABLE_CRYPTO=OFF \
    -DENABLE_JWT=OFF -DENABLE_DATA=OFF -DENABLE_DATA_SQLITE=OFF -DENABLE_DATA_MYSQL=OFF \
    -DENABLE_DATA_POSTGRESQL=OFF -DENABLE_DATA_ODBC=OFF -DENABLE_MONGODB=OFF \
    -DENABLE_REDIS=OFF -DENABLE_PDF=OFF -DENABLE_ZIP=OFF -DENABLE_SEVENZIP=OFF \
    -DENABLE_ENCODINGS=OFF -DENABLE_PAGECOMPILER=OFF -DENABLE_PAGECOMPILER_FILE2PAGE=OFF \
    -DENABLE_ACTIVERECORD=OFF -DENABLE_ACTIVERECORD_COMPILER=OFF -DENABLE_APACHECONNECTOR=OFF \
    -DENABLE_PROMETHEUS=OFF -DENABLE_CPPPARSER=OFF -DENABLE_POCODOC=OFF
  # Util's package file asks for XML even when Util is built without it.
  sed -i '/find_dependency(PocoXML)/d' "$prefix/cmake/PocoUtilConfig.cmake"
}

# --- end of recipe ---

# --- recipe of the Windows packer (x86-64): its own key, so that changing it
# leaves the stub's dependencies above in place ---
triple64=x86_64-w64-mingw32
src_packages64=(lua5.3 libarchive xz-utils)
flags64="-O2 -ffunction-sections -fdata-sections"

cache_key64() {
  local s="win64;"
  for p in "${src_packages64[@]}"; do s+="$p=$(src_version "$p");"; done
  s+="$( ${triple64}-g++-posix -dumpversion );$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev);"
  s+="$( { sed -n '/^# --- recipe of the Windows packer/,/^# --- end of the packer recipe/p' "$here/bootstrap.sh"
          cat "$root/cmake/mingw-x86_64.cmake"; } | sha256sum | cut -c1-16)"
  printf '%s' "$s" | sha256sum | cut -c1-16
}

cmake_cross64() { # src build [args...]
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DZEP_DEPS_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    "$@" >"$bld.configure.log" 2>&1 \
    || { tail -40 "$bld.configure.log" >&2; return 1; }
  cmake --build "$bld" -j"$(nproc)" >"$bld.build.log" 2>&1 \
    || { grep -m20 -B2 -A10 'error' "$bld.build.log" >&2 || tail -40 "$bld.build.log" >&2; return 1; }
  cmake --install "$bld" >"$bld.install.log" 2>&1
}

build64_xz() {
  cmake_cross64 "$work/xz-utils-"*/ "$work/b-xz" -DCMAKE_C_FLAGS="$flags64"
}

build64_lua() {
  # As C, like the host's Lua the Linux packer links: the packer only
  # compiles scripts to check them.
  local src; src=$(echo "$work"/lua5.3-*/src)
  local obj="$work/b-lua"; mkdir -p "$obj"
  local f objs=()
  for f in "$src"/*.c; do
    case $(basename "$f") in lua.c|luac.c) continue;; esac
    ${triple64}-gcc-posix $flags64 -DLUA_COMPAT_5_2 -c "$f" -o "$obj/$(basename "${f%.c}").o"
    objs+=("$obj/$(basename "${f%.c}").o")
  done
  mkdir -p "$prefix/lib" "$prefix/include/lua5.3"
  rm -f "$prefix/lib/liblua5.3.a"
  ${triple64}-ar rcs "$prefix/lib/liblua5.3.a" "${objs[@]}"
  cp "$src"/lua.h "$src"/luaconf.h "$src"/lualib.h "$src"/lauxlib.h "$src"/lua.hpp "$prefix/include/lua5.3/"
}

build64_archive() {
  # An emulator that fails: Debian 12's cmake stops with an uncaught
  # exception in a run check (ZLIB_WINAPI) when cross-building without one.
  # The check compiles for x86-64 only (the 32-bit build fails to link it and
  # never runs it); failing is its right answer for the static zlib.
  cmake_cross64 "$work/libarchive-"*/ "$work/b-archive" -DCMAKE_CROSSCOMPILING_EMULATOR=/bin/false \
    -DCMAKE_C_FLAGS="$flags64 -DLZMA_API_STATIC" \
    -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_LIBRARY=/usr/$triple64/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple64/include \
    -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
    -DENABLE_OPENSSL=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_LZ4=OFF -DENABLE_BZip2=OFF -DENABLE_LZO=OFF -DENABLE_NETTLE=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_CNG=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_LIBB2=OFF -DENABLE_PCREPOSIX=OFF \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
    -DENABLE_WERROR=OFF -DENABLE_LZMA=ON -DENABLE_ZLIB=ON
}

# --- end of the packer recipe ---

# The Windows packer's dependencies (x86-64): prints their prefix.
main64() {
  local p
  for p in "${src_packages64[@]}"; do src_version "$p" >/dev/null; done
  prefix="$cache_root/$(cache_key64)"
  if [ -f "$prefix/.complete" ]; then echo "$prefix"; return 0; fi
  log "building the Windows packer's dependencies into $prefix"
  rm -rf "$prefix"; mkdir -p "$prefix"
  work=$(mktemp -d "$cache_root/work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq "${src_packages64[@]/%//$src_suite}" >/dev/null 2>"$work/source.log") \
    || { cat "$work/source.log" >&2; exit 1; }
  local t0=$SECONDS step
  for step in xz lua archive; do
    local t=$SECONDS
    log "  $step (x86-64) ..."
    "build64_$step"
    log "  $step done in $((SECONDS - t)) s"
  done
  touch "$prefix/.complete"
  log "packer dependencies ready in $((SECONDS - t0)) s"
  echo "$prefix"
}

print_versions() {
  local p
  for p in "${src_packages[@]}"; do log "  $p $(src_version "$p")"; done
  log "  zlib (mingw) $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
  log "  mingw-w64 g++ $(${triple}-g++-posix -dumpversion)"
  log "  wine $(dpkg-query -W -f='${Version}' wine)"
}

main() {
  install_packages
  ensure_i386_exec
  local p
  for p in "${src_packages[@]}"; do src_version "$p" >/dev/null; done
  if [ "${1:-}" = --win64 ]; then main64; return; fi
  local key; key=$(cache_key)
  prefix="$cache_root/$key"
  if [ "${1:-}" = --prefix ]; then echo "$prefix"; return 0; fi
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"; return 0
  fi
  log "building dependencies into $prefix"
  print_versions
  rm -rf "$prefix"; mkdir -p "$prefix"
  work=$(mktemp -d "$cache_root/work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq "${src_packages[@]/%//$src_suite}" >/dev/null 2>"$work/source.log") \
    || { cat "$work/source.log" >&2; exit 1; }
  local t0=$SECONDS step
  for step in xz 7zip lua gtest archive poco; do
    local t=$SECONDS
    log "  $step ..."
    "build_$step"
    log "  $step done in $((SECONDS - t)) s"
  done
  touch "$prefix/.complete"
  log "dependencies ready in $((SECONDS - t0)) s"
  echo "$prefix"
}

# One bootstrap at a time per cache (parallel builds share it).
mkdir -p "$cache_root"
exec 8>"$cache_root/.lock"
flock 8
main "$@"
