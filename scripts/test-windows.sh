#!/usr/bin/env bash
# Builds the Windows x64 cross-build (scripts/build-windows.sh: packages, libraries and the
# windows preset) and runs its tests under wine with ctest, in a wine prefix of the build's own
# (build/windows/wineprefix, made on the first run). Needs no display.
#
# Usage: scripts/test-windows.sh [ctest arguments, e.g. -R text]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/build-windows.sh

# Made once, before the tests start, so that tests running side by side do not race to make it.
prefix=$root/build/windows/wineprefix
if [ ! -f "$prefix/system.reg" ]; then
    printf '\n=== making the wine prefix %s (at %d s) ===\n' "$prefix" "$SECONDS"
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        /usr/lib/wine/wine64 wineboot --init
    WINEPREFIX=$prefix wineserver -w
fi

printf '\n=== tests under wine (at %d s) ===\n' "$SECONDS"
ctest --preset windows -j "${QUBRELO_JOBS:-2}" "$@"
printf '\n=== done (at %d s) ===\n' "$SECONDS"
