// Snakeload 5.1, on a C64.
//
// One bit per pulse, most significant first: bit 0 $28, bit 1 $48. No
// threshold is known from the loader: the boundary of 0 and 1 lies where a
// pulse is the same share too long for one as too short for the other (51).
// A pilot of 0 bits (TAPClean takes 1800 or more for one), a 1 bit of its
// own, and no sync byte: one block follows the bit, a header of 13 bytes,
// the data and a check byte. The header begins with one of three identifier
// strings of 4 bytes ($B2 $B4 $B2 $D4, $85 $8C $8C $85 or $C8 $C3 $D4 $C9),
// then 5 bytes that no reader needs, the end address (after the last byte)
// and the start address, both high byte first. The check: the XOR of the
// data's bytes, plus 1 after each byte that loads at the last address of a
// page ($xxFF). No name; one copy; a trailer of 0 bits.
//
// Lookalikes: the ROM loader's pilot pulses are 0 bits here and its long
// pulse a 1 bit, so that each ROM block looks like a pilot and a sync bit;
// the identifier strings tell a header from the ROM bytes after them.
//
// Checked against TAPClean's Snakeload 5.1 scanner (snakeload51): lengths,
// pilot, sync bit, header and its identifiers, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_snakeload51_row = {
    .id = tape_loader::snakeload51,
    .name = "Snakeload 5.1",
    .short_name = "Snake51",
    .key = "snakeload51",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x28, 0x48}, {0x28, 0x48}, {0x28, 0x48}},
    // The outer edges leave room for a tape 15 % slow or fast with jitter on
    // top; the same whatever the machine of the dump.
    .ranges =
        {
            {{26, 51}, {51, 92}},
            {{26, 51}, {51, 92}},
            {{26, 51}, {51, 92}},
        },
    .pilot_kind = tape_pilot_kind::zero_bits_one,
    .pilot_pulses = {},
    .pilot_byte = 0x00,
    .pilot_min = 1800,  // bits, as TAPClean
    .sync = {},
    .sync_length = 0,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0x85,  // the first bytes of the identifier strings
            .ident_last = 0xC8,
            .data_ident = 0,
            .size = 13,
            .start = 11,
            .end = 9,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = true,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
            .ident_strings = {{0xB2, 0xB4, 0xB2, 0xD4}, {0x85, 0x8C, 0x8C, 0x85}, {0xC8, 0xC3, 0xD4, 0xC9}},
            .ident_count = 3,
            .ident_length = 4,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_page_ends,
    .check_covers_header = false,
};
