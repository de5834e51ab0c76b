#!/usr/bin/env bash
# The Windows installer under wine, silently, as a careless user might use it, in a wine prefix of
# its own (a fresh copy of a clean prefix made on the first run):
#   1. installed into a folder of the user's choosing, whose name has spaces;
#   2. installed again into Program Files: the first installation is removed, and every file of
#      the zip's folder is in the new one, with the uninstaller, the Start-menu entry (when the
#      build has the window program) and the uninstall key;
#   3. installed over itself, and again after its folder was deleted by hand: still all there;
#   4. while qubrelo-get.exe runs from it, installed again and removed: both stop, and the
#      installation is as it was;
#   5. with a settings file and saved audio in the user's folders and a file of the program
#      deleted by hand, removed by the registered quiet uninstall command: the program's folder,
#      the Start-menu entry and the uninstall key are gone, the settings and the audio are not,
#      and nothing else in the prefix is left behind;
#   6. installed again, a file saved into the program's folder, and removed: that file and its
#      folder stay, nothing of the installation does;
#   7. installed for the current user alone (/CURRENTUSER): into %LOCALAPPDATA%\Programs\Qubrelo,
#      with the user's Start-menu entry, the uninstall key under HKCU and the folder on the user's
#      PATH, nothing for all users; removed again, the user's PATH is as it was, byte for byte,
#      and the settings and the audio stay;
#   8. with /NOPATH, no PATH changes; /ALLUSERS installs for all users as without it.
# Every installation for all users puts its folder on the system's PATH once, and its removal
# takes exactly that entry away again.
# Run by ctest (tests/package/CMakeLists.txt) on the installer scripts/build-windows.sh made.
set -euo pipefail

usage="usage: $0 --setup EXE --stage DIR --built EXE --version V --publisher TEXT
       --window-program NAME|none --link-info EXE --wine WINE --work DIR"
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
    case $1 in
        --setup) setup=$2 ;;
        --stage) stage=$2 ;;
        --built) built=$2 ;;
        --version) version=$2 ;;
        --publisher) publisher=$2 ;;
        --window-program) window_program=$2 ;;
        --link-info) link_info=$2 ;;
        --wine) wine=$2 ;;
        --work) work=$2 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift 2
done
for name in setup stage built version publisher window_program link_info wine work; do
    [ -n "${!name:-}" ] || { echo "$usage" >&2; exit 2; }
done

fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}
step() { printf '\n--- %s\n' "$*"; }

[ -f "$setup" ] || fail "no installer at $setup: scripts/build-windows.sh makes it"
[ -d "$stage" ] || fail "no staged folder at $stage: scripts/build-windows.sh makes it"
[ "$setup" -nt "$built" ] ||
    fail "$setup is older than $built: run scripts/build-windows.sh to build it again"

export WINEDEBUG=-all
# No .NET or browser engine offered; and no menu entry made on this machine for the shortcut the
# installer makes inside the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

clean=$work/clean-prefix
export WINEPREFIX=$work/prefix
mkdir -p "$work"
if [ ! -f "$clean/.made" ]; then
    step "making a clean wine prefix in $clean (once)"
    rm -rf "$clean"
    WINEPREFIX=$clean "$wine" wineboot --init
    WINEPREFIX=$clean "$wineserver" -w
    touch "$clean/.made"
fi
rm -rf "$WINEPREFIX"
cp -a "$clean" "$WINEPREFIX"
# The prefix's programs end before this script does: waited for, and stopped after a failure.
holder=
finish() {
    [ -z "$holder" ] || kill "$holder" 2>/dev/null || true  # lets a running program end
    if ! timeout 120 "$wineserver" -w; then
        "$wineserver" -k || true
    fi
}
trap finish EXIT

# A Windows path in the prefix as a path here.
unix_path() { "$wine" winepath.exe -u "$1" | tr -d '\r'; }
# A variable of the prefix's Windows environment.
windows_variable() { "$wine" cmd.exe /c echo "%$1%" | tr -d '\r'; }

user_profile=$(windows_variable USERPROFILE)
app_data=$(windows_variable APPDATA)
program_files=$(windows_variable ProgramFiles)
program_data=$(windows_variable ProgramData)
shortcut_windows="$program_data\\Microsoft\\Windows\\Start Menu\\Programs\\Qubrelo.lnk"
shortcut=$(unix_path "$shortcut_windows")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Qubrelo'
system_key=$uninstall_key
user_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Qubrelo'
system_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
user_environment='HKCU\Environment'
# The PATH of the system's environment or the user's, or nothing when it has none.
path_of() {
    "$wine" reg.exe query "$1" /v Path 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}
# PATH (of KEY) holds FOLDER exactly COUNT times.
check_path_entry() {
    local key=$1 folder=$2 count=$3 entries
    entries=$(path_of "$key" | tr ';' '\n' | grep -cxiF -- "$folder" || true)
    [ "$entries" -eq "$count" ] ||
        fail "$key's PATH holds $folder $entries times, not $count: '$(path_of "$key")'"
}
default_folder="$program_files\\Qubrelo"
[ -n "$user_profile" ] && [ -n "$app_data" ] && [ -n "$program_files" ] ||
    fail "the prefix's folders cannot be read"

# Every file and folder of the prefix's drive, to compare before and after.
snapshot() { (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort); }

# NSIS takes /D= and _?= to the end of the command line as they are, spaces included, and does
# not see them in quotes; wine quotes an argument with a space, so the words go one by one.
path_words() { read -ra words <<<"$1"; }

# setup.exe /S [install_flags] [/D=FOLDER]: the installer returns once it is done.
install_flags=()
install() {
    local status=0 words=()
    [ $# -eq 0 ] || path_words "/D=$1"
    "$wine" "$setup" /S "${install_flags[@]}" "${words[@]}" || status=$?
    [ "$status" -eq 0 ] || fail "setup.exe /S ${install_flags[*]} $* ended with status $status"
}

registry_value() {
    "$wine" reg.exe query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

# The files of the zip's folder, and the uninstaller, are in FOLDER (Windows), byte for byte, and
# nothing else is.
check_files() {
    local folder
    folder=$(unix_path "$1")
    [ -d "$folder" ] || fail "$1 was not made"
    local expected actual
    expected=$( (cd "$stage" && find . -type f && echo ./uninst.exe) | LC_ALL=C sort)
    actual=$(cd "$folder" && find . -type f | LC_ALL=C sort)
    [ "$expected" = "$actual" ] ||
        fail "$1 holds other files than the zip: $(diff <(echo "$expected") <(echo "$actual"))"
    while IFS= read -r file; do
        [ "$file" = ./uninst.exe ] || cmp -s "$stage/$file" "$folder/$file" ||
            fail "$1/$file differs from the zip's"
    done <<<"$expected"
}

# The key Windows lists the program under, pointing into FOLDER (Windows).
check_key() {
    local folder=$1
    local checks=(
        "DisplayName=Qubrelo"
        "DisplayVersion=$version"
        "Publisher=$publisher"
        "InstallLocation=$folder"
        "UninstallString=\"$folder\\uninst.exe\""
        "QuietUninstallString=\"$folder\\uninst.exe\" /S"
        "NoModify=0x1"
        "NoRepair=0x1"
    )
    if [ "$window_program" = none ]; then
        checks+=("DisplayIcon=$folder\\qubrelo-get.exe,0")
    else
        checks+=("DisplayIcon=$folder\\$window_program,0")
    fi
    local check name value
    for check in "${checks[@]}"; do
        name=${check%%=*}
        value=$(registry_value "$name")
        [ "$value" = "${check#*=}" ] || fail "$name is '$value', not '${check#*=}'"
    done
    value=$(registry_value EstimatedSize)
    local kilobytes
    kilobytes=$(du -sk --apparent-size "$stage" | cut -f1)
    # In KB, from the installed files: within a tenth of the zip's folder.
    [[ "$value" =~ ^0x[0-9a-f]+$ ]] && [ $((value)) -ge $((kilobytes * 9 / 10)) ] &&
        [ $((value)) -le $((kilobytes * 11 / 10 + 8)) ] ||
        fail "EstimatedSize is '$value' for $kilobytes KB of files"
}

check_shortcut() {
    local folder=$1
    if [ "$window_program" = none ]; then
        [ ! -e "$shortcut" ] || fail "a Start-menu entry without the window program"
        return
    fi
    [ -f "$shortcut" ] || fail "no Start-menu entry $shortcut_windows"
    local expected actual
    expected="target: $folder\\$window_program
arguments: 
working directory: %USERPROFILE%
description: 音频保存助手
icon: $folder\\$window_program,0
show: 1"
    actual=$("$wine" "$link_info" "$shortcut_windows" | tr -d '\r') ||
        fail "the Start-menu entry cannot be read"
    [ "$expected" = "$actual" ] ||
        fail "the Start-menu entry differs: $(diff <(echo "$expected") <(echo "$actual"))"
}

check_installed() {
    check_files "$1"
    check_key "$1"
    check_shortcut "$1"
    [ "$uninstall_key" != "$system_key" ] || check_path_entry "$system_environment" "$1" 1
}

# Runs the quiet uninstall command the key names, and waits for the copy of itself the
# uninstaller runs from the temporary folder to finish.
uninstall() {
    local command path
    command=$(registry_value QuietUninstallString)
    [[ "$command" =~ ^\"([^\"]+)\"\ /S$ ]] || fail "QuietUninstallString is '$command'"
    path=${BASH_REMATCH[1]}
    "$wine" "$path" /S || fail "$command ended with status $?"
    "$wineserver" -w
}

check_removed() {
    [ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
    if "$wine" reg.exe query "$uninstall_key" >/dev/null 2>&1; then
        fail "the uninstall key is still there"
    fi
}

before=$(snapshot)
system_path_before=$(path_of "$system_environment")

step "installed into a folder of the user's choosing"
chosen='C:\Audio Tools'
install "$chosen"
check_installed "$chosen"

step "installed again, into Program Files: the first installation is removed"
install "$default_folder"
check_installed "$default_folder"
[ ! -e "$(unix_path "$chosen")" ] || fail "the first installation, $chosen, is still there"
check_path_entry "$system_environment" "$chosen" 0

step "installed over itself"
install
check_installed "$default_folder"

step "installed again after the program's folder was deleted by hand"
rm -r "$(unix_path "$default_folder")"
install
check_installed "$default_folder"

step "while a program of it runs, installing again and removing it stop before they change anything"
# qubrelo-get reads links from a pipe that one process of this script holds open, and ends once
# that one is stopped. Only that process has the pipe open for writing: a wine process started
# meanwhile (and some stay) would otherwise keep it open too, and the program would never end.
# The holder says "ready" once the program has read more comment lines than the pipe holds, so
# the program runs for sure by then.
rm -f "$work/links" "$work/ready"
mkfifo "$work/links" "$work/ready"
"$wine" "$default_folder\\qubrelo-get.exe" -i - <"$work/links" >/dev/null 2>&1 &
running=$!
(head -n 20000 < <(yes '# a comment line, skipped') && echo ready >"$work/ready" &&
    exec sleep 3600) >"$work/links" &
holder=$!
timeout 300 cat "$work/ready" >/dev/null || fail "qubrelo-get.exe did not read its input"
rm "$work/links" "$work/ready"
status=0
"$wine" "$setup" /S || status=$?
[ "$status" -eq 2 ] || fail "setup.exe /S ended with status $status while qubrelo-get.exe ran"
status=0
# In place (_?=), so it returns with the uninstaller's own status.
path_words "_?=$default_folder"
"$wine" "$default_folder\\uninst.exe" /S "${words[@]}" || status=$?
[ "$status" -eq 2 ] || fail "uninst.exe /S ended with status $status while qubrelo-get.exe ran"
check_installed "$default_folder"
kill "$holder"
wait "$holder" "$running" || true
holder=

step "removed after a file was deleted by hand: the settings and the saved audio stay"
settings=$(unix_path "$app_data\\qubrelo\\qubrelo.conf")
# The Chinese name is made here, not converted by wine, whose conversion follows the locale.
audio="$(unix_path "$user_profile")/128BT----2024年05月06日07时08分09秒.MP3"
mkdir -p "$(dirname "$settings")"
printf 'dir=D:\\音频\r\n' >"$settings"
printf 'ID3 saved audio' >"$audio"
rm "$(unix_path "$default_folder")/README.txt"
uninstall
check_removed
[ ! -e "$(unix_path "$default_folder")" ] || fail "$default_folder is still there"
[ "$(cat "$settings")" = $'dir=D:\\音频\r' ] || fail "the settings file was changed or removed"
[ "$(cat "$audio")" = 'ID3 saved audio' ] || fail "the saved audio was changed or removed"
[ "$(path_of "$system_environment")" = "$system_path_before" ] ||
    fail "the system's PATH is '$(path_of "$system_environment")', not '$system_path_before' again"
# Once the system restarts (the uninstaller's copy of itself goes then), the drive is as before,
# but for what the user made.
"$wine" wineboot.exe --restart
"$wineserver" -w
made=$(for file in "$settings" "$(dirname "$settings")" "$audio"; do
    echo "./$(realpath -m --relative-to="$WINEPREFIX/drive_c" "$file")"
done)
left=$(LC_ALL=C comm -13 <(echo "$before") <(snapshot))
made=$(echo "$made" | LC_ALL=C sort)
[ "$left" = "$made" ] ||
    fail "the removal left other things behind: $(LC_ALL=C comm -3 <(echo "$made") <(echo "$left"))"
gone=$(LC_ALL=C comm -23 <(echo "$before") <(snapshot))
[ -z "$gone" ] || fail "the removal took more than it installed: $gone"

step "removed with a file the user saved into the program's folder: that file stays"
install
check_installed "$default_folder"
folder=$(unix_path "$default_folder")
printf 'ID3 saved here' >"$folder/64BT----saved here.MP3"
uninstall
check_removed
[ "$(cd "$folder" && find . | LC_ALL=C sort)" = "$(printf '.\n./64BT----saved here.MP3')" ] ||
    fail "$default_folder holds more than the user's file: $(cd "$folder" && find .)"

step "installed for the current user alone: the user's folder, Start menu, key and PATH"
# The user's PATH with an entry before, an empty one and one after, which stay as they are.
user_path='C:\Before;;C:\After Tools'
"$wine" reg.exe add "$user_environment" /v Path /t REG_EXPAND_SZ /d "$user_path" /f >/dev/null
system_path_before=$(path_of "$system_environment")
local_app_data=$(windows_variable LOCALAPPDATA)
user_folder="$local_app_data\Programs\Qubrelo"
uninstall_key=$user_key
shortcut_windows="$app_data\Microsoft\Windows\Start Menu\Programs\Qubrelo.lnk"
shortcut=$(unix_path "$shortcut_windows")
all_users_shortcut=$(unix_path "$program_data\Microsoft\Windows\Start Menu\Programs\Qubrelo.lnk")
install_flags=(/CURRENTUSER)
install
check_installed "$user_folder"
[ "$(path_of "$user_environment")" = "$user_path;$user_folder" ] ||
    fail "the user's PATH is '$(path_of "$user_environment")', not '$user_path;$user_folder'"
[ "$(path_of "$system_environment")" = "$system_path_before" ] ||
    fail "an installation for one user changed the system's PATH"
# (Program Files' folder holds only the file the user saved there above.)
[ ! -e "$(unix_path "$default_folder")/qubrelo-get.exe" ] ||
    fail "an installation for one user installed into $default_folder"
[ ! -e "$all_users_shortcut" ] || fail "an installation for one user made the all-users entry"
if "$wine" reg.exe query "$system_key" >/dev/null 2>&1; then
    fail "an installation for one user wrote $system_key"
fi
step "installed for the current user again, over itself: one PATH entry"
install
check_installed "$user_folder"
check_path_entry "$user_environment" "$user_folder" 1
step "removed: the user's PATH is as it was, the settings and the audio stay"
uninstall
check_removed
[ ! -e "$(unix_path "$user_folder")" ] || fail "$user_folder is still there"
[ "$(path_of "$user_environment")" = "$user_path" ] ||
    fail "the user's PATH is '$(path_of "$user_environment")', not '$user_path' again"
[ "$(cat "$settings")" = $'dir=D:\\音频\r' ] || fail "the settings file was changed or removed"
[ "$(cat "$audio")" = 'ID3 saved audio' ] || fail "the saved audio was changed or removed"

step "installed for the current user with /NOPATH: no PATH changes"
install_flags=(/CURRENTUSER /NOPATH)
install
check_installed "$user_folder"
[ "$(path_of "$user_environment")" = "$user_path" ] || fail "/NOPATH changed the user's PATH"
uninstall
check_removed
[ "$(path_of "$user_environment")" = "$user_path" ] || fail "the removal changed the user's PATH"

step "installed with /ALLUSERS: for all users, as without it"
uninstall_key=$system_key
shortcut_windows="$program_data\Microsoft\Windows\Start Menu\Programs\Qubrelo.lnk"
shortcut=$(unix_path "$shortcut_windows")
rm -r "$(unix_path "$default_folder")"  # the file the user saved there above
install_flags=(/ALLUSERS)
install
check_installed "$default_folder"
[ "$(path_of "$user_environment")" = "$user_path" ] ||
    fail "an installation for all users changed the user's PATH"
uninstall
check_removed
[ "$(path_of "$system_environment")" = "$system_path_before" ] ||
    fail "the system's PATH is '$(path_of "$system_environment")', not '$system_path_before' again"

step "passed"
