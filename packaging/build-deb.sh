#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the three Debian packages (make package) with dpkg-buildpackage from a copy of the working
# tree, so that the developer's build/ is neither packed nor touched, and leaves the .debs, the
# .buildinfo and the .changes in OUT (build/deb).
#
# The version. The release is the first entry of debian/changelog (0.3.0-1); its upstream part
# must be the version of CMakeLists.txt's project(). A build is that release when the tag
# v<upstream> (v0.3.0) points at HEAD and the tree is clean (git status shows nothing). Any other
# commit, a dirty tree or a tree without git history is a development build:
#   <upstream with its patch number one up>~dev+git<YYYYMMDD>.<revision>-1
# e.g. 0.3.1~dev+git20261225.cca68fe-1, with the commit's date in UTC and its 7-digit abbreviated
# revision, which sorts after the release 0.3.0-1 and before 0.3.1; its changelog entry is written
# into the copy only, dated by the commit, so that two builds of one commit are alike.
# PBXLINK_DEB_VERSION=VERSION builds any version (the package check's older package).
#
# The maintainer: DEBFULLNAME and DEBEMAIL, when set, name it in the copy's control file and in a
# development build's changelog entry; otherwise debian/control's stands.
#
#   packaging/build-deb.sh OUT         build into OUT
#   packaging/build-deb.sh --version   print the version a build would have
set -euo pipefail
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
MODE=build
if [ "${1:-}" = --version ]; then MODE=version; else OUT=${1:?usage: build-deb.sh OUT | --version}; fi
fail() { echo "build-deb: $*" >&2; exit 1; }

RELEASE=$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -S Version)
UPSTREAM=${RELEASE%-*}
PROJECT_VERSION=$(sed -n 's/^project(pbxlink VERSION \([0-9.]*\) .*/\1/p' "$SOURCE/CMakeLists.txt")
[ "$UPSTREAM" = "$PROJECT_VERSION" ] ||
  fail "debian/changelog's first entry is $RELEASE, CMakeLists.txt's project() says $PROJECT_VERSION: write the release into both"

in_git() { git -C "$SOURCE" rev-parse --is-inside-work-tree >/dev/null 2>&1; }
KIND=release
if [ -n "${PBXLINK_DEB_VERSION:-}" ]; then
  VERSION=$PBXLINK_DEB_VERSION KIND=given
elif in_git && [ "$(git -C "$SOURCE" rev-parse HEAD)" = "$(git -C "$SOURCE" rev-parse -q --verify "refs/tags/v$UPSTREAM^{commit}" 2>/dev/null)" ] &&
     [ -z "$(git -C "$SOURCE" status --porcelain)" ]; then
  VERSION=$RELEASE
else
  KIND=development
  IFS=. read -r MAJOR MINOR PATCH <<< "$UPSTREAM"
  NEXT=$MAJOR.$MINOR.$((PATCH + 1))
  if in_git; then
    REVISION=$(git -C "$SOURCE" rev-parse --short=7 HEAD)
    DAY=$(TZ=UTC git -C "$SOURCE" log -1 --date=format-local:%Y%m%d --format=%cd HEAD)
    DATE=$(TZ=UTC git -C "$SOURCE" log -1 --date=format-local:'%a, %d %b %Y %H:%M:%S +0000' --format=%cd HEAD)
    DIRTY=$([ -z "$(git -C "$SOURCE" status --porcelain)" ] || echo " with uncommitted changes")
  else
    REVISION=unknown DAY=$(date -u +%Y%m%d) DATE=$(date -u -R) DIRTY=" outside git"
  fi
  VERSION=$NEXT~dev+git$DAY.$REVISION-1
fi
if [ "$MODE" = version ]; then echo "$VERSION"; exit 0; fi

# The maintainer named by the environment, in the form "Name <address>".
CONTACT=""
if [ -n "${DEBEMAIL:-}" ]; then
  case "$DEBEMAIL" in
    *"<"*) CONTACT=$DEBEMAIL ;;
    *) CONTACT="${DEBFULLNAME:-pbxlink maintainers} <$DEBEMAIL>" ;;
  esac
elif [ -n "${DEBFULLNAME:-}" ]; then
  CONTACT="$DEBFULLNAME <$(sed -n 's/^Maintainer: .*<\(.*\)>$/\1/p' "$SOURCE/debian/control")>"
fi

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$OUT/work
TREE=$WORK/pbxlink-${VERSION%-*}
rm -rf "$WORK"
mkdir -p "$TREE"
rm -f "$OUT"/*.deb "$OUT"/*.buildinfo "$OUT"/*.changes
# The files git tracks or would track, as they are in the working tree; outside git everything
# but the build directories.
if in_git; then
  (cd "$SOURCE" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$TREE" -xf -
else
  (cd "$SOURCE" && tar --exclude=./build --exclude='./build-*' -cf - .) | tar -C "$TREE" -xf -
fi

if [ -n "$CONTACT" ]; then
  sed -i "s/^Maintainer: .*/Maintainer: $(printf '%s' "$CONTACT" | sed 's/[&/\]/\\&/g')/" "$TREE/debian/control"
fi
ENTRY_CONTACT=${CONTACT:-$(sed -n 's/^Maintainer: //p' "$TREE/debian/control")}
if [ "$KIND" != release ]; then
  # Dated after the release's entry, so that SOURCE_DATE_EPOCH moves on with the version: the
  # commit's date when it is later (always, but on the release commit itself).
  RELEASED=$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -S Timestamp)
  case "$KIND" in
    development)
      TEXT="Development build of revision $REVISION$DIRTY,\n    after release $UPSTREAM."
      [ "$(date -u -d "$DATE" +%s)" -gt "$RELEASED" ] || DATE=$(date -u -R -d "@$((RELEASED + 1))") ;;
    *) TEXT="Build of version $VERSION from the tree of release $UPSTREAM."
      # An older version is dated a day before the release, a later one just after it.
      if dpkg --compare-versions "$VERSION" lt "$RELEASE"; then WHEN=$((RELEASED - 86400)); else WHEN=$((RELEASED + 1)); fi
      DATE=$(date -u -R -d "@$WHEN") ;;
  esac
  { printf "pbxlink (%s) unstable; urgency=medium\n\n  * $TEXT\n\n -- %s  %s\n\n" "$VERSION" "$ENTRY_CONTACT" "$DATE"
    cat "$SOURCE/debian/changelog"; } > "$TREE/debian/changelog"
fi
echo "build-deb: $KIND build, version $VERSION, in $TREE"

JOBS=${JOBS:-4}
(cd "$TREE" && DEB_BUILD_OPTIONS="parallel=$JOBS ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) > "$WORK/build.log" 2>&1 ||
  { tail -40 "$WORK/build.log"; fail "dpkg-buildpackage failed; the whole output is in $WORK/build.log"; }
mv "$WORK"/*.deb "$WORK"/*.buildinfo "$WORK"/*.changes "$OUT/"
ls -l "$OUT"/*.deb "$OUT"/*.buildinfo "$OUT"/*.changes
