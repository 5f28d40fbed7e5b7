// A silent error put into a ROM loader block of a pulse train: a wrong byte
// whose parity holds, as a dropout that swaps two bit pairs leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tape.h"

// Swaps bits 0 and 1 of data byte `at` (counted after the countdown) of the
// ROM block whose pilot begins `position` ticks into the pulses (as the
// whole-file decoder reports a copy's position). The byte must have those
// bits different for the byte to change.
inline void silent_error_swap_low_bits(std::vector<uint32_t> &pulses, uint64_t position, size_t at)
{
    size_t i = 0;
    for (uint64_t t = 0; t < position; ++i)
        t += pulses[i];
    while (pulses[i] < (TAPE_ROM_MEDIUM + TAPE_ROM_LONG) / 2)  // the pilot
        ++i;
    const size_t byte = i + 20 * (9 + at);
    std::swap(pulses[byte + 2], pulses[byte + 4]);
    std::swap(pulses[byte + 3], pulses[byte + 5]);
}
