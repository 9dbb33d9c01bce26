#!/usr/bin/env bash
# release-steps.sh <build dir> <version>
# scripts/package-release run from a copy of the release scripts in a git
# repository made here (the project's own repository is never tagged):
# 1. HEAD tagged v9.9.9, another version than the build's: refused before
#    anything is packaged, and the release files of an earlier run are gone.
# 2. HEAD tagged v<version> (an annotated tag, beside a tag that is not a
#    version's), no MINISIGN_KEY: the Debian package and the archive, no
#    signature and no latest.json (an earlier run's is gone), and it says so.
set -euo pipefail
build="$(cd "$1" && pwd)" version="$2"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
arch="$(dpkg --print-architecture)"
top="lunvor-desktop_${version}_linux-$(uname -m)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A git of its own: no user or system configuration, a fixed identity.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=Test GIT_COMMITTER_EMAIL=test@example.invalid
unset MINISIGN_KEY RELEASE_NOTES
repo="$work/repo"
mkdir -p "$repo/scripts" "$repo/packaging"
cp "$source_dir/scripts/package-release" "$source_dir/scripts/write-release-manifest" "$repo/scripts/"
cp "$source_dir/packaging/release.pub" "$repo/packaging/"
git -C "$repo" init -q
git -C "$repo" add -A
git -C "$repo" commit -q -m "release scripts"

out="$work/out"
earlier_run() {  # the files an earlier, signed run left in the output folder
  mkdir -p "$out"
  for f in "lunvor-desktop_${version}_$arch.deb" "$top.tar.gz" "$top.tar.gz.minisig" latest.json; do
    echo earlier >"$out/$f"
  done
}
release_files() { (cd "$out" && ls -1 lunvor-desktop_* latest.json 2>/dev/null) || true; }
package() {  # package: runs the copy's package-release; its output in $work/log
  "$repo/scripts/package-release" --build "$build" --version "$version" \
    --base-url "https://releases.example/v$version" --output "$out" >"$work/log" 2>&1
}

# --- 1. A tag of another version --------------------------------------------
git -C "$repo" tag v9.9.9
earlier_run
if package; then
  fail "a build of $version packaged with HEAD tagged v9.9.9"
fi
cat "$work/log"
grep -q "the build is of version $version, but HEAD is tagged v9.9.9" "$work/log" \
  || fail "the refusal does not name the version and the tag"
[ -z "$(release_files)" ] || fail "release files remain after the refusal: $(release_files)"
if grep -q -i cpack "$work/log"; then fail "packaging started before the version was compared"; fi

# --- 2. The version's tag, no signing key -------------------------------------
git -C "$repo" tag -d v9.9.9 >/dev/null
git -C "$repo" tag -a -m "Lunvor $version" "v$version"
git -C "$repo" tag nightly
earlier_run
package || { cat "$work/log" >&2; fail "packaging with HEAD tagged v$version failed"; }
cat "$work/log"
grep -q "MINISIGN_KEY is not set: the archive is not signed and no latest.json is written" \
  "$work/log" || fail "no word that latest.json is not written"
want="$(printf '%s\n' "$top.tar.gz" "lunvor-desktop_${version}_$arch.deb" | sort)"
[ "$(release_files | sort)" = "$want" ] \
  || fail "release files without a key: $(release_files | tr '\n' ' '), not the package and the archive"
for f in "lunvor-desktop_${version}_$arch.deb" "$top.tar.gz"; do
  if echo earlier | cmp -s - "$out/$f"; then fail "$f is the earlier run's"; fi
done
dpkg-deb -f "$out/lunvor-desktop_${version}_$arch.deb" Version | grep -qx "$version" \
  || fail "the Debian package is not of version $version"
[ "$(tar -xzOf "$out/$top.tar.gz" "$top/VERSION")" = "$version" ] \
  || fail "the archive does not name version $version"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "release steps OK"
