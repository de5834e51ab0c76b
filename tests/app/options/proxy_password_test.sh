#!/usr/bin/env bash
# Runs both built programs and reads what they write on standard error: a refused proxy, from the
# command line or the settings file, shows its password as *** and never the password itself; a
# settings file that holds a proxy password and that others may read draws one warning naming the
# file and "chmod 600", and a private file or one without a password draws none.
# Usage: proxy_password_test.sh QUBRELO QUBRELO_GET
set -uo pipefail
window=$1
command=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
config=$work/config
file=$config/qubrelo/qubrelo.conf
mkdir -p "$config/qubrelo"
failures=0

fail() {
    printf 'FAIL %s\n' "$1"
    cat "$work/err"
    failures=$((failures + 1))
}

# run PROGRAM ARGS...: standard error to $work/err, the status in $status. The window runs
# offscreen for two seconds at most: timeout's 124 means it started.
run() {
    local program=$1
    shift
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$config" \
        timeout 2 "$program" "$@" >/dev/null 2>"$work/err" || status=$?
}

# settings MODE [LINE]: writes the settings file (none without LINE) with that mode.
settings() {
    rm -f "$file"
    if [ $# -gt 1 ]; then
        printf '%s\n' "$2" >"$file"
        chmod "$1" "$file"
    fi
}

# hidden NAME: the run was refused (2) and its message shows :***@ and no piece of the password.
hidden() {
    if [ "$status" -ne 2 ]; then
        fail "$1: status $status, want 2"
    elif ! grep -q ':\*\*\*@' "$work/err" || grep -Eq 'Zq7|Xk9' "$work/err"; then
        fail "$1: the password shows or *** does not"
    else
        printf 'ok   %s\n' "$1"
    fi
}

# Passwords holding the characters that split them: '@', ':', '/', a space.
proxies=(
    'ftp://user:Zq7Xk9@proxy.example:21'
    'http://user:Zq7@Xk9@proxy.example:99999'
    'http://user:Zq7:Xk9@proxy.example:port'
    'http://user:Zq7/Xk9@proxy.example:3128'
    'user:Zq7 Xk9@proxy.example:3128'
)
for proxy in "${proxies[@]}"; do
    settings 600
    run "$window" --proxy "$proxy"
    hidden "qubrelo --proxy '$proxy'"
    run "$command" --proxy "$proxy" 1
    hidden "qubrelo-get --proxy '$proxy'"
    settings 600 "proxy=\"$proxy\""
    run "$window"
    hidden "qubrelo, settings file proxy=$proxy"
    run "$command" 1
    hidden "qubrelo-get, settings file proxy=$proxy"
done

# warned NAME COUNT WORDS: standard error holds COUNT warnings in the program's words (WORDS),
# each naming the file and chmod 600, and no other.
warned() {
    local found words
    found=$(grep -c 'chmod 600' "$work/err")
    words=$(grep -c -- "$3" "$work/err")
    if [ "$found" -ne "$2" ] || [ "$words" -ne "$2" ]; then
        fail "$1: $found warnings ($words in the program's words), want $2"
    elif [ "$2" -gt 0 ] && ! grep -Fq "$file" "$work/err"; then
        fail "$1: the warning does not name $file"
    elif [ "$2" -gt 0 ] && ! grep -Fq "chmod 600 $file" "$work/err"; then
        fail "$1: the warning does not say chmod 600 $file"
    else
        printf 'ok   %s\n' "$1"
    fi
}

# check_warning NAME COUNT MODE LINE: both programs run with that settings file; qubrelo-get reads
# it, then stops at the missing link file before any transfer.
check_warning() {
    settings "$3" "$4"
    run "$window"
    [ "$status" -eq 124 ] || fail "qubrelo, $1: ended with $status"
    warned "qubrelo, $1" "$2" 'qubrelo: warning: '
    run "$command" -i "$work/no-links"
    [ "$status" -eq 2 ] || fail "qubrelo-get, $1: ended with $status"
    warned "qubrelo-get, $1" "$2" 'qubrelo-get：警告：'
}

check_warning "a password the group can read" 1 640 'proxy=http://user:Zq7Xk9@127.0.0.1:9'
check_warning "a password others can read" 1 604 'proxy=http://user:Zq7Xk9@127.0.0.1:9'
check_warning "a password only the owner can read" 0 600 'proxy=http://user:Zq7Xk9@127.0.0.1:9'
check_warning "a user name without a password" 0 644 'proxy=http://user@127.0.0.1:9'

[ "$failures" -eq 0 ]
