// Freeload, the "Ocean loader", and its clones, on a C64.
//
// One bit per pulse, most significant first: bit 0 $24, bit 1 $42, the
// loader's threshold $2C. A pilot of $40 bytes (45 to 400 of them), the sync
// byte $5A, then one block: a header of 4 bytes (start address, and the end
// address after the last byte, both low byte first), the data, and a check
// byte, the XOR of the data's bytes. No name; one copy of each block.
//
// Lookalikes: U.S. Gold has the same timing and bit order (a pilot of $20,
// the sync $FF, a named header); Hitload the same layout, slower ($34/$66);
// Ocean New Tape F1 T1 and F2 the same timing, pilot and sync, with a byte
// more in the header.
//
// Checked against TAPClean's Freeload scanner: lengths, threshold, pilot,
// sync, header, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_freeload_row = {
    .id = tape_loader::freeload,
    .name = "Freeload",
    .short_name = "Free",
    .key = "freeload",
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
    // U.S. Gold's classes: the two share one stream of bits.
    .ranges =
        {
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x40,
    .pilot_min = 45,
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
