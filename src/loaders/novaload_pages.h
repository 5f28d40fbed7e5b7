// Novaload Special, on a C64.
//
// Novaload's timing and pilot: one bit per pulse, least significant first,
// bit 0 $24, bit 1 $56, the loader's threshold $3D; about 2000 0 bits or
// more, a 1 bit of its own, then the flag $AA and $55 (where Novaload has
// the name's length, which never reaches $55). Then a chain of sub-blocks
// with no gap between them, each the high byte of its load address, 256
// data bytes and a check byte: the sum modulo 256 of the address byte and
// the data, of that sub-block alone. A sub-block whose address byte is $00
// ends the chain: it has no data, and a trailer of 0 bits follows. No name,
// no end address, no check over the chain; one copy.
//
// A chain may load anywhere, one page at a time: the pages of a program
// follow each other, and a sub-block that loads elsewhere begins the next
// program. So a file here is a run of sub-blocks at consecutive pages: its
// start the first one's address, its end the page after the last. (TAPClean's
// scanner of the format lists every sub-block as a file
// of its own, 256 bytes each.)
//
// Told from Novaload by its second flag byte, and from Ocean/Imagine F2 and
// F3 (the same timing, $AA after the sync bit) by it too: their byte after
// $AA is 0 or 1.
#pragma once

#include "loader_row.h"
#include "novaload.h"

inline constexpr tape_loader_row tape_loader_novaload_special_row = {
    .id = tape_loader::novaload_special,
    .name = "Novaload Special",
    .short_name = "NovaS",
    .key = "novaload-special",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::lsb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x24, 0x56}, {0x24, 0x56}, {0x24, 0x56}},
    // Novaload's: the same loader reads both.
    .ranges = {{{24, 61}, {61, 114}}, {{24, 61}, {61, 114}}, {{24, 61}, {61, 114}}},
    .pilot_kind = tape_pilot_kind::zero_bits_one,
    .pilot_pulses = {},
    .pilot_byte = 0x00,
    .pilot_min = tape_loader_novaload_row.pilot_min,
    .sync = {0xAA, 0x55},
    .sync_length = 2,
    .layout = tape_block_layout::address_sub_blocks,
    .header =
        {
            .ident_first = 0x00,  // the lead is the address byte alone: any value
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 1,
            .start = 0,
            .end = 0,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = true,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
            .chain_end = 0x00,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::sub_block_add,
    .check_covers_header = false,
};
