#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the service unit with systemd-analyze verify in a scratch root that holds the system's
# own units and the unit's commands, so that only the unit itself is judged. verify exits 0 on
# unknown keys and values it ignores, so any word it says fails the check.
set -euo pipefail
ANALYZE=$1 UNIT=$2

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
mkdir -p "$ROOT/lib/systemd" "$ROOT/etc/systemd/system"
cp -a "$SYSTEM_UNITS" "$ROOT/lib/systemd/system"
cp "$UNIT" "$ROOT/etc/systemd/system/"
# The commands the unit starts, as executables at their paths (their content is not on trial).
sed -n 's/^Exec[A-Za-z]*=[-+@!:]*\(\/[^ ]*\).*/\1/p' "$UNIT" | while read -r command; do
  mkdir -p "$ROOT$(dirname "$command")"
  printf '#!/bin/sh\n' > "$ROOT$command"
  chmod 755 "$ROOT$command"
done

OUT=$("$ANALYZE" verify --man=no --root="$ROOT" "$(basename "$UNIT")" 2>&1) || {
  echo "$OUT"; echo "systemd-analyze verify failed"; exit 1; }
if [ -n "$OUT" ]; then
  echo "$OUT"; echo "systemd-analyze verify found something to say about the unit"; exit 1
fi
echo "verified: $(basename "$UNIT")"
grep -E '^(User|StateDirectory|ProtectSystem|SupplementaryGroups|EnvironmentFile|Restart)=' "$UNIT"
