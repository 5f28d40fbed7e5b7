// Jetload, on a C64.
//
// One bit per pulse, least significant first: bit 0 $33, bit 1 $58, the
// loader's threshold $3B. A few 0 bytes, the sync bytes $D1 $2E, then one
// block: a header of 4 bytes (the start address, and the end address after
// the last byte, both low byte first) and the data. No check byte and no
// name; one copy. The loader does not look for a pilot: the saver writes a
// couple of 0 bytes before the sync $D1 $2E. TAPClean takes the byte $D1 as
// a pilot of one byte; this row takes the sync after a run of at least 16 0
// bits, so that noise, whose pulses fall out of class, does not make one.
//
// Checked against TAPClean's Jetload scanner: lengths, threshold, pilot,
// sync, header and end rule; it has no
// check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_jetload_row = {
    .id = tape_loader::jetload,
    .name = "Jetload",
    .short_name = "Jet",
    .key = "jetload",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::lsb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x33, 0x58}, {0x33, 0x58}, {0x33, 0x58}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 10 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    .ranges =
        {
            {{33, 59}, {59, 114}},
            {{33, 59}, {59, 114}},
            {{33, 59}, {59, 114}},
        },
    .pilot_kind = tape_pilot_kind::zero_bits,
    .pilot_pulses = {},
    .pilot_byte = 0x00,
    .pilot_min = 16,  // bits
    .sync = {0xD1, 0x2E},
    .sync_length = 2,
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
    .data_check = tape_checksum::none,
    .check_covers_header = false,
};
