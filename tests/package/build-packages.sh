#!/usr/bin/env bash
# build-packages.sh <build dir> <output dir> <version>
# Makes the release's files as `make package` does, signed with a throwaway
# key pair made here; keeps only its public key (<output dir>/test.pub).
set -euo pipefail
build="$1" out="$2" version="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$out"
mkdir -p "$out"
keys="$(mktemp -d)"
trap 'rm -rf "$keys"' EXIT
minisign -G -W -p "$keys/test.pub" -s "$keys/test.key" >/dev/null
cp "$keys/test.pub" "$out/test.pub"
MINISIGN_KEY="$keys/test.key" RELEASE_NOTES="" "$here/../../scripts/package-release" \
  --build "$build" --version "$version" --base-url "https://releases.example/v$version" \
  --output "$out" --public-key "$out/test.pub"
