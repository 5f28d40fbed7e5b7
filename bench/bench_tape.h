// The tape the benchmarks run on.
#pragma once

#include <cstdint>
#include <vector>

// A long tape as a dump: programs with their data in all three formats,
// noise in the gaps, about 2.5 million pulses in all.
void bench_tape_build(std::vector<uint8_t> *dump);

// The same, built once and kept for the whole run.
const std::vector<uint8_t> &bench_tape_dump();
