#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The setup program under Wine, as a site installs it without questions: made from the cross build
# with makensis, run with /S /LINE=tcp:127.0.0.1:PORT into a prefix without pbxlink, its files in
# Program Files, its Start menu entries, its uninstall key, the service pbxlink-host registered,
# running and serving the Linux simulator, the link report's command, an upgrade in place that
# keeps the line; then the silent uninstall
# (service, files, entries and key gone, the database kept), and a second round whose uninstall
# with /REMOVEDATA takes the data directory too. A silent install without a good line is refused.
# usage: installer_under_wine.sh WINE WINEBOOT WINESERVER PREFIX WIN32_BUILD EXCHANGE LINUX_HOST MAKENSIS
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 WIN32_BUILD=$5 EXCHANGE=$6 LINUX_HOST=$7 MAKENSIS=$8
if [ "$MAKENSIS" = - ] || ! command -v "$MAKENSIS" >/dev/null 2>&1; then
  echo "SKIP: makensis not found (apt-get install nsis): the setup program is not made"
  exit 77
fi
for f in "$WIN32_BUILD/Win32Installer.cmake" "$WIN32_BUILD/tools/pbxlink-host.exe" "$EXCHANGE" "$LINUX_HOST"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (make win32, then build the native tools)"; exit 1; }
done

# shellcheck source=wine_site.sh
source "$(dirname "$0")/wine_site.sh"
wine_lock_prefix "$PREFIX" "$0" "$@"
wine_environment "$PREFIX"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-wine-setup.XXXXXX")
EXCHANGE_PID="" KEEPER_PID=""
PF="$PREFIX/drive_c/Program Files/pbxlink"
DATA="$PREFIX/drive_c/ProgramData/pbxlink"
MENU="$PREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/pbxlink"
KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\pbxlink'
cleanup() {
  if [ -f "$PF/pbxlink-host.exe" ]; then
    timeout 60 "$WINE" "C:\\Program Files\\pbxlink\\pbxlink-host.exe" service uninstall >/dev/null 2>&1 || true
  fi
  exec 9>&-
  [ -n "$KEEPER_PID" ] && kill -TERM "$KEEPER_PID" 2>/dev/null || true
  timeout 30 "$WINESERVER" -k 2>/dev/null || true
  [ -n "$EXCHANGE_PID" ] && kill -TERM "$EXCHANGE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in exchange.out exchange.err; do
    [ -s "$WORK/$f" ] && { echo "--- $f"; tail -n 30 "$WORK/$f"; }
  done
  exit 1
}

# The setup program of this build, made here so that the test never runs an old one.
cmake -DMAKENSIS="$MAKENSIS" -DOUT="$WORK" -P "$WIN32_BUILD/Win32Installer.cmake" > "$WORK/makensis.out" 2>&1 \
  || { cat "$WORK/makensis.out"; fail "the setup program could not be made"; }
SETUP=$(ls "$WORK"/pbxlink-*-setup.exe)
VERSION=$(basename "$SETUP" | sed 's/^pbxlink-\(.*\)-setup\.exe$/\1/')
echo "setup program $(basename "$SETUP"): $(stat -c %s "$SETUP") bytes"

wine_prefix_ready "$WINEBOOT" "$WINESERVER" "$PREFIX"
# One boot of Wine for the whole test (see service_under_wine.sh): its service manager lives on.
mkfifo "$WORK/keep"
"$WINE" cmd.exe /c pause < "$WORK/keep" > /dev/null 2>&1 &
KEEPER_PID=$!
exec 9> "$WORK/keep"
# What an interrupted earlier run left: the prefix is to hold no pbxlink when the setup runs.
timeout 60 "$WINE" sc delete pbxlink-host >/dev/null 2>&1 || true
timeout 60 "$WINE" reg delete "$KEY" /f >/dev/null 2>&1 || true
timeout 60 "$WINE" reg delete 'HKLM\Software\pbxlink' /f >/dev/null 2>&1 || true
rm -rf "$PF" "$DATA" "$MENU"
cd "$WORK"
cp "$SETUP" "$PREFIX/drive_c/pbxlink-setup.exe"
setup() { timeout 120 "$WINE" 'C:\pbxlink-setup.exe' "$@"; }

# Without a line, or with one pbxlink-host.exe refuses, there is nothing to serve: exit 2 and
# nothing installed.
for args in "/S" "/S /LINE=tcp:10.0.0.5" "/S /LINE=serial:COM1:1234"; do
  code=0
  # shellcheck disable=SC2086
  setup $args > setup.out 2>&1 || code=$?
  [ "$code" -eq 2 ] || fail "a silent install with '$args' exited $code"
  [ ! -e "$PF" ] || fail "a silent install with '$args' installed files"
done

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
cat > day.scenario <<'SCENARIO'
wait-connect 60
charge 101 0913456789 245 3.20 5
settle 15
stats
echo day-over
sleep 120
SCENARIO
query() {  # VALUE: the uninstall key's value as reg.exe lists it
  timeout 60 "$WINE" reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
uninstall() {  # ARGS: the QuietUninstallString with ARGS, waited for until the program's folder is gone
  local quiet
  quiet=$(query QuietUninstallString)
  case "$quiet" in '"C:\Program Files\pbxlink\uninstall.exe" /S') ;; *) fail "QuietUninstallString is '$quiet'" ;; esac
  # The uninstaller runs a copy of itself from the temporary folder and returns at once, as it
  # does from Add/Remove Programs: its work is seen in the prefix.
  timeout 60 "$WINE" 'C:\Program Files\pbxlink\uninstall.exe' /S "$@" > uninstall.out 2>&1 || true
  local waited=0
  while [ -e "$PF" ] || timeout 30 "$WINE" sc query pbxlink-host > /dev/null 2>&1; do
    sleep 0.5
    waited=$((waited + 1))
    [ "$waited" -lt 120 ] || fail "the uninstall did not finish in 60 s: $(ls -R "$PF" 2>&1 | head)"
  done
}
install_and_serve() {  # ROUND
  start_exchange day.scenario
  local started=$SECONDS
  setup /S "/LINE=tcp:127.0.0.1:$PORT" > setup.out 2>&1 || fail "round $1: the silent install exited $?"
  echo "round $1: silent install in $((SECONDS - started)) s"
  for f in pbxlink-host.exe pbxlink.dll pbxlink-trace.exe link-report.cmd uninstall.exe README.txt LICENSE.txt \
    CHANGELOG.md docs/protocol.md docs/trace-format.md include/pbxlink/host_interface.h include/pbxlink/texts.h \
    include/pbxlink/version.h lib/pbxlink.lib lib/libpbxlink.dll.a lib/pbxlink.def; do
    [ -f "$PF/$f" ] || fail "round $1: no $f in Program Files\\pbxlink"
  done
  cmp -s "$PF/pbxlink.dll" "$WIN32_BUILD/src/pbxlink.dll" || fail "round $1: the installed DLL is not the build's"
  # The service runs the copy in its data directory, which install made with the database.
  [ -f "$DATA/hotel.db" ] || fail "round $1: no database in ProgramData\\pbxlink"
  cmp -s "$DATA/pbxlink-host.exe" "$PF/pbxlink-host.exe" || fail "round $1: no service copy of the program"
  local sc
  sc=$(timeout 60 "$WINE" sc query pbxlink-host 2>&1 | tr -d '\r') || fail "round $1: sc query does not see the service: $sc"
  case "$sc" in *RUNNING*) ;; *) fail "round $1: the service is not running: $sc" ;; esac
  local account
  account=$(timeout 60 "$WINE" reg query 'HKLM\System\CurrentControlSet\Services\pbxlink-host' /v ObjectName 2>&1 \
    | tr -d '\r' | sed -n 's/^ *ObjectName *REG_SZ *//p')
  [ "$account" = 'NT AUTHORITY\LocalService' ] || fail "round $1: the service runs as '$account'"
  wait_for exchange.out "day-over" 60
  "$LINUX_HOST" --db "$DATA/hotel.db" charges --csv | grep -q ',101,0913456789,245,5,3.20,' \
    || fail "round $1: the service did not store the simulator's charge"
  ls "$DATA"/*-pbxlink-1.trace > /dev/null 2>&1 || fail "round $1: no trace file in the data directory"
  stop_exchange

  # Add/Remove Programs' entry.
  [ "$(query DisplayName)" = "pbxlink $VERSION" ] || fail "DisplayName is '$(query DisplayName)'"
  [ "$(query DisplayVersion)" = "$VERSION" ] || fail "DisplayVersion is '$(query DisplayVersion)'"
  [ "$(query Publisher)" = "pbxlink maintainers" ] || fail "Publisher is '$(query Publisher)'"
  [ "$(query UninstallString)" = '"C:\Program Files\pbxlink\uninstall.exe"' ] \
    || fail "UninstallString is '$(query UninstallString)'"
  local size
  size=$(query EstimatedSize)
  # In KiB, about what the folder holds.
  local du
  du=$(du -sk "$PF" | cut -f1)
  [ -n "$size" ] && [ $((size)) -gt $((du / 2)) ] && [ $((size)) -lt $((du * 2)) ] \
    || fail "EstimatedSize is '$size' for a folder of $du KiB"
}

install_and_serve 1
# The Start menu, for all users: the status in a console that stays open, the link report, both
# started with the administrator's rights (the link's RunAsUser flag), and the uninstaller.
for link in "pbxlink status" "pbxlink link report" "Uninstall pbxlink"; do
  [ -f "$MENU/$link.lnk" ] || fail "no Start menu entry '$link': $(ls "$MENU" 2>&1)"
done
for link in "pbxlink status" "pbxlink link report"; do
  flags=$(od -An -tx1 -j 21 -N 1 "$MENU/$link.lnk" | tr -d ' ')
  [ $((0x$flags & 0x20)) -ne 0 ] || fail "'$link' does not start with the administrator's rights (flags byte $flags)"
done
strings -a -el "$MENU/pbxlink status.lnk" | grep -qF '/k ""C:\Program Files\pbxlink\pbxlink-host.exe" service status"' \
  || fail "'pbxlink status' does not run the status: $(strings -a -el "$MENU/pbxlink status.lnk")"
strings -a "$MENU/pbxlink link report.lnk" "$MENU/pbxlink status.lnk" | tr -d '\r' > links.txt
grep -qi 'link-report.cmd' links.txt || fail "'pbxlink link report' does not run link-report.cmd"
grep -qi 'cmd.exe' links.txt || fail "'pbxlink status' does not run cmd.exe"
# The status entry's command, and the report's, as the entries run them (the report to a file).
status=$(timeout 60 "$WINE" 'C:\Program Files\pbxlink\pbxlink-host.exe' service status 2>&1 | tr -d '\r') || true
case "$status" in *"service: pbxlink-host is running"*"link:"*) ;; *) fail "service status said: $status" ;; esac
timeout 60 "$WINE" cmd /c 'C:\Program Files\pbxlink\link-report.cmd' 'C:\report.html' > report.out 2>&1 \
  || fail "link-report.cmd failed: $(tr -d '\r' < report.out)"
grep -q '<html' "$PREFIX/drive_c/report.html" || fail "link-report.cmd wrote no report: $(tr -d '\r' < report.out)"
echo "link report: $(tr -d '\r' < report.out)"

# An upgrade over the installation, silently and without /LINE: the earlier service is removed
# first, and the new one serves the line the installation kept, on the same database.
start_exchange day.scenario "$PORT"
setup /S > setup.out 2>&1 || fail "the upgrade without /LINE exited $?"
wait_for exchange.out "day-over" 60
stop_exchange
[ "$("$LINUX_HOST" --db "$DATA/hotel.db" charges --csv | grep -c ',101,0913456789,245,5,3.20,')" -eq 2 ] \
  || fail "the upgrade's service did not serve the kept line on the kept database"
echo "round 1: upgraded in place, the line kept"

uninstall
[ ! -e "$MENU" ] || fail "the uninstall left the Start menu entries: $(ls "$MENU")"
if timeout 60 "$WINE" reg query "$KEY" > /dev/null 2>&1; then fail "the uninstall left the uninstall key"; fi
[ -f "$DATA/hotel.db" ] || fail "the uninstall removed the database without /REMOVEDATA"
ls "$DATA"/*-pbxlink-1.trace > /dev/null 2>&1 || fail "the uninstall removed the trace files without /REMOVEDATA"
[ ! -e "$DATA/pbxlink-host.exe" ] || fail "the uninstall left the service's copy of the program"
echo "round 1: uninstalled, the database kept"

# Again on the kept database, which then holds the charge of both rounds; /REMOVEDATA takes it.
install_and_serve 2
[ "$("$LINUX_HOST" --db "$DATA/hotel.db" charges --csv | grep -c ',101,0913456789,245,5,3.20,')" -eq 3 ] \
  || fail "the second round did not go on with the kept database"
uninstall /REMOVEDATA
[ ! -e "$DATA" ] || fail "the uninstall with /REMOVEDATA left $(ls "$DATA")"
echo "the setup program under Wine: refused without a line; installed silently twice, served the simulator, uninstalled keeping the data, then with /REMOVEDATA removing it"
