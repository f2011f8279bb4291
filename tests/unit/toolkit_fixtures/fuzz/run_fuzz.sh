#!/usr/bin/env bash
# Fuzzes the skin zip reader and layout parser on the host for a bounded time.
#   tests/unit/toolkit_fixtures/fuzz/run_fuzz.sh [SECONDS]   (default 60)
# Crashing inputs land in crashes/ beside this script: keep them as regression
# fixtures (tests/unit/toolkit_fixtures/regressions/, read by the unit tests).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../../.." && pwd)
seconds=${1:-60}
work=${ZEP_FUZZ_DIR:-/tmp/zep-fuzz-skin}
mkdir -p "$work/corpus" "$here/crashes"
src="$root/src/toolkit"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I"$root/src" \
  "$here/fuzz_skin.cpp" "$src/layout.cpp" "$src/layout_values.cpp" "$src/xml_reader.cpp" \
  "$src/zip_reader.cpp" "$src/text_markup.cpp" -lz -o "$work/fuzz_skin"
cp -n "$here"/seeds/* "$work/corpus/" 2>/dev/null || true
"$work/fuzz_skin" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$here/crashes/" "$work/corpus"
