# SPDX-License-Identifier: MIT
# Sourced by the tests that run Windows programs under Wine: one user of a prefix at a time, the
# environment the programs see, the prefix made on first use, and waiting for a line in a file.
# The sourcing script defines fail MESSAGE.

# Runs the script again under an exclusive lock of PREFIX (once; the second time it returns). The
# lock is held by flock itself (-o): a descriptor left to the children would keep it for as long
# as wineserver lingers.
wine_lock_prefix() {  # PREFIX SCRIPT ARGS...
  local prefix=$1
  shift
  if [ -z "${PBXLINK_WINE_PREFIX_LOCKED:-}" ]; then
    mkdir -p "$prefix"
    PBXLINK_WINE_PREFIX_LOCKED=1 exec flock -o -w 300 "$prefix.lock" "$BASH" "$@"
  fi
}

wine_environment() {  # PREFIX
  export WINEPREFIX=$1 WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # Wine turns the Unix command line into the Windows one by the Unix locale: UTF-8 here, so a
  # name typed on this side reaches GetCommandLineW whole, as a Windows console would hand it over.
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
}

wine_prefix_ready() {  # WINEBOOT WINESERVER PREFIX
  if [ ! -e "$3/pbxlink-prefix-ready" ]; then
    timeout 300 "$1" -i >/dev/null 2>&1 || fail "wineboot -i failed"
    timeout 120 "$2" -w || true
    touch "$3/pbxlink-prefix-ready"
  fi
}

wait_for() {  # FILE TEXT SECONDS
  local waited=0
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -lt $(($3 * 10)) ] || fail "no '$2' in $(basename "$1") after $3 s"
  done
}
