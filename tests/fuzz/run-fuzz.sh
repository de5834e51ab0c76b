#!/bin/sh
# Builds one fuzz target with the "fuzz" preset and runs it for the given number of seconds
# (default 600) on one core:
#
#     tests/fuzz/run-fuzz.sh sound_reply|response_headers|settings_text [seconds]
#
# The corpus grows under build/fuzz/<target>-corpus/, starting from the hand-written seeds in
# tests/fuzz/seeds/<target>/; findings (crash-*, timeout-*, oom-*) are written to
# build/fuzz/<target>-findings/ and the run's log to build/fuzz/<target>-run/fuzz-0.log.
set -eu

target="${1:?usage: run-fuzz.sh sound_reply|response_headers|settings_text [seconds]}"
seconds="${2:-600}"
case "$target" in
    # Replies nest members anywhere in their tree; header blocks are a few kilobytes at most.
    sound_reply) max_len=8192 ;;
    response_headers) max_len=4096 ;;
    # A settings file is a few lines; a proxy value fewer bytes still.
    settings_text) max_len=2048 ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/fuzz"
corpus="$build/$target-corpus"
findings="$build/$target-findings"
run="$build/$target-run"

cmake --preset fuzz -S "$root" >/dev/null
cmake --build "$build" --target "${target}_fuzz" -j2

mkdir -p "$corpus" "$findings" "$run"
# -jobs=1 keeps libFuzzer to one worker process; -timeout fails a single input that runs
# longer than 10 s. New inputs go to the first directory only, so the seeds stay as written.
cd "$run"
status=0
"$build/tests/fuzz/${target}_fuzz" "$corpus" "$root/tests/fuzz/seeds/$target" \
    -max_total_time="$seconds" -jobs=1 -workers=1 -timeout=10 -max_len="$max_len" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" || status=$?
# libFuzzer writes a job's output to fuzz-<job>.log.
tail -n 30 "$run/fuzz-0.log"
exit "$status"
