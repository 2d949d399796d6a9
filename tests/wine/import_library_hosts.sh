#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The import libraries of the site's .zip as a host developer uses them: a small C host that names
# Run through the header's __declspec(dllimport) declaration is linked against each, by the GNU
# tools and, where clang and lld-link are installed, by the Microsoft toolchain's rules (clang for
# i686-pc-windows-msvc, lld-link, no C runtime), then run under Wine beside pbxlink.dll.
# usage: import_library_hosts.sh WINE WINEBOOT WINESERVER PREFIX CROSS_BUILD SOURCE_DIR MINGW_GCC
#        [CLANG LLD_LINK LLVM_DLLTOOL LLVM_READOBJ]   ("-" for one that is not installed)
set -euo pipefail
WINE=$1 WINEBOOT=$2 WINESERVER=$3 PREFIX=$4 CROSS=$5 SOURCE=$6 MINGW_GCC=$7
CLANG=${8:--} LLD_LINK=${9:--} LLVM_DLLTOOL=${10:--} LLVM_READOBJ=${11:--}
# "-" stands for a tool that is not installed.
[ "$CLANG" != - ] || CLANG=""
[ "$LLD_LINK" != - ] || LLD_LINK=""
[ "$LLVM_DLLTOOL" != - ] || LLVM_DLLTOOL=""
[ "$LLVM_READOBJ" != - ] || LLVM_READOBJ=""
DLL=$CROSS/src/pbxlink.dll GNU_IMPLIB=$CROSS/src/libpbxlink.dll.a MSVC_IMPLIB=$CROSS/src/pbxlink.lib
for f in "$DLL" "$GNU_IMPLIB" "$MSVC_IMPLIB"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (make win32)"; exit 1; }
done

# shellcheck source=wine_site.sh
source "$(dirname "$0")/wine_site.sh"
wine_lock_prefix "$PREFIX" "$0" "$@"
wine_environment "$PREFIX"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pbxlink-implib.XXXXXX")
# The prefix goes to its next user only once its Wine server has gone: a program started while the
# server is ending can lose its connection to it.
trap 'rm -rf "$WORK"; timeout 60 "$WINESERVER" -w || true' EXIT
fail() { echo "FAIL: $*"; exit 1; }
wine_prefix_ready "$WINEBOOT" "$WINESERVER" "$PREFIX"

INCLUDES=(-I"$SOURCE/include" -I"$CROSS/include")
cp "$DLL" "$WORK/pbxlink.dll"
hosts=()
"$MINGW_GCC" -std=c99 -Wall -Werror "${INCLUDES[@]}" -o "$WORK/gnu_dll_a.exe" "$SOURCE/tests/wine/implib_host.c" "$GNU_IMPLIB" \
  || fail "a host does not link against libpbxlink.dll.a"
hosts+=(gnu_dll_a)
"$MINGW_GCC" -std=c99 -Wall -Werror "${INCLUDES[@]}" -o "$WORK/gnu_lib.exe" "$SOURCE/tests/wine/implib_host.c" "$MSVC_IMPLIB" \
  || fail "a host does not link against pbxlink.lib with the GNU linker"
hosts+=(gnu_lib)

if [ -n "$LLVM_READOBJ" ]; then
  # The members Microsoft's linker reads: one short import of code, __imp__Run and _Run, whose
  # name in the DLL is the symbol without its prefix (Run).
  members=$("$LLVM_READOBJ" "$MSVC_IMPLIB")
  imports=$(printf '%s\n' "$members" | grep -c '^Format: COFF-import-file' || true)
  [ "$imports" -eq 1 ] || fail "pbxlink.lib has $imports short import members, expected 1: $members"
  for line in 'File: pbxlink.dll' 'Type: code' 'Symbol: __imp__Run' 'Symbol: _Run'; do
    printf '%s\n' "$members" | grep -qxF "$line" || fail "pbxlink.lib lacks '$line': $members"
  done
  printf '%s\n' "$members" | grep -qxE 'Name type: (noprefix|undecorate)' \
    || fail "pbxlink.lib does not import Run undecorated: $members"
fi

if [ -n "$CLANG" ] && [ -n "$LLD_LINK" ] && [ -n "$LLVM_DLLTOOL" ]; then
  # kernel32's three functions, as an import library of Microsoft's form.
  printf 'LIBRARY kernel32.dll\nEXPORTS\nExitProcess@4\nGetStdHandle@4\nWriteFile@20\n' > "$WORK/kernel32.def"
  "$LLVM_DLLTOOL" -m i386 -k -d "$WORK/kernel32.def" -l "$WORK/kernel32.lib" || fail "llvm-dlltool cannot make kernel32.lib"
  builtin=$("$CLANG" -print-resource-dir)/include
  "$CLANG" --target=i686-pc-windows-msvc -ffreestanding -nostdinc -isystem "$builtin" \
    -isystem /usr/i686-w64-mingw32/include "${INCLUDES[@]}" -DPBXLINK_TEST_NO_CRT -O1 -Wall -Werror \
    -c "$SOURCE/tests/wine/implib_host.c" -o "$WORK/msvc_lib.obj" || fail "clang cannot compile the host for the Microsoft target"
  # What Microsoft's compiler asks the linker for: the import of Run under its __cdecl name.
  "${MINGW_GCC%-gcc*}-nm" "$WORK/msvc_lib.obj" | grep -q ' U __imp__Run$' \
    || fail "the host's object does not ask for __imp__Run: $("${MINGW_GCC%-gcc*}-nm" "$WORK/msvc_lib.obj")"
  "$LLD_LINK" /nologo /subsystem:console /entry:Entry /nodefaultlib "$WORK/msvc_lib.obj" "$MSVC_IMPLIB" \
    "$WORK/kernel32.lib" /out:"$WORK/msvc_lib.exe" || fail "lld-link cannot link the host against pbxlink.lib"
  hosts+=(msvc_lib)
else
  echo "clang, lld-link or llvm-dlltool not found: pbxlink.lib is not linked by the Microsoft toolchain's rules"
fi

cd "$WORK"
for name in "${hosts[@]}"; do
  code=0
  out=$(timeout 60 "$WINE" "$WORK/$name.exe" 2>&1 | tr -d '\r') || code=$?
  [ "$code" -eq 0 ] || fail "$name.exe exited $code: $out"
  [ "$out" = "Run returned 0 through the import library" ] || fail "$name.exe said: $out"
  echo "$name.exe: $out"
done
echo "${#hosts[@]} hosts linked through the import libraries ran Run under Wine"
