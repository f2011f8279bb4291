#!/usr/bin/env bash
# Real progress benchmark (not a test): a payload of SIZE_MB MiB installed
# through the window with global_real_progress = true (the payload from 0 to
# 90 %, a script step at 95 %), driven by the test driver under wine. Prints
# how many progress values the window showed, the values in order, the
# seconds the extraction took, the longest time the bar stood still, and
# whether 100 came only after the hooks had ended.
#
#   bench/progress.sh [SIZE_MB]          default: 300
#
# Environment: ZEP_PACK, ZEP_STUB, ZEP_TESTDRV (default: this tree's builds),
# ZEP_BENCH_WORK (default /tmp/zep-bench-progress; the payload is kept there
# between runs), ZEP_BENCH_FRESH=1 to rebuild it. Wine's display must be up
# (. tests/wine/env.sh; zep_wine_start).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
pack=${ZEP_PACK:-$root/build/host/tools/pack/zep-pack}
stub=${ZEP_STUB:-$root/build/win/bin/zep-stub.exe}
testdrv=${ZEP_TESTDRV:-$root/build/win/bin/zep-testdrv64.exe}
run_wine=$root/tests/wine/run-wine.sh
work=${ZEP_BENCH_WORK:-/tmp/zep-bench-progress}
size=${1:-300}

for tool in "$pack" "$stub" "$testdrv"; do
  [ -e "$tool" ] || { echo "missing $tool (build first)" >&2; exit 1; }
done

dir=$work/$size
product=$dir/product
if [ "${ZEP_BENCH_FRESH:-0}" = 1 ] || [ ! -d "$product/payload" ]; then
  echo "[$size MiB] generating the payload" >&2
  rm -rf "$dir"
  mkdir -p "$product"
  python3 "$here/make_payload.py" "$product/payload" "$size"
fi
mkdir -p "$product/scripts" "$product/skin"
rm -rf "$product/skin"
cp -r "$root/examples/demo/skin" "$product/skin"
echo '-- nothing recorded' >"$product/scripts/auto_script.lua"
echo '-- nothing shared' >"$product/scripts/common.lua"
cat >"$product/scripts/configure.lua" <<LUA
global_install_guid = "zep-bench-progress-$$"
global_install_basepath = "\\\\Progress Bench"
global_install_path = "C:\\\\zep-bench-progress\\\\$size"
global_real_progress = true
LUA
cat >"$product/scripts/execute.lua" <<'LUA'
function before_install() global_install_path = native_ui_install_path end
function install_application()
  lua_set_progress_range(0, 90)
  lua_uncompress('', global_install_path)
  lua_set_progress(95)
  lua_sleep(1000)
end
function before_complete() lua_sleep(1000) end
function after_complete() end
LUA
run=$dir/run
rm -rf "$run"; mkdir -p "$run"
"$pack" "$product" -o "$run/setup.exe" --stub "$stub" >/dev/null
cat >"$run/setup.json" <<'JSON'
{"logging": {"loggers": {"root": {"channel": "file", "level": "information"}},
 "channels": {"file": {"class": "FileChannel", "path": "run.log",
  "formatter": {"class": "PatternFormatter", "pattern": "%Y-%m-%d %H:%M:%S.%i|%t"}}}}}
JSON
cat >"$run/steps.txt" <<'STEPS'
wait_window ZepInstallWindow 120
select_control agree_license
click_control fast_install_button
wait_log 1800 install window: page 2
click_control window_close_button
wait_gone 60
STEPS
echo "[$size MiB] installing through the window" >&2
(cd "$run" && ZEP_WINE_64=1 ZEP_WINE_TIMEOUT=2000 "$run_wine" "$testdrv" run --timeout 1900 --steps steps.txt setup.exe \
  >driver.out)
python3 - "$run/run.log" <<'PY'
import datetime, re, sys
rows = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    stamp, _, text = line.rstrip("\n").partition("|")
    try:
        t = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f")
    except ValueError:
        continue
    rows.append((t, text))
values = [(t, int(x.rsplit(" ", 1)[1])) for t, x in rows if re.fullmatch(r"install window: progress \d+", x)]
finished = next(t for t, x in rows if x == "install window: the installation has finished")
page2 = next(t for t, x in rows if x == "install window: page 2")
extracted = [x for t, x in rows if x.startswith("extracted ")]
still = max((b[0] - a[0]).total_seconds() for a, b in zip(values, values[1:])) if len(values) > 1 else 0
print(f"progress values shown: {len(values)}: {' '.join(str(v) for _, v in values)}")
print(f"in order: {all(a[1] < b[1] for a, b in zip(values, values[1:]))}; "
      f"last before the end: {values[-1][1] if values else None}; longest stand-still: {still:.1f} s")
print(f"100 and the completion page {(page2 - finished).total_seconds():.1f} s after the hooks ended")
print(extracted[0] if extracted else "no extraction record")
PY
