#!/bin/sh
# Builds the fuzz targets (the decoders, the interception in front of them,
# the dump and tape image readers of zolvik-dmp, the combining of copies
# across captures, and the whole-file decoder)
# with clang and runs each for the given number of seconds (default 30),
# starting from generated seed inputs.
#   usage: tests/fuzz/run.sh [seconds]
# BUILD (default build-fuzz) names the build directory, JOBS the build jobs;
# ZOLVIK_WERROR=ON makes warnings errors, as CI does.
set -eu

seconds=${1:-30}
case $seconds in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-fuzz}
jobs=${JOBS:-2}

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOLVIK_FUZZ=ON -DZOLVIK_TESTS=OFF -DZOLVIK_BENCHMARKS=OFF -DZOLVIK_WERROR="${ZOLVIK_WERROR:-OFF}"
cmake --build "$build" -j "$jobs" --target decoders_fuzz intercept_fuzz dmp_fuzz combine_fuzz \
  decoders_fuzz_seeds tape_files_fuzz tape_files_fuzz_seeds

seeds=$build/fuzz-seeds
mkdir -p "$seeds"
"$build/tests/fuzz/decoders_fuzz_seeds" "$seeds"
tape_seeds=$build/fuzz-seeds-tape-files
mkdir -p "$tape_seeds"
"$build/tests/fuzz/tape_files_fuzz_seeds" "$tape_seeds"

# New inputs go to a corpus directory per target, kept between runs; a
# crashing input is saved in the build directory.
for target in decoders_fuzz intercept_fuzz dmp_fuzz; do
  corpus=$build/$target-corpus
  mkdir -p "$corpus"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$corpus" "$seeds"
done
# The combining of copies reads its input as it comes: no seeds.
mkdir -p "$build/combine_fuzz-corpus"
"$build/tests/fuzz/combine_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/combine_fuzz-" "$build/combine_fuzz-corpus"
mkdir -p "$build/tape_files_fuzz-corpus"
"$build/tests/fuzz/tape_files_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/tape_files_fuzz-" "$build/tape_files_fuzz-corpus" "$tape_seeds"
