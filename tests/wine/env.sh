# Wine environment of the builds and tests: one private prefix, created once
# per machine and reused; a persistent wineserver; Xvfb when there is no display.
# Sourced by ./zep and by run-wine.sh.

export WINEPREFIX=${ZEP_WINE_PREFIX:-$HOME/.cache/zep-wine/prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# winemenubuilder off: shortcuts must not turn into .desktop files of the host.
# mscoree/mshtml off: no Mono/Gecko prompts.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="

# Native 64-bit wine for the prefix's own tools (reg, winecfg): where 32-bit
# programs run emulated, that is many times faster than the 32-bit loader.
if [ -x /usr/lib/wine/wine64 ]; then ZEP_WINE64=/usr/lib/wine/wine64; else ZEP_WINE64=wine; fi

zep_wine_log() { printf '[wine] %s\n' "$*" >&2; }

# What the prefix set-up below makes; a prefix made by another version of it
# is made again.
ZEP_WINE_SETUP_VERSION="4: Liberation, DejaVu, Droid and Nanum fonts linked; script fallback faces"

# Creates the prefix with the settings the tests rely on (once; ~10 s).
zep_wine_prefix_ensure() {
  [ -f "$WINEPREFIX/.zep-ready" ] && [ "$(cat "$WINEPREFIX/.zep-ready")" = "$ZEP_WINE_SETUP_VERSION" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    set +e  # the settings below are best effort; only wineboot must succeed
    flock 9
    [ -f "$WINEPREFIX/.zep-ready" ] && [ "$(cat "$WINEPREFIX/.zep-ready")" = "$ZEP_WINE_SETUP_VERSION" ] && exit 0
    zep_wine_log "creating prefix $WINEPREFIX"
    wineserver -k >/dev/null 2>&1 </dev/null
    rm -rf "$WINEPREFIX"
    wineserver -p >/dev/null 2>&1 </dev/null
    "$ZEP_WINE64" wineboot -i >/dev/null 2>&1 </dev/null || { zep_wine_log "wineboot failed"; exit 1; }
    reg() { "$ZEP_WINE64" reg add "$@" /f >/dev/null 2>&1 </dev/null; }
    reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
    reg 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N
    reg 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N
    zep_wine_fonts
    # Windows 10 mode: the manifest of the program decides the version it sees.
    "$ZEP_WINE64" winecfg -v win10 >/dev/null 2>&1 </dev/null
    wineserver -w
    printf '%s' "$ZEP_WINE_SETUP_VERSION" >"$WINEPREFIX/.zep-ready" || exit 1
    zep_wine_log "prefix ready"
  ) 9>"$WINEPREFIX.lock"
}

# Letters for every text a product shows, in message boxes, dialogs and plain
# GDI windows, from Debian's font packages (deps/bootstrap.sh installs them):
# Liberation Sans (Latin, Greek, Cyrillic, Hebrew) stands in for Tahoma, the
# face of wine's boxes and dialogs ("MS Shell Dlg" is Tahoma), and is linked
# to DejaVu Sans (Arabic), Droid Sans Fallback (Chinese, Japanese) and
# NanumGothic (Korean) for the letters it lacks. Wine's Tahoma is not used: it
# has no Hebrew, and its bold face takes no linked fonts. Marlett draws the
# windows' buttons.
zep_wine_fonts() {
  local fonts="$WINEPREFIX/drive_c/windows/Fonts" f
  [ -f /usr/share/wine/fonts/marlett.ttf ] && cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
  local liberation=/usr/share/fonts/truetype/liberation2 dejavu=/usr/share/fonts/truetype/dejavu
  local droid=/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf
  local nanum=/usr/share/fonts/truetype/nanum
  if [ ! -f "$liberation/LiberationSans-Regular.ttf" ]; then
    zep_wine_log "fonts-liberation2 is not installed: boxes and dialogs may show boxes instead of letters"
    return 0
  fi
  reg() { "$ZEP_WINE64" reg add "$@" /f >/dev/null 2>&1 </dev/null; }
  for f in Tahoma 'MS Shell Dlg' 'MS Shell Dlg 2'; do
    reg 'HKCU\Software\Wine\Fonts\Replacements' /v "$f" /t REG_SZ /d 'Liberation Sans'
  done
  # Only fonts that are installed are linked.
  local regular="" bold=""
  [ -f "$dejavu/DejaVuSans.ttf" ] && regular+='DejaVuSans.ttf,DejaVu Sans\0'
  [ -f "$dejavu/DejaVuSans-Bold.ttf" ] && bold+='DejaVuSans-Bold.ttf,DejaVu Sans\0'
  [ -f "$droid" ] && regular+='DroidSansFallbackFull.ttf,Droid Sans Fallback\0' && bold+='DroidSansFallbackFull.ttf,Droid Sans Fallback\0'
  [ -f "$nanum/NanumGothic.ttf" ] && regular+='NanumGothic.ttf,NanumGothic\0'
  [ -f "$nanum/NanumGothicBold.ttf" ] && bold+='NanumGothicBold.ttf,NanumGothic\0'
  local link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
  if [ -n "$regular" ]; then
    reg "$link" /v 'Liberation Sans' /t REG_MULTI_SZ /d "${regular%\\0}"
    reg "$link" /v 'Liberation Sans Bold' /t REG_MULTI_SZ /d "${bold%\\0}"
  fi
  # The window's own texts are shaped with script fallback, which asks a face
  # per script (wine's defaults name Windows' faces: "MS UI Gothic", "Microsoft
  # Sans Serif"), not the links above. Value names are the script's OpenType
  # tag as a little-endian hex number: arab, hebr, hani, kana, hang.
  local fallback='HKCU\Software\Wine\Uniscribe\Fallback'
  if [ -f "$dejavu/DejaVuSans.ttf" ]; then
    reg "$fallback" /v 62617261 /t REG_SZ /d 'DejaVu Sans'
    reg "$fallback" /v 72626568 /t REG_SZ /d 'DejaVu Sans'
  fi
  if [ -f "$droid" ]; then
    for f in 696e6168 616e616b; do reg "$fallback" /v $f /t REG_SZ /d 'Droid Sans Fallback'; done
  fi
  # Droid Sans Fallback has no Hangul syllables.
  [ -f "$nanum/NanumGothic.ttf" ] && reg "$fallback" /v 676e6168 /t REG_SZ /d 'NanumGothic'
  return 0
}

# A display for windows and message boxes: Xvfb when DISPLAY is unset.
ZEP_XVFB_PID=
zep_display_start() {
  [ -n "${DISPLAY:-}" ] && return 0
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
  ZEP_XVFB_PID=$!
  local i
  for i in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
  zep_wine_log "Xvfb on $DISPLAY"
}

# Set when zep_wine_start started the wineserver: the session is ours to end.
# A server already running belongs to a session still going on (a test run),
# which zep_wine_stop leaves alone.
ZEP_WINE_OWN_SERVER=

# Wine links the user's Desktop, Documents and the like to the Linux home:
# links a test puts on the user's own desktop would land there. They become
# folders of the prefix.
zep_wine_own_user_folders() {
  local d
  for d in "$WINEPREFIX"/drive_c/users/*/{Desktop,Documents,Downloads,Music,Pictures,Videos,Templates}; do
    if [ -L "$d" ]; then rm -f "$d" && mkdir -p "$d"; fi
  done
}

zep_wine_start() {
  zep_wine_prefix_ensure
  zep_wine_own_user_folders
  zep_display_start
  if wineserver -p >/dev/null 2>&1 </dev/null; then ZEP_WINE_OWN_SERVER=1; fi
  # Start the prefix's services now, with no terminal or pipe of ours as
  # their output: background wine processes inherit the first command's.
  "$ZEP_WINE64" wineboot >/dev/null 2>&1 </dev/null || true
}

# Wine's own programs: the prefix's services and the desktop, which run as
# long as the wineserver and are not the program's work.
zep_wine_is_service() {
  local cmd=${1,,}
  case "$cmd" in
    'c:\windows\system32\'* | 'c:\windows\syswow64\'*) ;;
    *) return 1 ;;
  esac
  cmd=${cmd%% *}
  case "${cmd##*\\}" in
    services.exe | winedevice.exe | plugplay.exe | svchost.exe | explorer.exe | rpcss.exe | conhost.exe | \
      tabtip.exe | winemenubuilder.exe | mscorsvw.exe) return 0 ;;
  esac
  return 1
}

# The processes of one run (tagged by ZEP_WINE_RUN in their environment,
# which every Windows process hands down to those it starts), wine's own
# programs left out: one "PID COMMAND-LINE" line each.
zep_wine_run_processes() {
  local tag=$1 p cmd
  for p in $(grep -lzxF "ZEP_WINE_RUN=$tag" /proc/[0-9]*/environ 2>/dev/null); do
    p=${p%/environ}
    cmd=$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null | sed 's/ *$//') || continue
    [ -n "$cmd" ] || continue
    case "$cmd" in */wineserver* | wineserver*) continue ;; esac
    zep_wine_is_service "$cmd" && continue
    printf '%s %s\n' "${p#/proc/}" "$cmd"
  done
}

# Waits until every process of the run TAG has ended, at most SECONDS
# (default $ZEP_WINE_WAIT, else 600), naming what it waits for whenever that
# changes and every 30 s. Returns 124 when the time is up, with what still runs.
zep_wine_wait() {
  local tag=$1 limit=${2:-${ZEP_WINE_WAIT:-600}}
  local start=$SECONDS left shown="" told=$SECONDS
  while :; do
    left=$(zep_wine_run_processes "$tag")
    [ -n "$left" ] || return 0
    if [ $((SECONDS - start)) -ge "$limit" ]; then
      zep_wine_log "still running after ${limit} s, left to the end of the session:"
      printf '%s\n' "$left" | sed 's/^/[wine]   /' >&2
      return 124
    fi
    if [ "$left" != "$shown" ] || [ $((SECONDS - told)) -ge 30 ]; then
      zep_wine_log "waiting for what the program started ($((SECONDS - start)) s of at most ${limit} s):"
      printf '%s\n' "$left" | sed 's/^/[wine]   /' >&2
      shown=$left told=$SECONDS
    fi
    sleep 0.3
  done
}

# Runs a program under wine, then waits for every process it started in the
# prefix (an uninstaller's copy of itself, a program it launched): see
# zep_wine_wait. Returns the program's exit status (its low 8 bits), or 124
# when what it started is still running at the time limit.
zep_wine_run() {
  local tag="run-$$-$RANDOM$RANDOM" rc=0
  ZEP_WINE_RUN=$tag wine "$@" || rc=$?
  zep_wine_wait "$tag" || return $?
  return $rc
}

zep_wine_stop() {
  if [ -n "$ZEP_WINE_OWN_SERVER" ]; then wineserver -k >/dev/null 2>&1 </dev/null || true; fi
  ZEP_WINE_OWN_SERVER=
  if [ -n "$ZEP_XVFB_PID" ]; then kill "$ZEP_XVFB_PID" 2>/dev/null || true; wait "$ZEP_XVFB_PID" 2>/dev/null || true; fi
  ZEP_XVFB_PID=
}
