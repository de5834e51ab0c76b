#!/usr/bin/env bash
# Renders the PNG sizes of the icon from its SVG; run after changing the SVG, commit the results.
# Needs rsvg-convert (package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 128 256; do
    mkdir -p "$size"
    rsvg-convert -w "$size" -h "$size" io.github.qubrelo.Qubrelo.svg \
        -o "$size/io.github.qubrelo.Qubrelo.png"
done
