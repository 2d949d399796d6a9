#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The service unit's sandbox as systemd-analyze security scores it (0 is shut tight, 10 wide
# open), from the unit file alone: the score must stay at most the given one. Prints the score
# and every setting still counted against the unit.
set -euo pipefail
ANALYZE=$1 UNIT=$2 MAX=$3

OUT=$("$ANALYZE" security --offline=yes --no-pager "$UNIT" 2>&1) || {
  echo "$OUT"; echo "systemd-analyze security failed"; exit 1; }
SCORE=$(printf '%s\n' "$OUT" | sed -n 's/^→ Overall exposure level for [^:]*: \([0-9][0-9]*\.[0-9]\).*/\1/p')
if [ -z "$SCORE" ]; then
  echo "$OUT"; echo "no overall exposure level in systemd-analyze security's output"; exit 1
fi
echo "exposure $SCORE (at most $MAX); still exposed:"
printf '%s\n' "$OUT" | grep '^✗' || echo "(nothing)"
if awk -v s="$SCORE" -v m="$MAX" 'BEGIN { exit !(s > m) }'; then
  echo "the unit's exposure $SCORE is above $MAX"
  exit 1
fi
