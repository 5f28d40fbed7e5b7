// The tape the benchmarks run on.
#pragma once

#include <cstdint>
#include <vector>

// The loaders of the benchmark tape: the three of the first decoder (ROM
// loader, Turbo Tape 250, Turrican), or those and a file of every other row
// of the loader table.
enum class bench_tape_loaders : std::uint8_t { three, every_row };

// A long tape as a dump: programs with their data in the three formats,
// noise in the gaps, about 2.5 million pulses; with every_row, a file of
// each other loader after them, about 3.5 million pulses in all; played by a
// deck that runs speed_percent fast (slow when negative) with a wow of
// wow_percent.
void bench_tape_build(std::vector<uint8_t> *dump, int32_t speed_percent = 0, uint32_t wow_percent = 0,
                      bench_tape_loaders loaders = bench_tape_loaders::every_row);

// Files on the tape of those loaders.
[[nodiscard]] int bench_tape_files(bench_tape_loaders loaders);

// The tape of every row, built once and kept for the whole run.
const std::vector<uint8_t> &bench_tape_dump();
