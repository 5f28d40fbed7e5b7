// The Anirog loader, on a C64.
//
// Turbo Tape 250's timing and sync: one bit per pulse, most significant
// first, bit 0 $1A, bit 1 $28 (threshold $20); a pilot of $02 bytes and the
// countdown 9..1. Then one block: a header of 5 bytes (an identifier, the
// start address, and the end address after the last byte, both low byte
// first) and the data. No check byte and no name; one copy.
//
// Lookalikes: Turbo Tape 250, whose header block begins with the same five
// bytes (identifier 1 or 2, start, end): its header has 192 bytes and a data
// block of its own follows; the classes are Turbo Tape 250's, as the two
// share one stream of bits.
//
// Checked against TAPClean's Anirog scanner:
// lengths, threshold, pilot, sync, header and end rule; it has no check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_anirog_row = {
    .id = tape_loader::anirog,
    .name = "Anirog loader",
    .short_name = "Anirog",
    .key = "anirog",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x1A, 0x28}, {0x1A, 0x28}, {0x1A, 0x28}},
    // Turbo Tape 250's classes, as the two share one stream of bits: 0 and 1
    // meet at 32.5, near the loader's threshold $20.
    .ranges =
        {
            {{17, 33}, {33, 52}},
            {{17, 33}, {33, 52}},
            {{17, 33}, {33, 52}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x02,
    .pilot_min = 50,
    .sync = {0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
    .sync_length = 9,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 5,
            .start = 1,
            .end = 3,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = false,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::none,
    .check_covers_header = false,
};
