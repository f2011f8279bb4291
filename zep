#!/usr/bin/env bash
# The project's driver.
#
#   ./zep test                      bootstrap if needed, build both trees, run every test
#   ./zep demo                      build, pack examples/demo, click through its window under Xvfb, uninstall it (screenshots in build/demo/)
#   ./zep pack PRODUCT_DIR -o OUT   pack a product folder into a setup program
#   ./zep preview PRODUCT_DIR [--lang TAG|all]
#                                   a PNG of every page of its install (and uninstall) window, installing nothing
#                                   (--lang: in that language of the skin's string files; all: in each)
#   ./zep build                     bootstrap if needed and build both trees
#   ./zep dist                      build, then the release bundles (a Debian package, a Windows zip) in build/dist/
#   ./zep wine PROGRAM [ARGS...]    run a program under the project's wine set-up; waits for every
#                                   program it started (an uninstaller's copy, a launched program)
#   ./zep try [--quiet] PRODUCT_DIR pack it, install it with its window (--quiet: /S), then run its
#                                   Apps & Features entry's uninstall command and say what is left
#
# Environment: ZEP_BUILD_DIR (default ./build), ZEP_DEPS_CACHE, ZEP_WINE_PREFIX,
# ZEP_JOBS (parallel test jobs, default: number of cores), ZEP_WINE_WAIT (seconds
# ./zep wine and ./zep try wait for what a program started, default 600).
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

# The packer for Windows (x86-64, its own cached dependencies) and the
# release bundles in build/dist/.
build_dist() {
  local prefix64 gen=()
  prefix64=$(bash "$root/deps/bootstrap.sh" --win64)
  command -v ninja >/dev/null && gen=(-G Ninja)
  if ! configured "$build/win64" || ! grep -q "ZEP_DEPS_PREFIX:.*=$prefix64\$" "$build/win64/CMakeCache.txt"; then
    rm -rf "$build/win64"
    cmake -S "$root" -B "$build/win64" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DZEP_WINDOWS_PACKER=ON \
      -DZEP_DEPS_PREFIX="$prefix64" >/dev/null
  fi
  say "building the Windows packer"
  cmake --build "$build/win64" -j"$(nproc)"
  bash "$root/tools/dist.sh" "$root" "$build"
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
  build_dist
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

# The demo: packs examples/demo with its main program, runs the installer under
# Xvfb, clicks through the window like a user (the test driver) and saves a
# screenshot of each page into build/demo/.
cmd_demo() {
  bootstrap
  configure_and_build
  local out="$build/demo"
  rm -rf "$out"; mkdir -p "$out/product"
  cp -r "$root/examples/demo/scripts" "$root/examples/demo/skin" "$root/examples/demo/payload" \
    "$root/examples/demo/uninstall" "$root/examples/demo/product.json" "$out/product/"
  cp "$build/win/bin/zep-demo-app.exe" "$out/product/payload/zep-demo.exe"
  ZEP_STUB="$build/win/bin/zep-stub.exe" "$build/host/tools/pack/zep-pack" "$out/product" -o "$out/setup.exe"
  cat >"$out/setup.json" <<'JSON'
{"logging": {"loggers": {"root": {"channel": "file", "level": "information"}},
 "channels": {"file": {"class": "FileChannel", "path": "run.log",
  "formatter": {"class": "PatternFormatter", "pattern": "%Y-%m-%d %H:%M:%S %p %O:%u %t"}}}}}
JSON
  # Client points of examples/demo/skin (the pages start 60 pixels down).
  cat >"$out/steps.txt" <<'STEPS'
wait_window ZepInstallWindow 120
sleep 800
screenshot 1-welcome.bmp
click 50 300
click 310 342
sleep 300
screenshot 2-custom.bmp
click 50 210
click 470 342
wait_log 60 install window: page 1
sleep 1500
screenshot 3-progress.bmp
wait_log 180 install window: page 2
sleep 500
screenshot 4-complete.bmp
click 470 342
wait_gone 60
STEPS
  unset DISPLAY  # a display of its own (Xvfb)
  with_wine
  say "running $out/setup.exe under wine, driven by the test driver"
  local rc=0
  (cd "$out" && ZEP_WINE_64=1 ZEP_WINE_TIMEOUT=330 "$root/tests/wine/run-wine.sh" \
      "$build/win/bin/zep-testdrv64.exe" run --timeout 300 --steps steps.txt setup.exe >driver.out) || rc=$?
  sed 's/^/    /' "$out/driver.out" >&2
  grep -q '"ok":false' "$out/driver.out" && rc=1
  grep -q '"event":"exit","code":0' "$out/driver.out" || rc=1
  [ $rc -eq 0 ] && { demo_integration "$out" installed || rc=1; }
  [ $rc -eq 0 ] && { demo_update "$out" || rc=1; }
  [ $rc -eq 0 ] && { demo_uninstall "$out" || rc=1; }
  [ $rc -eq 0 ] && { demo_integration "$out" removed || rc=1; }
  local bmp
  for bmp in "$out"/*.bmp; do
    [ -f "$bmp" ] || continue
    if command -v convert >/dev/null && convert "$bmp" "${bmp%.bmp}.png"; then rm -f "$bmp"; fi
  done
  say "screenshots: $(cd "$out" && ls ./*.png ./*.bmp 2>/dev/null | tr '\n' ' ')(in $out)"
  if [ -f "$out/demo-result.txt" ]; then
    say "what the scripts did:"; sed 's/^/    /' "$out/demo-result.txt" >&2
  fi
  say "setup.exe and its log: $out/run.log; the uninstaller's: $out/uninstall.log"
  return $rc
}

# What the demo gives the system: its folder on the machine PATH (a new
# process sees it) and .zepdemo files, which the shell opens in its program;
# after the uninstall neither is there.
demo_integration() {
  local out=$1 state=$2 folder='C:\Program Files (x86)\Zep Demo' rc=0
  local path; path=$("$ZEP_WINE64" cmd /c echo %PATH% 2>/dev/null </dev/null | tr -d '\r')
  local on_path=no; case ";$path;" in *";$folder;"*) on_path=yes ;; esac
  if [ "$state" = installed ]; then
    [ $on_path = yes ] || { say "the machine PATH lacks $folder: $path"; rc=1; }
    echo "a demo document" >"$out/note.zepdemo"
    "$ZEP_WINE64" start /unix "$out/note.zepdemo" >/dev/null 2>&1 </dev/null || rc=1
    local launched i
    launched="$("$ZEP_WINE64" winepath -u "$folder" 2>/dev/null </dev/null)/launched.txt"
    for i in $(seq 60); do grep -q 'note.zepdemo' "$launched" 2>/dev/null && break; sleep 0.5; done
    grep -q 'note.zepdemo' "$launched" 2>/dev/null || { say "note.zepdemo did not open in the demo"; rc=1; }
    [ $rc -eq 0 ] && say "the demo's folder is on PATH, and note.zepdemo opened in it"
  else
    [ $on_path = no ] || { say "the machine PATH still holds $folder"; rc=1; }
    if "$ZEP_WINE64" reg query 'HKLM\Software\Classes\ZepDemo.Document' >/dev/null 2>&1 </dev/null ||
       "$ZEP_WINE64" reg query 'HKLM\Software\Classes\.zepdemo' /ve 2>/dev/null </dev/null | grep -q ZepDemo.Document; then
      say "the .zepdemo file type is still there"; rc=1
    fi
    [ $rc -eq 0 ] && say "PATH and the .zepdemo file type are as they were before"
  fi
  return $rc
}

# The demo's update: Zep Demo 1.1.0, made from the same folder (its payload
# drops docs/guide.txt and adds whatsnew.txt), installed through the window
# while 1.0.0 runs (its run button started it): the window shows the installed
# copy's folder, asks to close the program (screenshots 5-7), and the folder
# then holds 1.1.0 under one entry.
demo_update() {
  local out=$1
  local product="$out/product-1.1.0"
  rm -rf "$product"; cp -r "$out/product" "$product"
  sed -i 's/"version": "1.0.0"/"version": "1.1.0"/' "$product/product.json"
  rm -rf "$product/payload/docs"
  echo "What is new in Zep Demo 1.1.0: this file." >"$product/payload/whatsnew.txt"
  mkdir -p "$out/1.1.0"
  ZEP_STUB="$build/win/bin/zep-stub.exe" "$build/host/tools/pack/zep-pack" "$product" -o "$out/1.1.0/setup.exe" >/dev/null
  sed 's/"run.log"/"update.log"/' "$out/setup.json" >"$out/1.1.0/setup.json"
  cat >"$out/update-steps.txt" <<'STEPS'
wait_window ZepInstallWindow 120
sleep 800
click 50 300
click 310 342
sleep 500
screenshot ../5-update-folder.bmp
answer HOLD
click 470 342
wait_box 1 60
sleep 800
screenshot ../6-close-programs.bmp
answer IDYES
wait_log 180 install window: page 2
sleep 500
screenshot ../7-updated.bmp
click_control window_close_button
wait_gone 60
STEPS
  say "Zep Demo 1.1.0 over 1.0.0, through the window, while 1.0.0 runs"
  local rc=0
  (cd "$out/1.1.0" && ZEP_WINE_64=1 ZEP_WINE_TIMEOUT=330 "$root/tests/wine/run-wine.sh" \
      "$build/win/bin/zep-testdrv64.exe" run --timeout 300 --log update.log --steps ../update-steps.txt setup.exe \
      >"$out/update-driver.out") || rc=$?
  sed 's/^/    /' "$out/update-driver.out" >&2
  grep -q '"ok":false' "$out/update-driver.out" && rc=1
  grep -q '"event":"exit","code":0' "$out/update-driver.out" || rc=1
  grep -q '"event":"box".*zep-demo.exe' "$out/update-driver.out" || { say "the update did not ask to close zep-demo.exe"; rc=1; }
  local key='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\ZepDemo'
  local version
  version=$("$ZEP_WINE64" reg query "$key" /v DisplayVersion 2>/dev/null </dev/null | tr -d '\r' |
    sed -n 's/^ *DisplayVersion *REG_SZ *//p')
  [ "$version" = "1.1.0" ] || { say "the entry says ${version:-nothing}, not 1.1.0"; rc=1; }
  local folder="$WINEPREFIX/drive_c/Program Files (x86)/Zep Demo"
  [ -f "$folder/whatsnew.txt" ] && [ ! -e "$folder/docs" ] || { say "the folder does not hold 1.1.0's files"; rc=1; }
  [ $rc -eq 0 ] && say "updated: 1.1.0 in the same folder, docs/guide.txt gone, whatsnew.txt there"
  return $rc
}

# The demo's second half: Apps & Features' way of removing it. The entry's
# UninstallString is run as Windows runs it (the quoted program, then its
# arguments), the uninstall window is clicked through (screenshots 8-10), and
# what is left is checked: nothing of the product, and the file a user added
# to its folder, with the folder.
demo_uninstall() {
  local out=$1
  local key='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\ZepDemo'
  local command
  command=$("$ZEP_WINE64" reg query "$key" /v UninstallString 2>/dev/null </dev/null | tr -d '\r' |
    sed -n 's/^ *UninstallString *REG_SZ *//p')
  [ -n "$command" ] || { say "no UninstallString under $key"; return 1; }
  local program=${command#\"}; program=${program%%\"*}
  local rest=${command#"\"$program\""}
  local folder; folder=$("$ZEP_WINE64" winepath -u "${program%\\*}" 2>/dev/null </dev/null)
  [ -d "$folder" ] || { say "install folder $folder missing"; return 1; }
  say "Apps & Features: $command"
  echo "A note the user keeps beside the product." >"$folder/my-notes.txt"
  # The uninstaller logs to ./uninstall.log; its configuration beside it
  # travels with the uninstaller's copy.
  sed 's/"run.log"/"uninstall.log"/' "$out/setup.json" >"$folder/uninstall.json"
  # Client points of examples/demo/uninstall/skin (the install window's places).
  cat >"$out/uninstall-steps.txt" <<'STEPS'
wait_window ZepInstallWindow 120
sleep 800
screenshot 8-uninstall.bmp
answer IDYES
click 470 342
wait_log 60 install window: page 1
sleep 800
screenshot 9-removing.bmp
wait_log 120 install window: page 2
sleep 500
screenshot 10-removed.bmp
click 470 342
wait_gone 60
STEPS
  local rc=0
  # shellcheck disable=SC2086  # the entry's arguments, split as Windows splits them (none here)
  (cd "$out" && ZEP_WINE_64=1 ZEP_WINE_TIMEOUT=330 "$root/tests/wine/run-wine.sh" \
      "$build/win/bin/zep-testdrv64.exe" run --follow --timeout 300 --steps uninstall-steps.txt --log uninstall.log \
      "$program" $rest \
      >uninstall-driver.out) || rc=$?
  sed 's/^/    /' "$out/uninstall-driver.out" >&2
  grep -q '"ok":false' "$out/uninstall-driver.out" && rc=1
  [ "$(grep -c '"event":"exit","code":0' "$out/uninstall-driver.out")" -eq 2 ] || rc=1
  local left; left=$(cd "$folder" 2>/dev/null && ls -A | sort | tr '\n' ' ')
  if [ "$left" != "my-notes.txt uninstall.json " ]; then say "left in the install folder: ${left:-nothing}"; rc=1; fi
  if "$ZEP_WINE64" reg query "$key" >/dev/null 2>&1 </dev/null; then say "the uninstall entry is still there"; rc=1; fi
  local c="$WINEPREFIX/drive_c"
  for f in "$c/users/Public/Desktop/Zep Demo.lnk" "$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zep Demo"; do
    if [ -e "$f" ]; then say "still there: $f"; rc=1; fi
  done
  [ $rc -eq 0 ] && say "uninstalled: the product is gone; the user's my-notes.txt stays in its folder"
  return $rc
}

# ./zep try: the product as its user meets it. Packs PRODUCT_DIR into
# build/try/NAME/setup.exe, runs it with its window (on $DISPLAY; --quiet: /S
# and no window needed), waits for what it started, finds the Apps & Features
# entry it wrote and runs that entry's UninstallString (--quiet: its
# QuietUninstallString) as Windows runs it, waits again, and says what is
# left. Exit status: 0 when the entry and the install folder are gone.
try_uninstall_roots=(
  'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall /reg:64'
  'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall /reg:32'
  'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall /reg:64'
)

# Every Apps & Features entry of the prefix: "KEY VIEW" lines.
try_entries() {
  local root
  for root in "${try_uninstall_roots[@]}"; do
    # shellcheck disable=SC2086  # the key and its view flag
    "$ZEP_WINE64" reg query ${root% *} "${root##* }" 2>/dev/null </dev/null | tr -d '\r' |
      grep -i '^HKEY_[A-Z_]*\\.*\\Uninstall\\' | sed "s|\$| ${root##* }|" || true
  done
}

# The value NAME of an entry ("KEY VIEW"), empty when it has none.
try_value() {
  local key=${1% *} view=${1##* }
  "$ZEP_WINE64" reg query "$key" /v "$2" "$view" 2>/dev/null </dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p" | head -n1
}

cmd_try() {
  local quiet=0
  [ "${1:-}" = --quiet ] && { quiet=1; shift; }
  local dir=${1:-}
  [ -n "$dir" ] && [ -d "$dir" ] || { say "usage: ./zep try [--quiet] PRODUCT_DIR [SETUP_ARGS...]"; return 2; }
  shift
  local args=("$@")
  [ $quiet = 1 ] && [ ${#args[@]} -eq 0 ] && args=(/S)
  if [ $quiet = 0 ] && [ -z "${DISPLAY:-}" ]; then
    say "no DISPLAY: the window needs a screen you can see; run it on a desktop, or use --quiet"
    return 2
  fi
  dir=$(cd "$dir" && pwd)
  bootstrap >/dev/null
  configure_and_build >/dev/null
  local out; out="$build/try/$(basename "$dir")"
  rm -rf "$out"; mkdir -p "$out"
  ZEP_STUB="$build/win/bin/zep-stub.exe" "$build/host/tools/pack/zep-pack" "$dir" -o "$out/setup.exe" >/dev/null
  with_wine
  local before after name=""
  before=$(try_entries | sort)
  [ -f "$dir/product.json" ] && name=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("name", ""))' "$dir/product.json" 2>/dev/null || true)
  say "installing: setup.exe ${args[*]}"
  local rc=0
  (cd "$out" && zep_wine_run ./setup.exe "${args[@]}") || rc=$?
  say "setup.exe ended with exit status $rc"
  after=$(try_entries | sort)

  # The entry: one the run wrote, named after the product's id when
  # product.json gives one, else the new one showing the product's name.
  local entry="" id="" e
  [ -f "$dir/product.json" ] && id=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("id", ""))' "$dir/product.json" 2>/dev/null || true)
  if [ -n "$id" ]; then entry=$(printf '%s\n' "$after" | grep -i "\\Uninstall\\$id /reg" | head -n1 || true); fi
  if [ -z "$entry" ]; then
    while IFS= read -r e; do
      [ -n "$e" ] || continue
      if [ -z "$name" ] || [ "$(try_value "$e" DisplayName)" = "$name" ]; then entry=$e; break; fi
    done < <(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after"))
  fi
  if [ -z "$entry" ]; then say "the installation wrote no Apps & Features entry${name:+ named \"$name\"}"; return 1; fi
  local v
  say "Apps & Features entry ${entry% *} (${entry##*/reg:}-bit view):"
  for v in DisplayName DisplayVersion Publisher InstallLocation UninstallString QuietUninstallString; do
    printf '    %s: %s\n' "$v" "$(try_value "$entry" "$v")" >&2
  done
  local command location
  command=$(try_value "$entry" UninstallString)
  [ $quiet = 1 ] && [ -n "$(try_value "$entry" QuietUninstallString)" ] && command=$(try_value "$entry" QuietUninstallString)
  location=$(try_value "$entry" InstallLocation)
  [ -n "$command" ] || { say "the entry has no UninstallString"; return 1; }
  # As Windows runs it: the quoted program, then its arguments.
  local program rest
  if [ "${command:0:1}" = '"' ]; then
    program=${command#\"}; program=${program%%\"*}; rest=${command#"\"$program\""}
  else
    program=${command%% *}; rest=${command#"$program"}
  fi
  say "Apps & Features runs: $command"
  rc=0
  # shellcheck disable=SC2086  # the entry's arguments, split as Windows splits them
  (cd "$out" && zep_wine_run "$program" $rest) || rc=$?
  say "the uninstaller ended with exit status $rc"
  local left=0
  if "$ZEP_WINE64" reg query "${entry% *}" "${entry##* }" >/dev/null 2>&1 </dev/null; then
    say "the entry is still there"; left=1
  fi
  if [ -n "$location" ]; then
    local folder; folder=$("$ZEP_WINE64" winepath -u "$location" 2>/dev/null </dev/null || true)
    if [ -n "$folder" ] && [ -e "$folder" ]; then
      say "left in $location: $(cd "$folder" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')"; left=1
    fi
  fi
  [ $left = 0 ] && say "uninstalled: the entry and the install folder are gone"
  return $left
}

cmd_preview() {
  local dir=${1:-} langs=()
  [ -n "$dir" ] && [ -d "$dir" ] || { say "usage: ./zep preview PRODUCT_DIR [--lang TAG|all]..."; return 2; }
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --lang) [ $# -ge 2 ] || { say "--lang needs a language tag (de, pt-BR, zh-CN) or all"; return 2; }
              langs+=("$2"); shift 2 ;;
      --lang=*) langs+=("${1#--lang=}"); shift ;;
      *) say "usage: ./zep preview PRODUCT_DIR [--lang TAG|all]..."; return 2 ;;
    esac
  done
  dir=$(cd "$dir" && pwd)
  bootstrap
  configure_and_build >/dev/null
  local out; out="$build/preview/$(basename "$dir")"
  unset DISPLAY
  with_wine
  ZEP_PACK="$build/host/tools/pack/zep-pack" ZEP_STUB="$build/win/bin/zep-stub.exe" \
    ZEP_TESTDRV="$build/win/bin/zep-testdrv64.exe" ZEP_RUN_WINE="$root/tests/wine/run-wine.sh" \
    bash "$root/tools/preview.sh" "$dir" "$out" "${langs[@]}"
}

case "${1:-}" in
  test) shift; cmd_test "$@" ;;
  demo) shift; cmd_demo "$@" ;;
  pack) shift; cmd_pack "$@" ;;
  preview) shift; cmd_preview "$@" ;;
  build) shift; bootstrap; configure_and_build ;;
  dist) shift; bootstrap; configure_and_build; build_dist ;;
  bootstrap) bootstrap; echo "$ZEP_DEPS_PREFIX" ;;
  try) shift; cmd_try "$@" ;;
  wine) shift; bootstrap >/dev/null; with_wine; zep_wine_run "$@" ;;
  *) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
