# The session's notification server, tray watcher and file manager
# (tools/test_bus_helper): notifications the app shows and items it asks the
# file manager to show are recorded, and tray menus can be read and clicked,
# through the interface dev.lunvorlabs.TestBus at /dev/lunvorlabs/TestBus
# of the bus name org.freedesktop.Notifications.
# CTest names the helper; run by hand, it is found beside the test program in
# the build tree (<build>/tests/e2e/<program> -> <build>/tools/test_bus_helper/).
if [ -z "${LUNVOR_TEST_BUS_HELPER:-}" ]; then
  LUNVOR_TEST_BUS_HELPER="$(dirname "$1")/../../tools/test_bus_helper/test_bus_helper"
fi
if [ -x "$LUNVOR_TEST_BUS_HELPER" ]; then
  "$LUNVOR_TEST_BUS_HELPER" --ready-file "$LUNVOR_E2E_ROOT/test-bus.ready" \
    >"$LUNVOR_E2E_ROOT/test-bus.log" 2>&1 &
  LUNVOR_E2E_PIDS="$LUNVOR_E2E_PIDS $!"
  tries=0
  until [ -e "$LUNVOR_E2E_ROOT/test-bus.ready" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "run-e2e: test bus helper did not start" >&2; exit 1; }
    sleep 0.05
  done
fi
