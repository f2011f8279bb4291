#!/usr/bin/env bash
# Installer race (not a test): the same payload installed silently by a zep
# setup.exe (packed from the payload folder, as a product author packs it) and
# by an NSIS installer (the reference peer), both under the tests' wine, in
# alternating pairs, then setup.exe on one core; the packing time against
# 7zz a -mx5 of the same folder on the same cores; then the start-up of a setup.exe whose
# scripts do nothing against a bare GUI program that returns at once (and one
# that imports user32, as windowed installers do), and the
# stub's size; then every size figure: setup.exe with its stub and payload
# apart, the NSIS installer, what 7zz makes of the same folder (-mx9 with
# BCJ2, with 64 MiB blocks, with 16 MiB blocks), the same files installed
# stored, and a small product (2 MiB) against 7zz -mx9.
#
#   bench/race.sh [SIZE_MB]             default 216 (about 1669 files)
#
# Environment: ZEP_PACK, ZEP_STUB (default: the build tree's, $ZEP_BUILD_DIR or
# ./build), ZEP_RACE_PAIRS (default 5), ZEP_RACE_STARTS (start-up pairs,
# default 7), ZEP_BENCH_WORK (default /tmp/zep-bench-race; the payload, its 7z
# and the NSIS installer are kept there between runs), ZEP_BENCH_FRESH=1 to
# rebuild them. Installs Debian's nsis package (makensis) when it is missing.
# ZEP_RACE_ONLY=start measures the start-up alone (no payload, no NSIS).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${ZEP_BUILD_DIR:-$root/build}
pack=${ZEP_PACK:-$build/host/tools/pack/zep-pack}
stub=${ZEP_STUB:-$build/win/bin/zep-stub.exe}
run_wine=$root/tests/wine/run-wine.sh
work=${ZEP_BENCH_WORK:-/tmp/zep-bench-race}
size=${1:-216}
pairs=${ZEP_RACE_PAIRS:-5}
starts=${ZEP_RACE_STARTS:-7}
only=${ZEP_RACE_ONLY:-}

say() { printf '[race] %s\n' "$*" >&2; }
for tool in "$pack" "$stub"; do
  [ -e "$tool" ] || { echo "missing $tool (build first)" >&2; exit 1; }
done
[ "$only" = start ] || command -v 7zz >/dev/null || { echo "7zz is needed" >&2; exit 1; }
if [ "$only" != start ] && ! command -v makensis >/dev/null; then
  say "installing Debian's nsis package (makensis)"
  (apt-get install -y nsis >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y nsis >/dev/null; }) ||
    { echo "cannot install nsis" >&2; exit 1; }
fi
winpath() { printf 'Z:%s' "${1//\//\\}"; }
now() { date +%s.%N; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ "$only" != start ]; then
# --- the payload, its 7z (LZMA2 -mx5: 16 MiB dictionary, solid) and the NSIS installer
dir=$work/$size
payload=$dir/payload
if [ "${ZEP_BENCH_FRESH:-0}" = 1 ] || [ ! -f "$dir/.ready" ]; then
  say "[$size MiB] generating the payload, compressing it with 7zz -mx5 and building the NSIS installer"
  rm -rf "$dir"
  mkdir -p "$dir/product" "$dir/nsis"
  python3 "$here/make_race_payload.py" "$payload" "$size"
  cat >"$dir/nsis/race.nsi" <<NSI
Unicode true
SetCompressor /SOLID lzma
SetCompressorDictSize 16
RequestExecutionLevel user
SilentInstall silent
OutFile "$dir/nsis/setup-nsis.exe"
InstallDir "\$EXEDIR\\out"
Section
  SetOutPath "\$INSTDIR"
  File /r "$payload/*"
SectionEnd
NSI
  makensis -V1 "$dir/nsis/race.nsi"
  touch "$dir/.ready"
fi

# --- our installer, packed from the payload folder (a linked copy of it):
# install_init unpacks the payload beside the exe, silently
product=$dir/product
mkdir -p "$product/scripts" "$product/skin/layout" "$dir/zep" "$dir/7zz"
rm -f "$product/payload.7z"
[ -d "$product/payload" ] || cp -al "$payload" "$product/payload"
echo '<Window></Window>' >"$product/skin/layout/install_ui.xml"
for s in auto_script configure common; do echo "bench_$s = true" >"$product/scripts/$s.lua"; done
cat >"$product/scripts/execute.lua" <<'LUA'
function install_init() lua_uncompress('', 'out') end
global_silent_install = true
LUA
say "packing the payload folder with zep-pack, and with 7zz a -mx5 on the same $(nproc) cores"
pack_t0=$(now)
"$pack" "$product" -o "$dir/zep/setup.exe" --stub "$stub" >/dev/null 2>&1
pack_t1=$(now)
rm -f "$dir/7zz/payload.7z"
sz_t0=$(now)
(cd "$payload" && 7zz a -bso0 -bsp0 -mmt="$(nproc)" -mx=5 "$dir/7zz/payload.7z" ./*)
sz_t1=$(now)
pack_s=$(awk -v a="$pack_t0" -v b="$pack_t1" 'BEGIN { printf "%.1f", b - a }')
sz_s=$(awk -v a="$sz_t0" -v b="$sz_t1" 'BEGIN { printf "%.1f", b - a }')
cat >"$dir/zep/setup.json" <<'JSON'
{"logging": {"loggers": {"root": {"channel": "file", "level": "information"}},
 "channels": {"file": {"class": "FileChannel", "path": "run.log",
   "formatter": {"class": "PatternFormatter", "pattern": "%p|%t"}}}}}
JSON

# --- what 7-Zip makes of the same folder (made once, kept in $dir/ref)
ref=$dir/ref
mkdir -p "$ref"
seven_ref() {  # NAME FOLDER 7ZZ-SWITCHES...
  local name=$1 from=$2; shift 2
  [ -f "$ref/$name.7z" ] && return 0
  say "7zz a $* (once, kept in $ref)"
  rm -f "$ref/$name.tmp"
  (cd "$from" && 7zz a -t7z -bso0 -bsp0 -mmt="$(nproc)" "$@" "$ref/$name.tmp" ./*) && mv "$ref/$name.tmp" "$ref/$name.7z"
}
seven_ref mx9-bcj2 "$payload" -mx=9 -mf=BCJ2
seven_ref mx9-d64-s64-bcj2 "$payload" -mx=9 -mf=BCJ2 -md=64m -ms=64m
seven_ref mx9-d16-s16 "$payload" -mx=9 -md=16m -ms=16m
seven_ref stored "$payload" -mx=0

# The same files stored (7z Copy method, nothing to decode), for the
# extraction's bound on these cores.
stored=$dir/stored
mkdir -p "$stored/product"
cp -r "$product/scripts" "$product/skin" "$stored/product/"
cp "$ref/stored.7z" "$stored/product/payload.7z"
"$pack" "$stored/product" -o "$stored/setup.exe" --stub "$stub" >/dev/null 2>&1
cp "$dir/zep/setup.json" "$stored/setup.json"

# A small product: 2 MiB in 60 files of the same kinds, packed from its folder.
small=$work/small
if [ ! -f "$small/.ready" ]; then
  rm -rf "$small"
  python3 "$here/make_race_payload.py" "$small/product/payload" 2 60
  (cd "$small/product/payload" && 7zz a -t7z -bso0 -bsp0 -mx=9 "$small/mx9.7z" ./*)
  (cd "$small/product/payload" && 7zz a -t7z -bso0 -bsp0 -mx=9 -mf=BCJ2 "$small/mx9-bcj2.7z" ./*)
  touch "$small/.ready"
fi
cp -r "$product/scripts" "$product/skin" "$small/product/"
"$pack" "$small/product" -o "$small/setup.exe" --stub "$stub" >/dev/null 2>&1

# Both trees must equal the payload: same paths, same bytes.
check_tree() {
  diff -r -q "$payload" "$1" >/dev/null || { echo "$2 installed something else than the payload:" >&2; diff -r -q "$payload" "$1" | head >&2; exit 1; }
}

run_zep() {  # [taskset -c 0]: on one core
  rm -rf "$dir/zep/out" "$dir/zep/run.log"
  local t0 t1
  t0=$(now)
  (cd "$dir/zep" && ZEP_WINE_TIMEOUT=1800 "$@" "$run_wine" setup.exe >/dev/null 2>&1 </dev/null) || true
  t1=$(now)
  check_tree "$dir/zep/out" "setup.exe"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
run_nsis() {
  rm -rf "$dir/nsis/out"
  local t0 t1
  t0=$(now)
  (cd "$dir/nsis" && ZEP_WINE_TIMEOUT=1800 "$run_wine" setup-nsis.exe /S >/dev/null 2>&1 </dev/null) || true
  t1=$(now)
  check_tree "$dir/nsis/out" "the NSIS installer"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
# Start the wineserver and let a first run of each warm the caches.
say "warming up"
run_zep >/dev/null
run_nsis >/dev/null
zep_times=() nsis_times=()
for i in $(seq "$pairs"); do
  if [ $((i % 2)) = 1 ]; then z=$(run_zep); n=$(run_nsis); else n=$(run_nsis); z=$(run_zep); fi
  zep_times+=("$z") nsis_times+=("$n")
  say "pair $i: setup.exe $z s, NSIS $n s (load $(cut -d' ' -f1 /proc/loadavg))"
done
extract_line=$(grep -m1 "extracted the archive in memory" "$dir/zep/run.log" || true)
one_core=()
for i in 1 2 3; do one_core+=("$(run_zep taskset -c 0)"); done
say "setup.exe on one core: ${one_core[*]}"
run_stored() {
  rm -rf "$stored/out" "$stored/run.log"
  local t0 t1
  t0=$(now)
  (cd "$stored" && ZEP_WINE_TIMEOUT=1800 "$run_wine" setup.exe >/dev/null 2>&1 </dev/null) || true
  t1=$(now)
  check_tree "$stored/out" "the stored setup.exe"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
# Alternating with setup.exe, which is the figure to compare.
stored_times=() beside=()
for i in 1 2 3; do stored_times+=("$(run_stored)"); beside+=("$(run_zep)"); done
say "stored payload: ${stored_times[*]}; setup.exe beside it: ${beside[*]}"
rm -rf "$dir/zep/out" "$dir/nsis/out" "$stored/out"
fi

# --- start-up: a setup.exe whose scripts do nothing against a bare GUI exe
idle=$work/idle
mkdir -p "$idle/product/scripts" "$idle/product/skin/layout"
echo '<Window></Window>' >"$idle/product/skin/layout/install_ui.xml"
for s in auto_script configure common; do echo "idle_$s = true" >"$idle/product/scripts/$s.lua"; done
echo 'global_silent_install = true' >"$idle/product/scripts/execute.lua"
"$pack" "$idle/product" -o "$idle/setup.exe" --stub "$stub" >/dev/null
if [ ! -f "$idle/bare.exe" ]; then
  printf '#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { return 0; }\n' >"$idle/bare.c"
  i686-w64-mingw32-gcc -O2 -s -mwindows -o "$idle/bare.exe" "$idle/bare.c"
fi
# The same with user32 imported (the window library every windowed installer
# loads at start): what the single-instance guard's desktop name costs here.
if [ ! -f "$idle/bare-user32.exe" ]; then
  printf '#include <windows.h>\nint WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { if (d == 12345) MessageBoxA(0, c, c, 0); return 0; }\n' >"$idle/bare-user32.c"
  i686-w64-mingw32-gcc -O2 -s -mwindows -o "$idle/bare-user32.exe" "$idle/bare-user32.c"
fi
time_exe() {
  local t0 t1
  t0=$(now)
  (cd "$idle" && "$run_wine" "$1" >/dev/null 2>&1 </dev/null) || true
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
# Warm-up: starts the wineserver and the desktop process (which stay), and
# fills the caches.
time_exe setup.exe >/dev/null
time_exe bare.exe >/dev/null
time_exe bare-user32.exe >/dev/null
start_zep=() start_bare=() start_user32=()
for i in $(seq "$starts"); do
  if [ $((i % 2)) = 1 ]; then a=$(time_exe setup.exe); b=$(time_exe bare.exe); else b=$(time_exe bare.exe); a=$(time_exe setup.exe); fi
  start_zep+=("$a") start_bare+=("$b") start_user32+=("$(time_exe bare-user32.exe)")
  [ "$only" != start ] || say "start pair $i: setup.exe $a s, bare $b s (load $(cut -d' ' -f1 /proc/loadavg))"
done

sz=$(median "${start_zep[@]}")
sb=$(median "${start_bare[@]}")
echo
if [ "$only" != start ]; then
files=$(find "$payload" -type f | wc -l)
bytes=$(du -sb "$payload" | cut -f1)
mz=$(median "${zep_times[@]}")
mn=$(median "${nsis_times[@]}")
echo "payload: $files files, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB;" \
  "7zz -mx5 $(awk -v b="$(stat -c %s "$dir/7zz/payload.7z")" 'BEGIN { printf "%.1f", b / 1048576 }') MiB;" \
  "setup.exe $(awk -v b="$(stat -c %s "$dir/zep/setup.exe")" 'BEGIN { printf "%.1f", b / 1048576 }') MiB;" \
  "NSIS installer $(awk -v b="$(stat -c %s "$dir/nsis/setup-nsis.exe")" 'BEGIN { printf "%.1f", b / 1048576 }') MiB"
echo "silent install, $pairs alternating pairs: setup.exe ${zep_times[*]}"
echo "                                          NSIS      ${nsis_times[*]}"
pair_ratios=()
for i in "${!zep_times[@]}"; do pair_ratios+=("$(awk -v a="${zep_times[$i]}" -v b="${nsis_times[$i]}" 'BEGIN { printf "%.3f", a / b }')"); done
printf 'median: setup.exe %.2f s, NSIS %.2f s, ratio %.2f; median of the pairs\x27 ratios %.2f (%s)\n' "$mz" "$mn" \
  "$(awk -v a="$mz" -v b="$mn" 'BEGIN { print a / b }')" "$(median "${pair_ratios[@]}")" "${pair_ratios[*]}"
m1=$(median "${one_core[@]}")
printf 'setup.exe on one core (taskset): %s; median %.2f s, ratio to NSIS %.2f\n' "${one_core[*]}" "$m1" \
  "$(awk -v a="$m1" -v b="$mn" 'BEGIN { print a / b }')"
printf 'setup.exe / NSIS installer size: %.2f\n' \
  "$(awk -v a="$(stat -c %s "$dir/zep/setup.exe")" -v b="$(stat -c %s "$dir/nsis/setup-nsis.exe")" 'BEGIN { print a / b }')"
printf 'packing on %s cores: zep-pack %s s, 7zz a -mx5 %s s, ratio %.2f\n' "$(nproc)" "$pack_s" "$sz_s" \
  "$(awk -v a="$pack_s" -v b="$sz_s" 'BEGIN { print a / b }')"
ms=$(median "${stored_times[@]}")
mb=$(median "${beside[@]}")
printf 'the same files stored (7z Copy): median %.2f s; setup.exe beside it %.2f s, ratio %.2f\n' "$ms" "$mb" \
  "$(awk -v a="$mb" -v b="$ms" 'BEGIN { print a / b }')"
resource() { "$pack" --list "$1" | awk -v k="$2" '$1 == k { print $2 }'; }
bytes_of() { stat -c %s "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
stub_bytes=$(bytes_of "$stub")
setup_bytes=$(bytes_of "$dir/zep/setup.exe")
payload_bytes=$(resource "$dir/zep/setup.exe" APP/SETUP.PKG/2052)
mx9=$(bytes_of "$ref/mx9-bcj2.7z")
echo "sizes (bytes; ratios to 7zz a -mx9 -mf=BCJ2 of the same folder):"
printf '  %-58s %12s\n' "NSIS installer (LZMA solid, 16 MiB dictionary)" "$(bytes_of "$dir/nsis/setup-nsis.exe")"
printf '  %-58s %12s  (%s of NSIS; stub %s, payload %s)\n' "setup.exe" "$setup_bytes" \
  "$(ratio "$setup_bytes" "$(bytes_of "$dir/nsis/setup-nsis.exe")")" "$stub_bytes" "$payload_bytes"
printf '  %-58s %12s  %s\n' "setup.exe's payload (APP/SETUP.PKG)" "$payload_bytes" "$(ratio "$payload_bytes" "$mx9")"
printf '  %-58s %12s  %s\n' "7zz a -mx9 -mf=BCJ2" "$mx9" "1.000"
printf '  %-58s %12s  %s\n' "7zz a -mx9 -mf=BCJ2 -md=64m -ms=64m (64 MiB blocks)" \
  "$(bytes_of "$ref/mx9-d64-s64-bcj2.7z")" "$(ratio "$(bytes_of "$ref/mx9-d64-s64-bcj2.7z")" "$mx9")"
printf '  %-58s %12s  %s\n' "7zz a -mx9 -md=16m -ms=16m (16 MiB blocks)" \
  "$(bytes_of "$ref/mx9-d16-s16.7z")" "$(ratio "$(bytes_of "$ref/mx9-d16-s16.7z")" "$mx9")"
printf '  %-58s %12s\n' "7zz a -mx5 (16 MiB dictionary, solid)" "$(bytes_of "$dir/7zz/payload.7z")"
small_setup=$(bytes_of "$small/setup.exe")
small_payload=$(resource "$small/setup.exe" APP/SETUP.PKG/2052)
small_mx9=$(bytes_of "$small/mx9.7z")
printf 'small product (2 MiB in 60 files): setup.exe %s = stub + %s; 7zz a -mx9 %s (-mf=BCJ2 %s);\n' \
  "$small_setup" "$((small_setup - stub_bytes))" "$small_mx9" "$(bytes_of "$small/mx9-bcj2.7z")"
printf '  (setup.exe - stub) / 7zz -mx9 %s; the payload alone %s (%s bytes); the rest %s bytes, of which the prelude %s\n' \
  "$(ratio "$((small_setup - stub_bytes))" "$small_mx9")" "$(ratio "$small_payload" "$small_mx9")" "$small_payload" \
  "$((small_setup - stub_bytes - small_payload))" "$(resource "$small/setup.exe" SCRIPT/PRELUDE/2052)"
[ -z "$extract_line" ] || echo "last setup.exe log: ${extract_line#*|}"
fi
start_ratios=()
for i in "${!start_zep[@]}"; do start_ratios+=("$(awk -v a="${start_zep[$i]}" -v b="${start_bare[$i]}" 'BEGIN { printf "%.3f", a / b }')"); done
printf 'start-up, %s alternating pairs: setup.exe (scripts do nothing) %.3f s, bare GUI exe %.3f s, ratio %.2f; median of the pairs\x27 ratios %.2f\n' \
  "$starts" "$sz" "$sb" "$(awk -v a="$sz" -v b="$sb" 'BEGIN { print a / b }')" "$(median "${start_ratios[@]}")"
su=$(median "${start_user32[@]}")
printf '         a bare GUI exe that imports user32 %.3f s: setup.exe / that %.2f\n' "$su" "$(awk -v a="$sz" -v b="$su" 'BEGIN { print a / b }')"
printf 'stub: %s bytes (%.2f MiB)\n' "$(stat -c %s "$stub")" "$(awk -v b="$(stat -c %s "$stub")" 'BEGIN { print b / 1048576 }')"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
