#!/usr/bin/env bash
# Runs ctest in a Windows build folder under Wine, in a Wine prefix of the build's own.
#   scripts/wine-ctest.sh BUILD_DIR [CTEST_ARGS...]
set -euo pipefail
build=$(cd "$1" && pwd)
shift
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all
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
