#!/usr/bin/env bash
# Builds the Windows x64 cross-build (scripts/build-windows.sh: packages, libraries and the
# windows preset) and runs its tests under wine with ctest, in a wine prefix of the build's own
# (build/windows/wineprefix, made on the first run), and the window's again in a second prefix
# whose screen has 192 dpi (build/windows/wineprefix-192). The window tests draw on a virtual
# display (Xvfb) that this script starts on a free display number and stops when it ends.
#
# Usage: scripts/test-windows.sh [ctest arguments, e.g. -R text]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/build-windows.sh

# Made once, before the tests start, so that tests running side by side do not race to make them.
# No window manager runs on the virtual display: wine draws the windows' frames itself instead of
# waiting for one (two seconds for each window it hides), and the screen has the prefix's DPI.
# Wine's own dialog font (Tahoma) has no Chinese characters: it is linked to the Chinese font
# the machine has, as Windows links its UI fonts, so message boxes and captions show Chinese.
# The settings are written once per prefix; the mark says which version of them it has.
settings_version=2
make_prefix() {
    local prefix=$1 dpi=$2
    local mark=$prefix/.qubrelo-settings-$settings_version
    if [ -f "$mark" ]; then
        return
    fi
    printf '\n=== preparing the wine prefix %s (at %d s) ===\n' "$prefix" "$SECONDS"
    if [ ! -f "$prefix/system.reg" ]; then
        WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
            /usr/lib/wine/wine64 wineboot --init
    fi
    WINEPREFIX=$prefix WINEDEBUG=-all /usr/lib/wine/wine64 reg add \
        'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
    WINEPREFIX=$prefix WINEDEBUG=-all /usr/lib/wine/wine64 reg add \
        'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
    WINEPREFIX=$prefix WINEDEBUG=-all /usr/lib/wine/wine64 reg add \
        'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
        /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null
    WINEPREFIX=$prefix wineserver -w
    touch "$mark"
}
make_prefix "$root/build/windows/wineprefix" 96
make_prefix "$root/build/windows/wineprefix-192" 192

# The virtual display: the first number from 90 on with neither a lock nor a socket, and the next
# one when another program takes it meanwhile.
start_display() {
    local display=$1
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$display" ] && return 0
        kill -0 "$xvfb_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    return 1
}
display=90
xvfb_pid=
stop_servers() { :; }
trap 'stop_servers; [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true' EXIT
until [ ! -e "/tmp/.X$display-lock" ] && [ ! -e "/tmp/.X11-unix/X$display" ] &&
    start_display "$display"; do
    display=$((display + 1))
    if [ "$display" -gt 200 ]; then
        echo "no display for Xvfb between :90 and :200" >&2
        exit 1
    fi
done
export DISPLAY=":$display"

# One wine server per prefix for the whole run: a test starting just as the last one's server
# exits would otherwise lose its connection to it. Its service processes are started here, with
# no output of a test's to hold open (ctest waits for a test's output to close). Ended with the
# display.
for prefix in "$root/build/windows/wineprefix" "$root/build/windows/wineprefix-192"; do
    WINEPREFIX=$prefix wineserver -p || true  # one may be running already
    WINEPREFIX=$prefix WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
done
stop_servers() {
    for prefix in "$root/build/windows/wineprefix" "$root/build/windows/wineprefix-192"; do
        WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    done
}

printf '\n=== tests under wine (at %d s) ===\n' "$SECONDS"
ctest --preset windows -j "${QUBRELO_JOBS:-2}" "$@"
printf '\n=== done (at %d s) ===\n' "$SECONDS"
