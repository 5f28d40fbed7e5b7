// Ocean New Tape, its first format at its faster timing (T1), on a C64.
//
// One bit per pulse, most significant first: bit 0 $22, bit 1 $42; the
// loader's threshold is not known, a reader takes the nearer of the two. A
// pilot of $40 bytes (50 to 200 of them on real tapes), the sync byte $5A,
// then one block: a header of 5 bytes (the block's number, the start
// address, and the end address after the last byte, both low byte first),
// the data, and a check byte, the XOR of the data's bytes. No name; one copy
// of each block; a few pulses of trailer.
//
// Lookalikes: Freeload and the second format (F2) have the same timing, the
// same pilot and sync, and a header that starts with the addresses: a
// Freeload reading of these blocks takes the block number and the address
// bytes after it for a start and an end that announce another length, and
// the arbitration of rivals (tape_files_assemble.cpp) keeps the reading that
// explains the tape. The slower timing (T2) shares Hitload's lengths.
//
// Checked against TAPClean's Ocean New Tape 1 scanner: lengths, pilot, sync,
// header fields, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_oceannew_f1_t1_row = {
    .id = tape_loader::oceannew_f1_t1,
    .name = "Ocean New Tape F1 T1",
    .short_name = "OceanN1a",
    .key = "oceannew-f1-t1",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x22, 0x42}, {0x22, 0x42}, {0x22, 0x42}},
    // Freeload's classes, the boundary of 0 and 1 at its threshold $2C (where
    // 2ab / (a + b) of these lengths falls too): the three rows share one
    // stream of bits. The same whatever the machine of the dump.
    .ranges =
        {
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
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
