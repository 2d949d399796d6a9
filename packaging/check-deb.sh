#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the .deb with dpkg on this machine, checks what an integrator relies on (the tools run
# and name their version, the installed host finds the installed driver's files, the service
# user and settings exist, the copyright file is there), and removes it again. Only as root on Debian; says why otherwise.
set -euo pipefail
DEB=${1:?usage: check-deb.sh PACKAGE.deb}
skip() { echo "package check skipped: $*"; exit 0; }
[ -f "$DEB" ] || { echo "package check: $DEB does not exist (make package)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "installing a package needs root"
[ -f /etc/debian_version ] && command -v dpkg >/dev/null || skip "this is not a Debian system"
if dpkg -s pbxlink >/dev/null 2>&1; then
  skip "a pbxlink package is already installed here; not replacing it"
fi

VERSION=$(dpkg-deb -f "$DEB" Version)
echo "package: $DEB, $(stat -c %s "$DEB") bytes, version $VERSION, installed size $(dpkg-deb -f "$DEB" Installed-Size) KiB"
dpkg-deb -c "$DEB" | awk '{print $3, $6}'

installed=0
cleanup() { [ "$installed" = 1 ] && dpkg --purge pbxlink >/dev/null 2>&1 || true; }
trap cleanup EXIT
fail() { echo "package check FAILED: $*" >&2; exit 1; }

dpkg -i "$DEB"
installed=1
MULTIARCH=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for f in /usr/bin/pbxlink-host /usr/bin/pbxlink-exchange /usr/bin/pbxlink-trace /usr/share/man/man1/pbxlink-trace.1.gz /usr/include/pbxlink/host_interface.h /usr/include/pbxlink/texts.h \
         /usr/include/pbxlink/version.h \
         "/usr/lib/$MULTIARCH/libpbxlink.so.0" "/usr/lib/$MULTIARCH/pkgconfig/pbxlink.pc" \
         "/usr/lib/$MULTIARCH/cmake/pbxlink/pbxlinkConfig.cmake" /usr/share/man/man1/pbxlink-host.1.gz \
         /usr/share/man/man1/pbxlink-exchange.1.gz /usr/lib/systemd/system/pbxlink-host.service /etc/default/pbxlink-host /usr/share/doc/pbxlink/copyright; do
  [ -e "$f" ] || fail "$f is not there after dpkg -i"
done
# The copyright file in Debian's machine-readable format, naming the licence of every file.
head -1 /usr/share/doc/pbxlink/copyright | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "/usr/share/doc/pbxlink/copyright is not in the machine-readable format 1.0"
grep -qx 'License: MIT' /usr/share/doc/pbxlink/copyright || fail "/usr/share/doc/pbxlink/copyright names no MIT licence"
out=$(/usr/bin/pbxlink-host --version)
echo "$out"
case "$out" in "pbxlink-host $VERSION"|"pbxlink-host $VERSION ("*")") ;; *) fail "pbxlink-host --version said '$out'" ;; esac
for tool in pbxlink-exchange pbxlink-trace; do
  out=$("/usr/bin/$tool" --version)
  case "$out" in "$tool $VERSION"|"$tool $VERSION ("*")") ;; *) fail "$tool --version said '$out'" ;; esac
done
out=$(/usr/bin/pbxlink-exchange --version)
echo "$out"
case "$out" in "pbxlink-exchange $VERSION"*) ;; *) fail "pbxlink-exchange --version said '$out'" ;; esac
getent passwd pbxlink >/dev/null || fail "the package made no pbxlink user"
id -nG pbxlink | grep -qw dialout || fail "the pbxlink user is not in dialout"
PKG_CONFIG_PATH="" pkg-config --exists pbxlink || fail "pkg-config does not find pbxlink"
grep -q "libpbxlink.so.0" <(ldconfig -p) || fail "the dynamic loader's cache does not list libpbxlink.so.0"
# The installed host loads the installed driver. Run as nobody, who cannot write /usr/bin, so
# that no trace file lands there; the exchange is absent and run gives up after a second.
SCRATCH=$(mktemp -d)
chown nobody "$SCRATCH"
status=0
runuser -u nobody -- /usr/bin/pbxlink-host --db "$SCRATCH/hotel.db" run --line tcp:127.0.0.1:1 --give-up-after 1 \
  --no-trace-check --quiet > "$SCRATCH/out" 2> "$SCRATCH/err" || status=$?
grep -qF "driver /usr/lib/$MULTIARCH/libpbxlink.so.0," "$SCRATCH/err" ||
  { cat "$SCRATCH/err"; rm -rf "$SCRATCH"; fail "the installed pbxlink-host did not load /usr/lib/$MULTIARCH/libpbxlink.so.0"; }
rm -rf "$SCRATCH"
[ "$status" -eq 1 ] || fail "pbxlink-host run without an exchange exited $status, not 1"
echo "the installed pbxlink-host loads /usr/lib/$MULTIARCH/libpbxlink.so.0"

dpkg -r pbxlink
[ ! -e /usr/bin/pbxlink-host ] || fail "dpkg -r left /usr/bin/pbxlink-host"
dpkg --purge pbxlink
installed=0
[ ! -e /etc/default/pbxlink-host ] || fail "dpkg --purge left /etc/default/pbxlink-host"
echo "package check: passed (installed, checked, removed; the pbxlink system user stays, as Debian's users do)"
