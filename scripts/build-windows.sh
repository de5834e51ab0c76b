#!/usr/bin/env bash
# Cross-builds Qubrelo for Windows x64 on Debian 12: mingw-w64 (posix threads), static linking,
# the tests runnable under wine (scripts/test-windows.sh runs them).
#
# Installs what it needs when missing; builds libcurl (Schannel, HTTP and HTTPS only), PCRE2
# (16-bit) and GoogleTest for mingw from Debian 12's own sources, once per version, kept in
# build/windows/deps; then configures and builds the `windows` preset, packs what it installs
# into a zip and builds an installer of the same files with NSIS. The last two lines printed are
# the paths of the zip and of the installer.
#
# Usage: scripts/build-windows.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

out=$root/build/windows
deps=$out/deps
sources=$out/sources
jobs=${QUBRELO_JOBS:-2}
triple=x86_64-w64-mingw32
toolchain=$root/cmake/toolchain-mingw-w64-x86_64.cmake

step() { printf '\n=== %s (at %d s) ===\n' "$*" "$SECONDS" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# --- Packages: the cross compiler, wine, the build tools, GoogleTest's sources, dpkg-source; ---
# icotool makes the programs' icon and makensis the installer; the window's tests need a virtual
# display and a font with Chinese characters.
packages=(g++-mingw-w64-x86-64-posix wine wine64 cmake ninja-build dpkg-dev googletest ccache
    nlohmann-json3-dev icoutils nsis xvfb fonts-wqy-microhei)
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    step "installing ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi

# --- Debian's source packages: a deb-src entry beside the binary one, in the same format. ---
have_deb_src() {
    grep -qsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
if ! have_deb_src; then
    step "adding Debian 12's source packages to apt (/etc/apt/sources.list.d/debian-src.sources)"
    binary=/etc/apt/sources.list.d/debian.sources
    if [ -f "$binary" ]; then
        # The same archives, suites and keys as the binary entries, for sources.
        sed -e 's/^Types:.*/Types: deb-src/' "$binary" |
            as_root tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    else
        as_root tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
fi

# The versions of a source package apt knows, newest first.
source_versions() {
    apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -rV | uniq
}

# Unpacks a source package into $sources once per version and sets source_dir to the unpacked
# folder; fails when the registry does not serve that version's files. `apt-get source` warns
# when it runs as root; the download is the same.
fetch_source() {
    local name=$1 version=$2
    local folder=$sources/$name-$version
    if [ ! -f "$folder/.unpacked" ]; then
        step "fetching the source of $name $version"
        rm -rf "$folder"
        mkdir -p "$folder"
        if ! (cd "$folder" && apt-get source -q "$name=$version" >&2); then
            rm -rf "$folder"
            return 1
        fi
        touch "$folder/.unpacked"
    fi
    source_dir=$(find "$folder" -mindepth 1 -maxdepth 1 -type d -name "$name-*" | head -n 1)
}

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Builds a CMake project for mingw into deps/<name>-<version>/install, once per version. LICENCE
# (a file of the source, or "" for a library that is not shipped) is kept in share/licences,
# for the zip.
build_dep() {
    local name=$1 version=$2 source_dir=$3 licence=$4
    shift 4
    local prefix=$deps/$name-$version
    if [ -f "$prefix/.built" ]; then
        return
    fi
    step "building $name $version for Windows"
    rm -rf "$prefix"
    mkdir -p "$prefix"
    cmake -S "$source_dir" -B "$prefix/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix/install" \
        -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" "$@" >"$prefix/configure.log" ||
        { cat "$prefix/configure.log" >&2; return 1; }
    cmake --build "$prefix/build" -j "$jobs" >"$prefix/build.log" ||
        { tail -n 50 "$prefix/build.log" >&2; return 1; }
    cmake --install "$prefix/build" >"$prefix/install.log"
    if [ -n "$licence" ]; then
        mkdir -p "$prefix/install/share/licences"
        cp "$source_dir/$licence" "$prefix/install/share/licences/$name.txt"
    fi
    rm -rf "$prefix/build"
    touch "$prefix/.built"
}

mkdir -p "$deps" "$sources"

# Builds the newest version of a Debian source package that is built already or that the
# registry serves, and sets dep_version to it. LICENCE is its licence file, the rest of the
# arguments go to build_dep.
build_source_package() {
    local name=$1 licence=$2
    shift 2
    local version
    for version in $(source_versions "$name"); do
        if [ -f "$deps/$name-$version/.built" ]; then
            dep_version=$version
            return
        fi
        # A version the registry did not serve is not asked for again; remove the mark to retry.
        local unserved=$sources/$name-$version.unserved
        if [ ! -f "$unserved" ] && fetch_source "$name" "$version"; then
            build_dep "$name" "$version" "$source_dir" "$licence" "$@"
            dep_version=$version
            return
        fi
        touch "$unserved"
        echo "WARNING: the registry does not serve the source of $name $version" \
            "($unserved); an older version is used, without that one's fixes" >&2
    done
    echo "no source of $name can be fetched; is the deb-src entry there?" >&2
    return 1
}

# libcurl: HTTP and HTTPS over Schannel (the system's TLS and certificate store), proxies and
# basic authentication; no other TLS library, no SSH, HTTP/2, IDN, PSL or compression.
build_source_package curl COPYING \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_CA_PATH=none \
    -DCURL_CA_BUNDLE=none
curl_version=$dep_version

# PCRE2: the 16-bit library only, without JIT.
build_source_package pcre2 LICENCE \
    -DPCRE2_BUILD_PCRE2_8=OFF -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
pcre2_version=$dep_version

# GoogleTest and GoogleMock, from the sources Debian ships in /usr/src/googletest.
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
build_dep googletest "$gtest_version" /usr/src/googletest ""

# nlohmann/json is headers only: Debian's own copy (nlohmann-json3-dev, installed by
# scripts/setup.sh) is copied into a prefix of its own, so the build sees it and none of the
# host's other headers.
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
json_prefix=$deps/nlohmann-json-$json_version
if [ ! -f "$json_prefix/.built" ]; then
    step "copying nlohmann/json $json_version's headers for Windows"
    rm -rf "$json_prefix"
    mkdir -p "$json_prefix/install/include" "$json_prefix/install/share/licences"
    cp -r /usr/include/nlohmann "$json_prefix/install/include/"
    cp /usr/share/doc/nlohmann-json3-dev/copyright \
        "$json_prefix/install/share/licences/nlohmann-json.txt"
    touch "$json_prefix/.built"
fi

# The prefixes the toolchain adds to CMake's search path.
cat >"$deps/prefixes.cmake.new" <<EOF
# Written by scripts/build-windows.sh: the libraries built for mingw that this build uses.
set(QUBRELO_WINDOWS_DEP_PREFIXES
    "$deps/curl-$curl_version/install"
    "$deps/pcre2-$pcre2_version/install"
    "$deps/googletest-$gtest_version/install"
    "$json_prefix/install")
EOF
if ! cmp -s "$deps/prefixes.cmake.new" "$deps/prefixes.cmake"; then
    mv "$deps/prefixes.cmake.new" "$deps/prefixes.cmake"
    rm -f "$out/build/CMakeCache.txt"  # the toolchain reads the prefixes when a build starts
else
    rm "$deps/prefixes.cmake.new"
fi

# --- The project. ---
step "configuring and building the windows preset"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

# --- The zip: what the build installs, in one folder named like the zip. ---
version=$(sed -n 's/^ *project(Qubrelo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=qubrelo-$version-windows-x64
stage=$out/stage
rm -rf "$stage" "$out/$name.zip" "$out/$name-setup.exe"
mkdir -p "$stage/$name"
cmake --install "$out/build" --prefix "$stage/$name" >/dev/null
# Each program in the zip must run on its own: only DLLs that come with Windows.
mapfile -t programs < <(find "$stage/$name" -name '*.exe')
if [ ${#programs[@]} -gt 0 ]; then
    programs_list=$(IFS=';'; echo "${programs[*]}")
    cmake -DOBJDUMP="$triple-objdump" -DPROGRAMS="$programs_list" \
        -P "$root/cmake/CheckWindowsImports.cmake" >&2
fi
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")

# --- The installer: the same files, into Program Files (data/windows/installer.nsi.in). ---
step "building the installer with makensis"
cmake -DMAKENSIS=makensis -DSCRIPT="$out/build/windows/installer.nsi" -DSTAGE="$stage/$name" \
    -DOUTPUT="$out/$name-setup.exe" -P "$root/cmake/MakeWindowsInstaller.cmake" >&2
step "done"
echo "$out/$name.zip"
echo "$out/$name-setup.exe"
