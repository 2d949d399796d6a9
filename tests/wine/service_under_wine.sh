#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pbxlink-host.exe as a Windows service under Wine's Service Control Manager: installed with
# `service install` against the Linux exchange simulator on loopback, started, serving a check-in,
# the exchange's charges and a check-out, stopped (its exit and the link's stop recorded), started
# again against a second simulator on the same port (a damaged message, an outage and the
# recovery), stopped, and uninstalled. The install registers the event source that Event Viewer
# reads (checked by EVENT_PROBE as Event Viewer reads it); the service's entries are read from
# Wine's eventlog debug channel, since Wine keeps no Application log: ReportEventW writes each
# entry's text there, an error as "err:", a warning as "warn:", information as "trace:".
# usage: service_under_wine.sh WINE WINEBOOT WINESERVER PREFIX HOST_EXE DLL EXCHANGE LINUX_HOST EVENT_PROBE
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 HOST_EXE=$5 DLL=$6 EXCHANGE=$7 LINUX_HOST=$8 EVENT_PROBE=$9
for f in "$HOST_EXE" "$DLL" "$EXCHANGE" "$LINUX_HOST" "$EVENT_PROBE"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (make win32, then build the native tools)"; exit 1; }
done

# shellcheck source=wine_site.sh
source "$(dirname "$0")/wine_site.sh"
wine_lock_prefix "$PREFIX" "$0" "$@"
wine_environment "$PREFIX"

# The site's folder has a blank and a letter outside the ANSI code page: the installed command
# line must quote the executable's path and the database's so that the SCM's process gets them whole.
SITE_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-wine-service.XXXXXX")
SITE="$SITE_ROOT/Recepcija Čakovec"
mkdir "$SITE"
EXCHANGE_PID="" INSTALLED="" KEEPER_PID="" CONSOLE_PID=""
cleanup() {
  [ -n "$CONSOLE_PID" ] && kill -KILL "$CONSOLE_PID" 2>/dev/null || true
  if [ -n "$INSTALLED" ]; then
    timeout 60 "$WINE" "$SITE/pbxlink-host.exe" service uninstall >/dev/null 2>&1 || true
  fi
  exec 9>&-
  [ -n "$KEEPER_PID" ] && kill -TERM "$KEEPER_PID" 2>/dev/null || true
  # The service's process and Wine's service manager, in this test's own prefix only.
  timeout 30 "$WINESERVER" -k 2>/dev/null || true
  [ -n "$EXCHANGE_PID" ] && kill -TERM "$EXCHANGE_PID" 2>/dev/null || true
  rm -rf "$SITE_ROOT"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in exchange.out exchange.err; do
    [ -s "$SITE/$f" ] && { echo "--- $f"; tail -n 40 "$SITE/$f"; }
  done
  [ -s "$EVENT_LOG" ] && { echo "--- the Event Log's entries"; grep -a 'eventlog:ReportEventW' "$EVENT_LOG" | tail -n 40; }
  [ -f "$DB_UNIX" ] && { echo "--- events"; "$LINUX_HOST" --db "$DB_UNIX" events 2>&1 | tail -n 20; }
  exit 1
}

wine_prefix_ready "$WINEBOOT" "$WINESERVER" "$PREFIX"
# Wine's server, and its service manager with it, ends a few seconds after the prefix's last
# program; the next program boots it again, and it starts every automatic service afresh, as a
# Windows boot would. A program waiting for the test's end keeps one boot for the whole test.
# It waits on a pipe that this script holds open, and ends with it. Booting the prefix, it starts
# the service manager, whose services (the host's run among them) inherit its environment and
# its standard error: there Wine's eventlog channel writes what the service reports.
mkfifo "$SITE_ROOT/keep"
EVENT_LOG="$SITE_ROOT/eventlog.err"
timeout 60 "$WINESERVER" -w || true
WINEDEBUG=-all,+eventlog "$WINE" cmd.exe /c pause < "$SITE_ROOT/keep" > /dev/null 2> "$EVENT_LOG" &
KEEPER_PID=$!
exec 9> "$SITE_ROOT/keep"
# The boot is the keeper's only once Wine's own Event Log service has said it started: a program
# that boots the prefix before it would hand the service manager its own environment.
wait_for "$EVENT_LOG" "starting Event Log Service" 60
# A service left by an interrupted earlier run of this test would make the install fail.
timeout 60 "$WINE" sc delete pbxlink-host >/dev/null 2>&1 || true

cp "$HOST_EXE" "$SITE/pbxlink-host.exe"
cp "$DLL" "$SITE/pbxlink.dll"
cd "$SITE"
DATA_UNIX="$SITE/Baza Đakovo"
DATA_WIN="Z:$(printf '%s' "$DATA_UNIX" | tr / '\\')"
DB_UNIX="$DATA_UNIX/hotel.db"
DB="Z:$(printf '%s' "$DB_UNIX" | tr / '\\')"
host() { timeout 90 "$WINE" "$SITE/pbxlink-host.exe" "$@" | tr -d '\r'; }

start_exchange() {  # SCENARIO [PORT]
  : > exchange.out
  "$EXCHANGE" --listen "127.0.0.1:${2:-0}" --scenario "$1" > exchange.out 2> exchange.err &
  EXCHANGE_PID=$!
  wait_for exchange.out "listening " 10
  PORT=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' exchange.out | head -1)
}
stop_exchange() {
  kill -TERM "$EXCHANGE_PID" 2>/dev/null || true
  wait "$EXCHANGE_PID" || true
  EXCHANGE_PID=""
}
wait_link_up() {  # SECONDS: the service's run recorded the link up in the database
  local waited=0
  # Its exit says whether a run serves the file, which the Linux host cannot tell of a Windows one.
  until { "$LINUX_HOST" --db "$DB_UNIX" status 2>/dev/null || true; } | grep -q "^link:   up"; do
    sleep 0.2
    waited=$((waited + 1))
    [ "$waited" -lt $(($1 * 5)) ] || fail "the service's run did not record the link up in $1 s"
  done
}

# Outside the SCM the internal verb refuses, naming the commands to use.
code=0
out=$(host service-run --db probe.db --line tcp:127.0.0.1:9 2>&1) || code=$?
[ "$code" -eq 1 ] || fail "service-run from a console exited $code: $out"
case "$out" in *"'service-run' is for the Service Control Manager"*) ;; *) fail "service-run said: $out" ;; esac
code=0
out=$(host service start 2>&1) || code=$?
[ "$code" -eq 1 ] || fail "starting a service not installed exited $code: $out"
case "$out" in *"the service pbxlink-host is not installed"*) ;; *) fail "start before install said: $out" ;; esac

# An account that logs on with a password is refused before anything is made.
code=0
out=$(host service install --db "$DB" --line tcp:127.0.0.1:9 --account 'HOTEL\frontdesk' 2>&1) || code=$?
[ "$code" -eq 2 ] || fail "install as a person's account exited $code: $out"
case "$out" in *"the account 'HOTEL\frontdesk' logs on with a password"*) ;; *) fail "install as a person's account said: $out" ;; esac
[ ! -e "$DB_UNIX" ] && [ ! -e "$DATA_UNIX/pbxlink-host.exe" ] || fail "the refused install made files in $DATA_UNIX"
# A directory the administrator made keeps its access list, and install reads it back to see what
# LocalService may do there. Wine keeps none: it reads back one made from the Unix mode (Everyone
# gets the mode's "other" bits), by which LocalService may not write here; under Wine that is said
# and the install goes on, as every account is the Unix user.
mkdir -m 755 "$SITE/Zaključano"
LOCKED_WIN="Z:$(printf '%s' "$SITE/Zaključano" | tr / '\\')"
out=$(host service install --db "$LOCKED_WIN\\hotel.db" --line tcp:127.0.0.1:9 --account networkservice 2>&1) \
  || fail "install into a directory of 755 failed: $out"
INSTALLED=1
case "$out" in *"by the access list Wine reads back, NT AUTHORITY\\NetworkService may not make files in it (the data directory $LOCKED_WIN)"*"(its access list: D:"*"(A;OICI;0x1200a9;;;WD)"*) ;;
  *) fail "install into a directory of 755 did not say what the account may not do there: $out" ;; esac
case "$out" in *"data directory $LOCKED_WIN, with the trace files: its access list as it was"*) ;;
  *) fail "install changed the access list of a directory it did not make: $out" ;; esac
# The SCM's record (Wine's sc.exe has no qc): the account --account named, in its full name.
registry() {  # VALUE
  timeout 60 "$WINE" reg query 'HKLM\System\CurrentControlSet\Services\pbxlink-host' /v "$1" 2>/dev/null \
    | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
[ "$(registry ObjectName)" = 'NT AUTHORITY\NetworkService' ] || fail "the service runs as '$(registry ObjectName)'"
out=$(host service uninstall 2>&1) || fail "uninstall failed: $out"
INSTALLED=""

cat > day.scenario <<'SCENARIO'
wait-connect 60
wait-message CheckIn 1 60
charge 101 0913456789 245 3.20 5
charge 102 00442079460000 1320 18.75 23
settle 15
echo charges-sent
wait-message CheckOut 1 60
settle 15
stats
echo day-over
sleep 120
SCENARIO
start_exchange day.scenario

out=$(host service install --db "$DB" --line "tcp:127.0.0.1:$PORT" --trace-tag winsvc) || fail "install failed: $out"
INSTALLED=1
echo "$out"
# The service runs the copy of the program in its data directory, where the driver then writes
# its trace files, and loads the driver from the installed directory.
case "$out" in *"installed the service pbxlink-host (pbxlink host), run as NT AUTHORITY\\LocalService: \""*'\Baza Đakovo\pbxlink-host.exe" service-run --db "'"$DB"'" --library "'*'\Recepcija Čakovec\pbxlink.dll" --line tcp:127.0.0.1:'"$PORT"' --trace-tag winsvc'*) ;;
  *) fail "install did not say the quoted command line: $out" ;; esac
[ -f "$DB_UNIX" ] || fail "install did not create the database at $DB_UNIX"
cmp -s "$HOST_EXE" "$DATA_UNIX/pbxlink-host.exe" || fail "install did not copy the program into the data directory"
# The data directory's access list as install read it back (GetFileSecurityW): LocalService may
# make files there and owns what it makes, SYSTEM and the Administrators have full control, and
# nothing is inherited from above.
case "$out" in *"data directory $DATA_WIN, with the trace files: for NT AUTHORITY\\LocalService, SYSTEM and Administrators only (D:P(A;;0x1201bf;;;LS)(A;OICIIO;FA;;;LS)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA))"*) ;;
  *) fail "install did not set the data directory's access list: $out" ;; esac
# What Wine reads back (GetFileSecurityW): a list made from the Unix mode, whatever was set.
echo "the data directory's access list as Wine reads it back: $(printf '%s\n' "$out" | sed -n 's/^its access list read back: //p')"
# And as Windows's own tool lists it.
code=0
timeout 60 "$WINE" cacls "$DATA_WIN" > cacls.out 2>&1 || code=$?
echo "cacls of the data directory (exit $code): $(tr -d '\r' < cacls.out)"
timeout 60 "$WINE" sc query pbxlink-host > sc.out 2>&1 || fail "sc query does not see the installed service: $(cat sc.out)"
[ "$(registry ObjectName)" = 'NT AUTHORITY\LocalService' ] || fail "the service runs as '$(registry ObjectName)'"
[ "$(registry Start)" = 0x2 ] || fail "the service does not start with the system: Start is '$(registry Start)'"
# Wine 8 takes the recovery actions (ChangeServiceConfig2W succeeds) but keeps no FailureActions.
echo "the SCM's FailureActions as Wine keeps them: '$(registry FailureActions)'"
code=0
again=$(host service install --db "$DB" --line "tcp:127.0.0.1:$PORT" 2>&1) || code=$?
[ "$code" -eq 1 ] || fail "a second install exited $code: $again"
case "$again" in *"installed already"*) ;; *) fail "a second install said: $again" ;; esac
status=$(host service status 2>&1) || true
case "$status" in *"service: pbxlink-host is stopped"*) ;; *) fail "status before the start said: $status" ;; esac

# The event source as Event Viewer reads it: the key names this executable as the message file,
# with the error, warning and information types, and the file's message 1 is the entry's own text.
EXE_WINDOWS="Z:$(printf '%s' "$SITE/pbxlink-host.exe" | tr / '\\')"
probe=$(timeout 60 "$WINE" "$EVENT_PROBE" pbxlink 1 "Odbačen je oštećeni paket: Šime Đurđević" | tr -d '\r') \
  || fail "the event source cannot be read as Event Viewer reads it: $probe"
expected_probe="EventMessageFile=$EXE_WINDOWS
TypesSupported=7
message=[Odbačen je oštećeni paket: Šime Đurđević]"
[ "$probe" = "$expected_probe" ] || fail "the event source reads:
$probe
instead of:
$expected_probe"

out=$(host service start) || fail "start failed: $out"
case "$out" in *"started the service pbxlink-host"*) ;; *) fail "start said: $out" ;; esac
wait_link_up 60
status=$(host service status 2>&1) || fail "status of the running service failed: $status"
case "$status" in *"service: pbxlink-host is running"*"link:   up"*"served: by 'run', pid "*) ;;
  *) fail "status of the running service said: $status" ;; esac

out=$(host --db "$DB" checkin 101 --guest 1001 --first "Šime" --last "Đurđević" --lang HR) || fail "checkin failed: $out"
wait_for exchange.out "charges-sent" 60
out=$(host --db "$DB" checkout 101) || fail "checkout failed: $out"
wait_for exchange.out "day-over" 60

out=$(host service stop) || fail "stop failed: $out"
case "$out" in *"stopped the service pbxlink-host (exit 0)"*) ;; *) fail "stop said: $out" ;; esac
code=0
status=$(host service status 2>&1) || code=$?
[ "$code" -eq 4 ] || fail "status of the stopped service exited $code, not 4: $status"
case "$status" in *"service: pbxlink-host is stopped (last exit 0)"*"link:   stopped"*"served: NO 'run'"*) ;;
  *) fail "status of the stopped service said: $status" ;; esac
stop_exchange

summary=$(sed -n 's/^summary //p' exchange.out | tail -1)
echo "exchange: $summary"
case "$summary" in
  *'"received":{"CheckIn":1,"CheckOut":1}'*'"answered_right":2,"answered_wrong":0,"unanswered":0,"lost":0'*'"problems":[]'*) ;;
  *) fail "the exchange did not get every answer right: $summary" ;;
esac
charges=$("$LINUX_HOST" --db "$DB_UNIX" charges --csv) || fail "cannot read the charges: $charges"
for row in ',101,0913456789,245,5,3.20,' ',102,00442079460000,1320,23,18.75,'; do
  case "$charges" in *"$row"*) ;; *) fail "charge $row is not in the database: $charges" ;; esac
done
events=$("$LINUX_HOST" --db "$DB_UNIX" events) || fail "cannot read the events: $events"
for text in "Poslano je: Prijava za  Šime Đurđević, za telefon 101" "Poslano je: Odjava Šime Đurđević, za telefon 101"; do
  case "$events" in *"$text"*) ;; *) fail "no event '$text' in: $events" ;; esac
done
ls "$DATA_UNIX"/*-winsvc-1.trace > /dev/null 2>&1 || fail "the service's driver wrote no trace file in the data directory"
if ls ./*-winsvc-1.trace > /dev/null 2>&1; then fail "the service's driver wrote its trace beside the installed program"; fi

# The SCM started the run once: one start of the driver in its trace file.
[ "$(grep -c "Pokretanje komunikacije" "$DATA_UNIX"/*-winsvc-1.trace)" -eq 1 ] \
  || fail "the driver was started $(grep -c "Pokretanje komunikacije" "$DATA_UNIX"/*-winsvc-1.trace) times for one service start"

# Started again: a second day on the same port, the service's run connects anew.
cat > again.scenario <<'SCENARIO'
wait-connect 60
charge 103 014567890 62 0.90 2
settle 15
raw "<Msg Command=PostCharge Room="
drop 3
wait-connect 60
settle 15
stats
echo day-over
sleep 120
SCENARIO
start_exchange again.scenario "$PORT"
out=$(host service start) || fail "the second start failed: $out"
wait_for exchange.out "day-over" 60
out=$(host service stop) || fail "the second stop failed: $out"
case "$out" in *"(exit 0)"*) ;; *) fail "the second stop said: $out" ;; esac
stop_exchange
summary=$(sed -n 's/^summary //p' exchange.out | tail -1)
case "$summary" in *'"answered_right":1,"answered_wrong":0,"unanswered":0,"lost":0'*) ;;
  *) fail "the second day's charge was not acknowledged: $summary" ;; esac
"$LINUX_HOST" --db "$DB_UNIX" charges --csv | grep -q ',103,014567890,62,2,0.90,' || fail "the second day's charge is not stored"
[ "$(grep -c "Pokretanje komunikacije" "$DATA_UNIX"/*-winsvc-1.trace)" -eq 2 ] \
  || fail "the driver was started $(grep -c "Pokretanje komunikacije" "$DATA_UNIX"/*-winsvc-1.trace) times for two service starts"

# A start the run refuses: a run from a console serves the database already. The service stops
# at once with the run's exit status, and says why where an administrator looks.
"$WINE" "$SITE/pbxlink-host.exe" --db "$DB" run --line tcp:127.0.0.1:9 --trace-tag console \
  > console-run.out 2> console-run.err &
CONSOLE_PID=$!
wait_for console-run.err "pbxlink-host: driver " 60
code=0
out=$(host service start 2>&1) || code=$?
[ "$code" -eq 1 ] || fail "a start on a database another run serves exited $code: $out"
case "$out" in *"the service did not start: it is stopped (exit 1)"*) ;; *) fail "the refused start said: $out" ;; esac
kill -INT "$CONSOLE_PID"
wait "$CONSOLE_PID" || true
CONSOLE_PID=""

# What the three runs reported to the Event Log, each entry with its type: the refused start,
# the outage, the line's loss and the exchange out of reach, the damaged message (its letters
# converted from Windows-1250: č is U+010D, Wine writes \010d), the alarm on and off, the
# connections and the stops; none of the day's traffic (the check-in, its acknowledgement, the
# charges' summaries).
entries=$(grep -a 'eventlog:ReportEventW' "$EVENT_LOG" | sed 's/^[0-9a-f]*://') || true
for entry in 'err:eventlog:ReportEventW L"another run (PID ' \
             '\\Recepcija \010cakovec\\Baza \0110akovo\\hotel.db; stop it first (the front-desk commands work beside it)"' \
             'err:eventlog:ReportEventW L"Prekinuta je veza sa telefonskom centralom"' \
             'err:eventlog:ReportEventW L"line to the exchange lost: ' \
             'warn:eventlog:ReportEventW L"cannot reach the exchange at tcp:127.0.0.1:'"$PORT"': ' \
             'warn:eventlog:ReportEventW L"Odba\010den je o\0161te\0107eni paket bez odgovora: <Msg Command=PostCharge Room="' \
             'warn:eventlog:ReportEventW L"link alarm on: the link to the exchange failed"' \
             'trace:eventlog:ReportEventW L"Ponovo je uspostavljena veza sa telefonskom centralom"' \
             'trace:eventlog:ReportEventW L"link alarm off: the link is normal"' \
             'trace:eventlog:ReportEventW L"connected to the exchange at tcp:127.0.0.1:'"$PORT"'"' \
             'trace:eventlog:ReportEventW L"stopping"'; do
  printf '%s\n' "$entries" | grep -qF -- "$entry" || fail "the Event Log has no entry $entry"
done
[ "$(printf '%s\n' "$entries" | grep -cF 'ReportEventW L"stopping"')" -eq 2 ] || fail "not one stop entry per service stop"
for traffic in 'Poslano je' 'Primljen je ACK' 'Razgovor ' 'Primljen je paket'; do
  if printf '%s\n' "$entries" | grep -qF -- "L\"$traffic"; then fail "the day's traffic reached the Event Log: $traffic"; fi
done

out=$(host service uninstall) || fail "uninstall failed: $out"
case "$out" in *"removed the service pbxlink-host"*"removed the service's copy of the program"*) ;; *) fail "uninstall said: $out" ;; esac
INSTALLED=""
code=0
timeout 60 "$WINE" "$EVENT_PROBE" pbxlink 1 x > /dev/null 2>&1 || code=$?
[ "$code" -eq 2 ] || fail "the event source is still registered after the uninstall (probe exit $code)"
if timeout 60 "$WINE" sc query pbxlink-host > sc.out 2>&1; then fail "sc query still sees the service: $(cat sc.out)"; fi
code=0
out=$(host service status 2>&1) || code=$?
[ "$code" -eq 1 ] || fail "status after the uninstall exited $code: $out"
[ -f "$DB_UNIX" ] || fail "the uninstall removed the database"
[ ! -e "$DATA_UNIX/pbxlink-host.exe" ] || fail "the uninstall left the service's copy of the program"
echo "pbxlink-host.exe as a Windows service under Wine: installed with its event source, started, served a check-in, 2 charges and a check-out, stopped with exit 0, started again through a damaged message and an outage, stopped, uninstalled; $(printf '%s\n' "$entries" | grep -c .) Event Log entries, none of the traffic"
