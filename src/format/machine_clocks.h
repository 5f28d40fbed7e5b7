// The clocks of the machines whose tapes the tool reads, in one place: tape
// images count their pulses in cycles of these, and the decoders convert
// them into counts of the device's 2 MHz sample clock for the machine and
// video standard of a dump.
#pragma once

#include <cstdint>

// Machine clocks in Hz, indexed [machine][video]: C64, VIC-20, C16 and Plus/4;
// PAL, NTSC.
inline constexpr std::uint32_t tape_machine_clocks[3][2] = {
    {985248, 1022727},
    {1108405, 1022727},
    {886724, 894886},
};
