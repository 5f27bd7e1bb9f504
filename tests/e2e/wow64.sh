#!/usr/bin/env bash
# 64-bit Windows: the complete installation in the project's 64-bit prefix, where the 32-bit
# installer (and the test driving it) run under WoW64; and the prefix's own check that a crash
# starts no debugger there either.
# usage: wow64.sh COMPLETE_INSTALL_TEST_EXE PREFIX64 PREFIX_TEST_EXE   (environment as for every test)
set -euo pipefail
complete_test=$1 prefix=$2 prefix_test=$3
[ -f "$prefix/.ready" ] || { echo "FAIL: no 64-bit prefix at $prefix (scripts/setup makes it)"; exit 1; }
export WINEPREFIX=$prefix WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# The prefix has a server of its own, started here and ended on exit; with its output away
# from the test's, or ctest would wait for it.
wineserver -p >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
wine "$complete_test" </dev/null
wine "$prefix_test" </dev/null
