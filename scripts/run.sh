#!/usr/bin/env bash
# Sets up, builds (release, in the run preset) and starts the tool's window; arguments go to
# the tool (qubrelo --help lists them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run
# A preset of its own, so the release preset keeps its tests and benchmarks.
cmake --preset run >/dev/null
cmake --build --preset run --target qubrelo
exec build/run/app/qubrelo "$@"
