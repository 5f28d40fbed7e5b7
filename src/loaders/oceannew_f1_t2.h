// Ocean New Tape, its first format at its slower timing (T2), on a C64.
//
// The blocks of the faster timing (T1) at $35 and $65: one bit per pulse,
// most significant first; the loader's threshold is not known, a reader
// takes the nearer of the two. A pilot of $40 bytes (50 to 200 of them on
// real tapes), the sync byte $5A, then one block: a header of 5 bytes (the
// block's number, the start address, and the end address after the last
// byte, both low byte first), the data, and a check byte, the XOR of the
// data's bytes. No name; one copy of each block; a few pulses of trailer.
//
// Lookalikes: Hitload has about the same timing ($34/$66), the same pilot
// and sync, and a header of the two addresses without the block number: the
// arbitration of rivals (tape_files_assemble.cpp) keeps the reading that
// explains the tape.
//
// Checked against TAPClean's Ocean New Tape 1 scanner: lengths, pilot, sync,
// header fields, end rule and check.
#pragma once

#include "oceannew_f1_t1.h"

// T1's row at this timing.
inline constexpr tape_loader_row tape_loader_oceannew_f1_t2_row = [] {
    tape_loader_row row = tape_loader_oceannew_f1_t1_row;
    row.id = tape_loader::oceannew_f1_t2;
    row.name = "Ocean New Tape F1 T2";
    row.short_name = "OceanN1b";
    row.key = "oceannew-f1-t2";
    for (int m = 0; m < tape_loader_machines; ++m) {
        row.nominal[m][0] = 0x35;
        row.nominal[m][1] = 0x65;
        // Hitload's classes, the boundary of 0 and 1 at its threshold $4E,
        // next to the middle of these lengths ($4D): the two rows share one
        // stream of bits. The same whatever the machine of the dump.
        row.ranges[m][0] = {34, 78};
        row.ranges[m][1] = {78, 133};
    }
    return row;
}();
