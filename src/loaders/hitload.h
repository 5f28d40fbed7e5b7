// Hitload, on a C64.
//
// Freeload's layout at a slower timing: one bit per pulse, most significant
// first, bit 0 $34, bit 1 $66, the loader's threshold $4E. A pilot of $40
// bytes, the sync byte $5A, then one block: a header of 4 bytes (the start
// address, and the end address after the last byte, both low byte first),
// the data, and a check byte, the XOR of the data's bytes. No name; one copy.
//
// Lookalike: Ocean New Tape F1 T2, about the same timing, pilot and sync,
// with a block number before the addresses.
//
// Checked against TAPClean's Hitload scanner: lengths, threshold, pilot,
// sync, header, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_hitload_row = {
    .id = tape_loader::hitload,
    .name = "Hitload",
    .short_name = "Hit",
    .key = "hitload",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x34, 0x66}, {0x34, 0x66}, {0x34, 0x66}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 10 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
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
            .size = 4,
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
};
