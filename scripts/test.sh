#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, a warning-clean build with the whole
# suite and the lint, the whole suite again under ASan+UBSan, the concurrency tests under
# ThreadSanitizer, the fuzz targets for a bounded time each, the Debian package built, validated,
# and installed, started and removed in a throwaway Debian 12 root (the machine's own packages are
# left as they are), and the Windows x64 cross-build with its tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
jobs=$(nproc)

step() { printf '\n=== %s ===\n' "$*"; }

step "format (clang-format, the repository's .clang-format)"
mapfile -t sources < <(find app bench platform tests text web -name '*.cpp' -o -name '*.h')
clang-format --dry-run -Werror "${sources[@]}"

step "warning-clean build (-Wall -Wextra -Werror), tests and benchmarks"
cmake --preset debug -DQUBRELO_WERROR=ON >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

step "lint (clang-tidy, the checks of .clang-tidy) over the debug build's sources"
started=$SECONDS
run-clang-tidy -p build/debug -j "$jobs" -quiet "^$PWD/(app|bench|platform|tests|text|web)/.*\.cpp\$"
echo "clang-tidy took $((SECONDS - started)) s"

step "whole suite under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

step "concurrency tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

step "fuzz targets (libFuzzer, clang): each for 20 s from its kept seeds"
# Each target starts from a temporary copy of tests/fuzz/seeds/<target>/, so what a run adds
# stays out of the repository; a finding (kept in build/fuzz/<target>-findings/) fails the step
# once every target has had its turn.
started=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target regex_fuzz sound_reply_fuzz response_headers_fuzz \
    settings_text_fuzz
fuzz_findings=()
for target in regex sound_reply response_headers settings_text; do
    tests/fuzz/run-fuzz.sh --fresh "$target" 20 || fuzz_findings+=("$target")
done
echo "the fuzz step took $((SECONDS - started)) s"
if ((${#fuzz_findings[@]} > 0)); then
    echo "fuzzing found inputs that fail: ${fuzz_findings[*]}" >&2
    exit 1
fi

step "Debian package: build, validate, and install, start and remove in a throwaway root"
package=$(scripts/package.sh | tail -n 1)
scripts/check-package.sh "$package"

step "Windows x64: the cross-build (mingw-w64) and its tests under wine"
# The first run on a fresh clone also builds libcurl, PCRE2 and GoogleTest for mingw from
# Debian's sources (kept in build/windows/deps for the runs after it).
started=$SECONDS
scripts/test-windows.sh
echo "the Windows step took $((SECONDS - started)) s"

step "all tests passed"
