// Ocean New Tape, its second format, on a C64.
//
// One bit per pulse, most significant first: bit 0 $22, bit 1 $42, the
// loader's threshold $2C. A pilot of $40 bytes (50 to 200 of them on real
// tapes), the sync byte $5A, then one block: a header of 5 bytes (the start
// address, and the end address after the last byte, both low byte first,
// then an identifier byte), the data, and a check byte, the XOR of the
// data's bytes. No name; one copy of each block.
//
// Lookalikes: Freeload has the same timing, pilot and sync and its header
// the same addresses without the identifier: a Freeload reading of these
// blocks takes the identifier for data and the last data byte for its check,
// and leaves this format's check byte over; the first format (F1) puts a
// block number before the addresses. The arbitration of rivals
// (tape_files_assemble.cpp) keeps the reading that explains the tape.
//
// Checked against TAPClean's Ocean New Tape 2 scanner: lengths, threshold,
// pilot, sync, header fields, end rule
// and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_oceannew_f2_row = {
    .id = tape_loader::oceannew_f2,
    .name = "Ocean New Tape F2",
    .short_name = "OceanN2",
    .key = "oceannew-f2",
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
            .start = 0,
            .end = 2,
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
