#!/usr/bin/env bash
# Fuzzes the skin zip reader and layout parser on the host for a bounded time.
#   tests/unit/toolkit_fixtures/fuzz/run_fuzz.sh [SECONDS]   (default 60)
# Crashing, leaking and slow inputs land in $ZEP_FUZZ_DIR/crashes: keep each as
# a regression fixture in tests/unit/toolkit_fixtures/regressions/ (the unit
# tests feed every file there to the parser as this target does).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
seconds=${1:-60}
work=${ZEP_FUZZ_DIR:-/tmp/zep-fuzz-skin}
mkdir -p "$work/corpus" "$work/crashes"
src="$root/src/toolkit"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I"$root/src" \
  "$here/fuzz_skin.cpp" "$src/layout.cpp" "$src/layout_values.cpp" "$src/xml_reader.cpp" \
  "$src/zip_reader.cpp" "$src/text_markup.cpp" -lz -o "$work/fuzz_skin"
cp -n "$here"/seeds/* "$work/corpus/" 2>/dev/null || true
"$work/fuzz_skin" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/" "$work/corpus"
