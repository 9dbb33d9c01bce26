#!/usr/bin/env bash
# check-packages.sh <packages dir> <version> <source dir> <build dir>
# The packages that package_build made: each passes its ecosystem's checker,
# has the agreed layout, and the archive, its signature and the release
# manifest belong together.
set -euo pipefail
out="$1" version="$2" source_dir="$3" build_dir="$4"
here="$(cd "$(dirname "$0")" && pwd)"
machine="$(uname -m)"
arch="$(dpkg --print-architecture)"
id=dev.lunvorlabs.lunvorclient
deb="$out/lunvor-desktop_${version}_${arch}.deb"
top="lunvor-desktop_${version}_linux-${machine}"
archive="$out/$top.tar.gz"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() {  # check <what> <command...>: the command must succeed; its output is shown
  local what="$1"; shift
  "$@" || fail "$what"
}

for f in "$deb" "$archive" "$archive.minisig" "$out/latest.json"; do
  [ -f "$f" ] || { echo "FAIL: missing $f" >&2; ls -l "$out" >&2; exit 1; }
done

# --- The Debian package --------------------------------------------------------
# lintian: no errors; the warnings and notes are printed for the log.
lintian_out="$(lintian --fail-on error --display-info --tag-display-limit 0 "$deb" 2>&1)" \
  || fail "lintian: errors"
printf '%s\n' "$lintian_out"
# Built with Debian's hardening flags: lintian misses none of them.
if grep -q ': hardening-' <<<"$lintian_out"; then fail "lintian: hardening tags"; fi
[ "$(dpkg-deb -f "$deb" Package)" = lunvor-desktop ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 libayatana-appindicator3-1; do
  [[ "$depends" == *"$lib "* || "$depends" == *"$lib," || "$depends" == *"$lib" ]] \
    || fail "Depends lacks $lib (found from the binary's libraries)"
done
dpkg-deb -x "$deb" "$work/deb"
for f in usr/bin/lunvor-desktop usr/share/applications/$id.desktop usr/share/metainfo/$id.metainfo.xml \
    usr/share/icons/hicolor/32x32/apps/$id.png usr/share/icons/hicolor/128x128/apps/$id.png \
    usr/share/icons/hicolor/128x128@2/apps/$id.png usr/share/doc/lunvor-desktop/copyright; do
  [ -f "$work/deb/$f" ] || fail "the Debian package lacks /$f"
done
for pair in 32x32:32 128x128:128 128x128@2:256; do
  icon="$work/deb/usr/share/icons/hicolor/${pair%%:*}/apps/$id.png"
  file -b "$icon" | grep -q "${pair##*:} x ${pair##*:}" || fail "$icon is not ${pair##*:} pixels"
done
# The program carries Debian's hardening features (PIE, stack protector,
# fortified functions, relro, bind-now). Control-flow protection is not among
# the features of this release's dpkg-buildflags, and the C library's start
# files carry no IBT/SHSTK marker, so no program here passes that one check
# (/usr/bin/ls neither): it is left out.
check "hardening-check" hardening-check --nocfprotection "$work/deb/usr/bin/lunvor-desktop"
check "desktop-file-validate" desktop-file-validate "$work/deb/usr/share/applications/$id.desktop"
check "appstreamcli validate" appstreamcli validate --no-net --pedantic "$work/deb/usr/share/metainfo/$id.metainfo.xml"
desktop="$work/deb/usr/share/applications/$id.desktop"
grep -qx 'Name=Lunvor' "$desktop" || fail "desktop entry: Name"
grep -qx 'Comment=Lunvor Native Desktop Client (macOS, Windows, Linux)' "$desktop" || fail "desktop entry: Comment"
grep -qx "Icon=$id" "$desktop" || fail "desktop entry: Icon"
grep -qx "Exec=lunvor-desktop" "$desktop" || fail "desktop entry: Exec"
grep -q "<release version=\"$version\"" "$work/deb/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo: release version"

# --- The portable archive ------------------------------------------------------
tar -tzvf "$archive" >"$work/listing"
cat "$work/listing"
tar -tzf "$archive" | sed 's|/$||' | sort >"$work/names"
printf '%s\n' "$top" "$top/$id.desktop" "$top/INSTALL" "$top/icons" "$top/icons/128x128.png" \
  "$top/icons/128x128@2x.png" "$top/icons/32x32.png" "$top/lunvor-desktop" | sort >"$work/want"
diff -u "$work/want" "$work/names" || fail "archive entries"
grep -E " $top/lunvor-desktop\$" "$work/listing" | grep -q '^-rwxr-xr-x' || fail "executable mode is not 0755"
mkdir "$work/portable"
tar -xzf "$archive" -C "$work/portable"
exe="$work/portable/$top/lunvor-desktop"
# The same executable as in the Debian package, so it needs exactly the
# libraries that package depends on; and it names no build directory.
cmp -s "$exe" "$work/deb/usr/bin/lunvor-desktop" || fail "archive and package executables differ"
cmp -s "$work/portable/$top/$id.desktop" "$desktop" || fail "archive and package desktop entries differ"
if grep -a -q -e "$source_dir" -e "$build_dir" "$exe"; then fail "the executable names a build path"; fi
if readelf -d "$exe" | grep -q -E 'RPATH|RUNPATH'; then fail "the executable has a run path"; fi
grep -q "Lunvor $version" "$work/portable/$top/INSTALL" || fail "INSTALL names another version"

# --- Signature and manifest ------------------------------------------------------
check "minisign -V" minisign -V -p "$out/test.pub" -m "$archive"
cp "$archive" "$work/tampered.tar.gz"
printf 'x' >>"$work/tampered.tar.gz"
cp "$archive.minisig" "$work/tampered.tar.gz.minisig"
if minisign -V -q -p "$out/test.pub" -m "$work/tampered.tar.gz" 2>/dev/null; then
  fail "a changed archive still verifies"
fi
manifest="$out/latest.json"
jq . "$manifest"
[ "$(jq -c keys_unsorted "$manifest")" = '["version","notes","pub_date","platforms"]' ] || fail "manifest keys"
[ "$(jq -r .version "$manifest")" = "$version" ] || fail "manifest version"
jq -e '.notes | type == "string" and length > 0' "$manifest" >/dev/null || fail "manifest notes"
jq -r .pub_date "$manifest" | grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})$' \
  || fail "pub_date is not RFC 3339"
[ "$(jq -c '.platforms | keys' "$manifest")" = "[\"linux-$machine\"]" ] || fail "manifest platforms"
[ "$(jq -r ".platforms[\"linux-$machine\"].url" "$manifest")" = "https://releases.example/v$version/$top.tar.gz" ] \
  || fail "manifest url"
jq -r ".platforms[\"linux-$machine\"].signature" "$manifest" | base64 -d >"$work/sig"
cmp -s "$work/sig" "$archive.minisig" || fail "manifest signature is not the .minisig file"

# --- The manifest script on its own: notes, unsigned archives, addresses --------
mkdir "$work/m"
touch "$work/m/lunvor-desktop_1.2.3_linux-aarch64.tar.gz" "$work/m/lunvor-desktop_1.2.3_linux-x86_64.tar.gz"
printf 'sig\n' >"$work/m/lunvor-desktop_1.2.3_linux-x86_64.tar.gz.minisig"
printf 'Fixes: "quotes", back\\slash,\ttab, Umlaute äöü\nsecond line\n' >"$work/notes"
write="$source_dir/scripts/write-release-manifest"
check "manifest script" "$write" --version 1.2.3 --base-url https://h.example/r/ --dir "$work/m" \
  --notes-file "$work/notes" --pub-date 2026-12-14T12:00:00Z
m="$work/m/latest.json"
[ "$(jq -r .notes "$m")" = "$(cat "$work/notes")" ] || fail "notes text does not survive the manifest"
[ "$(jq -r .pub_date "$m")" = 2026-12-14T12:00:00Z ] || fail "given pub_date"
[ "$(jq -r '.platforms["linux-aarch64"].url' "$m")" = https://h.example/r/lunvor-desktop_1.2.3_linux-aarch64.tar.gz ] \
  || fail "address with a trailing slash in the base"
jq -e '.platforms["linux-aarch64"] | has("signature") | not' "$m" >/dev/null || fail "unsigned archive got a signature"
[ "$(jq -r '.platforms["linux-x86_64"].signature' "$m" | base64 -d)" = sig ] || fail "signature of the second archive"
if "$write" --version 9.9.9 --base-url https://h.example --dir "$work/m" 2>/dev/null; then
  fail "a manifest without an archive of the version"
fi
if "$write" --version v1.2.3 --base-url https://h.example --dir "$work/m" 2>/dev/null; then
  fail "a manifest for a version text that is not a version"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "packages OK"
