#!/usr/bin/env bash
# Saves a PNG of every page of a product's install window (and uninstall
# window), installing nothing: each skin is packed with scripts whose hooks do
# nothing and driven through its pages by the test driver, which finds the
# controls where the window's log says they are.
#
#   tools/preview.sh PRODUCT_DIR OUT_DIR    -> OUT_DIR/install/*.png, OUT_DIR/uninstall/*.png
#
# Environment: ZEP_PACK, ZEP_STUB, ZEP_TESTDRV (the 64-bit test driver) and
# ZEP_RUN_WINE (tests/wine/run-wine.sh), as ./zep preview sets them; wine's
# display must be up (./zep preview starts Xvfb).
set -euo pipefail

say() { printf '[preview] %s\n' "$*" >&2; }

# One window: $1 the skin (folder or zip), $2 the output folder, $3 the product's name.
preview_window() {
  local skin=$1 out=$2 name=$3
  local product="$out/product"
  rm -rf "$out"; mkdir -p "$product/scripts"
  if [ -d "$skin" ]; then cp -r "$skin" "$product/skin"; else cp "$skin" "$product/skin.zip"; fi
  cat >"$product/scripts/configure.lua" <<LUA
global_install_guid = "zep-preview-$$-$RANDOM$RANDOM"
global_silent_install = false
global_install_basepath = "\\\\$name"
global_main_app_name = ""
LUA
  echo '-- preview: nothing shared' >"$product/scripts/common.lua"
  cat >"$product/scripts/execute.lua" <<'LUA'
-- The preview's hooks: the window goes through its pages, nothing is installed.
function before_install() end
function install_application() lua_sleep(2500) end
function before_complete() end
function after_complete() end
function handle_ui_checkbox() end
LUA
  "$ZEP_PACK" "$product" -o "$out/preview.exe" --stub "$ZEP_STUB" \
    --allow-incomplete >"$out/pack.log" 2>&1 || { cat "$out/pack.log" >&2; return 1; }
  cat >"$out/preview.json" <<'JSON'
{"logging": {"loggers": {"root": {"channel": "file", "level": "information"}},
 "channels": {"file": {"class": "FileChannel", "path": "preview.log",
  "formatter": {"class": "PatternFormatter", "pattern": "%Y-%m-%d %H:%M:%S %p %O:%u %t"}}}}}
JSON
  cat >"$out/steps.txt" <<'STEPS'
wait_window ZepInstallWindow 120
sleep 800
screenshot 1-initial.bmp
select_control agree_license
sleep 300
click_control custom_install_button
sleep 500
screenshot 2-custom.bmp
click_control install_now_button
wait_log 3 install window: page 1
click_control back_button
sleep 300
click_control fast_install_button
wait_log 30 install window: page 1
sleep 800
screenshot 3-progress.bmp
wait_log 60 install window: page 2
sleep 600
screenshot 4-complete.bmp
click_control window_close_button
wait_gone 30
STEPS
  (cd "$out" && ZEP_WINE_64=1 ZEP_WINE_TIMEOUT=200 "$ZEP_RUN_WINE" "$ZEP_TESTDRV" \
      run --timeout 180 --log preview.log --steps steps.txt preview.exe >driver.out) || true
  # A skin without a custom view has no page of its own there.
  grep -q '"line":6,"op":"click_control","ok":true' "$out/driver.out" || rm -f "$out/2-custom.bmp"
  local bmp
  for bmp in "$out"/*.bmp; do
    [ -f "$bmp" ] || continue
    if command -v convert >/dev/null && convert "$bmp" "${bmp%.bmp}.png"; then rm -f "$bmp"; fi
  done
  if ! grep -q '"event":"exit","code":0' "$out/driver.out"; then
    say "the $name window did not go through its pages: $out/driver.out, $out/preview.log"; return 1
  fi
  ls "$out"/*.png >/dev/null 2>&1 || { say "no pages saved for $name"; return 1; }
}

dir=${1:?usage: tools/preview.sh PRODUCT_DIR OUT_DIR}
out=${2:?usage: tools/preview.sh PRODUCT_DIR OUT_DIR}
for v in ZEP_PACK ZEP_STUB ZEP_TESTDRV ZEP_RUN_WINE; do
  [ -n "${!v:-}" ] || { say "$v is not set (./zep preview sets it)"; exit 2; }
done
[ -d "$dir" ] || { say "$dir: not a folder"; exit 2; }
dir=$(cd "$dir" && pwd)
skin=""
if [ -d "$dir/skin" ]; then skin="$dir/skin"; elif [ -f "$dir/skin.zip" ]; then skin="$dir/skin.zip"; fi
[ -n "$skin" ] || { say "$dir has no skin/ or skin.zip"; exit 2; }
rm -rf "$out"; mkdir -p "$out"; out=$(cd "$out" && pwd)
name=$(basename "$dir")
rc=0
preview_window "$skin" "$out/install" "$name" || rc=1
if [ -d "$dir/uninstall" ]; then
  uskin=$skin
  if [ -d "$dir/uninstall/skin" ]; then uskin="$dir/uninstall/skin"
  elif [ -f "$dir/uninstall/skin.zip" ]; then uskin="$dir/uninstall/skin.zip"; fi
  preview_window "$uskin" "$out/uninstall" "$name" || rc=1
fi
say "pages: $(cd "$out" && ls ./*/*.png 2>/dev/null | tr '\n' ' ')(in $out)"
exit $rc
