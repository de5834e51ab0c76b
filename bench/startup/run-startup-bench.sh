#!/usr/bin/env bash
# Builds the release preset and compares the tool's start-up with a minimal Qt Widgets window:
# offscreen by default, or under a virtual X server with --xvfb (package xvfb). Other arguments
# go to bench_startup (--rounds N, --idle-ms N).
set -euo pipefail
cd "$(dirname "$0")/../.."

xvfb=0
if [ "${1:-}" = --xvfb ]; then
    xvfb=1
    shift
fi
cmake --preset release >/dev/null
cmake --build --preset release --target qubrelo startup_minimal_window bench_startup
# An empty settings folder: the tool runs on its built-in values.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
run=(env XDG_CONFIG_HOME="$config" build/release/bench/startup/bench_startup "$@"
     build/release/app/qubrelo build/release/bench/startup/startup_minimal_window)
if [ "$xvfb" = 1 ]; then
    xvfb-run -a -s "-screen 0 1024x768x24" "${run[@]}"
else
    QT_QPA_PLATFORM=offscreen "${run[@]}"
fi
