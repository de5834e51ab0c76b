#!/usr/bin/env bash
# Checks a built package without touching the machine it runs on: lintian, desktop-file-validate
# and appstreamcli on what it installs; then, in a throwaway Debian 12 root, apt installs it with
# its Depends, `qubrelo --version` and `qubrelo-get --version` run from the installed paths, the
# window starts offscreen from its menu entry's Exec line for two seconds, and apt removes it.
# The root is made once with `debootstrap --variant=minbase bookworm` and kept as a tarball in
# build/package-root-cache, beside the packages apt fetched into earlier roots; each check unpacks
# a fresh copy into memory (tmpfs), mounts /proc in it, and unmounts both when it ends, however it
# ends. Whether qubrelo is installed on the machine does not matter, and stays as it was.
# Usage: scripts/check-package.sh build/package/qubrelo_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
package=$1
app_id=io.github.qubrelo.Qubrelo
version=$(dpkg-deb -f "$package" Version)
cache=$PWD/build/package-root-cache
tarball=$cache/bookworm-minbase.tar.gz
mirror=${QUBRELO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
started=$SECONDS

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

contents=$(mktemp -d)
root=""
cleanup() {
    if [ -n "$root" ]; then
        # Its /proc, itself, and whatever a failed debootstrap left mounted: innermost first.
        awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' \
            /proc/self/mounts | sort -r | while read -r mounted; do
                $sudo umount "$mounted" || $sudo umount -l "$mounted"
            done
        # Never across a mount point, should one be left.
        $sudo rm -rf --one-file-system "$root"
    fi
    $sudo rm -f "$tarball.part"
    rm -rf "$contents"
}
trap cleanup EXIT

# Warnings fail as errors do; lintian's own remark about running as root is not about the package.
lintian --fail-on error,warning "$package" 2> >(grep -v 'root privileges' >&2)

dpkg-deb -x "$package" "$contents"
desktop-file-validate "$contents/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$contents/usr/share/metainfo/$app_id.metainfo.xml"

mkdir -p "$cache/archives"
root=$(mktemp -d "$cache/root.XXXXXX")
# In memory: unpacking and installing skip the disk, and unmounting deletes it all at once.
$sudo mount -t tmpfs -o size=2g,mode=755 qubrelo-package-root "$root"
# Runs a command inside the root with a clean environment: of the caller's session (DISPLAY, XDG
# directories, ...) only the proxy variables reach it, for apt.
in_root() {
    $sudo chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive ${http_proxy:+"http_proxy=$http_proxy"} \
        ${https_proxy:+"https_proxy=$https_proxy"} "$@"
}
# No terminal in the root, and no need to sync what is thrown away.
apt_options=(-y -q -o Dpkg::Use-Pty=0 -o Dpkg::Options::=--force-unsafe-io)

if [ ! -f "$tarball" ]; then
    # Remove build/package-root-cache to have it made anew.
    echo "check-package.sh: making the Debian 12 root once (debootstrap from $mirror)"
    log=$cache/debootstrap.log
    if ! $sudo debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        exit 1
    fi
    # As a Debian 12 user has it: the point releases' and the security updates.
    printf 'deb %s bookworm%s main\n' "$mirror" "" "$mirror" -updates "$mirror-security" -security |
        $sudo tee "$root/etc/apt/sources.list" >/dev/null
    # Packages install, nothing starts.
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$root/usr/sbin/policy-rc.d" >/dev/null
    $sudo chmod 755 "$root/usr/sbin/policy-rc.d"
    $sudo cp /etc/resolv.conf "$root/etc/resolv.conf"
    in_root apt-get update -q >/dev/null
    in_root apt-get clean
    $sudo tar -C "$root" --numeric-owner -czf "$tarball.part" .
    mv "$tarball.part" "$tarball"
else
    $sudo tar -C "$root" --numeric-owner -xzf "$tarball"
    $sudo cp /etc/resolv.conf "$root/etc/resolv.conf"
fi
$sudo mount -t proc proc "$root/proc"

# apt resolves the Depends as on any Debian 12 machine; the packages fetched for earlier checks
# wait in its archive, so only new ones come from the network.
find "$cache/archives" -name '*.deb' -exec $sudo cp -t "$root/var/cache/apt/archives" {} +
$sudo cp "$package" "$root/tmp/"
deb=/tmp/$(basename "$package")
if ! in_root apt-get install "${apt_options[@]}" --no-install-recommends "$deb"; then
    # The lists kept in the tarball may name versions the mirror has since replaced.
    in_root apt-get update -q
    in_root apt-get install "${apt_options[@]}" --no-install-recommends "$deb"
fi
find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$cache/archives" {} +

shown=$(in_root /usr/bin/qubrelo --version)
[ "$shown" = "qubrelo $version" ] || { echo "qubrelo --version printed '$shown'" >&2; exit 1; }
shown=$(in_root /usr/bin/qubrelo-get --version)
if [ "$shown" != "qubrelo-get $version" ]; then
    echo "qubrelo-get --version printed '$shown'" >&2
    exit 1
fi

# The menu entry's command, as a launcher would run it (no field codes in it).
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$app_id.desktop")
status=0
in_root sh -c "cd /tmp && QT_QPA_PLATFORM=offscreen timeout 2 $exec_line" || status=$?
# timeout's 124: still running after two seconds, so it started and did not fail.
if [ "$status" -ne 124 ]; then
    echo "the installed window ended early with status $status" >&2
    exit 1
fi

in_root apt-get remove "${apt_options[@]}" qubrelo
if in_root sh -c 'test -e /usr/bin/qubrelo || test -e /usr/bin/qubrelo-get'; then
    echo "apt-get remove left the programs behind" >&2
    exit 1
fi
echo "package $package: validated, installed, started and removed in a Debian 12 root" \
    "($((SECONDS - started)) s)"
