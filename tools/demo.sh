#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make demo: a short hotel day over a real loopback line. The exchange simulator plays the
# telephone exchange, pbxlink-host runs the real driver, and the front desk checks guests in and out.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build to play: the one named (make demo's build/demo), else build/demo, else make build's.
BUILD=${1:-}
if [ -z "$BUILD" ]; then
  BUILD=build/release
  [ -x build/demo/tools/pbxlink-host ] && BUILD=build/demo
fi
HOST=$BUILD/tools/pbxlink-host
EXCHANGE=$BUILD/tools/pbxlink-exchange
LIBRARY=$BUILD/src/libpbxlink.so
for f in "$HOST" "$EXCHANGE" "$LIBRARY"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "demo: $f is missing; run make demo or make build first" >&2; exit 1; }
done

STATE=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-demo.XXXXXX")
DB=$STATE/pbxlink.db
HOST_PID=""
EXCHANGE_PID=""
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null || true
  [ -n "$EXCHANGE_PID" ] && kill "$EXCHANGE_PID" 2>/dev/null || true
}
trap cleanup EXIT

# Waits until the file holds the text, at most $3 seconds.
wait_for() {
  local file=$1 text=$2 limit=$3 waited=0
  until grep -qF -- "$text" "$file" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    if [ "$waited" -ge $((limit * 10)) ]; then echo "demo: gave up waiting for '$text' in $file" >&2; exit 1; fi
  done
}

host() { "$HOST" --db "$DB" "$@"; }

cat > "$STATE/day.scenario" <<'SCENARIO'
# The exchange's side of the day.
wait-connect 10
wait-message CheckIn 3 20
charge 101 0913456789 245 3.20 5
charge 102 014567890 62 0.90 2
charge 103 00442079460000 1320 18.75 23
send RoomStatus Room=102 Status=2
send WakeUpStatus Room=101 Time=07:00 Status=1
send ConferenceBridge Room=103
settle 10
# The line goes; the exchange is away for three seconds.
drop 3
wait-connect 30
charge 102 021334455 95 1.40 2
wait-message CheckOut 3 30
charge 101 0915550000 30 0.45 1
settle 10
# The day is over: the host stops first, then the exchange.
echo day-over
sleep 60
SCENARIO

echo "== A hotel day: exchange simulator and pbxlink-host on loopback, state in $STATE"
"$EXCHANGE" --listen 127.0.0.1:0 --scenario "$STATE/day.scenario" --log "$STATE/exchange.jsonl" \
  > "$STATE/exchange.out" 2> "$STATE/exchange.err" &
EXCHANGE_PID=$!
wait_for "$STATE/exchange.out" "listening " 10
PORT=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$STATE/exchange.out" | head -1)
echo "exchange listening on 127.0.0.1:$PORT"

"$HOST" --db "$DB" run --line "tcp:127.0.0.1:$PORT" --library "$LIBRARY" --trace-tag demo --trace-number 1 \
  > "$STATE/host.out" 2> "$STATE/host.err" &
HOST_PID=$!
wait_for "$STATE/host.err" "connected to the exchange" 10

echo "-- morning: check-ins at the front desk"
host checkin 101 --guest 1001 --first "Šime" --last "Đurđević" --lang HR
host checkin 102 --guest 1002 --first "Žarko" --last "Čačić" --lang HR
host checkin 103 --guest 1003 --first "John" --last "Smith" --lang EN

echo "-- day: calls are charged, the exchange reports a room and a wake-up call, and drops the line"
wait_for "$STATE/exchange.jsonl" '"event":"outage"' 30
echo "-- outage: the guests leave meanwhile; their check-outs wait in the queue"
host checkout 101
host checkout 102
host checkout 103

wait_for "$STATE/exchange.out" "day-over" 40
kill -TERM "$HOST_PID"
HOST_STATUS=0
wait "$HOST_PID" || HOST_STATUS=$?
HOST_PID=""
echo "-- evening: pbxlink-host stopped by SIGTERM, exit status $HOST_STATUS"
kill -TERM "$EXCHANGE_PID"
wait "$EXCHANGE_PID" || { echo "demo: the exchange simulator failed:" >&2; cat "$STATE/exchange.err" >&2; exit 1; }
EXCHANGE_PID=""

echo
echo "== Operator's event log"
host events
echo
echo "== Posted call charges"
host charges
echo
echo "== Link alarm history"
host alarms
echo
echo "== Status (exit status 4: no run serves the database any more)"
STATUS_CODE=0
host status || STATUS_CODE=$?
[ "$STATUS_CODE" -eq 4 ] || { echo "demo: status said $STATUS_CODE with the host stopped, not 4" >&2; exit 1; }
echo
echo "== The exchange's check of every answer"
sed -n 's/^summary //p' "$STATE/exchange.out"
TRACE=$(ls -t "$BUILD"/tools/*-demo-1.trace 2>/dev/null | head -1 || true)
echo
echo "trace file:   ${TRACE:-(none written)}"
echo "database:     $DB ($(stat -c %A "$DB"))"
echo "conversation: $STATE/exchange.jsonl"

SUMMARY=$(sed -n 's/^summary //p' "$STATE/exchange.out")
case "$SUMMARY" in
  *'"answered_wrong":0,"unanswered":0'*'"problems":[]'*) ;;
  *) echo "demo: the exchange found wrong or missing answers" >&2; exit 1 ;;
esac
[ "$HOST_STATUS" -eq 0 ] || { echo "demo: pbxlink-host exited with $HOST_STATUS" >&2; exit 1; }
echo "demo: done"
