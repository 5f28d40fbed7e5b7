// Rasterload, on a C64.
//
// One bit per pulse, most significant first: bit 0 $26, bit 1 $58, the
// loader's threshold $3F. A pilot of $80 bytes, the sync byte $FF, then one
// block: a header of 4 bytes (the start address, and the address of the last
// byte, both low byte first), the data, and a check byte, the XOR of the
// data's bytes. Real tapes often have a byte $FF after the check, not always
// whole. No name; one copy.
//
// Checked against TAPClean's Rasterload scanner: lengths, threshold, pilot,
// sync, header, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_rasterload_row = {
    .id = tape_loader::rasterload,
    .name = "Rasterload",
    .short_name = "Raster",
    .key = "rasterload",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x26, 0x58}, {0x26, 0x58}, {0x26, 0x58}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 10 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    .ranges =
        {
            {{25, 63}, {63, 114}},
            {{25, 63}, {63, 114}},
            {{25, 63}, {63, 114}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x80,
    .pilot_min = 20,
    .sync = {0xFF},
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
            .end_rule = tape_end_rule::end_inclusive,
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
