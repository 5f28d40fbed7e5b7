// Novaload, on a C64.
//
// One bit per pulse, least significant first: bit 0 $24, bit 1 $56, the
// loader's threshold $3D. A pilot of about 2000 0 bits or more, a 1 bit of
// its own, the flag $AA, then one block: a header of the name's length n,
// the name, the start address - 256, the end address (after the last byte)
// and the size + 256, each low byte first; then the data in sub-blocks of
// 256 bytes, the last of fewer, each after a check byte; a final check byte
// after the last. Each check byte is the sum modulo 256 of every byte from
// the name's length on, the check bytes before it included. One copy; a
// trailer of 0 bits.
//
// The same timing as the ROM loader's short and long pulses: a ROM pilot is
// a run of 0 bits here, but its sync is no 1 bit and $AA. A flag $AA then $55
// opens the special variant (sub-blocks that carry their load address): not
// this row, which takes a name of up to $54 bytes only and so leaves it.
// The size field is not read: TAPClean too trusts the addresses over it.
//
// Checked against TAPClean's Novaload scanner: lengths, threshold, pilot,
// sync bit and flag,
// header fields, sub-blocks and their checks.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_novaload_row = {
    .id = tape_loader::novaload,
    .name = "Novaload",
    .short_name = "Nova",
    .key = "novaload",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::lsb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x24, 0x56}, {0x24, 0x56}, {0x24, 0x56}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 15 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    .ranges =
        {
            {{24, 61}, {61, 114}},
            {{24, 61}, {61, 114}},
            {{24, 61}, {61, 114}},
        },
    .pilot_kind = tape_pilot_kind::zero_bits_one,
    .pilot_pulses = {},
    .pilot_byte = 0x00,
    .pilot_min = 1000,  // bits: real pilots hold 1800 and more
    .sync = {0xAA},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0x54,  // the name's length; $55 after $AA opens Novaload Special
            .data_ident = 0,
            .size = 7,
            .start = 1,
            .end = 3,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = false,
            .name = 1,
            .name_length = 0,
            .name_counted = true,
            .start_bias = 0x100,
            .size_field = 5,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::sub_block_sums,
    .check_covers_header = true,
};
