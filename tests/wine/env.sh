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

# Creates the prefix with the settings the tests rely on (once; ~10 s).
zep_wine_prefix_ensure() {
  [ -f "$WINEPREFIX/.zep-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    set +e  # the settings below are best effort; only wineboot must succeed
    flock 9
    [ -f "$WINEPREFIX/.zep-ready" ] && exit 0
    zep_wine_log "creating prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    wineserver -p >/dev/null 2>&1 </dev/null
    "$ZEP_WINE64" wineboot -i >/dev/null 2>&1 </dev/null || { zep_wine_log "wineboot failed"; exit 1; }
    local fonts="$WINEPREFIX/drive_c/windows/Fonts" f
    for f in tahoma.ttf tahomabd.ttf marlett.ttf; do
      if [ -f "/usr/share/wine/fonts/$f" ]; then cp "/usr/share/wine/fonts/$f" "$fonts/"; fi
    done
    reg() { "$ZEP_WINE64" reg add "$@" /f >/dev/null 2>&1 </dev/null; }
    reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0
    reg 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N
    reg 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N
    if [ -f /usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf ]; then
      local link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
      reg "$link" /v Tahoma /t REG_MULTI_SZ /d 'DroidSansFallbackFull.ttf,Droid Sans Fallback'
      reg "$link" /v 'Liberation Sans' /t REG_MULTI_SZ /d 'DroidSansFallbackFull.ttf,Droid Sans Fallback'
    fi
    # Windows 10 mode: the manifest of the program decides the version it sees.
    "$ZEP_WINE64" winecfg -v win10 >/dev/null 2>&1 </dev/null
    wineserver -w
    touch "$WINEPREFIX/.zep-ready" || exit 1
    zep_wine_log "prefix ready"
  ) 9>"$WINEPREFIX.lock"
}

# A display for windows and message boxes: Xvfb when DISPLAY is unset.
ZEP_XVFB_PID=
zep_display_start() {
  [ -n "${DISPLAY:-}" ] && return 0
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
  ZEP_XVFB_PID=$!
  local i
  for i in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  export DISPLAY=":$n"
  zep_wine_log "Xvfb on $DISPLAY"
}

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
  wineserver -p >/dev/null 2>&1 </dev/null || true  # already running is fine
  # Start the prefix's services now, with no terminal or pipe of ours as
  # their output: background wine processes inherit the first command's.
  "$ZEP_WINE64" wineboot >/dev/null 2>&1 </dev/null || true
}

zep_wine_stop() {
  wineserver -k >/dev/null 2>&1 </dev/null || true
  if [ -n "$ZEP_XVFB_PID" ]; then kill "$ZEP_XVFB_PID" 2>/dev/null || true; wait "$ZEP_XVFB_PID" 2>/dev/null || true; fi
  ZEP_XVFB_PID=
}
