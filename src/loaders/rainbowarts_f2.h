// The Rainbow Arts loader, its second format (F2), on a C64.
//
// The first format's timing and pilot: one bit per pulse, least significant
// first, bit 0 $19, bit 1 $36, the loader's threshold $2A. A long pilot of
// $A0 bytes (800 and more on real tapes), the countdown $0B..$01, then one
// block: a header of 7 bytes (a name of 3 bytes, the start address, and the
// number of data bytes negated in 16 bits, both low byte first), the data,
// and a check byte, the XOR of the data's bytes. One copy of each block; a
// few pulses of trailer.
//
// Lookalikes: the first format (F1) and Microload count down from $0A: a
// countdown from $0B is this format's alone.
//
// Checked against TAPClean's Rainbow Arts F2 scanner: lengths, threshold,
// pilot, sync, header fields, name,
// size rule and check.
#pragma once

#include "rainbowarts_f1.h"

// F1's row with its own countdown and header: a countdown from $0B, and a
// name of 3 bytes before the start address and the size.
inline constexpr tape_loader_row tape_loader_rainbowarts_f2_row = [] {
    tape_loader_row row = tape_loader_rainbowarts_f1_row;
    row.id = tape_loader::rainbowarts_f2;
    row.name = "Rainbow Arts F2";
    row.short_name = "RainF2";
    row.key = "rainbowarts-f2";
    row.sync_length = 11;
    for (int i = 0; i < row.sync_length; ++i)
        row.sync[i] = static_cast<std::uint8_t>(0x0B - i);
    row.header.size = 7;
    row.header.start = 3;
    row.header.end = 5;
    row.header.name_length = 3;
    return row;
}();
