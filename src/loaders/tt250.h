// Turbo Tape 250, on a C64.
//
// One bit per pulse, most significant first: bit 0 26-28, bit 1 40 on real
// tapes (saved at $1A and $28, threshold $21). A pilot of $02 bytes, a
// countdown 9..1, then an identifier: 1 or 2 opens a header (start and end
// address, one more byte, the 16-byte name; no check byte), 0 a data block
// (end - start bytes and an XOR check byte of them). One copy of each.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_tt250_row = {
    .id = tape_loader::tt250,
    .name = "Turbo Tape 250",
    .short_name = "TT250",
    .key = "tt250",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x1A, 0x28}, {0x1A, 0x28}, {0x1A, 0x28}},
    // A 0 and a 1 meet at 32.5, near where they read with the same share of
    // error; the outer edges are wide enough for a slow tape's 1 with jitter
    // on top. The same whatever the machine of the dump.
    .ranges =
        {
            {{17, 33}, {33, 52}},
            {{17, 33}, {33, 52}},
            {{17, 33}, {33, 52}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x02,
    .pilot_min = 64,  // bytes: real data blocks have 500
    .sync = {9, 8, 7, 6, 5, 4, 3, 2, 1},
    .sync_length = 9,
    .layout = tape_block_layout::ident_blocks,
    .header =
        {
            .ident_first = 1,
            .ident_last = 2,
            .data_ident = 0,
            .size = 22,
            .start = 1,
            .end = 3,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = false,
            .name = 6,
            .name_length = 16,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_byte,
    .check_covers_header = false,
};
