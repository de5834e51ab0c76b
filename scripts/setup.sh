#!/usr/bin/env bash
# Installs the Debian packages Qubrelo needs, when missing. Idempotent, never prompts.
# Usage: scripts/setup.sh [run|package|test]
#   package adds what the Debian package is made and checked with; test adds that too, plus the
#   peers and tools the test suite uses.
set -euo pipefail

mode=${1:-run}
packages=(
    build-essential cmake ninja-build pkg-config ccache
    qt6-base-dev libcurl4-openssl-dev libpcre2-dev nlohmann-json3-dev
    fonts-wqy-microhei ca-certificates
    # Qt's own texts (message-box buttons, the edit box's menu) in Chinese.
    qt6-translations-l10n
)
if [ "$mode" = package ] || [ "$mode" = test ]; then
    # dpkg-shlibdeps for the package's Depends; the three validators the package must pass.
    packages+=(dpkg-dev lintian desktop-file-utils appstream)
fi
if [ "$mode" = test ]; then
    packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        clang libclang-rt-14-dev llvm clang-format clang-tidy
        tinyproxy nginx-light curl openssl libssl-dev dbus-daemon
        exfat-fuse exfatprogs
        # The throwaway Debian 12 root the package is installed into by check-package.sh.
        debootstrap
        # The Windows x64 cross-build and its tests under wine (scripts/test-windows.sh), with
        # GoogleTest's sources to build it for mingw, icotool for the programs' icon, makensis
        # for the installer and a virtual display for the window's tests.
        g++-mingw-w64-x86-64-posix wine wine64 googletest icoutils nsis xvfb
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
