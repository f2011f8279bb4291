#!/usr/bin/env bash
# The release bundles, from built trees:
#
#   tools/dist.sh ROOT BUILD_DIR
#
# writes into BUILD_DIR/dist/:
#   zep_VERSION_ARCH.deb     zep-pack (native) in /usr/bin, the stub, the script
#                            library and the editor annotations in /usr/share/zep,
#                            the docs in /usr/share/doc/zep
#   zep-VERSION-win64.zip    zep-VERSION/: zep-pack.exe and zep-stub.exe side by
#                            side, lua/, editor/, docs/
# zep-pack finds the stub relative to its own place in both, so either also
# works unpacked anywhere; neither knows a path of the build tree. Files carry the time of the last commit (or
# SOURCE_DATE_EPOCH), so the same tree gives the same bundles.
set -euo pipefail

root=$1 build=$2
version=$(head -n1 "$root/VERSION")
out="$build/dist"
say() { printf '[dist] %s\n' "$*" >&2; }

host_pack="$build/host/tools/pack/zep-pack"
win_pack="$build/win64/tools/pack/zep-pack.exe"
stub="$build/win/bin/zep-stub.exe"
for f in "$host_pack" "$win_pack" "$stub"; do
  [ -f "$f" ] || { say "missing $f (build it first)"; exit 1; }
done

# A released packer finds its stub beside itself or in ../share/zep/; it must
# not know a path of this build tree (a copy of it would use that stub while
# the tree exists, and fail once it is gone).
build_abs=$(cd "$build" && pwd)
for f in "$host_pack" "$win_pack"; do
  if grep -qaF "$build_abs" "$f"; then say "$f names the build tree $build_abs; not releasing it"; exit 1; fi
done

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH=$epoch

rm -rf "$out"; mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

docs=(docs/guide.md docs/reference.md)

# --- the Debian package ---
arch=$(dpkg --print-architecture)
pkg="$work/deb"
install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/zep/lua" "$pkg/usr/share/zep/editor" "$pkg/usr/share/doc/zep"
install -m 0755 "$host_pack" "$pkg/usr/bin/zep-pack"
strip --strip-unneeded "$pkg/usr/bin/zep-pack"
install -m 0644 "$stub" "$pkg/usr/share/zep/zep-stub.exe"
install -m 0644 "$root/tools/pack/lua/zep.lua" "$pkg/usr/share/zep/lua/zep.lua"
install -d "$pkg/usr/share/zep/lua/zep"
install -m 0644 "$root"/tools/pack/lua/zep/*.lua "$pkg/usr/share/zep/lua/zep/"
install -m 0644 "$root/docs/zep-api.lua" "$pkg/usr/share/zep/editor/zep-api.lua"
for d in "${docs[@]}"; do install -m 0644 "$root/$d" "$pkg/usr/share/doc/zep/"; done

# Run-time dependencies as dpkg-shlibdeps finds them for the native packer.
shlib="$work/shlib"
mkdir -p "$shlib/debian"
printf 'Source: zep\n\nPackage: zep\nArchitecture: any\n' >"$shlib/debian/control"
depends=$(cd "$shlib" && dpkg-shlibdeps -O "$pkg/usr/bin/zep-pack" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { say "dpkg-shlibdeps found no dependencies"; exit 1; }
size=$(du -sk "$pkg/usr" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: zep
Version: $version
Architecture: $arch
Maintainer: zep developers <zep@localhost>
Installed-Size: $size
Depends: $depends
Section: devel
Priority: optional
Description: packer of self-contained Windows setup programs
 zep-pack turns a product folder (Lua scripts, a skin, a payload) into one
 setup.exe. The package holds the packer, the setup stub it builds on, the
 script library and editor annotations for product scripts, and the guide.
CONTROL
find "$pkg" -exec touch -h -d "@$epoch" {} +
deb="$out/zep_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
say "wrote $deb"

# --- the Windows zip ---
top="zep-$version"
win="$work/zip/$top"
mkdir -p "$win/lua" "$win/editor" "$win/docs"
cp "$win_pack" "$win/zep-pack.exe"
cp "$stub" "$win/zep-stub.exe"
cp -r "$root/tools/pack/lua/zep.lua" "$root/tools/pack/lua/zep" "$win/lua/"
cp "$root/docs/zep-api.lua" "$win/editor/"
for d in "${docs[@]}"; do cp "$root/$d" "$win/docs/"; done
cat >"$win/README.txt" <<README
zep $version for Windows (64-bit)

  zep-pack.exe --init MyProduct        a new product folder to start from
  zep-pack.exe MyProduct -o setup.exe  its installer
  zep-pack.exe --help                  every option

zep-pack.exe uses the zep-stub.exe beside it. docs\\guide.md is the author's
guide, docs\\reference.md the script API; editor\\zep-api.lua gives an editor
with the Lua language server completion for the script API.
README
sed -i 's/$/\r/' "$win/README.txt"
find "$work/zip" -exec touch -h -d "@$epoch" {} +
zipfile="$out/zep-$version-win64.zip"
(cd "$work/zip" && find "$top" -print | LC_ALL=C sort | zip -q -X -9 "$zipfile" -@)
say "wrote $zipfile"
