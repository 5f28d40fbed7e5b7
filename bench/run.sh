#!/bin/sh
# Runs every benchmark of a Release build directory.
set -eu
build=${1:-build}
echo "== ingest: dumps through a pseudo-terminal into the real binary"
"$build/bench/ingest" "$build/src/zolvik" "$build/tools/zolvik-sim" 1 100
echo "== dmp_bench: zolvik-dmp names, tap, histogram and files (of the dump and of its tape image) on a 1 GiB dump"
"$build/bench/dmp_bench" "$build/tools/dmp/zolvik-dmp" 1024
echo "== tap_files.sh: zolvik-dmp files on tape images of 3.5 MB, every loader and the three first formats"
"$(dirname "$0")/tap_files.sh" "$build"
"$(dirname "$0")/live_cpu.sh" "$build"
for b in "$build"/bench/*_bench; do
    [ -x "$b" ] || continue
    [ "$(basename "$b")" = dmp_bench ] && continue
    echo "== $(basename "$b")"
    "$b"
done
