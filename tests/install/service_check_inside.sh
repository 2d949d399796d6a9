#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Run inside a booted container by service_in_container.sh: installs the packages in
# /var/tmp/pbxlink-debs, starts an exchange simulator on loopback and the pbxlink-host service
# against it, and checks the service's life under systemd. Every check says what it saw; the
# exit status is 1 when any failed.
set -u
FAILED=0
UNIT=pbxlink-host.service
DB=/var/lib/pbxlink/hotel.db
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAILED=1; }
prop() { systemctl show -p "$1" --value "$UNIT"; }
# Polls a condition once a second for at most $1 seconds.
within() {
  local seconds=$1
  shift
  for _ in $(seq "$seconds"); do
    if "$@"; then return 0; fi
    sleep 1
  done
  "$@"
}
is_active() { [ "$(prop ActiveState)/$(prop SubState)" = active/running ]; }
charge_stored() { runuser -u pbxlink -- pbxlink-host --db "$DB" charges 2>/dev/null | grep -q 0914445566; }

echo "== installing: $(ls /var/tmp/pbxlink-debs)"
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q /var/tmp/pbxlink-debs/*.deb > /var/tmp/apt.log 2>&1; then
  tail -20 /var/tmp/apt.log
  echo "FAIL: the packages did not install"
  exit 1
fi
ok "installed: $(pbxlink-host --version)"

echo "== the installation"
LINK=/var/log/pbxlink/pbxlink-host
if [ -L "$LINK" ] && [ "$(readlink -f "$LINK")" = "$(command -v pbxlink-host)" ]; then
  ok "$LINK -> $(readlink "$LINK")"
else
  fail "$LINK is not a link to the installed program: $(ls -l "$LINK" 2>&1)"
fi
if out=$(systemd-analyze verify --man=no "$UNIT" 2>&1) && [ -z "$out" ]; then ok "systemd-analyze verify says nothing"; else fail "verify: $out"; fi
id pbxlink | grep -qw dialout && ok "pbxlink is in dialout" || fail "pbxlink: $(id pbxlink 2>&1)"

echo "== the exchange simulator on 127.0.0.1:4001"
cat > /var/tmp/scenario <<'EOF'
wait-connect 120
charge 101 0914445566 75 2.40 4
settle 60
EOF
pbxlink-exchange --listen 127.0.0.1:4001 --scenario /var/tmp/scenario --stay --log /var/tmp/exchange.jsonl \
  > /var/tmp/exchange.out 2>&1 &
echo "PBXLINK_LINE=tcp:127.0.0.1:4001" >> /etc/default/pbxlink-host
if [ "${PBXLINK_SERVICE_TEST_SIMPLE:-0}" = 1 ]; then
  mkdir -p /etc/systemd/system/$UNIT.d
  printf '[Service]\nType=simple\nWatchdogSec=0\n' > /etc/systemd/system/$UNIT.d/simple.conf
  systemctl daemon-reload
  echo "note: Type=simple without the watchdog (PBXLINK_SERVICE_TEST_SIMPLE=1): readiness is not checked"
fi

echo "== start"
if systemctl start "$UNIT"; then ok "systemctl start returned"; else fail "systemctl start: $(prop Result)"; fi
if is_active; then ok "active (running), Type=$(prop Type)"; else fail "not running: $(prop ActiveState)/$(prop SubState) $(prop Result)"; fi
if [ "${PBXLINK_SERVICE_TEST_SIMPLE:-0}" != 1 ]; then
  # Active only once the host said READY=1, which it does from the running driver: after its
  # start line ("driver ..., trace files ...") in the journal, not at the fork.
  said=$(journalctl -u "$UNIT" -o short-monotonic --no-pager | grep -m1 'trace files' | sed 's/^\[ *\([0-9.]*\)\].*/\1/')
  started=$(journalctl -u "$UNIT" -o short-monotonic --no-pager | grep -m1 'Started pbxlink-host' | sed 's/^\[ *\([0-9.]*\)\].*/\1/')
  if [ -n "$said" ] && [ -n "$started" ] && awk -v a="$said" -v b="$started" 'BEGIN { exit !(a < b) }'; then
    ok "active at $started s, after the host's start line at $said s"
  else
    fail "the service was not made active after the host's start (start line at '${said}', active at '${started}')"
  fi
fi
# The process as the host: once it has said where its trace files go (with Type=simple the
# start returns before systemd has even run the program).
host_started() { journalctl -u "$UNIT" --no-pager | grep -q 'trace files'; }
within 15 host_started || fail "the host did not say where its trace files go"
PID=$(prop MainPID)
if [ "$PID" -gt 0 ] 2>/dev/null; then
  status=$(cat /proc/"$PID"/status)
  user=$(ps -o user= -p "$PID")
  groups=$(ps -o supgrp= -p "$PID")
  [ "$user" = pbxlink ] && ok "runs as pbxlink (groups $groups)" || fail "runs as $user"
  grep -q '^NoNewPrivs:[[:space:]]*1' <<<"$status" && ok "no new privileges" || fail "NoNewPrivs not set"
  grep -q '^Seccomp:[[:space:]]*2' <<<"$status" && ok "system call filter in force" || fail "no seccomp filter"
  grep -q '^CapBnd:[[:space:]]*0000000000000000' <<<"$status" && ok "no capabilities" || fail "$(grep ^CapBnd <<<"$status")"
  exe=$(readlink /proc/"$PID"/exe)
  ok "its /proc/self/exe: $exe"
fi

echo "== a charge from the exchange"
if within 30 charge_stored; then ok "the charge to 0914445566 is in $DB"; else fail "no charge stored: $(runuser -u pbxlink -- pbxlink-host --db "$DB" charges 2>&1 | tail -5)"; fi
traces=$(find /var/log/pbxlink -maxdepth 1 -name '*.trace' -type f)
if [ -n "$traces" ]; then
  for t in $traces; do ok "trace file $(stat -c '%n %U:%G %a' "$t")"; done
  grep -qa 0914445566 $traces && ok "the trace file holds the charge" || fail "the charge is not in the trace file"
else
  fail "no trace file in /var/log/pbxlink: $(ls -la /var/log/pbxlink)"
fi
stray=$(find /usr/bin /usr/lib /var/lib/pbxlink -name '*.trace' 2>/dev/null)
[ -z "$stray" ] && ok "no trace file elsewhere" || fail "trace files elsewhere: $stray"
owner=$(stat -c %U:%G "$(command -v pbxlink-host)")
[ "$owner" = root:root ] && ok "the installed program stays root's" || fail "the installed program is $owner's"
ok "directories: $(stat -c '%n %U:%G %a' /var/lib/pbxlink /var/log/pbxlink | tr '\n' ' ')"
[ "$(stat -c %a /var/lib/pbxlink)" = 2770 ] || fail "/var/lib/pbxlink is not 2770"
[ "$(stat -c %a /var/log/pbxlink)" = 2750 ] || fail "/var/log/pbxlink is not 2750"
[ -z "$(find /var/lib/pbxlink -name bin)" ] || fail "a bin/ in the state directory"

echo "== stop"
systemctl stop "$UNIT"
code=$(prop ExecMainStatus)
result=$(prop Result)
[ "$code" = 0 ] && [ "$result" = success ] && ok "stopped, exit 0" || fail "stop: exit $code, result $result"
link=$(runuser -u pbxlink -- pbxlink-host --db "$DB" status 2>&1 | grep '^link:')
grep -q stopped <<<"$link" && ok "status: $link" || fail "status after stop: $link"

echo "== a serial exchange"
# The port root:dialout 0660, as udev makes it: only the service's dialout membership opens it.
if [ ! -e /dev/ttyS0 ]; then mknod /dev/ttyS0 c 4 64 2>/dev/null; fi
if [ -c /dev/ttyS0 ] && chgrp dialout /dev/ttyS0 && chmod 0660 /dev/ttyS0 && (exec 3<>/dev/ttyS0) 2>/dev/null; then
  sed -i 's|^PBXLINK_LINE=.*|PBXLINK_LINE=serial:/dev/ttyS0:9600|' /etc/default/pbxlink-host
  systemctl reset-failed "$UNIT" 2>/dev/null
  systemctl start "$UNIT" || fail "the start on the serial line: $(prop Result)"
  opened() { journalctl -u "$UNIT" --no-pager | grep -q 'connected to the exchange at serial:/dev/ttyS0'; }
  if within 15 opened; then ok "the service opened /dev/ttyS0"; else
    fail "the service did not open /dev/ttyS0: $(journalctl -u "$UNIT" --no-pager | grep ttyS0 | tail -2)"; fi
  systemctl stop "$UNIT"
  sed -i 's|^PBXLINK_LINE=.*|PBXLINK_LINE=tcp:127.0.0.1:4001|' /etc/default/pbxlink-host
else
  echo "skipped: no serial port 4:64 that opens in this container"
fi

echo "== killed, restarted"
systemctl reset-failed "$UNIT" 2>/dev/null
systemctl start "$UNIT" || fail "the second start: $(prop Result)"
FIRST=$(prop MainPID)
before=$(prop NRestarts)
restarted() { is_active && [ "$(prop MainPID)" != "$FIRST" ] && [ "$(prop MainPID)" != 0 ]; }
# PID 0 would signal this script's own process group.
if [ "$FIRST" -gt 0 ] 2>/dev/null && is_active; then
  kill -KILL "$FIRST"
  # RestartSec=10, then the start itself.
  if within 60 restarted; then
    ok "restarted by systemd: PID $FIRST killed, now $(prop MainPID), restarts $before -> $(prop NRestarts)"
  else
    fail "not restarted after SIGKILL: $(prop ActiveState)/$(prop SubState), PID $(prop MainPID)"
  fi
else
  fail "not running to be killed: $(prop ActiveState)/$(prop SubState), PID $FIRST"
fi
systemctl stop "$UNIT"

echo "== the journal of the service"
journalctl -u "$UNIT" --no-pager | tail -25
[ "$FAILED" = 0 ] && echo "all checks passed" || echo "some checks failed"
exit "$FAILED"
