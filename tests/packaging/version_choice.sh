#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The version make package gives a build (packaging/build-deb.sh --version), in a scratch git
# repository holding the release's files: the release only for its tagged commit in a clean tree,
# a development version that sorts between the release and the next one for everything else.
set -euo pipefail
SOURCE=$1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-version.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

RELEASE=$(dpkg-parsechangelog -l "$SOURCE/debian/changelog" -S Version)
UPSTREAM=${RELEASE%-*}
IFS=. read -r MAJOR MINOR PATCH <<< "$UPSTREAM"
NEXT=$MAJOR.$MINOR.$((PATCH + 1))

mkdir -p "$WORK/repo/packaging" "$WORK/repo/debian"
cp "$SOURCE/packaging/build-deb.sh" "$WORK/repo/packaging/"
cp "$SOURCE/debian/changelog" "$WORK/repo/debian/"
grep '^project(pbxlink VERSION' "$SOURCE/CMakeLists.txt" > "$WORK/repo/CMakeLists.txt"
export GIT_AUTHOR_NAME=pbxlink GIT_AUTHOR_EMAIL=pbxlink@pbxlink.invalid GIT_COMMITTER_NAME=pbxlink \
  GIT_COMMITTER_EMAIL=pbxlink@pbxlink.invalid GIT_CONFIG_NOSYSTEM=1 HOME=$WORK
unset PBXLINK_DEB_VERSION
g() { git -C "$WORK/repo" "$@"; }
g init -q
g add -A
# The release commit, made just after midnight in Zagreb, still the 25th in UTC: the version's
# date is the commit's in UTC.
GIT_COMMITTER_DATE="2026-12-26T00:30:00+01:00" g commit -qm release
version() { bash "$WORK/repo/packaging/build-deb.sh" --version; }

check() {  # check NAME EXPECTED
  local got
  got=$(version)
  [ "$got" = "$2" ] || fail "$1: version $got, expected $2"
  echo "$1: $got"
}
REV=$(g rev-parse --short=7 HEAD)
check "untagged release commit" "$NEXT~dev+git20261225.$REV-1"
g tag "v$UPSTREAM"
check "tagged release commit, clean tree" "$RELEASE"
echo change >> "$WORK/repo/CMakeLists.txt"
check "tagged release commit, changed file" "$NEXT~dev+git20261225.$REV-1"
g checkout -q CMakeLists.txt
echo new > "$WORK/repo/untracked"
check "tagged release commit, new file" "$NEXT~dev+git20261225.$REV-1"
rm "$WORK/repo/untracked"
check "tagged release commit, clean again" "$RELEASE"
echo later >> "$WORK/repo/packaging/build-deb.sh"
g commit -qam later --date=2026-12-27T10:00:00Z
GIT_COMMITTER_DATE="2026-12-27T10:00:00Z" g commit -q --amend --no-edit
DEV=$(version)
check "commit after the release" "$NEXT~dev+git20261227.$(g rev-parse --short=7 HEAD)-1"
# The tag of another version at HEAD is no release of this one.
g tag v9.9.9
check "another version's tag" "$DEV"
# Where the development version sorts.
dpkg --compare-versions "$DEV" gt "$RELEASE" || fail "$DEV does not sort after $RELEASE"
for later in "$NEXT" "$NEXT-1" "$NEXT~rc1-1"; do
  dpkg --compare-versions "$DEV" lt "$later" || fail "$DEV does not sort before $later"
done
echo "$DEV sorts after $RELEASE and before $NEXT"
# debian/changelog and project() out of step: no build.
sed -i "s/VERSION $UPSTREAM/VERSION $NEXT/" "$WORK/repo/CMakeLists.txt"
if out=$(version 2>&1); then fail "a project() version apart from debian/changelog's built as $out"; fi
grep -q "write the release into both" <<< "$out" || fail "the refusal said: $out"
echo "project() and debian/changelog apart: refused"
