#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pbxlink-trace.exe under Wine on trace files that pbxlink.dll wrote under Wine (the Windows test
# host plays the transcripts beside it), read from a directory whose name has letters outside
# the ANSI code page: its conversation, JSON, summary and report must be those of the Linux
# pbxlink-trace on the same files. Redirected, the Windows tool writes its text with CRLF line ends, as the C
# runtime does for every Windows program; the report is written byte for byte.
# usage: trace_exe_under_wine.sh WINE WINEBOOT WINESERVER PREFIX CROSS_BUILD TRANSCRIPTS LINUX_TRACE
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 CROSS=$5 TRANSCRIPTS=$6 LINUX_TRACE=$7
TRACE_EXE=$CROSS/tools/trace/pbxlink-trace.exe HOST_EXE=$CROSS/tests/wine/pbxlink_wine_host.exe DLL=$CROSS/src/pbxlink.dll
for f in "$TRACE_EXE" "$HOST_EXE" "$DLL" "$LINUX_TRACE"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (make win32, then build the native tools)"; exit 1; }
done
# shellcheck source=wine_site.sh
source "$(dirname "$0")/wine_site.sh"
wine_lock_prefix "$PREFIX" "$0" "$@"
wine_environment "$PREFIX"
# One zone for the driver and both readers, in a form the Windows C runtime reads too.
export TZ=UTC0

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-wine-trace.XXXXXX")
# The prefix goes to its next user only once its Wine server has gone: a program started while the
# server is ending can lose its connection to it.
trap 'rm -rf "$WORK"; timeout 60 "$WINESERVER" -w || true' EXIT
fail() { echo "FAIL: $*"; exit 1; }
wine_prefix_ready "$WINEBOOT" "$WINESERVER" "$PREFIX"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# The driver writes its trace files beside the test host.
HOST_DIR="$WORK/host"
mkdir -p "$HOST_DIR"
cp "$HOST_EXE" "$HOST_DIR/pbxlink_wine_host.exe"
cp "$DLL" "$HOST_DIR/pbxlink.dll"
cd "$HOST_DIR"
played=$(timeout 240 "$WINE" "$HOST_DIR/pbxlink_wine_host.exe" "$(windows_path "$TRANSCRIPTS")" 2>&1 | tr -d '\r') \
  || fail "the Windows test host failed: $played"
mapfile -t traces < <(ls -- *.trace 2>/dev/null | sort)
[ "${#traces[@]}" -gt 0 ] || fail "the DLL wrote no trace file: $played"

SITE="$WORK/Recepcija Đakovo"
mkdir -p "$SITE"
cp -- "${traces[@]}" "$SITE/"
cp "$TRACE_EXE" "$SITE/pbxlink-trace.exe"
cd "$SITE"

# Every line of a redirected Windows output ends in CRLF; the bytes without the CRs must be the
# Linux tool's.
same_text() {  # NAME WINDOWS_FILE LINUX_FILE
  if [ -s "$2" ] && LC_ALL=C grep -qv $'\r$' "$2"; then fail "$1: a line of the Windows output does not end in CRLF"; fi
  tr -d '\r' < "$2" > "$2.lf"
  cmp -s "$2.lf" "$3" || fail "$1 differs from the Linux tool's:
$(diff "$3" "$2.lf" | head -20)"
}
# name | arguments before the files
modes=(
  "conversation|--color never"
  "json|--json"
  "summary|--summary"
  "summary-json|--summary --json"
  "one room|--room 101 --color never"
  "one room, values after '='|--room=101 --color=never"
)
compared=0
for mode in "${modes[@]}"; do
  IFS='|' read -r name args <<< "$mode"
  read -r -a argv <<< "$args"
  for set in all each; do
    if [ "$set" = all ]; then groups=("${traces[*]}"); else groups=("${traces[@]}"); fi
    for group in "${groups[@]}"; do
      read -r -a files <<< "$group"
      linux_code=0 windows_code=0
      "$LINUX_TRACE" "${argv[@]}" "${files[@]}" > linux.out 2> linux.err || linux_code=$?
      timeout 60 "$WINE" "$SITE/pbxlink-trace.exe" "${argv[@]}" "${files[@]}" > windows.out 2> windows.err || windows_code=$?
      [ "$windows_code" -eq "$linux_code" ] || fail "$name of ${files[*]}: exit $windows_code on Windows, $linux_code on Linux"
      # A file may hold nothing of one room; all of them together hold something of every mode.
      [ "$set" = each ] || [ -s linux.out ] || fail "$name of ${files[*]}: the Linux tool wrote nothing"
      same_text "$name of ${files[*]}" windows.out linux.out
      same_text "$name of ${files[*]} (standard error)" windows.err linux.err
      compared=$((compared + 1))
    done
  done
done

# The report page, byte for byte.
"$LINUX_TRACE" --report linux.html "${traces[@]}" 2> /dev/null || fail "the Linux tool wrote no report"
timeout 60 "$WINE" "$SITE/pbxlink-trace.exe" --report windows.html "${traces[@]}" 2> /dev/null \
  || fail "pbxlink-trace.exe wrote no report"
cmp -s windows.html linux.html || fail "the report differs from the Linux tool's:
$(diff linux.html windows.html | head -20)"
compared=$((compared + 1))

# Whole Windows paths, in the directory named with letters outside the ANSI code page: the same
# conversation as from the Linux paths.
windows_files=()
linux_files=()
for t in "${traces[@]}"; do
  windows_files+=("$(windows_path "$SITE/$t")")
  linux_files+=("$SITE/$t")
done
"$LINUX_TRACE" --color never "${linux_files[@]}" > linux.out 2> /dev/null || fail "the Linux tool failed on full paths"
timeout 60 "$WINE" "$SITE/pbxlink-trace.exe" --color never "${windows_files[@]}" > windows.out 2> windows.err \
  || fail "pbxlink-trace.exe failed on full Windows paths: $(cat windows.err)"
same_text "the conversation from full Windows paths" windows.out linux.out
compared=$((compared + 1))
# In a console (Wine makes one of a terminal; script(1) gives it one, as wide as the longest
# line): every letter and arrow arrives through WriteConsoleW, whatever the console's code page.
# UTF-8 bytes written to it through the C runtime would arrive as other letters. The console's
# own cursor sequences and the blanks it pads lines with are left out of the comparison.
if command -v script > /dev/null 2>&1; then
  "$LINUX_TRACE" --color never "${traces[@]}" 2> /dev/null | sed 's/ *$//' > linux.out
  command_line="stty cols 2000 rows 50; \"$WINE\" \"$SITE/pbxlink-trace.exe\" --color never ${traces[*]} 2> console.err"
  timeout 60 script -qec "$command_line" /dev/null < /dev/null > console.raw || fail "pbxlink-trace.exe failed in a console: $(cat console.err)"
  sed -e 's/\x1b\[[?0-9;]*[A-Za-z]//g' -e 's/\r//g' -e 's/ *$//' console.raw > console.out
  cmp -s console.out linux.out || fail "the conversation in a console differs from the Linux tool's:
$(diff linux.out console.out | head -10)"
  compared=$((compared + 1))
else
  echo "script(1) not found: pbxlink-trace.exe is not run in a console"
fi
# The salt of expat's hash tables, against crafted names that collide, must not be one another
# user of the machine can guess: the reader draws it once from std::random_device (rdseed, rdrand
# or rand_s, which MinGW's runtime replaces by RtlGenRandom where msvcrt.dll lacks it) and gives
# it to every parser, so expat draws none itself; were it to draw one, it must come from rand_s,
# never from its fallback of time and process id. expat says what it drew when
# EXPAT_ENTROPY_DEBUG is set; Wine's own font configuration, which reads its files with the
# machine's expat, says so too, of arc4random.
EXPAT_ENTROPY_DEBUG=1 timeout 60 "$WINE" "$SITE/pbxlink-trace.exe" --summary "${traces[@]}" > /dev/null 2> entropy.err \
  || fail "pbxlink-trace.exe failed with EXPAT_ENTROPY_DEBUG set: $(cat entropy.err)"
tr -d '\r' < entropy.err | grep -v '^expat: Entropy: arc4random' > entropy.lf || true
if grep -q '^expat: Entropy: fallback' entropy.lf; then
  fail "expat in pbxlink-trace.exe fell back to time and process id: $(grep -m1 fallback entropy.lf)"
fi
if grep '^expat: Entropy: ' entropy.lf | grep -qv '^expat: Entropy: rand_s --> '; then
  fail "expat in pbxlink-trace.exe drew its salt from neither the reader nor rand_s:
$(grep -m3 '^expat: Entropy: ' entropy.lf)"
fi
# The Windows C runtime reads a zone only as a rule (CET-1CEST, UTC0): a zone name is refused,
# named, instead of being read as UTC.
zone_code=0
timeout 60 "$WINE" "$SITE/pbxlink-trace.exe" --zone Europe/Zagreb "${traces[@]}" > zone.out 2> zone.err || zone_code=$?
[ "$zone_code" -eq 2 ] || fail "--zone Europe/Zagreb: exit $zone_code on Windows, not 2: $(cat zone.err)"
tr -d '\r' < zone.err | grep -q "^pbxlink-trace: unknown time zone 'Europe/Zagreb'" ||
  fail "--zone Europe/Zagreb is not refused by its name: $(cat zone.err)"
timeout 60 "$WINE" "$SITE/pbxlink-trace.exe" --zone UTC0 --summary "${traces[@]}" > /dev/null 2> zone.err ||
  fail "pbxlink-trace.exe refused the zone rule UTC0: $(cat zone.err)"
echo "pbxlink-trace.exe: $compared outputs on ${#traces[@]} trace files the DLL wrote are the Linux tool's"
