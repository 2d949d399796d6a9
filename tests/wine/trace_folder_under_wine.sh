#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows DLL's trace file in a folder whose name holds letters outside the ANSI code page,
# under Wine with code page 1252 (Wine's default, most western installations) and 1250 (a
# Croatian one): the file appears beside the host with its name and its lines. And a file that
# another program holds locked: the operator is told once, naming the path as the driver tried it.
# And a file another program deletes while a pass of the driver holds it: the delete goes through,
# and the next call of Run writes into a new file of that name.
# usage: trace_folder_under_wine.sh WINE WINEBOOT WINESERVER PREFIX PROBE_EXE DLL
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 PROBE_EXE=$5 DLL=$6
for f in "$PROBE_EXE" "$DLL"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (make win32)"; exit 1; }
done

# shellcheck source=wine_site.sh
source "$(dirname "$0")/wine_site.sh"
wine_lock_prefix "$PREFIX" "$0" "$@"
wine_environment "$PREFIX"

SITE=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-wine-trace.XXXXXX")
trap 'rm -rf "$SITE"' EXIT
OUT=$SITE/probe.out
fail() {
  echo "FAIL: $*"
  # The probe's own lines are UTF-8, the driver's events Windows-1250.
  [ -s "$OUT" ] && { echo "--- probe output"; while IFS= read -r line; do
    case "$line" in "event "*) printf '%s\n' "$line" | iconv -f CP1250 -t UTF-8 ;; *) printf '%s\n' "$line" ;; esac
  done < "$OUT"; }
  exit 1
}
wine_prefix_ready "$WINEBOOT" "$WINESERVER" "$PREFIX"

# Wine takes the ANSI code page from the Unix locale of each process it starts (the registry's
# Nls\CodePage ACP does not change it); the probe prints GetACP() to show which one it got. The
# Unix side stays UTF-8, so that the folder's name reaches Windows whole.
probe() {  # FOLDER LOCALE ARGS...: runs the probe from the folder, its output in $OUT
  local folder=$1 locale=$2
  shift 2
  mkdir -p "$SITE/$folder"
  cp "$PROBE_EXE" "$SITE/$folder/pbxlink_wine_trace_probe.exe"
  cp "$DLL" "$SITE/$folder/pbxlink.dll"
  local code=0
  LC_ALL=$locale timeout 60 "$WINE" "$SITE/$folder/pbxlink_wine_trace_probe.exe" "$@" 2>"$SITE/probe.err" \
    | tr -d '\r' > "$OUT" || code=$?
  timeout 60 "$WINESERVER" -w || true
  [ "$code" -eq 0 ] || fail "the probe in '$folder' exited $code: $(cat "$SITE/probe.err")"
}

# The day's file as the probe names it (a Windows path in UTF-8), checked against the folder and
# the date, and its place on this side.
TRACE_WIN="" TRACE_FILE="" TRACE_UNIX=""
read_trace_name() {  # FOLDER ACP
  local folder=$1 acp=$2
  [ "$(sed -n 's/^acp //p' "$OUT")" = "$acp" ] || fail "not under code page $acp: $(head -1 "$OUT")"
  TRACE_WIN=$(sed -n 's/^trace //p' "$OUT")
  local unix_dir
  unix_dir=$(cd "$SITE/$folder" && pwd -P)
  local expected_dir
  expected_dir="Z:$(printf '%s' "$unix_dir" | tr / '\\')"
  case "$TRACE_WIN" in "$expected_dir\\"[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-Čakovec-7.trace) ;;
    *) fail "the probe names the trace file $TRACE_WIN, not one in $expected_dir" ;; esac
  TRACE_FILE=${TRACE_WIN##*\\}
  local stamp=${TRACE_FILE:0:8}
  [ "$stamp" = "$DAY_BEFORE" ] || [ "$stamp" = "$(date +%Y%m%d)" ] || fail "$stamp is not today"
  TRACE_UNIX="$unix_dir/$TRACE_FILE"
}

writes_beside_the_host() {  # FOLDER LOCALE ACP
  local folder=$1 locale=$2 acp=$3
  DAY_BEFORE=$(date +%Y%m%d)
  probe "$folder" "$locale" --runs 3
  read_trace_name "$folder" "$acp"
  ! grep -aq '^event ' "$OUT" || fail "events in '$folder' under code page $acp: $(grep -a '^event ' "$OUT" | iconv -f CP1250 -t UTF-8)"
  [ -f "$TRACE_UNIX" ] || fail "no trace file in '$folder' under code page $acp: $(ls "$SITE/$folder")"
  [ "$(find "$SITE" -name '*.trace' | wc -l)" -eq 1 ] || fail "trace files elsewhere: $(find "$SITE" -name '*.trace')"
  local lines
  lines=$(grep -c $'^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] Pokretanje komunikacije\r$' "$TRACE_UNIX" || true)
  [ "$lines" -eq 3 ] && [ "$(wc -l < "$TRACE_UNIX")" -eq 3 ] \
    || fail "the trace file in '$folder' does not hold the three start lines: $(cat -v "$TRACE_UNIX")"
  rm -f "$TRACE_UNIX"
  echo "code page $acp, folder '$folder': $TRACE_FILE with 3 start lines"
}

told_once_when_locked() {  # FOLDER FOLDER_TOLD LOCALE ACP: FOLDER_TOLD is how the event spells it
  local folder=$1 told=$2 locale=$3 acp=$4
  DAY_BEFORE=$(date +%Y%m%d)
  probe "$folder" "$locale" --lock --runs 5
  read_trace_name "$folder" "$acp"
  grep -q '^locked$' "$OUT" || fail "the probe did not lock the trace file"
  local events
  events=$(grep -a '^event ' "$OUT" | iconv -f CP1250 -t UTF-8) || fail "an event is not Windows-1250"
  local parent=${TRACE_WIN%\\*}
  parent=${parent%\\*}
  local expected="event Neuspjelo otvaranje datoteke praćenja: $parent\\$told\\$TRACE_FILE"
  [ "$events" = "$expected" ] || fail "not exactly the one event '$expected' in five runs: $events"
  # Told at the first line that was lost, during the first run.
  [ "$(grep -a -A1 '^locked$' "$OUT" | tail -1 | cut -c1-6)" = "event " ] || fail "the event did not come with the first run"
  [ ! -s "$TRACE_UNIX" ] || fail "lines went into the locked file: $(cat -v "$TRACE_UNIX")"
  rm -f "$TRACE_UNIX"
  echo "code page $acp, folder '$folder' locked: one event in five runs, naming ...\\$told\\$TRACE_FILE"
}

deleted_during_a_pass() {  # FOLDER LOCALE ACP
  local folder=$1 locale=$2 acp=$3
  DAY_BEFORE=$(date +%Y%m%d)
  probe "$folder" "$locale" --delete-in-pass --runs 2
  read_trace_name "$folder" "$acp"
  grep -q '^deleted in pass$' "$OUT" \
    || fail "another program could not delete the trace file a pass holds: $(grep -a '^delete' "$OUT")"
  [ -f "$TRACE_UNIX" ] || fail "the next call of Run wrote no new file: $(ls "$SITE/$folder")"
  grep -q $'^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] Pokretanje komunikacije\r$' "$TRACE_UNIX" && [ "$(wc -l < "$TRACE_UNIX")" -eq 1 ] \
    || fail "the new file holds not just the second call's start line: $(cat -v "$TRACE_UNIX")"
  rm -f "$TRACE_UNIX"
  echo "code page $acp, folder '$folder': the file deleted during a pass, the next call wrote a new one"
}

deleted_during_a_pass "Recepcija Đakovo" hr_HR.UTF-8 1250
writes_beside_the_host "Recepcija Đakovo" C.UTF-8 1252
writes_beside_the_host "Čakovec Recepcija" C.UTF-8 1252
writes_beside_the_host "Recepcija Đakovo" hr_HR.UTF-8 1250
writes_beside_the_host "Čakovec Recepcija" hr_HR.UTF-8 1250
# A path longer than MAX_PATH, which the executable's path is read into first.
writes_beside_the_host "$(printf 'Recepcija Đakovo %.0s' 1 2 3 4 5 6 7 8)/$(printf 'Čakovec %.0s' {1..16})" hr_HR.UTF-8 1250
told_once_when_locked "Recepcija Đakovo" "Recepcija Đakovo" C.UTF-8 1252
told_once_when_locked "Recepcija Đakovo" "Recepcija Đakovo" hr_HR.UTF-8 1250
# A letter that Windows-1250 lacks reaches the event log as '?'.
told_once_when_locked "Recepcija Ωmega" "Recepcija ?mega" C.UTF-8 1252
echo "pbxlink.dll under Wine: the trace file beside the host in every folder, one event for a locked one," \
  "deletable while a pass holds it"
