// Pulse lengths of the whole-file decoders, in the units of tape images:
// machine cycles / 8 at the machine's own clock. Each loader's lengths and
// classes are in its row (loaders/).
#pragma once

#include <cstdint>

struct tape_pulse_range {
    std::uint16_t from, to;  // cycles / 8, from included, to excluded
};

// Machine clocks in Hz, indexed [machine][video]: C64, VIC-20, C16 and Plus/4;
// PAL, NTSC.
inline constexpr std::uint32_t tape_machine_clocks[3][2] = {
    {985248, 1022727},
    {1108405, 1022727},
    {886724, 894886},
};
