#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install into a scratch prefix, then what a host developer and an integrator do with it:
# the example host built with find_package(pbxlink) and with pkg-config, each run against the
# installed simulator over loopback; the installed reference host loading the installed driver.
set -euo pipefail
BUILD=$1 WORK=$2 SOURCE=$3 CMAKE=$4 CC=$5 VERSION=$6 LIBDIR=$7 CFLAGS=${8:-} LDFLAGS=${9:-}
PREFIX=$WORK/prefix
rm -rf "$WORK"
mkdir -p "$WORK"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CMAKE" --install "$BUILD" --prefix "$PREFIX" > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; fail "cmake --install"; }

# The files, each where GNUInstallDirs puts it.
for f in include/pbxlink/host_interface.h include/pbxlink/texts.h include/pbxlink/version.h "$LIBDIR/libpbxlink.so" "$LIBDIR/libpbxlink.so.0" "$LIBDIR/libpbxlink.so.$VERSION" \
         "$LIBDIR/cmake/pbxlink/pbxlinkConfig.cmake" "$LIBDIR/cmake/pbxlink/pbxlinkConfigVersion.cmake" \
         "$LIBDIR/pkgconfig/pbxlink.pc" bin/pbxlink-host bin/pbxlink-exchange bin/pbxlink-trace share/man/man1/pbxlink-trace.1.gz \
         share/man/man1/pbxlink-host.1.gz share/man/man1/pbxlink-exchange.1.gz lib/systemd/system/pbxlink-host.service \
         share/doc/pbxlink/examples/pbxlink-host.default share/doc/pbxlink/examples/minimal_host.c share/doc/pbxlink/copyright; do
  [ -e "$PREFIX/$f" ] || fail "$f was not installed"
done
SONAME=$(readelf -d "$PREFIX/$LIBDIR/libpbxlink.so.$VERSION" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$SONAME" = libpbxlink.so.0 ] || fail "soname is '$SONAME', not libpbxlink.so.0"
"$CMAKE" -DLIBRARY="$PREFIX/$LIBDIR/libpbxlink.so.0" -P "$SOURCE/tests/driver/check_exports.cmake" > /dev/null
for page in pbxlink-host pbxlink-exchange pbxlink-trace; do
  gzip -dc "$PREFIX/share/man/man1/$page.1.gz" | grep -q "^\.TH \"$page\" \"1\"" || fail "$page.1.gz is not a compressed manual page"
done
echo "installed: $(cd "$PREFIX" && find . -type f -o -type l | sort | tr '\n' ' ')"

# The example host, built both ways from the installed files alone.
IFS=. read -r MAJOR MINOR PATCH <<< "$VERSION"
"$CMAKE" -S "$SOURCE/tests/install/consumer" -B "$WORK/consumer" -DCMAKE_PREFIX_PATH="$PREFIX" -DPBXLINK_WANTED="$MAJOR.$MINOR" \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DEXAMPLE_SOURCE="$SOURCE/examples/minimal_host.c" > "$WORK/consumer.log" 2>&1 &&
  "$CMAKE" --build "$WORK/consumer" >> "$WORK/consumer.log" 2>&1 || { cat "$WORK/consumer.log"; fail "find_package build"; }
# The installed header names the package's version: "0.3.0 300".
HEADER_VERSION=$("$WORK/consumer/version_check") || fail "version_check: $HEADER_VERSION"
[ "$HEADER_VERSION" = "$VERSION $((MAJOR * 10000 + MINOR * 100 + PATCH))" ] ||
  fail "the installed header says version '$HEADER_VERSION', the package is $VERSION"
echo "the installed header's version: $HEADER_VERSION"
CMAKE_DRIVER=$(cat "$WORK/consumer/driver-path.txt")
[ "$(readlink -f "$CMAKE_DRIVER")" = "$(readlink -f "$PREFIX/$LIBDIR/libpbxlink.so.$VERSION")" ] ||
  fail "pbxlink::pbxlink names $CMAKE_DRIVER, not the installed library"

export PKG_CONFIG_PATH=$PREFIX/$LIBDIR/pkgconfig
[ "$(pkg-config --modversion pbxlink)" = "$VERSION" ] || fail "pkg-config --modversion says $(pkg-config --modversion pbxlink)"
pkg-config --validate pbxlink || fail "pkg-config --validate rejects pbxlink.pc"
PC_LICENSE=$(sed -n 's/^License: //p' "$PREFIX/$LIBDIR/pkgconfig/pbxlink.pc")
[ "$PC_LICENSE" = MIT ] || fail "pbxlink.pc names the licence '$PC_LICENSE', not MIT"
PC_DRIVER=$(pkg-config --variable=driver pbxlink)
[ -f "$PC_DRIVER" ] || fail "pkg-config's driver $PC_DRIVER does not exist"
mkdir -p "$WORK/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$CC" $CFLAGS -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags pbxlink) -o "$WORK/pkgconfig/minimal_host" \
  "$SOURCE/examples/minimal_host.c" $LDFLAGS -ldl || fail "pkg-config build"

# Each build of the example against the installed simulator: one check-in, two charges.
cat > "$WORK/day.scenario" <<'SCENARIO'
wait-connect 20
wait-message CheckIn 1 20
charge 101 0913456789 245 3.20 5
charge 101 014567890 62 0.90 2
settle 20
SCENARIO
play() {
  local name=$1 example=$2 driver=$3 out=$WORK/$1
  "$PREFIX/bin/pbxlink-exchange" --listen 127.0.0.1:0 --scenario "$WORK/day.scenario" > "$out.exchange" 2>&1 &
  local exchange=$!
  for _ in $(seq 100); do grep -q '^listening ' "$out.exchange" && break; sleep 0.1; done
  local port
  port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$out.exchange" | head -1)
  [ -n "$port" ] || { kill "$exchange"; cat "$out.exchange"; fail "$name: the simulator did not listen"; }
  "$example" "$driver" 127.0.0.1 "$port" 90 > "$out.host" 2>&1 &
  local host=$!
  local status=0
  wait "$exchange" || status=$?
  kill -TERM "$host" 2>/dev/null || true
  local host_status=0
  wait "$host" || host_status=$?
  echo "--- $name: simulator"; cat "$out.exchange"
  echo "--- $name: example host"; cat -v "$out.host"
  [ "$status" -eq 0 ] || fail "$name: the simulator exited $status"
  [ "$host_status" -eq 0 ] || fail "$name: the example exited $host_status"
  grep -q '"answered_right":[1-9][0-9]*,"answered_wrong":0,"unanswered":0' "$out.exchange" ||
    fail "$name: the simulator did not find every message answered right"
  grep -q '"problems":\[\]' "$out.exchange" || fail "$name: the simulator found problems"
  grep -q 'Primljen je ACK' "$out.host" || fail "$name: no check-in acknowledgement was reported"
  grep -q '^charge: .*room 101 called 0913456789 for 245 s, 5 impulses, 3.20' "$out.host" ||
    fail "$name: the first charge was not reported as sent"
  grep -q '^Run returned 0$' "$out.host" || fail "$name: Run did not return 0 on the stop"
}
play find_package "$WORK/consumer/minimal_host" "$CMAKE_DRIVER"
play pkg-config "$WORK/pkgconfig/minimal_host" "$PC_DRIVER"

# The installed reference host loads the installed driver, not the build's.
status=0
"$PREFIX/bin/pbxlink-host" --db "$WORK/hotel.db" run --line tcp:127.0.0.1:1 --give-up-after 1 --quiet \
  > "$WORK/host.out" 2> "$WORK/host.err" || status=$?
grep -qF "driver $PREFIX/$LIBDIR/libpbxlink.so.0," "$WORK/host.err" ||
  { cat "$WORK/host.err"; fail "the installed pbxlink-host did not choose the installed driver"; }
[ "$status" -eq 1 ] || fail "pbxlink-host run without an exchange exited $status, not 1"
echo "the installed pbxlink-host loads $PREFIX/$LIBDIR/libpbxlink.so.0"
echo "install check: passed"
