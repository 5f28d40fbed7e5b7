// The Turrican loader, on a C64.
//
// About the timing of Turbo Tape 250 (bit 0 27, bit 1 40) and its layout,
// with a longer countdown: one bit per pulse, most significant first, a
// pilot of $02 bytes, a countdown 12..1, then an identifier: 1 or 2 opens a
// header (start and end address, one more byte, the 16-byte name; no check
// byte), 0 a data block (end - start bytes and an XOR check byte of them).
// One copy of each.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_turrican_row = {
    .id = tape_loader::turrican,
    .name = "Turrican loader",
    .short_name = "Turrican",
    .key = "turrican",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x1B, 0x28}, {0x1B, 0x28}, {0x1B, 0x28}},
    // A 0 and a 1 meet at 32.5, near where the loader's 27 and 40 read with
    // the same share of error (32.2); the outer edges are wide enough for a
    // slow tape's 1 with jitter on top. The same whatever the machine of the
    // dump.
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
    .sync = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
    .sync_length = 12,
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
