#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package check (make package-check): lintian on the three packages and their .buildinfo and
# .changes, then the packages as a site meets them, in scratch Debian roots made with mmdebstrap,
# so that this machine keeps no user and no file of them:
#   1. an older build of this tree (0.2.99-1) installed, its settings edited, upgraded to these
#      packages; the files, the conffile and its edit, the user and groups, the tools' versions,
#      the installed host loading the installed driver; removed and purged;
#   2. these packages installed afresh with dpkg told to leave out /usr/share/doc/*, and purged.
# No systemd runs in a root: a stand-in systemctl logs what the maintainer scripts ask of it and
# answers as systemd would, a start of the service failing while PBXLINK_LINE is not set.
#
#   packaging/check-deb.sh DIR     DIR holds the .debs and .changes of packaging/build-deb.sh
#
# What cannot run here (no lintian, no root, no mmdebstrap, no mirror) is skipped with a line
# "skipped: ..." that says what and why; everything else fails the check.
set -euo pipefail
DIR=${1:?usage: check-deb.sh DIR}
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
DIR=$(cd "$DIR" && pwd)
fail() { echo "package check FAILED: $*" >&2; exit 1; }
skipped() { echo "skipped: $*"; }

shopt -s nullglob
CHANGES=("$DIR"/pbxlink_*.changes)
[ ${#CHANGES[@]} = 1 ] || fail "expected one pbxlink_*.changes in $DIR (make package), found ${#CHANGES[@]}"
VERSION=$(sed -n 's/^Version: //p' "${CHANGES[0]}")
ARCH=$(dpkg --print-architecture)
declare -A DEB
for p in libpbxlink0 libpbxlink-dev pbxlink; do
  DEB[$p]=$DIR/${p}_${VERSION}_$ARCH.deb
  [ -f "${DEB[$p]}" ] || fail "${DEB[$p]} is missing"
done
echo "packages of version $VERSION in $DIR:"
for p in libpbxlink0 libpbxlink-dev pbxlink; do
  echo "  $(basename "${DEB[$p]}"): $(stat -c %s "${DEB[$p]}") bytes, installed size $(dpkg-deb -f "${DEB[$p]}" Installed-Size) KiB"
  dpkg-deb -c "${DEB[$p]}" | awk '{ printf "    %s %s%s%s\n", $1, $6, ($7 == "->" ? " -> " : ""), $8 }'
done

# ---- lintian: every tag fails the check but the ones overridden with a reason in debian/.
if command -v lintian >/dev/null; then
  echo "lintian --pedantic --display-info --display-experimental on $(basename "${CHANGES[0]}"), its .buildinfo and the three .debs:"
  # Once to show every tag with the overridden ones (O:, with their reasons), once for the verdict:
  # with --show-overrides lintian 2.116 fails on overridden tags too.
  out=$(lintian --pedantic --display-info --display-experimental --show-overrides "${CHANGES[0]}" 2>&1 |
    grep -v '^running with root privileges is not recommended!$' || true)
  echo "${out:-(lintian said nothing)}"
  status=0
  lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic,experimental \
    "${CHANGES[0]}" > /dev/null 2>&1 || status=$?
  findings=$(printf '%s\n' "$out" | grep -Ev '^(O: |N: |$)' || true)
  [ -z "$findings" ] && [ "$status" = 0 ] || fail "lintian found what is above (exit status $status)"
  echo "lintian: no tags but the overridden ones"
else
  skipped "lintian is not installed (make deps): the packages were not linted"
fi

# ---- The scratch roots.
[ "$(id -u)" = 0 ] || { skipped "the scratch-root install, upgrade, remove and purge: they need root (mmdebstrap, chroot)"; exit 0; }
command -v mmdebstrap >/dev/null || { skipped "the scratch-root install, upgrade, remove and purge: mmdebstrap is not installed (make deps)"; exit 0; }

SUITE=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$SUITE" ] || { skipped "the scratch-root checks: this system names no Debian release (VERSION_CODENAME)"; exit 0; }
# What the packages depend on, in the root already, so that dpkg -i needs no mirror. pkgconf to
# ask the installed pbxlink.pc.
INCLUDE=adduser,libsqlite3-0,libexpat1,pkgconf
CACHE=$SOURCE/build/deb-root
TARBALL=$CACHE/$SUITE-apt-$(printf '%s' "$INCLUDE" | sha256sum | cut -c1-12).tar
mkdir -p "$CACHE"
if [ ! -f "$TARBALL" ]; then
  echo "making the scratch root's tarball $TARBALL (mmdebstrap --variant=apt $SUITE, once)"
  start=$SECONDS
  # mmdebstrap writes a tarball for a name that ends in .tar, a directory for any other.
  PART=${TARBALL%.tar}.part.tar
  if ! mmdebstrap --variant=apt --include="$INCLUDE" "$SUITE" "$PART" > "$CACHE/mmdebstrap.log" 2>&1; then
    tail -5 "$CACHE/mmdebstrap.log"
    rm -f "$PART"
    skipped "the scratch-root install, upgrade, remove and purge: mmdebstrap could not make a $SUITE root (log $CACHE/mmdebstrap.log; no mirror reachable?)"
    exit 0
  fi
  mv "$PART" "$TARBALL"
  echo "scratch root made in $((SECONDS - start)) s"
else
  echo "scratch root from the cache: $TARBALL"
fi

# The older version the upgrade starts from: this very tree built as 0.2.99-1, so that the
# upgrade is between two builds of the packaging as it now is (what a site on 0.3.0 meets next).
OLD=0.2.99-1
OLD_DIR=$SOURCE/build/deb-old
echo "building the older packages, version $OLD, in $OLD_DIR"
PBXLINK_DEB_VERSION=$OLD bash "$SOURCE/packaging/build-deb.sh" "$OLD_DIR" > "$CACHE/build-old.log" 2>&1 ||
  { tail -20 "$CACHE/build-old.log"; fail "the older packages did not build (log $CACHE/build-old.log)"; }
for p in libpbxlink0 libpbxlink-dev pbxlink; do
  [ -f "$OLD_DIR/${p}_${OLD}_$ARCH.deb" ] || fail "$OLD_DIR/${p}_${OLD}_$ARCH.deb was not built"
done

ROOT=""
leave_root() {
  [ -n "$ROOT" ] || return 0
  if mountpoint -q "$ROOT/proc"; then umount "$ROOT/proc" || true; fi
  # Never remove a root whose /proc could not be taken away.
  if mountpoint -q "$ROOT/proc"; then echo "left $ROOT: its /proc is still mounted" >&2; ROOT=""; return 0; fi
  rm -rf --one-file-system "$ROOT"
  ROOT=""
}
trap leave_root EXIT

# A fresh root from the tarball, with /proc (the host finds its driver from /proc/self/exe), a
# directory that tells the maintainer scripts that systemd runs, and the stand-in systemctl.
new_root() {
  leave_root
  ROOT=$(mktemp -d "$CACHE/root.XXXXXX")
  tar -C "$ROOT" -xf "$TARBALL"
  mount -t proc proc "$ROOT/proc"
  mkdir -p "$ROOT/run/systemd/system"
  cat > "$ROOT/usr/bin/systemctl" <<'STUB'
#!/bin/sh
# Stands in for systemd's systemctl in the scratch root: logs each call with its outcome in
# /systemctl.log and answers for pbxlink-host.service as systemd would. Its start fails, as the
# real service's does, while /etc/default/pbxlink-host sets no PBXLINK_LINE.
action="" unit=""
for a in "$@"; do
  case "$a" in --version) action=version ;; -*) ;; *) if [ -z "$action" ]; then action=$a; elif [ "$a" != -- ]; then unit=$a; fi ;; esac
done
log() { echo "$action $unit: $1" >> /systemctl.log; }
case "$action" in
  version) echo "systemd 252 (252)"; exit 0 ;;
  daemon-reload) log done; exit 0 ;;
  preset)
    # Debian's preset enables every unit: the links its [Install] section asks for.
    for target in $(sed -n 's/^WantedBy=//p' "/lib/systemd/system/$unit"); do
      mkdir -p "/etc/systemd/system/$target.wants"
      ln -sf "/lib/systemd/system/$unit" "/etc/systemd/system/$target.wants/$unit"
    done
    log enabled; exit 0 ;;
  is-enabled)
    if [ -e "/etc/systemd/system/multi-user.target.wants/$unit" ]; then echo enabled; exit 0; fi
    echo disabled; exit 1 ;;
  is-active) [ -e "/run/active-$unit" ] && exit 0; exit 3 ;;
  start|restart)
    if grep -q '^PBXLINK_LINE=.' /etc/default/pbxlink-host 2>/dev/null; then
      touch "/run/active-$unit"; log started; exit 0
    fi
    rm -f "/run/active-$unit"; log "failed (PBXLINK_LINE is not set)"
    echo "Job for $unit failed because the control process exited with error code." >&2; exit 1 ;;
  stop) rm -f "/run/active-$unit"; log stopped; exit 0 ;;
  *) log "not known to the stand-in"; exit 1 ;;
esac
STUB
  chmod 755 "$ROOT/usr/bin/systemctl"
  : > "$ROOT/systemctl.log"
}
in_root() { chroot "$ROOT" "$@"; }
MULTIARCH=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
LIB=/usr/lib/$MULTIARCH/libpbxlink.so.0
UNIT_LINK=/etc/systemd/system/multi-user.target.wants/pbxlink-host.service

# The calls made of systemctl since the last look, as the stand-in logged them.
SEEN_CALLS=0
calls_since() {
  local total
  total=$(wc -l < "$ROOT/systemctl.log")
  tail -n +"$((SEEN_CALLS + 1))" "$ROOT/systemctl.log"
  SEEN_CALLS=$total
}
expect_call() {  # expect_call CALLS LINE WHAT
  grep -qxF "$2" <<< "$1" || { echo "$1"; fail "$3: systemctl was not asked '$2'"; }
}

# The files a site relies on, present after an install (docs only without path-exclude).
check_files() {
  local with_docs=$1
  for f in /usr/bin/pbxlink-host /usr/bin/pbxlink-exchange /usr/bin/pbxlink-trace "$LIB" \
           "/usr/lib/$MULTIARCH/libpbxlink.so" "/usr/lib/$MULTIARCH/pkgconfig/pbxlink.pc" \
           "/usr/lib/$MULTIARCH/cmake/pbxlink/pbxlinkConfig.cmake" "/usr/lib/$MULTIARCH/cmake/pbxlink/pbxlinkTargets.cmake" \
           /usr/include/pbxlink/host_interface.h /usr/include/pbxlink/texts.h /usr/include/pbxlink/version.h \
           /usr/share/man/man1/pbxlink-host.1.gz /usr/share/man/man1/pbxlink-exchange.1.gz /usr/share/man/man1/pbxlink-trace.1.gz \
           /usr/share/bash-completion/completions/pbxlink-host /usr/share/bash-completion/completions/pbxlink-exchange \
           /usr/share/bash-completion/completions/pbxlink-trace \
           /lib/systemd/system/pbxlink-host.service /etc/default/pbxlink-host; do
    [ -e "$ROOT$f" ] || fail "$f is not there after the install"
  done
  [ "$(readlink -f "$ROOT/var/log/pbxlink/pbxlink-host" | sed "s|^$ROOT||")" = /usr/bin/pbxlink-host ] ||
    fail "/var/log/pbxlink/pbxlink-host is not a link to /usr/bin/pbxlink-host"
  [ -L "$ROOT$UNIT_LINK" ] || fail "the service is not enabled: $UNIT_LINK is missing"
  if [ "$with_docs" = yes ]; then
    for p in libpbxlink0 libpbxlink-dev pbxlink; do
      for f in copyright changelog.Debian.gz changelog.gz; do
        [ -f "$ROOT/usr/share/doc/$p/$f" ] || fail "/usr/share/doc/$p/$f is missing"
      done
      head -1 "$ROOT/usr/share/doc/$p/copyright" | grep -x >/dev/null 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "/usr/share/doc/$p/copyright is not in the machine-readable format 1.0"
    done
    for f in README.md protocol.md trace-format.md database.md; do
      [ -f "$ROOT/usr/share/doc/pbxlink/$f" ] || [ -f "$ROOT/usr/share/doc/pbxlink/$f.gz" ] || fail "/usr/share/doc/pbxlink/$f is missing"
    done
    [ -f "$ROOT/usr/share/doc/libpbxlink-dev/examples/minimal_host.c" ] || fail "the example host is missing"
    # The manual pages are dated by the package's changelog entry (SOURCE_DATE_EPOCH), not the build.
    local day page
    zcat "$ROOT/usr/share/doc/pbxlink/changelog.Debian.gz" > "$CACHE/changelog.Debian"
    day=$(date -u -d "@$(dpkg-parsechangelog -l "$CACHE/changelog.Debian" -S Timestamp)" +%Y-%m-%d)
    for page in pbxlink-host pbxlink-exchange pbxlink-trace; do
      zcat "$ROOT/usr/share/man/man1/$page.1.gz" | grep -x >/dev/null ".TH \"$page\" \"1\" \"$day\"" ||
        fail "$page.1 is not dated $day, the day of the package's changelog entry"
    done
    # The upstream changelog is CHANGELOG.md, release section and all.
    zcat "$ROOT/usr/share/doc/pbxlink/changelog.gz" | cmp -s - "$SOURCE/CHANGELOG.md" ||
      fail "/usr/share/doc/pbxlink/changelog.gz is not CHANGELOG.md"
  else
    [ -z "$(ls -A "$ROOT/usr/share/doc/pbxlink" 2>/dev/null)" ] || fail "path-exclude=/usr/share/doc/* was not honoured"
  fi
  in_root dpkg-query -W -f='${Conffiles}\n' pbxlink | grep >/dev/null '^ /etc/default/pbxlink-host ' ||
    fail "/etc/default/pbxlink-host is not a conffile of pbxlink"
  # The service's user: a system user in its own group and in dialout, at home in its state directory.
  local entry
  entry=$(in_root getent passwd pbxlink) || fail "the package made no pbxlink user"
  IFS=: read -r _ _ uid _ _ home _ <<< "$entry"
  [ "$uid" -lt 1000 ] || fail "pbxlink is no system user (uid $uid)"
  [ "$home" = /var/lib/pbxlink ] || fail "pbxlink's home is $home"
  [ "$(in_root id -gn pbxlink)" = pbxlink ] || fail "pbxlink's group is $(in_root id -gn pbxlink), not pbxlink"
  in_root id -nG pbxlink | grep -w >/dev/null dialout || fail "pbxlink is not in dialout"
  [ "$(in_root stat -c '%U:%G %a' /var/lib/pbxlink)" = "pbxlink:pbxlink 2770" ] ||
    fail "/var/lib/pbxlink is $(in_root stat -c '%U:%G %a' /var/lib/pbxlink), not pbxlink:pbxlink 2770"
  in_root ldconfig -p | grep -F >/dev/null "libpbxlink.so.0 " || fail "the loader's cache does not list libpbxlink.so.0"
}

# Each tool answers the package's version.
check_versions() {
  local want=$1 tool out
  for tool in pbxlink-host pbxlink-exchange pbxlink-trace; do
    out=$(in_root "/usr/bin/$tool" --version) || fail "$tool --version failed"
    [ "$out" = "$tool $want" ] || fail "$tool --version said '$out', the package is $want"
  done
  echo "  pbxlink-host, pbxlink-exchange, pbxlink-trace --version: $want"
}

install_log() { echo "  $*"; }

# ---- Run 1: the older packages, an edit of the settings, the upgrade, remove, purge.
run_start=$SECONDS
echo "root 1: install $OLD, upgrade to $VERSION, remove, purge"
new_root
cp "$OLD_DIR"/*_"${OLD}"_"$ARCH".deb "${DEB[@]}" "$ROOT/tmp/"
out=$(in_root dpkg -i /tmp/libpbxlink0_${OLD}_$ARCH.deb /tmp/libpbxlink-dev_${OLD}_$ARCH.deb /tmp/pbxlink_${OLD}_$ARCH.deb 2>&1) ||
  { echo "$out"; fail "dpkg -i of the $OLD packages failed"; }
# adduser and the scripts are quiet: whatever they say is a warning the site would see, but for
# the stand-in's failed start and deb-systemd-invoke's word on it.
if grep -Eiv '^(Selecting previously unselected package|\(Reading database|Preparing to unpack|Unpacking|Setting up|Processing triggers)' <<< "$out" |
   grep -Ev '^(Job for pbxlink-host.service failed because the control process exited with error code\.|Could not execute systemctl: +at /usr/bin/deb-systemd-invoke line [0-9]+\.)$' | grep >/dev/null .; then
  echo "$out"; fail "the install said more than dpkg's own lines (above)"
fi
calls=$(calls_since)
expect_call "$calls" "start pbxlink-host.service: failed (PBXLINK_LINE is not set)" "install without a line"
install_log "installed $OLD; the service was enabled and its start failed without PBXLINK_LINE, the install did not"
check_files yes
check_versions "$OLD"
install_log "the $OLD manual pages are dated $(zcat "$ROOT/usr/share/man/man1/pbxlink-host.1.gz" | sed -n 's/^\.TH .* "\(.*\)"$/\1/p'), by their changelog entry"
# The site's settings: the line set and the options changed, in lines of its own after the
# packaged ones, whatever those are.
printf '%s\n' 'PBXLINK_LINE=tcp:127.0.0.1:4001' 'PBXLINK_OPTIONS="--trace-tag desk --trace-number 2"' >> "$ROOT/etc/default/pbxlink-host"
cp "$ROOT/etc/default/pbxlink-host" "$CACHE/settings.edited"

out=$(in_root dpkg -i "/tmp/$(basename "${DEB[libpbxlink0]}")" "/tmp/$(basename "${DEB[libpbxlink-dev]}")" "/tmp/$(basename "${DEB[pbxlink]}")" 2>&1) ||
  { echo "$out"; fail "the upgrade to $VERSION failed"; }
calls=$(calls_since)
expect_call "$calls" "restart pbxlink-host.service: started" "upgrade"
cmp -s "$ROOT/etc/default/pbxlink-host" "$CACHE/settings.edited" || fail "the upgrade did not keep the edited settings"
[ -z "$(find "$ROOT/etc/default" -name 'pbxlink-host.dpkg-*')" ] || fail "the upgrade left $(find "$ROOT/etc/default" -name 'pbxlink-host.dpkg-*')"
for p in libpbxlink0 libpbxlink-dev pbxlink; do
  [ "$(in_root dpkg-query -W -f='${Version} ${db:Status-Abbrev}' "$p")" = "$VERSION ii " ] || fail "$p is not installed at $VERSION after the upgrade"
done
install_log "upgraded to $VERSION: the service was restarted, the edited settings kept"
check_files yes
check_versions "$VERSION"

# The installed host loads the installed driver (and makes the database): as the service's
# user, against an exchange that is not there, giving up after a second.
status=0
in_root runuser -u pbxlink -- /usr/bin/pbxlink-host --db /var/lib/pbxlink/hotel.db run --line tcp:127.0.0.1:1 \
  --give-up-after 1 --no-trace-check --quiet > "$CACHE/host.out" 2> "$CACHE/host.err" || status=$?
grep -qF "driver $LIB," "$CACHE/host.err" || { cat "$CACHE/host.err"; fail "the installed pbxlink-host did not load $LIB"; }
[ "$status" = 1 ] || { cat "$CACHE/host.err"; fail "pbxlink-host run without an exchange exited $status, not 1"; }
[ -f "$ROOT/var/lib/pbxlink/hotel.db" ] || fail "pbxlink-host run made no database"
install_log "the installed pbxlink-host loaded $LIB and made /var/lib/pbxlink/hotel.db"
# In the service's setgid directory the database is the group's too, for the operators.
[ "$(in_root stat -c '%U:%G %a' /var/lib/pbxlink/hotel.db)" = "pbxlink:pbxlink 660" ] ||
  fail "/var/lib/pbxlink/hotel.db is $(in_root stat -c '%U:%G %a' /var/lib/pbxlink/hotel.db), not pbxlink:pbxlink 660"
# What a host developer asks pkg-config: the installed driver and the version.
PROJECT_VERSION=$(sed -n 's/^project(pbxlink VERSION \([0-9.]*\) .*/\1/p' "$SOURCE/CMakeLists.txt")
[ "$(in_root pkg-config --modversion pbxlink)" = "$PROJECT_VERSION" ] ||
  fail "pkg-config --modversion pbxlink says $(in_root pkg-config --modversion pbxlink), not $PROJECT_VERSION"
DRIVER=$(in_root pkg-config --variable=driver pbxlink)
[ "$(in_root realpath "$DRIVER")" = "$(in_root realpath "$LIB")" ] || fail "pkg-config's driver is $DRIVER, not $LIB"
install_log "pkg-config: pbxlink $(in_root pkg-config --modversion pbxlink), driver $LIB"

# A trace file as the service's driver leaves it, which keeps its directory after the remove.
echo "RX" > "$ROOT/var/log/pbxlink/20261225-desk-2.trace"
out=$(in_root dpkg -r pbxlink libpbxlink-dev libpbxlink0 2>&1) || { echo "$out"; fail "dpkg -r failed"; }
calls=$(calls_since)
expect_call "$calls" "stop pbxlink-host.service: stopped" "remove"
for f in /usr/bin/pbxlink-host "$LIB" /usr/include/pbxlink/host_interface.h /lib/systemd/system/pbxlink-host.service; do
  [ ! -e "$ROOT$f" ] || fail "dpkg -r left $f"
done
[ -f "$ROOT/etc/default/pbxlink-host" ] || fail "dpkg -r took the settings, which only a purge may"
install_log "removed: the service was stopped, the files are gone, the settings stay"

out=$(in_root dpkg --purge pbxlink 2>&1) || { echo "$out"; fail "dpkg --purge failed"; }
echo "$out" | sed 's/^/    /'
for f in /etc/default/pbxlink-host "$UNIT_LINK" /var/log/pbxlink /var/lib/systemd/deb-systemd-helper-enabled/pbxlink-host.service.dsh-also; do
  [ ! -e "$ROOT$f" ] && [ ! -L "$ROOT$f" ] || fail "dpkg --purge left $f"
done
[ -f "$ROOT/var/lib/pbxlink/hotel.db" ] || fail "dpkg --purge took the database"
[ "$(grep -c 'database stays in /var/lib/pbxlink' <<< "$out")" = 1 ] || fail "the purge did not say in one line where the database stays"
in_root getent passwd pbxlink >/dev/null || fail "the purge removed the pbxlink user, which stays"
left=$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | grep -E ' (lib)?pbxlink' || true)
[ -z "$left" ] || fail "dpkg still knows: $left"
install_log "purged: settings, enable link and /var/log/pbxlink gone; the database and the user stay"
echo "root 1 done in $((SECONDS - run_start)) s"

# ---- Run 2: a fresh install of these packages where dpkg leaves out /usr/share/doc, and a purge.
run_start=$SECONDS
echo "root 2: install $VERSION with path-exclude=/usr/share/doc/*, purge"
new_root
echo 'path-exclude=/usr/share/doc/*' > "$ROOT/etc/dpkg/dpkg.cfg.d/excludes"
cp "${DEB[@]}" "$ROOT/tmp/"
out=$(in_root dpkg -i "/tmp/$(basename "${DEB[libpbxlink0]}")" "/tmp/$(basename "${DEB[libpbxlink-dev]}")" "/tmp/$(basename "${DEB[pbxlink]}")" 2>&1) ||
  { echo "$out"; fail "dpkg -i with /usr/share/doc left out failed"; }
calls=$(calls_since)
expect_call "$calls" "start pbxlink-host.service: failed (PBXLINK_LINE is not set)" "install without a line"
cmp -s "$ROOT/etc/default/pbxlink-host" "$SOURCE/packaging/pbxlink-host.default" || fail "/etc/default/pbxlink-host is not packaging/pbxlink-host.default"
check_files no
check_versions "$VERSION"
install_log "installed without /usr/share/doc: settings, user and service as with it"
out=$(in_root dpkg --purge pbxlink libpbxlink-dev libpbxlink0 2>&1) || { echo "$out"; fail "dpkg --purge failed"; }
for f in /etc/default/pbxlink-host "$UNIT_LINK" /var/log/pbxlink /var/lib/pbxlink; do
  [ ! -e "$ROOT$f" ] || fail "dpkg --purge left $f"
done
! grep -q 'database stays' <<< "$out" || fail "the purge spoke of a database where there was none"
install_log "purged: no database was made, and /var/lib/pbxlink went with the rest"
echo "root 2 done in $((SECONDS - run_start)) s"

# ---- Run 3: the upgrade a site on 0.2.0 makes, from that release's own single CPack package
# (built by its tree's make package) with apt, which orders the split; its settings, which its
# postinst wrote and dpkg did not know as a conffile, must stay without a question.
run_start=$SECONDS
# The tag v0.2.0, or else the commit that made the version 0.2.0 (the release had no tag).
RELEASE_020=$(git -C "$SOURCE" rev-parse -q --verify 'refs/tags/v0.2.0^{commit}' 2>/dev/null ||
  git -C "$SOURCE" log --reverse --format=%H -S'project(pbxlink VERSION 0.2.0 ' -- CMakeLists.txt 2>/dev/null | head -1 || true)
if [ -z "$RELEASE_020" ] || ! git -C "$SOURCE" cat-file -e "$RELEASE_020:Makefile" 2>/dev/null; then
  skipped "the upgrade from the 0.2.0 package: the 0.2.0 commit is not in this checkout (no tag v0.2.0, no history)"
else
  OLD020=$CACHE/0.2.0
  if [ ! -f "$OLD020/pbxlink_0.2.0_$ARCH.deb" ] || [ "$(cat "$OLD020/commit" 2>/dev/null)" != "$RELEASE_020" ]; then
    echo "building the 0.2.0 package from commit $RELEASE_020 (once; kept in $OLD020)"
    rm -rf "$OLD020" && mkdir -p "$OLD020/tree"
    git -C "$SOURCE" archive "$RELEASE_020" | tar -C "$OLD020/tree" -xf -
    make -C "$OLD020/tree" package JOBS="${JOBS:-4}" > "$OLD020/build.log" 2>&1 ||
      { tail -20 "$OLD020/build.log"; fail "the 0.2.0 package did not build (log $OLD020/build.log)"; }
    mv "$OLD020/tree/build/package/pbxlink_0.2.0_$ARCH.deb" "$OLD020/" && rm -rf "$OLD020/tree"
    echo "$RELEASE_020" > "$OLD020/commit"
  fi
  echo "root 3: install the 0.2.0 package, upgrade to $VERSION with apt"
  new_root
  cp "$OLD020/pbxlink_0.2.0_$ARCH.deb" "${DEB[@]}" "$ROOT/tmp/"
  out=$(in_root dpkg -i "/tmp/pbxlink_0.2.0_$ARCH.deb" 2>&1) || { echo "$out"; fail "dpkg -i of the 0.2.0 package failed"; }
  echo 'PBXLINK_LINE=tcp:127.0.0.1:4001' >> "$ROOT/etc/default/pbxlink-host"
  cp "$ROOT/etc/default/pbxlink-host" "$CACHE/settings.0.2.0"
  out=$(in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "/tmp/$(basename "${DEB[libpbxlink0]}")" "/tmp/$(basename "${DEB[libpbxlink-dev]}")" "/tmp/$(basename "${DEB[pbxlink]}")" < /dev/null 2>&1) ||
    { echo "$out"; fail "apt could not upgrade 0.2.0 to $VERSION"; }
  for p in libpbxlink0 libpbxlink-dev pbxlink; do
    [ "$(in_root dpkg-query -W -f='${Version} ${db:Status-Abbrev}' "$p")" = "$VERSION ii " ] || fail "$p is not installed at $VERSION after the upgrade from 0.2.0"
  done
  cmp -s "$ROOT/etc/default/pbxlink-host" "$CACHE/settings.0.2.0" || fail "the upgrade from 0.2.0 did not keep the site's settings"
  [ -z "$(find "$ROOT/etc/default" -name 'pbxlink-host.*')" ] || fail "the upgrade from 0.2.0 left $(find "$ROOT/etc/default" -name 'pbxlink-host.*')"
  in_root dpkg-query -W -f='${Conffiles}\n' pbxlink | grep >/dev/null '^ /etc/default/pbxlink-host ' ||
    fail "/etc/default/pbxlink-host is no conffile after the upgrade from 0.2.0"
  [ ! -e "$ROOT/usr/lib/$MULTIARCH/libpbxlink.so.0.2.0" ] || fail "the 0.2.0 library is still there"
  [ "$(readlink "$ROOT$LIB")" = "libpbxlink.so.$PROJECT_VERSION" ] || fail "$LIB names $(readlink "$ROOT$LIB")"
  check_versions "$VERSION"
  install_log "upgraded from 0.2.0 with apt: the library moved to libpbxlink0, the site's settings kept unasked as the conffile"
  echo "root 3 done in $((SECONDS - run_start)) s"
fi
leave_root
echo "package check: passed (lintian; install, upgrade from $OLD and from 0.2.0, remove and purge in scratch $SUITE roots)"
