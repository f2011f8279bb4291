#!/usr/bin/env bash
# Saves a PNG of every page of a product's install window (and uninstall
# window), installing nothing: every page of install_page_switch and every
# view of tab_switch, as the real window draws them. Each skin is packed with
# the product's own scripts (so the folder box shows the product's real
# default folder) whose hooks, after install_init, do nothing; the window then
# shows its pages one by one and saves each once it has painted it (the log
# says "skin window: painted ..." first), so a busy machine gives the same
# pictures as an idle one. Texts the window reports as cut off are listed.
#
#   tools/preview.sh PRODUCT_DIR OUT_DIR [LANG...]
#       without LANG: the language the window chooses for the prefix's user
#                     -> OUT_DIR/install/*.png, OUT_DIR/uninstall/*.png
#       LANG: a tag of the skin's string files (de, pt-BR, zh-CN) or "all"
#                     -> OUT_DIR/LANG/install/*.png, OUT_DIR/LANG/uninstall/*.png
#
# Environment: ZEP_PACK, ZEP_STUB, ZEP_TESTDRV (the 64-bit test driver) and
# ZEP_RUN_WINE (tests/wine/run-wine.sh), as ./zep preview sets them; wine's
# display must be up (./zep preview starts Xvfb). Exit 1 when a window did not
# go through its pages, 3 when every page was saved but a text is cut off.
set -euo pipefail

say() { printf '[preview] %s\n' "$*" >&2; }

# The product's scripts with the preview's hooks appended. $1 scripts folder
# (may be missing), $2 target folder, $3 language ("" for the user's), $4 the
# product's name for a skin without scripts of its own.
preview_scripts() {
  local from=$1 to=$2 lang=$3 name=$4
  mkdir -p "$to"
  if [ -d "$from" ]; then
    cp -r "$from"/. "$to"/
  else
    cat >"$to/configure.lua" <<LUA
global_install_basepath = "\\\\$name"
global_main_app_name = ""
LUA
  fi
  local f
  for f in auto_script common configure; do
    [ -f "$to/$f.lua" ] || echo '-- preview: nothing here' >"$to/$f.lua"
  done
  local lang_line=""
  if [ -n "$lang" ]; then
    lang_line="rawset(_G, \"global_language\", \"$lang\")
  local product = rawget(_G, \"global_product\")
  if type(product) == \"table\" then product.language = \"$lang\" end"
  fi
  cat >>"$to/execute.lua" <<LUA

-- The preview: install_init as the product has it, then the window shows its
-- pages one by one and saves them; nothing is installed.
do
  local product_install_init = rawget(_G, "install_init")
  rawset(_G, "global_install_guid", "zep-preview-$$-$RANDOM$RANDOM")
  rawset(_G, "install_init", function()
    if $5 and product_install_init then product_install_init() end
    rawset(_G, "global_silent_install", false)
    rawset(_G, "global_silent_progress", false)
    rawset(_G, "global_preview_folder", "pages")
  end)
  for _, hook in ipairs({"before_install", "install_application", "before_complete", "after_complete",
                         "handle_ui_checkbox"}) do
    rawset(_G, hook, function() end)
  end
  $lang_line
end
LUA
}

# One window: $1 the skin (folder or zip), $2 the output folder, $3 the
# scripts folder, $4 the language, $5 whether the product's install_init runs.
preview_window() {
  local skin=$1 out=$2 scripts=$3 lang=$4 run_init=$5
  local product="$out/product"
  rm -rf "$out"; mkdir -p "$product" "$out/pages"
  if [ -d "$skin" ]; then cp -r "$skin" "$product/skin"; else cp "$skin" "$product/skin.zip"; fi
  [ -f "$dir/product.json" ] && cp "$dir/product.json" "$product/"
  preview_scripts "$scripts" "$product/scripts" "$lang" "$name" "$run_init"
  "$ZEP_PACK" "$product" -o "$out/preview.exe" --stub "$ZEP_STUB" \
    --allow-incomplete >"$out/pack.log" 2>&1 || { cat "$out/pack.log" >&2; return 1; }
  cat >"$out/preview.json" <<'JSON'
{"logging": {"loggers": {"root": {"channel": "file", "level": "information"}},
 "channels": {"file": {"class": "FileChannel", "path": "preview.log",
  "formatter": {"class": "PatternFormatter", "pattern": "%Y-%m-%d %H:%M:%S %p %O:%u %t"}}}}}
JSON
  (cd "$out" && ZEP_WINE_64=1 ZEP_WINE_TIMEOUT=200 "$ZEP_RUN_WINE" "$ZEP_TESTDRV" \
      run --timeout 180 preview.exe >driver.out) || true
  local png
  for png in "$out"/pages/*.png; do
    [ -f "$png" ] && mv "$png" "$out/"
  done
  rmdir "$out/pages" 2>/dev/null || true
  if ! grep -q 'install window: preview done' "$out/preview.log" 2>/dev/null; then
    say "the window of $out did not go through its pages: $out/driver.out, $out/preview.log"; return 1
  fi
  grep -o 'window language: .*' "$out/preview.log" | head -1 | sed 's/^/[preview] /' >&2 || true
  if grep -q 'skin window: text cut off' "$out/preview.log"; then
    grep -o 'skin window: text cut off: .*' "$out/preview.log" | sed 's/^skin window: /[preview] /' >&2
    cut_off=1
  fi
  grep -o 'skin layout: .*no string.*' "$out/preview.log" | sort -u | sed 's/^/[preview] /' >&2 || true
  ls "$out"/*.png >/dev/null 2>&1 || { say "no pages saved in $out"; return 1; }
}

# The tags of a skin's string files.
skin_languages() {
  local skin=$1
  if [ -d "$skin" ]; then
    for f in "$skin"/lang/*.xml; do [ -f "$f" ] && basename "$f" .xml; done
  else
    python3 -c 'import sys, zipfile
for n in zipfile.ZipFile(sys.argv[1]).namelist():
    if n.startswith("lang/") and n.endswith(".xml") and n.count("/") == 1: print(n[5:-4])' "$skin"
  fi
}

dir=${1:?usage: tools/preview.sh PRODUCT_DIR OUT_DIR [LANG...|all]}
out=${2:?usage: tools/preview.sh PRODUCT_DIR OUT_DIR [LANG...|all]}
shift 2
for v in ZEP_PACK ZEP_STUB ZEP_TESTDRV ZEP_RUN_WINE; do
  [ -n "${!v:-}" ] || { say "$v is not set (./zep preview sets it)"; exit 2; }
done
[ -d "$dir" ] || { say "$dir: not a folder"; exit 2; }
dir=$(cd "$dir" && pwd)
skin=""
if [ -d "$dir/skin" ]; then skin="$dir/skin"; elif [ -f "$dir/skin.zip" ]; then skin="$dir/skin.zip"; fi
[ -n "$skin" ] || { say "$dir has no skin/ or skin.zip"; exit 2; }
uskin=""
if [ -d "$dir/uninstall" ]; then
  uskin=$skin
  if [ -d "$dir/uninstall/skin" ]; then uskin="$dir/uninstall/skin"
  elif [ -f "$dir/uninstall/skin.zip" ]; then uskin="$dir/uninstall/skin.zip"; fi
fi
langs=("$@")
if [ "${#langs[@]}" -eq 1 ] && [ "${langs[0]}" = all ]; then
  mapfile -t langs < <(skin_languages "$skin")
  [ "${#langs[@]}" -gt 0 ] || { say "$skin has no string files (lang/*.xml)"; exit 2; }
fi
rm -rf "$out"; mkdir -p "$out"; out=$(cd "$out" && pwd)
name=$(basename "$dir")
if [ -f "$dir/product.json" ]; then
  name=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8")).get("name", ""))' \
         "$dir/product.json" 2>/dev/null || true)
  [ -n "$name" ] || name=$(basename "$dir")
fi
rc=0
cut_off=0
[ "${#langs[@]}" -gt 0 ] || langs=("")
for lang in "${langs[@]}"; do
  target=$out
  [ -n "$lang" ] && target="$out/$lang"
  preview_window "$skin" "$target/install" "$dir/scripts" "$lang" true || rc=1
  if [ -n "$uskin" ]; then
    # The uninstaller's scripts expect an installed product: its window is
    # previewed with hooks that do nothing, install_init included.
    preview_window "$uskin" "$target/uninstall" "" "$lang" false || rc=1
  fi
done
say "pages: $(cd "$out" && find . -name '*.png' -not -path '*/product/*' | sort | tr '\n' ' ')(in $out)"
[ $rc -eq 0 ] && [ $cut_off -eq 1 ] && { say "some texts are cut off (above)"; rc=3; }
exit $rc
