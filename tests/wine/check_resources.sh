#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows files' version resources and manifests as Windows reads them (GetFileVersionInfo,
# VerQueryValue, FindResource under Wine): product, company, versions from the project's version,
# the source revision of the build, the file's own name, the licence; the executables' manifest
# asks for no elevation and names Windows Vista to 11.
# usage: check_resources.sh WINE WINEBOOT WINESERVER PREFIX READER_EXE VERSION CROSS_BUILD
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 READER=$5 VERSION=$6 CROSS=$7
# shellcheck source=wine_site.sh
source "$(dirname "$0")/wine_site.sh"
wine_lock_prefix "$PREFIX" "$0" "$@"
wine_environment "$PREFIX"
fail() { echo "FAIL: $*"; exit 1; }
# The prefix goes to its next user only once its Wine server has gone: a program started while the
# server is ending can lose its connection to it.
trap 'timeout 60 "$WINESERVER" -w || true' EXIT
wine_prefix_ready "$WINEBOOT" "$WINESERVER" "$PREFIX"
[ -f "$READER" ] || fail "$READER is missing (make win32)"

# The revision the build took, as pbxlink-trace.exe --version says it: "pbxlink-trace V (REV)".
TRACE_EXE=$CROSS/tools/trace/pbxlink-trace.exe
[ -f "$TRACE_EXE" ] || fail "$TRACE_EXE is missing (make win32)"
version_code=0
version_line=$(timeout 60 "$WINE" "$TRACE_EXE" --version 2>&1 | tr -d '\r') || version_code=$?
[ "$version_code" -eq 0 ] || fail "pbxlink-trace.exe --version exited $version_code: $version_line"
revision=$(printf '%s\n' "$version_line" | sed -n 's/^pbxlink-trace [^ ]* (\(.*\))$/\1/p')
[ -n "$revision" ] || revision=unknown

IFS=. read -r major minor patch <<< "$VERSION"
# file | original name | type | manifest
cases=(
  "src/pbxlink.dll|pbxlink.dll|dll|no"
  "tools/pbxlink-host.exe|pbxlink-host.exe|app|yes"
  "tools/trace/pbxlink-trace.exe|pbxlink-trace.exe|app|yes"
)
checked=0
for case in "${cases[@]}"; do
  IFS='|' read -r file original type manifest <<< "$case"
  [ -f "$CROSS/$file" ] || fail "$CROSS/$file is missing (make win32)"
  code=0
  out=$(timeout 60 "$WINE" "$READER" "Z:$(printf '%s' "$CROSS/$file" | tr / '\\')" 2>&1 | tr -d '\r') || code=$?
  [ "$code" -eq 0 ] || fail "$original: the resource reader exited $code: $out"
  expect() {  # LINE
    printf '%s\n' "$out" | grep -qxF -- "$1" || fail "$original: no '$1' in:
$out"
  }
  expect "fixed=$major.$minor.$patch.0;$major.$minor.$patch.0;$type"
  expect "string.ProductName=pbxlink"
  expect "string.CompanyName=the pbxlink authors"
  expect "string.FileVersion=$VERSION"
  expect "string.ProductVersion=$VERSION"
  expect "string.OriginalFilename=$original"
  expect "string.InternalName=${original%.*}"
  expect "string.Comments=revision $revision"
  printf '%s\n' "$out" | grep -qE '^string\.LegalCopyright=Copyright .*the pbxlink authors.*MIT licence' \
    || fail "$original: the copyright does not name the authors and the MIT licence: $out"
  printf '%s\n' "$out" | grep -qE '^string\.FileDescription=.+' || fail "$original: no file description: $out"
  manifest_line=$(printf '%s\n' "$out" | sed -n 's/^manifest=//p')
  if [ "$manifest" = yes ]; then
    [ -n "$manifest_line" ] || fail "$original has no RT_MANIFEST 1 resource"
    for text in 'level="asInvoker"' 'uiAccess="false"' \
                '{e2011457-1546-43c5-a5fe-008deee3d3f0}' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
                '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' \
                '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
      case "$manifest_line" in *"$text"*) ;; *) fail "$original: the manifest lacks $text: $manifest_line" ;; esac
    done
    case "$manifest_line" in *"<activeCodePage"*) fail "$original: the manifest sets an active code page" ;; esac
  else
    [ -z "$manifest_line" ] || fail "$original carries a manifest, which only the executables should"
  fi
  echo "$original: $VERSION, revision $revision, manifest: $manifest"
  checked=$((checked + 1))
done
echo "$checked files carry their version resources"
