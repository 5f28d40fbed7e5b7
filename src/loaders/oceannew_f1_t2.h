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

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_oceannew_f1_t2_row = {
    .id = tape_loader::oceannew_f1_t2,
    .name = "Ocean New Tape F1 T2",
    .short_name = "OceanN1b",
    .key = "oceannew-f1-t2",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x35, 0x65}, {0x35, 0x65}, {0x35, 0x65}},
    // Hitload's classes, the boundary of 0 and 1 at its threshold $4E, next
    // to the middle of these lengths ($4D): the two rows share one stream of
    // bits. The same whatever the machine of the dump.
    .ranges =
        {
            {{34, 78}, {78, 133}},
            {{34, 78}, {78, 133}},
            {{34, 78}, {78, 133}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x40,
    .pilot_min = 30,
    .sync = {0x5A},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 5,
            .start = 1,
            .end = 3,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = false,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_byte,
    .check_covers_header = false,
    .pilot_saved = 150,  // real pilots hold 50 to 200 bytes
};
