#!/bin/sh
# Runs a command under an X display and a session bus of its own:
#   with-display-and-bus.sh <bus config> <command> [args...]
# The display comes from Xvfb (-displayfd picks a free number, so parallel
# runs do not collide); the bus uses the given configuration, which lists no
# service directories, so nothing installed on the machine starts on it.
set -u
conf="$1"
shift
tmp=$(mktemp -d /tmp/lunvor-xvfb-XXXXXX)
: >"$tmp/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
i=0
while [ "$(wc -l <"$tmp/display")" -lt 1 ]; do
  i=$((i + 1))
  if [ "$i" -gt 200 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with-display-and-bus: Xvfb did not start" >&2
    cat "$tmp/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n1 "$tmp/display")"
export DISPLAY
unset WAYLAND_DISPLAY
# No accessibility bus runs on the test bus; the bus daemon's own messages
# (the fd-limit warning of a root daemon in a container) are dropped.
NO_AT_BRIDGE=1
GTK_A11Y=none
export NO_AT_BRIDGE GTK_A11Y
dbus-run-session --config-file="$conf" \
  --dbus-daemon="$(cd "$(dirname "$0")" && pwd)/../../scripts/session-dbus-daemon" -- "$@"
exit $?
