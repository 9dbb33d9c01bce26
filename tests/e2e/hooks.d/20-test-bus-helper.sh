# The test bus helper on the session bus: a notification server that records
# every notification (one JSON line each, also in $LUNVOR_E2E_NOTIFICATIONS)
# and reports clicks on demand, and a StatusNotifierWatcher for tray icons.
# Tests drive it through dev.lunvorlabs.TestBus at /dev/lunvorlabs/TestBus on
# the bus name org.freedesktop.Notifications.
LUNVOR_E2E_NOTIFICATIONS="$LUNVOR_E2E_ROOT/notifications.jsonl"
export LUNVOR_E2E_NOTIFICATIONS
"$LUNVOR_E2E_BIN/lunvor_e2e_bus_helper" --record "$LUNVOR_E2E_NOTIFICATIONS" \
  --ready-file "$LUNVOR_E2E_ROOT/bus-helper.ready" >"$LUNVOR_E2E_ROOT/bus-helper.log" 2>&1 &
LUNVOR_E2E_PIDS="$LUNVOR_E2E_PIDS $!"
bus_helper_pid=$!
tries=0
# Ready once it owns both names (it writes the ready file then).
until [ -e "$LUNVOR_E2E_ROOT/bus-helper.ready" ]; do
  tries=$((tries + 1))
  if [ "$tries" -ge 200 ] || ! kill -0 "$bus_helper_pid" 2>/dev/null; then
    echo "run-e2e: the test bus helper did not start" >&2
    cat "$LUNVOR_E2E_ROOT/bus-helper.log" >&2
    exit 1
  fi
  sleep 0.05
done
unset bus_helper_pid tries
