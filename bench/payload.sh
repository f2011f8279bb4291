#!/usr/bin/env bash
# Payload extraction benchmark (not a test): builds deterministic payloads of
# mixed content, packs each into an installer whose install_init unpacks the
# embedded payload silently, runs it under wine and prints the figures the
# stub logs (extraction time, peak working set) next to the process's wall
# time, then the same archive unpacked natively by `7zz x -mmt1` for reference.
#
#   bench/payload.sh [SIZE_MB ...]        default: 100 400
#
# Environment: ZEP_PACK, ZEP_STUB (default: this tree's builds),
# ZEP_BENCH_WORK (default /tmp/zep-bench-payload; payloads and archives are
# kept there between runs, the unpacked copies are removed), ZEP_BENCH_FRESH=1
# to rebuild the payloads, ZEP_BENCH_FOLDER=1 to pack the payload folder with
# zep-pack (blocks decoded in parallel) instead of the ready one-block 7z.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
pack=${ZEP_PACK:-$root/build/host/tools/pack/zep-pack}
stub=${ZEP_STUB:-$root/build/win/bin/zep-stub.exe}
run_wine=$root/tests/wine/run-wine.sh
work=${ZEP_BENCH_WORK:-/tmp/zep-bench-payload}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 400)

for tool in "$pack" "$stub"; do
  [ -e "$tool" ] || { echo "missing $tool (build first)" >&2; exit 1; }
done
command -v 7zz >/dev/null || { echo "7zz is needed" >&2; exit 1; }

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

declare -a rows
for size in "${sizes[@]}"; do
  dir=$work/$size
  product=$dir/product
  if [ "${ZEP_BENCH_FRESH:-0}" = 1 ] || [ ! -f "$product/payload.7z" ]; then
    echo "[$size MiB] generating the payload and compressing it (LZMA2, 8 MiB dictionary, solid)" >&2
    rm -rf "$dir"
    mkdir -p "$product"
    python3 "$here/make_payload.py" "$dir/payload" "$size"
    (cd "$dir/payload" && 7zz a -bso0 -bsp0 -mmt=1 -m0=LZMA2:d=8m -mx=5 -ms=on "$product/payload.7z" ./*)
  fi
  mkdir -p "$product/scripts" "$product/skin/layout" "$dir/run"
  echo '<Window></Window>' >"$product/skin/layout/install_ui.xml"
  for s in auto_script configure common; do echo "bench_$s = true" >"$product/scripts/$s.lua"; done
  cat >"$product/scripts/execute.lua" <<'LUA'
function install_init() lua_uncompress('', 'out') end
global_silent_install = true
LUA
  if [ "${ZEP_BENCH_FOLDER:-0}" = 1 ]; then
    rm -rf "$dir/folder"; mkdir -p "$dir/folder"
    cp -r "$product/scripts" "$product/skin" "$dir/folder/"
    cp -al "$dir/payload" "$dir/folder/payload"
    "$pack" "$dir/folder" -o "$dir/run/setup.exe" --stub "$stub" >/dev/null 2>&1
  else
    "$pack" "$product" -o "$dir/run/setup.exe" --stub "$stub" >/dev/null
  fi
  cat >"$dir/run/setup.json" <<'JSON'
{"logging": {"loggers": {"root": {"channel": "file", "level": "information"}},
 "channels": {"file": {"class": "FileChannel", "path": "run.log",
   "formatter": {"class": "PatternFormatter", "pattern": "%p|%t"}}}}}
JSON
  rm -rf "$dir/run/out" "$dir/run/run.log"

  echo "[$size MiB] extracting under wine" >&2
  start=$(date +%s.%N)
  (cd "$dir/run" && ZEP_WINE_TIMEOUT=3600 "$run_wine" setup.exe >/dev/null 2>&1 </dev/null) || true
  end=$(date +%s.%N)
  line=$(grep -m1 "extracted the archive in memory to out:" "$dir/run/run.log" || true)
  [ -n "$line" ] || { echo "no extraction line in $dir/run/run.log" >&2; cat "$dir/run/run.log" >&2; exit 1; }
  bytes=$(sed -E 's/.* ([0-9]+) bytes in .*/\1/' <<<"$line")
  ms=$(sed -E 's/.* bytes in ([0-9]+) ms.*/\1/' <<<"$line")
  peak_kib=$(sed -E 's/.*peak working set ([0-9]+) KiB.*/\1/' <<<"$line")
  expected=$(find "$dir/payload" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  got=$(find "$dir/run/out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  [ "$got" = "$expected" ] && [ "$bytes" = "$expected" ] || {
    echo "output size $got / logged $bytes, expected $expected" >&2; exit 1; }
  files=$(find "$dir/payload" -type f | wc -l)
  exe=$(stat -c %s "$dir/run/setup.exe")
  archive=$(stat -c %s "$product/payload.7z")
  rm -rf "$dir/run/out"

  echo "[$size MiB] extracting natively with 7zz x -mmt1" >&2
  rm -rf "$dir/ref"
  ref=$( { /usr/bin/time -f "%e %M" 7zz x -mmt1 -y -bso0 -bsp0 -o"$dir/ref" "$product/payload.7z" >/dev/null; } 2>&1 | tail -1)
  rm -rf "$dir/ref"
  ref_s=${ref% *}
  ref_kib=${ref#* }

  rows+=("$(awk -v size="$size" -v files="$files" -v out="$expected" -v arc="$archive" -v exe="$exe" \
      -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" -v ms="$ms" -v peak="$peak_kib" \
      -v rs="$ref_s" -v rk="$ref_kib" 'BEGIN {
        printf "%-5s %6d %8.1f %8.1f | %7.1f %7.2f %7.1f %8.1f %9.1f | %6.2f %7.1f %7.1f",
          size, files, out / 1048576, arc / 1048576, wall, ms / 1000, (out / 1048576) / (ms / 1000),
          peak / 1024, peak / 1024 - exe / 1048576, rs, (out / 1048576) / rs, rk / 1024 }')")
done

echo
echo "                                   | stub under wine                                    | 7zz x -mmt1 (native)"
echo "MiB   files   out MiB  7z MiB   | wall s  extr s   MiB/s  peak MiB  peak-exe MiB | s        MiB/s  peak MiB"
for r in "${rows[@]}"; do echo "$r"; done
echo
echo "wall s: the whole installer process under wine, start-up included; extr s and MiB/s: the extraction"
echo "as the stub logs it; peak: PeakWorkingSetSize logged at the end of the extraction; peak-exe: the"
echo "same less the size of setup.exe, whose pages (the payload among them) wine maps into the process."
