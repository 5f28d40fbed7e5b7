// The Virgin loader, on a C64.
//
// One bit per pulse, most significant first: bit 0 $21, bit 1 $3B, the
// loader's threshold $2B. A pilot of $AA bytes, the sync byte $A0, then one
// block: a header of 8 bytes (a block number, a byte, the start address, the
// end address after the last byte and the execution address, each low byte
// first), the data, and a check byte, the XOR of the data's bytes. No name;
// one copy.
//
// Lookalikes: the Hi-Tec loader, with the same pilot, sync and header at a
// slower timing ($25/$45): the timing alone tells the two apart.
//
// Checked against TAPClean's Virgin scanner:
// lengths, threshold, pilot, sync, header, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_virgin_row = {
    .id = tape_loader::virgin,
    .name = "Virgin loader",
    .short_name = "Virgin",
    .key = "virgin",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x21, 0x3B}, {0x21, 0x3B}, {0x21, 0x3B}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 10 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    .ranges =
        {
            {{21, 43}, {43, 77}},
            {{21, 43}, {43, 77}},
            {{21, 43}, {43, 77}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0xAA,
    .pilot_min = 30,
    .sync = {0xA0},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 8,
            .start = 2,
            .end = 4,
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
