#!/bin/sh
# The regular-expression fuzz target for the given number of seconds (default 600), from the
# kept seeds in tests/fuzz/seeds/regex/ (the shapes the callers use: the charset pattern over a
# page head, the quote marker, groups and Chinese text; layout: option bits, pattern, 0, subject,
# 0, replacement). The same as run-fuzz.sh regex.
exec "$(dirname "$0")/run-fuzz.sh" regex "${1:-600}"
