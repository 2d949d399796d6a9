#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the service unit with systemd-analyze verify in a scratch root laid out as a fresh
# install has it: the system's own units, the packaged program at its installed path (its
# content is not on trial) and the package's link to it in /var/log/pbxlink, which the unit
# starts. Nothing a first start would make is there. verify exits 0 on unknown keys and values
# it ignores, so any word it says fails the check.
set -euo pipefail
ANALYZE=$1 UNIT=$2 BINDIR=$3
LINK=/var/log/pbxlink/pbxlink-host

SYSTEM_UNITS=""
for d in /lib/systemd/system /usr/lib/systemd/system; do
  [ -f "$d/sysinit.target" ] && { SYSTEM_UNITS=$d; break; }
done
if [ -z "$SYSTEM_UNITS" ]; then
  echo "skipped: no systemd units on this machine (sysinit.target not found), nothing to verify against"
  exit 77
fi

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-unit.XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT/lib/systemd" "$ROOT/etc/systemd/system" "$ROOT/etc/default" "$ROOT$BINDIR" "$ROOT$(dirname "$LINK")"
cp -a "$SYSTEM_UNITS" "$ROOT/lib/systemd/system"
cp "$UNIT" "$ROOT/etc/systemd/system/"
printf '#!/bin/sh\n' > "$ROOT$BINDIR/pbxlink-host"
chmod 755 "$ROOT$BINDIR/pbxlink-host"
ln -s "$BINDIR/pbxlink-host" "$ROOT$LINK"
: > "$ROOT/etc/default/pbxlink-host"

# The unit starts the program through the package's link and nothing else: a command the
# package does not ship (a copy made at start) would fail on a fresh install.
COMMANDS=$(sed -n 's/^Exec[A-Za-z]*=[-+@!:]*\(\/[^ ]*\).*/\1/p' "$UNIT")
if [ "$COMMANDS" != "$LINK" ]; then
  echo "the unit's commands are not the package's link $LINK alone:"
  echo "$COMMANDS"
  exit 1
fi

OUT=$("$ANALYZE" verify --man=no --root="$ROOT" "$(basename "$UNIT")" 2>&1) || {
  echo "$OUT"; echo "systemd-analyze verify failed"; exit 1; }
if [ -n "$OUT" ]; then
  echo "$OUT"; echo "systemd-analyze verify found something to say about the unit"; exit 1
fi
echo "verified: $(basename "$UNIT") with $LINK -> $BINDIR/pbxlink-host"
grep -E '^(Type|User|StateDirectory|LogsDirectory|ProtectSystem|SupplementaryGroups|EnvironmentFile|Restart|ExecStart)=' "$UNIT"
