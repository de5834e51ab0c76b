#!/usr/bin/env bash
# Sets up, builds (release, in the package preset) and makes the Debian package with CPack.
# The last line printed is the package's path: build/package/qubrelo_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh package
cmake --preset package >/dev/null
cmake --build --preset package
(cd build/package && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
package=build/package/qubrelo_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || { echo "package.sh: CPack made no $package" >&2; exit 1; }
echo "$package"
