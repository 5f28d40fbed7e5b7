// Cyberload F3 with the slower of its two usual timings, on a C64.
//
// As Cyberload F3 T1 (cyberload_f3_t1.h: the stages, the boot, the blocks and
// their check), for a boot whose threshold lies in the family of $45 to $51
// TAP units: bit 0 $3B, bit 1 $72, most significant bit first. The row
// differs from T1 in its pulses, its classes and the family of its boot's
// hook alone; a boot is the one row's or the other's.
//
// Classes of their own: a stream of bits that costs nothing a pulse until a
// boot of the family has been read.
//
// Checked against TAPClean's Cyberload F1 and F3 scanners: the family's
// thresholds and pulses.
#pragma once

#include "cyberload_f3_t1.h"

// T1's row with the family's own pulses, classes and boot hook.
inline constexpr tape_loader_row tape_loader_cyberload_f3_t2_row = [] {
    tape_loader_row row = tape_loader_cyberload_f3_t1_row;
    row.id = tape_loader::cyberload_f3_t2;
    row.name = "Cyberload F3 T2";
    row.short_name = "CybT2";
    row.key = "cyberload-f3-t2";
    for (int m = 0; m < tape_loader_machines; ++m) {
        row.nominal[m][0] = 0x3B;
        row.nominal[m][1] = 0x72;
        // The boundary of 0 and 1 where a pulse is the same share too long
        // for one as too short for the other ($4E), inside the family's
        // thresholds: the pulses are the family's whatever the tape's own
        // threshold. The outer edges leave room for a tape 15 % slow or fast
        // with jitter on top.
        row.ranges[m][0] = {46, 78};
        row.ranges[m][1] = {78, 142};
    }
    row.boot = tape_boot::cyberload_t2;
    return row;
}();
