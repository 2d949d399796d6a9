#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A site's Windows installation under Wine: pbxlink-host.exe and pbxlink.dll alone in a directory,
# serving the Linux exchange simulator over loopback TCP, and its database read by the Linux host.
# Its text with Croatian letters: UTF-8 bytes when standard output or error is a file or a pipe,
# UTF-16 through WriteConsoleW when it is a console (Wine makes one of a pseudo-terminal, which
# script(1) provides; its console debug channel shows each WriteConsoleW's text). A run from a
# console reports nothing to the Event Log, which Wine's eventlog channel would show.
# usage: host_under_wine.sh WINE WINEBOOT WINESERVER PREFIX HOST_EXE DLL EXCHANGE LINUX_HOST
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 HOST_EXE=$5 DLL=$6 EXCHANGE=$7 LINUX_HOST=$8
for f in "$HOST_EXE" "$DLL" "$EXCHANGE" "$LINUX_HOST"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (make win32, then build the native tools)"; exit 1; }
done

# shellcheck source=wine_site.sh
source "$(dirname "$0")/wine_site.sh"
# One user of the prefix at a time.
wine_lock_prefix "$PREFIX" "$0" "$@"

wine_environment "$PREFIX"

# The site's folder is named with a letter outside the ANSI code page (1252 here) too: the host,
# the driver beside it and the driver's trace file must all be found there.
SITE_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-wine-site.XXXXXX")
SITE="$SITE_ROOT/Recepcija Čakovec"
mkdir "$SITE"
RUN_PID="" EXCHANGE_PID=""
cleanup() {
  if [ -n "$RUN_PID" ]; then
    kill -KILL "$RUN_PID" 2>/dev/null || true
    # What this test left running in its own prefix, and nothing else.
    timeout 30 "$WINESERVER" -k 2>/dev/null || true
  fi
  [ -n "$EXCHANGE_PID" ] && kill -TERM "$EXCHANGE_PID" 2>/dev/null || true
  rm -rf "$SITE_ROOT"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in exchange.out exchange.err run.out run.err; do
    [ -s "$SITE/$f" ] && { echo "--- $f"; tail -n 40 "$SITE/$f"; }
  done
  exit 1
}

# The prefix is made on first use.
wine_prefix_ready "$WINEBOOT" "$WINESERVER" "$PREFIX"

# What a site gets: the two files in a directory of their own. No build path is known to the
# executable, so it finds the driver beside itself or not at all.
cp "$HOST_EXE" "$SITE/pbxlink-host.exe"
cp "$DLL" "$SITE/pbxlink.dll"
cd "$SITE"
# The database in a directory that does not exist yet, named with letters outside the ANSI code
# page: the host creates it and finds it again only if it keeps paths as Unicode throughout.
DB_UNIX="$SITE/Recepcija Đakovo/hotel.db"
DB="Z:$(printf '%s' "$DB_UNIX" | tr / '\\')"
# The C runtime writes CRLF to a redirected stdout, as on Windows.
host() { timeout 30 "$WINE" "$SITE/pbxlink-host.exe" --db "$DB" "$@" | tr -d '\r'; }

cat > day.scenario <<'SCENARIO'
wait-connect 30
wait-message CheckIn 1 30
charge 101 0913456789 245 3.20 5
charge 101 014567890 62 0.90 2
charge 102 00442079460000 1320 18.75 23
send RoomStatus Room=102 Status=2
send ConferenceBridge Room=103
settle 15
echo charges-sent
wait-message CheckOut 1 30
settle 15
stats
echo day-over
sleep 60
SCENARIO
start_day() {  # SCENARIO: the simulator plays it, and the Windows host serves it
  : > exchange.out
  : > run.err
  "$EXCHANGE" --listen 127.0.0.1:0 --scenario "$1" > exchange.out 2> exchange.err &
  EXCHANGE_PID=$!
  wait_for exchange.out "listening " 10
  PORT=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' exchange.out | head -1)
  WINEDEBUG=-all,+eventlog "$WINE" "$SITE/pbxlink-host.exe" --db "$DB" run --line "tcp:127.0.0.1:$PORT" \
    --trace-tag wine > run.out 2> run.err &
  RUN_PID=$!
  wait_for run.err "connected to the exchange at tcp:127.0.0.1:$PORT" 30
}
stop_day() {  # Ctrl-C as a console would send it: the run stops cleanly
  kill -INT "$RUN_PID"
  local run_code=0
  wait "$RUN_PID" || run_code=$?
  RUN_PID=""
  [ "$run_code" -eq 0 ] || fail "run exited $run_code after Ctrl-C"
  grep -qF "pbxlink-host: stopping" run.err || fail "run did not say it was stopping"
  if grep -aq "eventlog:ReportEventW" run.err; then
    fail "a run from a console reported to the Event Log: $(grep -a "eventlog:ReportEventW" run.err | head -3)"
  fi
  # The next command starts only once the Wine server has let go of the stopped process: one
  # started while it is still tearing it down can lose its own connection to the server.
  timeout 60 "$WINESERVER" -w || true
}

# Without --db or PBXLINK_DB the account's local application data is the place.
default_out=$(PBXLINK_DB= timeout 30 "$WINE" "$SITE/pbxlink-host.exe" status 2>&1 | tr -d '\r') || true
case "$default_out" in *'AppData\Local\pbxlink\hotel.db'*) ;;
  *) fail "status without --db does not name the database under AppData\\Local: $default_out" ;; esac

start_day day.scenario

out=$(host checkin 101 --guest 1001 --first "Šime" --last "Đurđević" --lang HR) || fail "checkin failed: $out"
case "$out" in *"queued check-in of Šime Đurđević (guest 1001) into room 101"*) ;; *) fail "checkin said: $out" ;; esac
[ -f "$DB_UNIX" ] || fail "the database is not at $DB_UNIX"

# Redirected to a file, the guest's name is its UTF-8 bytes, in a column as wide in characters as
# its heading (13 letters, 27 blanks).
NAME_UTF8=$(printf '\305\240ime \304\220ur\304\221evi\304\207')
timeout 30 "$WINE" "$SITE/pbxlink-host.exe" --db "$DB" guests > guests.out 2>&1 || fail "guests failed: $(cat guests.out)"
grep -qF "101     1001        $NAME_UTF8$(printf '%27s' '')  HR    " guests.out \
  || fail "guests did not write the name's UTF-8 bytes in its column: $(od -c guests.out | head -20)"
# On a console the same row goes to WriteConsoleW whole, in UTF-16 (Wine writes Š as \0160), and the
# terminal shows its UTF-8; standard error's refusal the same way.
command -v script > /dev/null || fail "script(1) is missing (util-linux): no console to test with"
console() {  # ARGS...: pbxlink-host.exe on a pseudo-terminal, with the console channel on
  { printf 'stty cols 2000 rows 50; '; printf '%q ' "$WINE" "$SITE/pbxlink-host.exe" --db "$DB" "$@"; } > console.cmd
  WINEDEBUG=-all,+console timeout 60 script -qec "$BASH console.cmd" /dev/null > console.out 2>&1 < /dev/null || true
}
console guests
grep -aqF 'WriteConsoleW (' console.out || fail "no console was made of the pseudo-terminal: $(head -c 2000 console.out)"
grep -aqF ",L\"101     1001        \\0160ime \\0110ur\\0111evi\\0107$(printf '%27s' '')  HR    " console.out \
  || fail "the guest's row did not go to WriteConsoleW whole in UTF-16: $(grep -a 'WriteConsoleW' console.out | head -5)"
grep -aqF "$NAME_UTF8" console.out || fail "the terminal does not show the name's UTF-8: $(cat -v console.out | head -20)"
console checkin 102 --guest 1002 --first "Ωmega" --last "Test"
grep -aqE 'WriteConsoleW \([0-9A-F]+,L"pbxlink-host: .*\\03a9 has no place in it' console.out \
  || fail "the refusal did not go to the console in UTF-16: $(grep -a 'WriteConsoleW' console.out | head -5)"
# A letter the exchange's code page lacks is refused, and named, as on Linux.
refused_code=0
refused=$(host checkin 102 --guest 1002 --first "Ωmega" --last "Test" 2>&1) || refused_code=$?
[ "$refused_code" -eq 2 ] || [ "$refused_code" -eq 1 ] || fail "a name outside Windows-1250 was not refused: $refused"
case "$refused" in *"Ω has no place in it"*) ;; *) fail "the refusal does not name the letter: $refused" ;; esac

# The one-run-per-database lock as Windows keeps it: status names the serving run, and a second
# run is refused naming the same process.
status_code=0
status=$(host status) || status_code=$?
SERVING=$(printf '%s\n' "$status" | sed -n "s/^served: by 'run', pid \([0-9]*\)$/\1/p")
[ -n "$SERVING" ] || fail "status does not see the serving run (exit $status_code): $status"
second_code=0
second=$(host run --line "tcp:127.0.0.1:$PORT" 2>&1) || second_code=$?
[ "$second_code" -eq 1 ] || fail "a second run on the database exited $second_code: $second"
case "$second" in *"another run (PID $SERVING) already serves the database"*) ;;
  *) fail "the second run did not name PID $SERVING: $second" ;; esac

wait_for exchange.out "charges-sent" 30
out=$(host checkout 101) || fail "checkout failed: $out"
wait_for exchange.out "day-over" 30

stop_day
# The lock went with the process: status sees no run any more.
status_code=0
status=$(host status) || status_code=$?
[ "$status_code" -eq 4 ] || fail "status exited $status_code with the run stopped, not 4: $status"
case "$status" in *"served: NO 'run' serves this database"*) ;; *) fail "status after the stop said: $status" ;; esac
kill -TERM "$EXCHANGE_PID"
wait "$EXCHANGE_PID" || true
EXCHANGE_PID=""
timeout 60 "$WINESERVER" -w || true

summary=$(sed -n 's/^summary //p' exchange.out | tail -1)
echo "exchange: $summary"
case "$summary" in
  *'"received":{"CheckIn":1,"CheckOut":1}'*'"answered_right":5,"answered_wrong":0,"unanswered":0,"lost":0'*'"problems":[]'*) ;;
  *) fail "the exchange did not get every answer right: $summary" ;;
esac

# The Linux tools read what the Windows host wrote.
charges=$("$LINUX_HOST" --db "$DB_UNIX" charges --csv) || fail "the Linux host cannot read the charges: $charges"
echo "$charges"
for row in ',101,0913456789,245,5,3.20,' ',101,014567890,62,2,0.90,' ',102,00442079460000,1320,23,18.75,'; do
  case "$charges" in *"$row"*) ;; *) fail "charge $row is not in the database" ;; esac
done
[ "$(printf '%s\n' "$charges" | wc -l)" -eq 4 ] || fail "not exactly three charges stored"
events=$("$LINUX_HOST" --db "$DB_UNIX" events) || fail "the Linux host cannot read the events: $events"
for text in "Poslano je: Prijava za  Šime Đurđević, za telefon 101" "Poslano je: Odjava Šime Đurđević, za telefon 101" \
            "Primljen je ACK"; do
  case "$events" in *"$text"*) ;; *) fail "no event '$text' in: $events" ;; esac
done
# The Windows host's own `events`, redirected: the driver's Windows-1250 text as UTF-8 bytes.
timeout 30 "$WINE" "$SITE/pbxlink-host.exe" --db "$DB" events > events.out 2>&1 || fail "events failed: $(cat events.out)"
grep -qF "  Poslano je: Prijava za  $NAME_UTF8, za telefon 101" events.out \
  || fail "events did not write the event's UTF-8 bytes: $(od -c events.out | head -20)"
# The Croatian numeric locale under its Windows name: the operator's summaries write a comma.
case "$events" in *"Razgovor 102: 00442079460000 "*" 18,75"*) ;;
  *) fail "the call summary does not write 18,75 (the numeric locale was not set): $events" ;; esac
status_code=0
"$LINUX_HOST" --db "$DB_UNIX" status > status.out || status_code=$?
grep -q "^link:   stopped" status.out || fail "the link is not recorded as stopped: $(cat status.out)"
ls ./*-wine-1.trace > /dev/null 2>&1 || fail "the driver wrote no trace file beside pbxlink-host.exe"

# A second day on which the store refuses the day's charges (it still passes the write check at
# the start, which a store refusing every charge would not): the Windows host keeps them in its
# charge journal, flushed before each acknowledgement, and an import moves them into the store once.
sqlite3 "$DB_UNIX" "CREATE TRIGGER broken BEFORE INSERT ON charges WHEN CAST(NEW.called_number AS TEXT) LIKE '0915550%' BEGIN SELECT RAISE(ABORT, 'disk full'); END;" \
  || fail "cannot break the store for the journal day"
cat > journal.scenario <<'SCENARIO'
wait-connect 30
charge 103 0915550001 30 0.40 1
charge 103 0915550002 90 1.10 2
settle 15
stats
echo day-over
sleep 60
SCENARIO
start_day journal.scenario
wait_for exchange.out "day-over" 30
stop_day
kill -TERM "$EXCHANGE_PID"
wait "$EXCHANGE_PID" || true
EXCHANGE_PID=""
timeout 60 "$WINESERVER" -w || true
summary=$(sed -n 's/^summary //p' exchange.out | tail -1)
case "$summary" in *'"answered_right":2,"answered_wrong":0,"unanswered":0,"lost":0'*) ;;
  *) fail "the journal day's charges were not all acknowledged: $summary" ;; esac
[ "$(grep -c '"called_number":"091555000[12]"' "$DB_UNIX.charge-journal")" -eq 2 ] \
  || fail "the journal does not hold the two refused charges: $(cat "$DB_UNIX.charge-journal" 2>&1)"
sqlite3 "$DB_UNIX" "DROP TRIGGER broken;" || fail "cannot mend the store"
out=$(host charges --import-journal) || fail "the import failed: $out"
case "$out" in *"moved 2 call charge(s)"*) ;; *) fail "the import said: $out" ;; esac
again=$(host charges --import-journal) || fail "a second import failed: $again"
case "$again" in *"no call charges wait"*) ;; *) fail "a second import said: $again" ;; esac
charges=$("$LINUX_HOST" --db "$DB_UNIX" charges --csv) || fail "the Linux host cannot read the charges: $charges"
[ "$(printf '%s\n' "$charges" | wc -l)" -eq 6 ] || fail "not exactly five charges stored after the import: $charges"
# The Windows host's CSV for a Croatian Excel: semicolons and decimal commas under a Croatian
# locale, as the Linux host writes them.
csv=$(LC_ALL=hr_HR.UTF-8 host charges --csv) || fail "the Windows host cannot list the charges as CSV: $csv"
case "$csv" in "id;call_time;calling_number;"*";101;0913456789;245;5;3,20;"*) ;;
  *) fail "the Windows host's CSV under hr_HR has no semicolons and decimal commas: $csv" ;; esac
# Every record ends in one CRLF, as RFC 4180 has it: no bare line feed, no doubled carriage return.
LC_ALL=hr_HR.UTF-8 timeout 30 "$WINE" "$SITE/pbxlink-host.exe" --db "$DB" charges --csv > charges.csv \
  || fail "the Windows host cannot write the charges' CSV to a file"
records=$(wc -l < charges.csv)
[ "$records" -ge 2 ] || fail "the CSV file has $records line(s)"
[ "$(grep -c $'\r$' charges.csv)" -eq "$records" ] || fail "not every CSV record ends in CRLF"
if grep -q $'\r\r' charges.csv; then fail "the CSV has a doubled carriage return"; fi
json=$(host charges --json) || fail "the Windows host cannot list the charges as JSON: $json"
case "$json" in *'"called_number":"0913456789","duration_seconds":245,"impulses":5,"charge":"3.20","charge_x10000":32000,'*) ;;
  *) fail "the Windows host's JSON does not carry the exact charge: $json" ;; esac
echo "pbxlink-host.exe under Wine: check-in and check-out sent, 3 charges stored, 2 more through the charge journal, every message answered right"
