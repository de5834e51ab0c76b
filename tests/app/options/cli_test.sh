#!/usr/bin/env bash
# Runs the built program with no display: --help and --version print and end with 0, refused
# options and settings end with 2 and a message on standard error, and none of them opens a
# window (there is no display to open one on, so trying would fail differently).
# Usage: cli_test.sh PROGRAM VERSION
set -uo pipefail
program=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/qubrelo"
failures=0

# check NAME EXPECTED_STATUS STREAM(out|err) PATTERN [SETTINGS_LINES] -- ARGS...
check() {
    local name=$1 expected=$2 stream=$3 pattern=$4 settings=$5
    shift 6
    rm -f "$work/config/qubrelo/qubrelo.conf"
    if [ -n "$settings" ]; then
        printf '%b' "$settings" >"$work/config/qubrelo/qubrelo.conf"
    fi
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE -u LC_ALL -u LC_MESSAGES \
        LANG="$lang" XDG_CONFIG_HOME="$work/config" \
        timeout 20 "$program" "$@" >"$work/out" 2>"$work/err"
    local status=$?
    if [ "$status" -ne "$expected" ] || ! grep -Eq -- "$pattern" "$work/$stream"; then
        printf 'FAIL %s: status %s (want %s), %s:\n' "$name" "$status" "$expected" "$stream"
        cat "$work/out" "$work/err"
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$name"
    fi
}

# The help speaks English to an English locale and Chinese to every other.
lang=C.UTF-8
escaped_version=${version//./\\.}
check "version"            0 out "^qubrelo ${escaped_version}\$" "" -- --version
check "version, short"     0 out "^qubrelo ${escaped_version}\$" "" -- -V
check "help, C locale"     0 out "--proxy 代理" "" -- --help
lang=zh_CN.UTF-8
check "help, Chinese"      0 out "^用法：qubrelo " "" -- -h
lang=en_US.UTF-8
check "help, English"      0 out "--proxy URL" "" -- --help
lang=C.UTF-8
check "unknown option"     2 err "Unknown option 'colour'" "" -- --colour
check "bad host"           2 err "--api-host 'a/b'" "" -- --api-host a/b
check "missing directory"  2 err "--dir '$work/none' is not an existing directory" "" -- --dir "$work/none"
check "short directory"    2 err "--dir '$work/none' is not an existing directory" "" -- -d "$work/none"
# Settings errors speak the help's language (settings_language_test.sh has both).
lang=en_US.UTF-8
check "bad file value"     2 err "$work/config/qubrelo/qubrelo.conf: key 'proxy'" 'proxy=ftp://x:1\n' --
check "unknown file key"   2 err "unknown key 'host'" 'host=a\n' --
check "file not UTF-8"     2 err "qubrelo.conf: is not UTF-8 text \\(line 1\\)" '; caf\xe9\n\xff=1\n' --
check "quoted bad value"   2 err "key 'api-host' value 'a b'" '# hosts\napi-host = "a b" ; note\n' --
lang=C.UTF-8
check "version beats file" 0 out "^qubrelo " 'proxy=ftp://x:1\n' -- --version

[ "$failures" -eq 0 ]
