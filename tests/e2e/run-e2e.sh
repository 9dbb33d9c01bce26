#!/bin/sh
# Runs one end-to-end test program inside a desktop session of its own:
#
#   run-e2e.sh <program> [args...]
#
#   1. a network namespace with loopback only (unshare -n; unshare -rn when not
#      root), so nothing a test does can leave the machine; broadcasts to
#      255.255.255.255 are routed to loopback;
#   2. a virtual screen of 1920x1080x24 (xvfb-run -a) without key auto-repeat
#      (a key whose release comes late on a busy machine must not arrive
#      many times) and with the openbox window manager;
#   3. a private session bus (dbus-run-session with a configuration that has
#      no service directories, so nothing starts on its own);
#   4. gnome-keyring unlocked for the session, with a temporary HOME and
#      XDG_RUNTIME_DIR;
#   5. every hooks.d/*.sh, sourced in name order: a hook may start its own
#      helper on the session bus (in the background) and export variables;
#   6. the program, whose exit status is the script's.
# Everything the session started is stopped and its directory removed at the end.
set -eu

here="$(cd "$(dirname "$0")" && pwd)"
# A session bus without service directories: nothing starts behind the tests' backs.
bus_conf="$here/../support/session-bus.conf"
# The bus daemon's own messages go to the session's bus.log, not the test output.
bus_daemon="$here/../../scripts/session-dbus-daemon"
stage="${LUNVOR_E2E_STAGE:-outer}"

case "$stage" in
outer)
  [ $# -ge 1 ] || { echo "usage: $0 <program> [args...]" >&2; exit 2; }
  LUNVOR_E2E_STAGE=netns
  export LUNVOR_E2E_STAGE
  if unshare -n -- true 2>/dev/null; then
    exec unshare -n -- "$0" "$@"
  fi
  exec unshare -r -n -- "$0" "$@"
  ;;

netns)
  ip link set lo up
  # Broadcasts (Wake-on-LAN) are delivered on loopback, where a test may
  # receive them; without this route they fail as unreachable.
  ip route add 255.255.255.255/32 dev lo
  root="$(mktemp -d "${TMPDIR:-/tmp}/lunvor-e2e.XXXXXX")"
  mkdir -p "$root/home" "$root/run"
  chmod 700 "$root/run"
  LUNVOR_E2E_ROOT="$root"
  LUNVOR_E2E_STAGE=session
  HOME="$root/home"
  XDG_RUNTIME_DIR="$root/run"
  XDG_DATA_HOME="$root/home/.local/share"
  XDG_CONFIG_HOME="$root/home/.config"
  XDG_CACHE_HOME="$root/home/.cache"
  # No accessibility bus in the test session.
  NO_AT_BRIDGE=1
  GTK_A11Y=none
  LUNVOR_SESSION_LOG="$root/bus.log"
  export LUNVOR_E2E_ROOT LUNVOR_E2E_STAGE HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME \
    XDG_CACHE_HOME NO_AT_BRIDGE GTK_A11Y LUNVOR_SESSION_LOG
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
  status=0
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -r" \
    dbus-run-session --config-file="$bus_conf" --dbus-daemon="$bus_daemon" -- "$0" "$@" || status=$?
  rm -rf "$root"
  exit "$status"
  ;;

session)
  pids=""
  cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
  }
  trap cleanup EXIT

  # The keyring: unlocked with a throw-away password, secrets component only,
  # ready once it owns its name on the session bus.
  printf '%s' lunvor-e2e | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$LUNVOR_E2E_ROOT/keyring.log" 2>&1 &
  pids="$pids $!"
  tries=0
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "run-e2e: gnome-keyring did not start" >&2; exit 1; }
    sleep 0.05
  done

  # The window manager, ready once it announces itself on the root window.
  openbox --sm-disable >"$LUNVOR_E2E_ROOT/openbox.log" 2>&1 &
  pids="$pids $!"
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "run-e2e: openbox did not start" >&2; exit 1; }
    sleep 0.05
  done

  # Hooks of other features (D-Bus helpers and the like). A hook appends the
  # ids of what it starts to LUNVOR_E2E_PIDS so they are stopped at the end.
  LUNVOR_E2E_PIDS=""
  for hook in "$here"/hooks.d/*.sh; do
    [ -e "$hook" ] || continue
    . "$hook"
  done
  pids="$pids $LUNVOR_E2E_PIDS"

  status=0
  "$@" || status=$?
  exit "$status"
  ;;
esac
