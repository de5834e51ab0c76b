#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, a warning-clean build with the whole
# suite and the lint, the whole suite again under ASan+UBSan, the concurrency tests under
# ThreadSanitizer, the Debian package built, validated, and installed, started and removed in a
# throwaway Debian 12 root (the machine's own packages are left as they are), and the Windows x64
# cross-build with its tests under wine.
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
