#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Days recorded at a Windows site and played again: pbxlink-host.exe with pbxlink.dll under Wine
# serves the Linux simulator and writes its trace file; pbxlink-exchange --replay plays it
# - a day with a check-in and a check-out: against the Linux host and driver, which take the
#   recorded requests from the replay through their database;
# - a day of the exchange's messages only: against pbxlink-host.exe and the DLL under Wine (the
#   replay does not write into a database that Windows' SQLite holds);
# each with no difference against the driver as built, and with that one difference, at the
# recorded time, against a copy of the driver with one text changed byte for byte.
# usage: replay_under_wine.sh WINE WINEBOOT WINESERVER PREFIX HOST_EXE DLL EXCHANGE LINUX_HOST LINUX_DRIVER
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 HOST_EXE=$5 DLL=$6 EXCHANGE=$7 LINUX_HOST=$8 LINUX_DRIVER=$9
for f in "$HOST_EXE" "$DLL" "$EXCHANGE" "$LINUX_HOST" "$LINUX_DRIVER"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (make win32, then build the native tools)"; exit 1; }
done

# shellcheck source=../wine/wine_site.sh
source "$(dirname "$0")/../wine/wine_site.sh"
# One user of the prefix at a time.
wine_lock_prefix "$PREFIX" "$0" "$@"

wine_environment "$PREFIX"

SITE=$(mktemp -d -t pbxlink-wine-replay.XXXXXX)
PIDS=() WINE_PID=""
cleanup() {
  if [ -n "$WINE_PID" ]; then
    kill -KILL "$WINE_PID" 2>/dev/null || true
    timeout 30 "$WINESERVER" -k 2>/dev/null || true
  fi
  for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  rm -rf "$SITE"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$SITE"/*.out "$SITE"/*.err; do
    [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 40 "$f"; }
  done
  exit 1
}

wine_prefix_ready "$WINEBOOT" "$WINESERVER" "$PREFIX"

# The Windows site: the two files alone in a directory, where the driver writes its trace file.
mkdir "$SITE/windows"
cp "$HOST_EXE" "$SITE/windows/pbxlink-host.exe"
cp "$DLL" "$SITE/windows/pbxlink.dll"
cd "$SITE"
DB="Z:$(printf '%s' "$SITE/windows/hotel.db" | tr / '\\')"
winhost() { timeout 30 "$WINE" "$SITE/windows/pbxlink-host.exe" --db "$DB" "$@" | tr -d '\r'; }

cat > desk.scenario <<'SCENARIO'
wait-connect 30
wait-message CheckIn 1 30
charge 101 0913456789 245 3.20 5
send RoomStatus Room=102 Status=2
send ConferenceBridge Room=103
settle 15
drop 2
wait-connect 30
echo back
wait-message CheckOut 1 30
settle 15
echo day-over
sleep 60
SCENARIO
cat > exchange.scenario <<'SCENARIO'
wait-connect 30
charge 101 0913456789 245 3.20 5
send RoomStatus Room=102 Status=2
send ConferenceBridge Room=103
settle 15
drop 2
wait-connect 30
charge 102 021334455 120 1.40 2
settle 15
echo day-over
sleep 60
SCENARIO

# One recorded day: the simulator plays SCENARIO against pbxlink-host.exe (trace tag TAG); with
# desk, the front desk checks a guest in and, after the outage, out again.
record() {  # TAG SCENARIO [desk]
  "$EXCHANGE" --listen 127.0.0.1:0 --scenario "$2" > "$1-exchange.out" 2> "$1-exchange.err" &
  local exchange_pid=$!
  PIDS+=($exchange_pid)
  wait_for "$1-exchange.out" "listening " 10
  local port
  port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$1-exchange.out" | head -1)
  "$WINE" "$SITE/windows/pbxlink-host.exe" --db "$DB" run --line "tcp:127.0.0.1:$port" --trace-tag "$1" \
    > "$1-run.out" 2> "$1-run.err" &
  WINE_PID=$!
  wait_for "$1-run.err" "connected to the exchange at tcp:127.0.0.1:$port" 30
  if [ "${3:-}" = desk ]; then
    out=$(winhost checkin 101 --guest 1001 --first "Šime" --last "Đurđević" --lang HR) || fail "checkin failed: $out"
    wait_for "$1-exchange.out" "back" 30
    out=$(winhost checkout 101) || fail "checkout failed: $out"
  fi
  wait_for "$1-exchange.out" "day-over" 30
  kill -INT "$WINE_PID"
  wait "$WINE_PID" || fail "pbxlink-host.exe did not stop cleanly"
  WINE_PID=""
  kill -TERM "$exchange_pid" 2>/dev/null || true
  timeout 60 "$WINESERVER" -w || true
}
record desk desk.scenario desk
record exchange exchange.scenario

# The recorded time of the refusal of Sequence 2 in a trace file, as the replay names it.
refused_at() {  # TRACE
  local line name
  line=$(grep -a 'TX: <Msg Command="Acknowledgment" Sequence="2"><Data Field="Success" Value="FALSE"' "$1" | head -1)
  [ -n "$line" ] || fail "$(basename "$1") has no refusal of Sequence 2"
  name=$(basename "$1")
  echo "${name:0:4}-${name:4:2}-${name:6:2} ${line:0:8}"
}

TRACE=$(ls "$SITE"/windows/*-desk-1.trace 2>/dev/null | head -1)
EXCHANGE_TRACE=$(ls "$SITE"/windows/*-exchange-1.trace 2>/dev/null | head -1)
[ -n "$TRACE" ] && [ -n "$EXCHANGE_TRACE" ] || fail "the Windows driver wrote no trace file"
for t in "$TRACE" "$EXCHANGE_TRACE"; do
  grep -qF "Detektiran je prekid komunikacije" "$t" || fail "the recorded day $(basename "$t") has no outage"
done
AT=$(refused_at "$TRACE")

# Plays the trace against the Linux host with DRIVER; the replay's output in NAME.out.
replay() {  # NAME DRIVER
  mkdir "$SITE/$1"
  cp "$LINUX_HOST" "$SITE/$1/pbxlink-host"
  "$EXCHANGE" --replay "$TRACE" --host-db "$SITE/$1/hotel.db" --speed max > "$1.out" 2> "$1.err" &
  local replay_pid=$!
  PIDS+=($replay_pid)
  wait_for "$1.out" "listening " 10
  local port
  port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$1.out" | head -1)
  "$SITE/$1/pbxlink-host" --db "$SITE/$1/hotel.db" run --line "tcp:127.0.0.1:$port" --library "$2" \
    --trace-tag replayed --quiet > "$1-host.out" 2> "$1-host.err" &
  local host_pid=$!
  PIDS+=($host_pid)
  REPLAY_STATUS=0
  timeout 90 tail --pid="$replay_pid" -f /dev/null || fail "the replay $1 did not end"
  wait "$replay_pid" || REPLAY_STATUS=$?
  kill -TERM "$host_pid"
  wait "$host_pid" || true
}

replay same "$LINUX_DRIVER"
[ "$REPLAY_STATUS" -eq 0 ] || fail "replaying the Windows trace against the Linux driver exited $REPLAY_STATUS"
grep -q ", 2 requests queued, .*, 0 difference(s)$" same.out || fail "the replay of the Windows trace: $(tail -1 same.out)"
echo "same driver: $(tail -1 same.out)"

# The driver with one deliberate change: a copy with one text replaced by one of the same length.
perl -0777 -pe 's/Unsupported comm/Unsupported Comm/' "$LINUX_DRIVER" > "$SITE/libpbxlink-changed.so"
cmp -s "$LINUX_DRIVER" "$SITE/libpbxlink-changed.so" && fail "the driver holds no 'Unsupported comm' to change"
replay changed "$SITE/libpbxlink-changed.so"
[ "$REPLAY_STATUS" -eq 1 ] || fail "the replay against the changed driver exited $REPLAY_STATUS, not 1"
expected="difference at $AT: TX Acknowledgment Sequence 2: ErrorMsg \"Unsupported command\" recorded, \"Unsupported Command\" sent"
grep -qxF "$expected" changed.out || fail "no line '$expected' in the replay's output"
grep -q ", 1 difference(s)$" changed.out || fail "not exactly one difference: $(tail -1 changed.out)"
echo "changed driver: $expected"

# The exchange's day under Wine: the replay against pbxlink-host.exe beside DLL.
winreplay() {  # NAME DLL
  mkdir "$SITE/$1"
  cp "$HOST_EXE" "$SITE/$1/pbxlink-host.exe"
  cp "$2" "$SITE/$1/pbxlink.dll"
  "$EXCHANGE" --replay "$EXCHANGE_TRACE" --speed max > "$1.out" 2> "$1.err" &
  local replay_pid=$!
  PIDS+=($replay_pid)
  wait_for "$1.out" "listening " 10
  local port
  port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$1.out" | head -1)
  "$WINE" "$SITE/$1/pbxlink-host.exe" --db "Z:$(printf '%s' "$SITE/$1/hotel.db" | tr / '\\')" run \
    --line "tcp:127.0.0.1:$port" --trace-tag replayed > "$1-host.out" 2> "$1-host.err" &
  WINE_PID=$!
  REPLAY_STATUS=0
  timeout 120 tail --pid="$replay_pid" -f /dev/null || fail "the replay $1 did not end"
  wait "$replay_pid" || REPLAY_STATUS=$?
  kill -INT "$WINE_PID"
  wait "$WINE_PID" || true
  WINE_PID=""
  timeout 60 "$WINESERVER" -w || true
}
winreplay windows-same "$DLL"
[ "$REPLAY_STATUS" -eq 0 ] || fail "replaying the Windows trace against the DLL under Wine exited $REPLAY_STATUS"
grep -q ", 0 difference(s)$" windows-same.out || fail "the replay under Wine: $(tail -1 windows-same.out)"
echo "same DLL: $(tail -1 windows-same.out)"
# The 32-bit build writes the text as immediate operands, four bytes each: "Unsu" is its start.
perl -0777 -pe 's/Unsu/UnSu/' "$DLL" > "$SITE/pbxlink-changed.dll"
[ "$(grep -c -a 'UnSu' "$SITE/pbxlink-changed.dll")" -eq 1 ] || fail "the DLL holds no single 'Unsu' to change"
winreplay windows-changed "$SITE/pbxlink-changed.dll"
[ "$REPLAY_STATUS" -eq 1 ] || fail "the replay against the changed DLL exited $REPLAY_STATUS, not 1"
expected="difference at $(refused_at "$EXCHANGE_TRACE"): TX Acknowledgment Sequence 2: ErrorMsg \"Unsupported command\" recorded, \"UnSupported command\" sent"
grep -qxF "$expected" windows-changed.out || fail "no line '$expected' in the replay's output"
grep -q ", 1 difference(s)$" windows-changed.out || fail "not exactly one difference: $(tail -1 windows-changed.out)"
echo "changed DLL: $expected"
echo "Windows traces replayed: no difference with the drivers as built, the one change with the changed ones"
