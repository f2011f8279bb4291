#!/usr/bin/env bash
# The project's driver.
#
#   ./zep test                      bootstrap if needed, build both trees, run every test
#   ./zep demo                      build, pack examples/demo, run its installer under wine
#   ./zep pack PRODUCT_DIR -o OUT   pack a product folder into a setup program
#   ./zep build                     bootstrap if needed and build both trees
#   ./zep wine PROGRAM [ARGS...]    run a program under the project's wine set-up
#
# Environment: ZEP_BUILD_DIR (default ./build), ZEP_DEPS_CACHE, ZEP_WINE_PREFIX,
# ZEP_JOBS (parallel test jobs, default: number of cores).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${ZEP_BUILD_DIR:-$root/build}
jobs=${ZEP_JOBS:-$(nproc)}

say() { printf '[zep] %s\n' "$*" >&2; }

bootstrap() {
  ZEP_DEPS_PREFIX=$(bash "$root/deps/bootstrap.sh")
  export ZEP_DEPS_PREFIX
}

# A tree is configured when its build files exist (a failed configure leaves a
# cache behind but no build files).
configured() { [ -f "$1/CMakeCache.txt" ] && { [ -f "$1/build.ninja" ] || [ -f "$1/Makefile" ]; }; }

configure_and_build() {
  local gen=()
  command -v ninja >/dev/null && gen=(-G Ninja)
  if ! configured "$build/host"; then
    cmake -S "$root" -B "$build/host" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DZEP_DEFAULT_STUB="$build/win/bin/zep-stub.exe" >/dev/null
  fi
  say "building the host tree"
  cmake --build "$build/host" -j"$(nproc)"
  if ! configured "$build/win" || ! grep -q "ZEP_DEPS_PREFIX:.*=$ZEP_DEPS_PREFIX\$" "$build/win/CMakeCache.txt"; then
    rm -rf "$build/win"
    cmake -S "$root" -B "$build/win" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DZEP_DEPS_PREFIX="$ZEP_DEPS_PREFIX" \
      -DZEP_PACK="$build/host/tools/pack/zep-pack" >/dev/null
  fi
  say "building the Windows tree"
  cmake --build "$build/win" -j"$(nproc)"
}

with_wine() {
  # shellcheck source=tests/wine/env.sh
  . "$root/tests/wine/env.sh"
  trap zep_wine_stop EXIT
  zep_wine_start
}

cmd_test() {
  bootstrap
  configure_and_build
  with_wine
  local rc=0
  say "host tests"
  ctest --test-dir "$build/host" --output-on-failure -j"$jobs" || rc=1
  say "Windows tests under wine"
  ctest --test-dir "$build/win" --output-on-failure -j"$jobs" || rc=1
  if [ $rc -ne 0 ]; then say "FAILED"; else say "all tests passed"; fi
  return $rc
}

cmd_pack() {
  bootstrap >/dev/null
  configure_and_build >/dev/null
  ZEP_STUB=${ZEP_STUB:-$build/win/bin/zep-stub.exe} "$build/host/tools/pack/zep-pack" "$@"
}

cmd_demo() {
  bootstrap
  configure_and_build
  local out="$build/demo"
  rm -rf "$out"; mkdir -p "$out"
  ZEP_STUB="$build/win/bin/zep-stub.exe" "$build/host/tools/pack/zep-pack" "$root/examples/demo" -o "$out/setup.exe"
  with_wine
  say "running $out/setup.exe under wine (log: $out/logs/setup.log)"
  local rc=0
  (cd "$out" && timeout -k 5 300 wine setup.exe /log_enable) || rc=$?
  say "setup.exe exited with $rc"
  if [ -f "$out/logs/setup.log" ]; then
    say "log:"; sed 's/^/    /' "$out/logs/setup.log" >&2
  fi
  if [ -f "$out/demo-result.txt" ]; then
    say "what the scripts did:"; sed 's/^/    /' "$out/demo-result.txt" >&2
  fi
  if [ -d "$out/Zep Demo" ]; then
    say "installed files:"; (cd "$out/Zep Demo" && find . -type f -printf '    %p (%s bytes)\n' | sort) >&2
  fi
  return $rc
}

case "${1:-}" in
  test) shift; cmd_test "$@" ;;
  demo) shift; cmd_demo "$@" ;;
  pack) shift; cmd_pack "$@" ;;
  build) shift; bootstrap; configure_and_build ;;
  bootstrap) bootstrap; echo "$ZEP_DEPS_PREFIX" ;;
  wine) shift; bootstrap >/dev/null; with_wine; wine "$@" ;;
  *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
