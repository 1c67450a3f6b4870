#!/usr/bin/env bash
# Runs ctest in a Windows build folder under Wine, in a Wine prefix of the build's own, of
# the build's architecture (a win32 prefix cannot run 64-bit programs).
#   scripts/wine-ctest.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
arch=win32
[ -f "$build/wine-arch" ] && arch=$(cat "$build/wine-arch")
case "$arch" in
  win32) export WINEARCH=win32 ;;
  win64) unset WINEARCH ;;  # Wine's default prefix is 64-bit and runs both
  *) echo "wine-ctest: unknown architecture '$arch' in $build/wine-arch" >&2; exit 2 ;;
esac
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init </dev/null >/dev/null 2>&1
fi
# A persistent wineserver, and Wine's services started with their output on /dev/null:
# otherwise every test waits for a wineserver holding its output pipe.
wineserver -p || true
wineboot </dev/null >/dev/null 2>&1 || true
status=0
ctest --test-dir "$build" "$@" || status=$?
wineserver -k || true
exit "$status"
