#!/bin/sh
# Builds the decoder fuzz target with clang and runs it for the given number
# of seconds (default 30), starting from generated seed inputs.
#   usage: tests/fuzz/run.sh [seconds]
# BUILD (default build-fuzz) names the build directory, JOBS the build jobs.
set -eu

seconds=${1:-30}
case $seconds in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-fuzz}
jobs=${JOBS:-2}

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOLVIK_FUZZ=ON -DZOLVIK_TESTS=OFF -DZOLVIK_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target decoders_fuzz decoders_fuzz_seeds

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus
mkdir -p "$seeds" "$corpus"
"$build/tests/fuzz/decoders_fuzz_seeds" "$seeds"

# New inputs go to the corpus directory, which is kept between runs; a crashing
# input is saved in the build directory.
exec "$build/tests/fuzz/decoders_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/" "$corpus" "$seeds"
