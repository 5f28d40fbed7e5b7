// Pavloda, on a C64.
//
// Bits most significant first, of two pulse lengths: a 0 bit is one long
// pulse ($3F), a 1 bit two short ones ($1F each), so that every bit plays
// about as long. The loader's threshold between short and long is $28. A
// pilot of 0 bits (long pulses; TAPClean takes more than 500 for one), a 1
// bit of its own for the sync, then one block: a header of 4 bytes (the
// start address, and the end address after the last byte, both low byte
// first), the data, and a check byte: the sum modulo 256 of each data byte
// plus 1, the header not included. No name; one copy of each block.
//
// Many tapes lost the last pulse or two of the last check byte, where the
// signal stops: the check byte is read as the machine reads it, the pause
// as the long pulse of a 0 bit, a 1 bit from its first short pulse alone.
//
// No other row writes a 1 bit as two pulses. A long pulse here falls among
// the 0 and 1 bits of several other loaders; the 1 bit of two short pulses
// after 500 or more of them tells Pavloda apart. The ROM loader's medium
// pulse is this long one, and on a fast deck its short pulse too: no
// Pavloda pilot is taken where the ROM loader reads a block or a pilot.
//
// Checked against TAPClean's Pavloda scanner: lengths, threshold, the bit of
// two short pulses, pilot, sync bit,
// header, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_pavloda_row = {
    .id = tape_loader::pavloda,
    .name = "Pavloda",
    .short_name = "Pav",
    .key = "pavloda",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_or_pair,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    // Class 0 is the long pulse of a 0 bit, class 1 each short pulse of a 1 bit.
    .nominal = {{0x3F, 0x1F}, {0x3F, 0x1F}, {0x3F, 0x1F}},
    // The boundary of short and long at the loader's own threshold; the
    // outer edges leave room for a tape 15 % slow or fast with jitter on top.
    // The same whatever the machine of the dump.
    .ranges =
        {
            {{40, 80}, {20, 40}},
            {{40, 80}, {20, 40}},
            {{40, 80}, {20, 40}},
        },
    .pilot_kind = tape_pilot_kind::zero_bits_one,
    .pilot_pulses = {},
    .pilot_byte = 0x00,
    .pilot_min = 500,  // bits, as TAPClean asks
    .sync = {},
    .sync_length = 0,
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
    .data_check = tape_checksum::add_one_byte,
    .check_covers_header = false,
};
