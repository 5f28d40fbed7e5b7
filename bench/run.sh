#!/bin/sh
# Runs every benchmark of a Release build directory.
set -eu
build=${1:-build}
echo "== ingest: dumps through a pseudo-terminal into the real binary"
"$build/bench/ingest" "$build/src/zolvik" "$build/tools/zolvik-sim" 1 100
for b in "$build"/bench/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
