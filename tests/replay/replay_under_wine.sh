#!/usr/bin/env bash
# A day recorded at a Windows site and played again on Linux: pbxlink-host.exe with pbxlink.dll
# under Wine serves the Linux simulator and writes its trace file; pbxlink-exchange --replay plays
# that file against the Linux host and driver (no difference), then against a copy of the Linux
# driver with one text changed (that difference, at the recorded time).
# usage: replay_under_wine.sh WINE WINEBOOT WINESERVER PREFIX HOST_EXE DLL EXCHANGE LINUX_HOST LINUX_DRIVER
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 HOST_EXE=$5 DLL=$6 EXCHANGE=$7 LINUX_HOST=$8 LINUX_DRIVER=$9
for f in "$HOST_EXE" "$DLL" "$EXCHANGE" "$LINUX_HOST" "$LINUX_DRIVER"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (make win32, then build the native tools)"; exit 1; }
done

# One user of the prefix at a time, the lock held by flock itself (-o), not by the children.
if [ -z "${PBXLINK_WINE_PREFIX_LOCKED:-}" ]; then
  mkdir -p "$PREFIX"
  PBXLINK_WINE_PREFIX_LOCKED=1 exec flock -o -w 300 "$PREFIX.lock" "$BASH" "$0" "$@"
fi

export WINEPREFIX=$PREFIX WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

SITE=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-wine-replay.XXXXXX")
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
wait_for() {  # FILE TEXT SECONDS
  local waited=0
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -lt $(($3 * 10)) ] || fail "no '$2' in $(basename "$1") after $3 s"
  done
}

if [ ! -e "$PREFIX/pbxlink-prefix-ready" ]; then
  timeout 300 "$WINEBOOT" -i >/dev/null 2>&1 || fail "wineboot -i failed"
  timeout 120 "$WINESERVER" -w || true
  touch "$PREFIX/pbxlink-prefix-ready"
fi

# The Windows site: the two files alone in a directory, where the driver writes its trace file.
mkdir "$SITE/windows"
cp "$HOST_EXE" "$SITE/windows/pbxlink-host.exe"
cp "$DLL" "$SITE/windows/pbxlink.dll"
cd "$SITE"
DB="Z:$(printf '%s' "$SITE/windows/hotel.db" | tr / '\\')"
winhost() { timeout 30 "$WINE" "$SITE/windows/pbxlink-host.exe" --db "$DB" "$@" | tr -d '\r'; }

cat > day.scenario <<'SCENARIO'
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
"$EXCHANGE" --listen 127.0.0.1:0 --scenario day.scenario > exchange.out 2> exchange.err &
PIDS+=($!)
wait_for exchange.out "listening " 10
PORT=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' exchange.out | head -1)
"$WINE" "$SITE/windows/pbxlink-host.exe" --db "$DB" run --line "tcp:127.0.0.1:$PORT" --trace-tag wine \
  > run.out 2> run.err &
WINE_PID=$!
wait_for run.err "connected to the exchange at tcp:127.0.0.1:$PORT" 30
out=$(winhost checkin 101 --guest 1001 --first "Šime" --last "Đurđević" --lang HR) || fail "checkin failed: $out"
wait_for exchange.out "back" 30
out=$(winhost checkout 101) || fail "checkout failed: $out"
wait_for exchange.out "day-over" 30
kill -INT "$WINE_PID"
wait "$WINE_PID" || fail "pbxlink-host.exe did not stop cleanly"
WINE_PID=""
timeout 60 "$WINESERVER" -w || true

TRACE=$(ls "$SITE"/windows/*-wine-1.trace 2>/dev/null | head -1)
[ -n "$TRACE" ] || fail "the Windows driver wrote no trace file"
grep -qF "Detektiran je prekid komunikacije" "$TRACE" || fail "the recorded day has no outage"
REFUSAL=$(grep -a 'TX: <Msg Command="Acknowledgment" Sequence="2"><Data Field="Success" Value="FALSE"' "$TRACE" | head -1)
[ -n "$REFUSAL" ] || fail "the recorded day has no refusal of Sequence 2"
NAME=$(basename "$TRACE")
AT="${NAME:0:4}-${NAME:4:2}-${NAME:6:2} ${REFUSAL:0:8}"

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
echo "the Windows driver's trace, replayed on Linux: no difference with the same driver, the one change with the changed one"
