#!/bin/sh
# Runs a test program on a private session bus, in a private HOME and
# XDG_RUNTIME_DIR, so that it neither needs nor touches the user's session.
#   run_with_keyring.sh unlocked PROGRAM [ARGS...]  with gnome-keyring, unlocked
#   run_with_keyring.sh locked PROGRAM [ARGS...]    with gnome-keyring whose login
#                                                   keyring exists but is locked
#   run_with_keyring.sh none PROGRAM [ARGS...]      with no Secret Service at all
# The mode is handed to the program as LUNVOR_TEST_KEYRING.
# The bus has no service directories, so nothing is started behind our back.
set -eu

mode=$1
shift
case $mode in
  unlocked|locked|none) ;;
  *) echo "usage: $0 unlocked|locked|none PROGRAM [ARGS...]" >&2; exit 2 ;;
esac

base=$(mktemp -d "${TMPDIR:-/tmp}/lunvor-keyring.XXXXXX")
trap 'rm -rf "$base"' EXIT
trap 'exit 1' INT TERM
mkdir -m 700 "$base/home" "$base/runtime"
bus_conf="$(cd "$(dirname "$0")/../../support" && pwd)/session-bus.conf"

unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
export HOME="$base/home" XDG_RUNTIME_DIR="$base/runtime"
export XDG_DATA_HOME="$base/home/.local/share" XDG_CONFIG_HOME="$base/home/.config"
export XDG_CACHE_HOME="$base/home/.cache"
export LUNVOR_TEST_KEYRING=$mode

# Inside the session: start the keyring as asked, run the program, and stop
# the keyring again whatever the program's outcome. A locked keyring is made
# by creating the login keyring once (unlocked) and starting the daemon again
# without its password.
session='
  bus_has_secrets() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
      grep -q true
  }
  wait_for() {
    tries=0
    until "$@"; do
      tries=$((tries + 1))
      if [ $tries -gt 200 ]; then echo "gnome-keyring did not start or stop" >&2; exit 1; fi
      sleep 0.05
    done
  }
  keyring=
  trap "[ -z \"\$keyring\" ] || { kill \$keyring; wait \$keyring; } 2>/dev/null" EXIT
  if [ "$LUNVOR_TEST_KEYRING" != none ]; then
    printf %s lunvor-test | gnome-keyring-daemon --foreground --unlock --components=secrets \
      >/dev/null 2>&1 &
    keyring=$!
    wait_for bus_has_secrets
  fi
  if [ "$LUNVOR_TEST_KEYRING" = locked ]; then
    kill $keyring
    wait $keyring || true
    wait_for eval "! bus_has_secrets"
    gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 &
    keyring=$!
    wait_for bus_has_secrets
  fi
  "$@"
'
status=0
dbus-run-session --config-file="$bus_conf" -- sh -c "$session" sh "$@" || status=$?
exit $status
