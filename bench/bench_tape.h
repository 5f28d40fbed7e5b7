// The tape the benchmarks run on.
#pragma once

#include <cstdint>
#include <vector>

// A long tape as a dump: programs with their data in all three formats,
// noise in the gaps, about 2.5 million pulses in all; played by a deck that
// runs speed_percent fast (slow when negative) with a wow of wow_percent.
void bench_tape_build(std::vector<uint8_t> *dump, int32_t speed_percent = 0, uint32_t wow_percent = 0);

// The same, built once and kept for the whole run.
const std::vector<uint8_t> &bench_tape_dump();
