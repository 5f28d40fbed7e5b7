// The Ace of Aces loader, on a C64.
//
// One bit per pulse, most significant first: bit 0 $22, bit 1 $47, the
// loader's threshold $2C (Freeload's). A pilot of $80 bytes (TAPClean takes
// 50 or more for one), the sync byte $FF, then one block: a header of 20
// bytes (the start address, the end address after the last byte, both low
// byte first, and a name of 16 bytes), the data, and a check byte, the XOR
// of the data's bytes. One copy; no trailer.
//
// Lookalikes: the U.S. Gold loader, at the same threshold, with the same
// sync byte and a header of the same size (its name first, a pilot of $20);
// Freeload (a pilot of $40, the sync $5A). The pilot byte tells them apart.
//
// Checked against TAPClean's Ace of Aces scanner (aces): lengths,
// threshold, pilot, sync, header, name, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_aces_row = {
    .id = tape_loader::aces,
    .name = "Ace of Aces loader",
    .short_name = "Aces",
    .key = "aces",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x22, 0x47}, {0x22, 0x47}, {0x22, 0x47}},
    // Freeload's classes, whose boundary is this loader's threshold: the two
    // share one stream of bits. Both nominal lengths lie well inside them.
    .ranges =
        {
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x80,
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
            .start = 0,
            .end = 2,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = false,
            .name = 4,
            .name_length = 16,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_byte,
    .check_covers_header = false,
};
