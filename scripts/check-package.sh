#!/usr/bin/env bash
# Checks a built package: lintian, desktop-file-validate and appstreamcli on what it installs,
# then installs it with apt, runs `qubrelo --version` from the installed path, starts the
# installed window offscreen from its menu entry's Exec line for two seconds, and removes it.
# Usage: scripts/check-package.sh build/package/qubrelo_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
package=$1
app_id=io.github.qubrelo.Qubrelo
version=$(dpkg-deb -f "$package" Version)

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# Warnings fail as errors do; lintian's own remark about running as root is not about the package.
lintian --fail-on error,warning "$package" 2> >(grep -v 'root privileges' >&2)

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$package" "$contents"
desktop-file-validate "$contents/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$contents/usr/share/metainfo/$app_id.metainfo.xml"

if dpkg-query -W -f='${Status}' qubrelo 2>/dev/null | grep -q "install ok installed"; then
    echo "check-package.sh: qubrelo is installed already; not replacing and removing it" >&2
    exit 1
fi
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "./$package"
trap '$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q qubrelo >/dev/null; rm -rf "$contents"' EXIT

shown=$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/qubrelo --version)
[ "$shown" = "qubrelo $version" ] || { echo "--version printed '$shown'" >&2; exit 1; }

# The menu entry's command, as a launcher would run it (no field codes in it).
exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$app_id.desktop")
status=0
(cd "$contents" && QT_QPA_PLATFORM=offscreen timeout 2 $exec_line) || status=$?
# timeout's 124: still running after two seconds, so it started and did not fail.
[ "$status" -eq 124 ] || { echo "the installed window ended early with status $status" >&2; exit 1; }

$sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q qubrelo
trap 'rm -rf "$contents"' EXIT
echo "package $package: validated, installed, started and removed"
