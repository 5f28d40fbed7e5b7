// The U.S. Gold loader, on a C64.
//
// One bit per pulse, most significant first, at Freeload's timing: bit 0
// $24, bit 1 $42, the loader's threshold $2C. A pilot of $20 bytes, the sync
// byte $FF, then one block: a header of 20 bytes (the 16-byte name, the
// start address, and the end address after the last byte, both low byte
// first), the data, and a check byte, the XOR of the data's bytes. One copy.
//
// Lookalikes: Freeload, at the same timing (a pilot of $40, the sync $5A, a
// header of addresses only).
//
// Checked against TAPClean's U.S. Gold scanner: lengths, threshold, pilot,
// sync, header, name, end rule and check.
// TAPClean reads one byte less for a variant of the end address found on one
// title; that variant is not read here.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_usgold_row = {
    .id = tape_loader::usgold,
    .name = "U.S. Gold loader",
    .short_name = "USGold",
    .key = "usgold",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x24, 0x42}, {0x24, 0x42}, {0x24, 0x42}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 10 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    // Freeload's classes: the two share one stream of bits.
    .ranges =
        {
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x20,
    .pilot_min = 50,
    .sync = {0xFF},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 20,
            .start = 16,
            .end = 18,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = false,
            .name = 0,
            .name_length = 16,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_byte,
    .check_covers_header = false,
};
