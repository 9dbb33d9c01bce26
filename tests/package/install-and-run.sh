#!/usr/bin/env bash
# install-and-run.sh <e2e_package program> <packages dir> <version>
# 1. The portable archive, with the Debian package not installed: the test
#    unpacks it under a path with a space and starts the app from there.
# 2. The Debian package: installed with apt-get, hardening-check passes on
#    /usr/bin/lunvor-desktop, the test starts it, then the package is purged
#    again on every way out.
# Both runs are e2e sessions (run-e2e.sh). One package test at a time per
# machine (a lock file), since the package is installed machine-wide.
set -euo pipefail
program="$1" out="$(cd "$2" && pwd)" version="$3"
here="$(cd "$(dirname "$0")" && pwd)"
run_e2e="$here/../e2e/run-e2e.sh"
deb="$out/lunvor-desktop_${version}_$(dpkg --print-architecture).deb"
archive="$out/lunvor-desktop_${version}_linux-$(uname -m).tar.gz"
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=300)
export DEBIAN_FRONTEND=noninteractive

portable() {
  LUNVOR_PORTABLE_ARCHIVE="$archive" timeout 300 "$run_e2e" "$program" --gtest_filter='PortableArchive.*'
}
if [ "$(id -u)" -ne 0 ]; then
  portable
  echo "installing the Debian package needs root; that part is skipped" >&2
  exit 77
fi
mkdir -p /run/lock
exec 9>/run/lock/lunvor-desktop-package-test.lock
flock -w 300 9 || { echo "another package test holds the lock" >&2; exit 1; }
if dpkg-query -W -f='${Status}' lunvor-desktop 2>/dev/null | grep -q 'installed'; then
  # Someone's own installation: neither replaced nor removed by a test.
  echo "lunvor-desktop is installed on this machine; skipping the package test" >&2
  exit 77
fi
portable

# From here on every way out purges the package. The session runs in the
# background so that a termination signal reaches the trap at once.
installed=0 session=""
cleanup() {
  if [ -n "$session" ]; then kill "$session" 2>/dev/null || true; fi
  if [ "$installed" = 1 ]; then
    "${apt[@]}" purge lunvor-desktop >/dev/null || dpkg --purge lunvor-desktop >/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
installed=1
"${apt[@]}" install --no-install-recommends "$deb" >/dev/null
# The installed program carries Debian's hardening features (control-flow
# protection is none of this release's; see check-packages.sh).
hardening-check --nocfprotection /usr/bin/lunvor-desktop \
  || { echo "FAIL: hardening-check" >&2; exit 1; }
LUNVOR_INSTALLED_PACKAGE=1 timeout 300 "$run_e2e" "$program" --gtest_filter='InstalledPackage.*' &
session=$!
wait "$session"
