#!/usr/bin/env bash
# A refused settings file, as both programs report it: in the language the help speaks, picked
# from the locale variables as the help picks it, and after the program's name once. Each row's
# whole standard error is compared.
# Usage: settings_language_test.sh QUBRELO QUBRELO_GET
set -uo pipefail
qubrelo=$1
qubrelo_get=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/qubrelo"
file=$work/config/qubrelo/qubrelo.conf
failures=0

# run NAME PROGRAM SETTINGS EXPECTED_ERR [VARIABLE=VALUE]... -- ARGS...
run() {
    local name=$1 program=$2 settings=$3 expected=$4
    shift 4
    local variables=()
    while [ "$1" != "--" ]; do
        variables+=("$1")
        shift
    done
    shift
    printf '%b' "$settings" >"$file"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LANGUAGE -u LC_ALL -u LC_MESSAGES \
        -u LANG XDG_CONFIG_HOME="$work/config" "${variables[@]}" \
        timeout 20 "$program" "$@" >"$work/out" 2>"$work/err"
    local status=$?
    printf '%s\n' "$expected" >"$work/want"
    if [ "$status" -ne 2 ] || ! cmp -s "$work/err" "$work/want"; then
        printf 'FAIL %s: status %s (want 2)\n--- standard error:\n' "$name" "$status"
        cat "$work/err"
        printf -- '--- wanted:\n%s\n' "$expected"
        failures=$((failures + 1))
    else
        printf 'ok   %s\n' "$name"
    fi
}

proxy='proxy=ftp://x:1\n'
proxy_en="key 'proxy' value 'ftp://x:1' must be host:port or scheme://[user[:password]@]host[:port] with scheme http, https, socks4, socks4a, socks5 or socks5h"
proxy_zh="键 'proxy' 的值 'ftp://x:1' 无效：应为 host:port 或 scheme://[user[:password]@]host[:port]，scheme 为 http、https、socks4、socks4a、socks5 或 socks5h"
key='host=a\n'
key_en="unknown key 'host'"
key_zh="未知的键 'host'"
text='; caf\xe9\n'
text_en='is not UTF-8 text (line 1)'
text_zh='不是 UTF-8 文本（第 1 行）'

for program in "$qubrelo" "$qubrelo_get"; do
    name=$(basename "$program")
    # qubrelo-get needs a link to get as far as its settings.
    args=()
    [ "$program" = "$qubrelo_get" ] && args=(4242)
    # The program's name once; qubrelo-get's is followed by the full-width colon every message
    # of it begins with.
    en="$name: $file: "
    zh="$name：$file："
    [ "$program" = "$qubrelo_get" ] && en="$name：$file: "

    run "$name, English, bad value" "$program" "$proxy" "$en$proxy_en" LANG=en_US.UTF-8 -- "${args[@]}"
    run "$name, Chinese, bad value" "$program" "$proxy" "$zh$proxy_zh" LANG=zh_CN.UTF-8 -- "${args[@]}"
    run "$name, English, unknown key" "$program" "$key" "$en$key_en" LC_ALL=en_GB.UTF-8 -- "${args[@]}"
    run "$name, Chinese, unknown key" "$program" "$key" "$zh$key_zh" LANG=C.UTF-8 -- "${args[@]}"
    run "$name, English, not UTF-8" "$program" "$text" "$en$text_en" \
        LANGUAGE=en:zh LANG=zh_CN.UTF-8 -- "${args[@]}"
    run "$name, Chinese, not UTF-8" "$program" "$text" "$zh$text_zh" -- "${args[@]}"
    run "$name, LC_MESSAGES before LANG" "$program" "$key" "$en$key_en" \
        LC_MESSAGES=en_US.UTF-8 LANG=zh_CN.UTF-8 -- "${args[@]}"
done

[ "$failures" -eq 0 ]
