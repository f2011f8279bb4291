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
exec timeout -k 5 "${ZEP_WINE_TIMEOUT:-120}" "$loader" "$@"
