#!/bin/sh
# Builds one fuzz target with the "fuzz" preset and runs it for the given number of seconds
# (default 600) on one core:
#
#     tests/fuzz/run-fuzz.sh [--fresh] regex|sound_reply|response_headers|settings_text [seconds]
#
# The corpus grows under build/fuzz/<target>-corpus/, starting from the kept seeds in
# tests/fuzz/seeds/<target>/; findings (crash-*, timeout-*, oom-*) are written to
# build/fuzz/<target>-findings/ and the run's log to build/fuzz/<target>-run/fuzz-0.log.
# With --fresh (the test command's run) the corpus is a temporary copy of the kept seeds, removed
# at the end: each run starts from what the repository keeps, and what it finds on the way
# touches neither the repository nor the next run. Exits non-zero when the run found something.
set -eu

fresh=0
if [ "${1:-}" = "--fresh" ]; then
    fresh=1
    shift
fi
target="${1:?usage: run-fuzz.sh [--fresh] regex|sound_reply|response_headers|settings_text [seconds]}"
seconds="${2:-600}"
case "$target" in
    # Patterns and subjects are page-head sized.
    regex) max_len=2048 ;;
    # Replies nest members anywhere in their tree; header blocks are a few kilobytes at most.
    sound_reply) max_len=8192 ;;
    response_headers) max_len=4096 ;;
    # A settings file is a few lines; a proxy value fewer bytes still.
    settings_text) max_len=2048 ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/fuzz"
seeds="$root/tests/fuzz/seeds/$target"
findings="$build/$target-findings"
run="$build/$target-run"

cmake --preset fuzz -S "$root" >/dev/null
cmake --build "$build" --target "${target}_fuzz" -j2

mkdir -p "$findings" "$run"
if [ "$fresh" = 1 ]; then
    corpus="$(mktemp -d)"
    trap 'rm -rf "$corpus"' EXIT
    cp "$seeds"/* "$corpus"/
    set -- "$corpus"
else
    corpus="$build/$target-corpus"
    mkdir -p "$corpus"
    # New inputs go to the first directory only, so the seeds stay as written.
    set -- "$corpus" "$seeds"
fi
# -jobs=1 keeps libFuzzer to one worker process; -timeout fails a single input that runs
# longer than 10 s. The worker's output goes to fuzz-0.log, which libFuzzer also repeats whole
# at the end: only the summary is shown, or the end of the log after a finding.
cd "$run"
rm -f fuzz-0.log
status=0
"$build/tests/fuzz/${target}_fuzz" "$@" -max_total_time="$seconds" -jobs=1 -workers=1 \
    -timeout=10 -max_len="$max_len" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" >driver.log 2>&1 || status=$?
log="$run/fuzz-0.log"
[ -f "$log" ] || log="$run/driver.log"
if [ "$status" -eq 0 ]; then
    grep -E '^(Done |stat::new_units_added|stat::peak_rss_mb)' "$log" | sed "s/^/$target: /"
else
    tail -n 60 "$log"
    echo "$target: the run found something (exit status $status); see $findings/ and $log" >&2
fi
exit "$status"
