#!/bin/sh
# Started by WebKitWebDriver in place of the application: runs it and records its pid and exit status
# in $TAVRIN_E2E_STATE, so the harness can signal it and read how it ended.
"$TAVRIN_E2E_APP" "$@" &
child=$!
echo "$child" > "$TAVRIN_E2E_STATE/pid"
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  status=$?
  kill -0 "$child" 2>/dev/null || break
done
echo "$status" > "$TAVRIN_E2E_STATE/status.tmp"
mv "$TAVRIN_E2E_STATE/status.tmp" "$TAVRIN_E2E_STATE/status"
exit "$status"
