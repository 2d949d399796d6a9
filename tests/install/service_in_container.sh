#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The service under a real systemd: boots a Debian bookworm container (systemd-nspawn) with the
# project's packages installed, and runs service_check_inside.sh there as a unit of its own,
# which installs them, points the service at an exchange simulator in the container and plays
# its life: start, a charge, stop, a kill and its restart. Its report and status come back
# through files in the container's root.
#
#   service_in_container.sh CACHE_DIR DEB_OR_DIR...
#
# CACHE_DIR keeps the container's base system as a tarball (made with mmdebstrap on first use)
# and each run's scratch root. A directory argument stands for the .deb files in it. With
# PBXLINK_SERVICE_TEST_SIMPLE=1 the unit runs as Type=simple without its watchdog, for a host
# that does not tell systemd it is ready yet (the start's order is then not checked).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=$1
shift

skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root: systemd-nspawn needs root to boot a container"
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (apt-get install systemd-container)"
DEBS=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    for deb in "$arg"/*.deb; do [ -f "$deb" ] && DEBS+=("$deb"); done
  elif [ -f "$arg" ]; then
    DEBS+=("$arg")
  fi
done
[ ${#DEBS[@]} -gt 0 ] || skip "no .deb among $* (make package builds one)"

mkdir -p "$CACHE"
TARBALL=$CACHE/bookworm-systemd.tar
if [ ! -f "$TARBALL" ]; then
  command -v mmdebstrap >/dev/null || skip "no container base system in $TARBALL and no mmdebstrap to make one"
  echo "making the container's base system $TARBALL with mmdebstrap"
  mmdebstrap --variant=apt --include=systemd,systemd-sysv,dbus,adduser,libsqlite3-0,procps \
    bookworm "$CACHE/bookworm-systemd.part.tar" > "$CACHE/mmdebstrap.log" 2>&1 ||
    { tail -20 "$CACHE/mmdebstrap.log"; skip "mmdebstrap could not make the base system (log $CACHE/mmdebstrap.log)"; }
  mv "$CACHE/bookworm-systemd.part.tar" "$TARBALL"
fi

SCRATCH=$(mktemp -d "$CACHE/run.XXXXXX")
# PBXLINK_KEEP_TEST_FILES=1 keeps the container's root for a look afterwards.
if [ -n "${PBXLINK_KEEP_TEST_FILES:-}" ]; then
  echo "keeping $SCRATCH"
else
  trap 'rm -rf "$SCRATCH"' EXIT
fi
ROOT=$SCRATCH/root
mkdir "$ROOT"
tar -C "$ROOT" -xf "$TARBALL"
mkdir -p "$ROOT/var/tmp/pbxlink-debs"
cp "${DEBS[@]}" "$ROOT/var/tmp/pbxlink-debs/"
install -m 0755 "$HERE/service_check_inside.sh" "$ROOT/usr/local/sbin/pbxlink-service-check"
cat > "$ROOT/etc/systemd/system/pbxlink-service-check.service" <<EOF
[Unit]
Description=pbxlink service check
After=multi-user.target network-online.target
[Service]
Type=oneshot
Environment=PBXLINK_SERVICE_TEST_SIMPLE=${PBXLINK_SERVICE_TEST_SIMPLE:-0}
ExecStart=/bin/sh -c '/usr/local/sbin/pbxlink-service-check > /var/tmp/pbxlink-check.log 2>&1; echo \$? > /var/tmp/pbxlink-check.rc'
ExecStopPost=/bin/systemctl poweroff --no-block
TimeoutStartSec=600
[Install]
WantedBy=multi-user.target
EOF
mkdir -p "$ROOT/etc/systemd/system/multi-user.target.wants"
ln -s /etc/systemd/system/pbxlink-service-check.service "$ROOT/etc/systemd/system/multi-user.target.wants/"

echo "booting the container (${#DEBS[@]} package(s): $(for d in "${DEBS[@]}"; do basename "$d"; done | tr '\n' ' '))"
# --register=no --keep-unit: no machined or system bus is needed on this side.
timeout 900 systemd-nspawn --boot --directory="$ROOT" --register=no --keep-unit --quiet --console=pipe \
  > "$SCRATCH/boot.log" 2>&1 || echo "systemd-nspawn ended with status $?"
if [ ! -f "$ROOT/var/tmp/pbxlink-check.rc" ]; then
  tail -30 "$SCRATCH/boot.log"
  [ -f "$ROOT/var/tmp/pbxlink-check.log" ] && cat "$ROOT/var/tmp/pbxlink-check.log"
  journalctl -D "$ROOT/var/log/journal" --no-pager -u pbxlink-service-check.service -u pbxlink-host.service \
    2>/dev/null | tail -60 || true
  echo "the check did not finish in the container"
  exit 1
fi
cat "$ROOT/var/tmp/pbxlink-check.log"
exit "$(cat "$ROOT/var/tmp/pbxlink-check.rc")"
