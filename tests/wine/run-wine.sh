#!/usr/bin/env bash
# ctest's emulator for the Windows tests: runs one program under wine with a
# time limit, so a test that waits for a window never hangs the run.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/env.sh"
zep_wine_prefix_ensure || exit 1
[ -n "${DISPLAY:-}" ] || zep_wine_log "DISPLAY is unset: windows and message boxes cannot open (./zep test starts Xvfb)"
wineserver -p >/dev/null 2>&1 </dev/null
# ZEP_WINE_64=1: a 64-bit program, started by the 64-bit loader directly.
loader=wine
[ "${ZEP_WINE_64:-0}" = 1 ] && loader=$ZEP_WINE64
# The program's output goes through files: a process it started and left
# running (the wineserver keeps the prefix alive) would otherwise hold the
# caller's pipe open, and ctest or pytest would wait for it past the program's
# own end.
out=$(mktemp "${TMPDIR:-/tmp}/zep-wine-out.XXXXXX") || exit 1
err=$(mktemp "${TMPDIR:-/tmp}/zep-wine-err.XXXXXX") || { rm -f "$out"; exit 1; }
trap 'rm -f "$out" "$err"' EXIT
timeout -k 5 "${ZEP_WINE_TIMEOUT:-120}" "$loader" "$@" >"$out" 2>"$err"
rc=$?
cat "$out"
cat "$err" >&2
exit $rc
