// Wildload, on a C64.
//
// One bit per pulse, least significant first: bit 0 $30, bit 1 $47, the
// loader's threshold $3B. A pilot of $A0 bytes, the sync bytes $0A down to
// $01, then a chain of blocks. Each block is a header of 5 bytes (the
// address of the block's last byte, the size, both low byte first, and a
// byte no reader needs), the data and a check byte. The data is saved from
// its last byte down, each byte XORed with the low byte of its address (the
// loader's counter, which starts at the last address's low byte and counts
// down with it); the check byte is the XOR of the data's bytes as they are
// in memory. The next block's header follows the check byte at once, with
// no pilot or sync; a header of size 0 ends the chain (a stop block of 47
// pulses, its last byte cut short). No name; one copy of each block.
//
// Lookalikes: Microload has the same pilot and sync at a faster timing
// ($1C/$36); Jetload has the same threshold and bit order, its classes
// serve here too (one stream of bits), its pilot and sync differ.
//
// Checked against TAPClean's Wildload scanner: lengths, threshold, pilot,
// sync, the header's fields, the data's
// order and key, the check, the chain and its stop block.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_wildload_row = {
    .id = tape_loader::wildload,
    .name = "Wildload",
    .short_name = "Wild",
    .key = "wildload",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::lsb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x30, 0x47}, {0x30, 0x47}, {0x30, 0x47}},
    // The boundary of 0 and 1 at the loader's own threshold, Jetload's too:
    // the two share their classes and one stream of bits. The outer edges
    // leave room for a tape 15 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    .ranges =
        {
            {{33, 59}, {59, 114}},
            {{33, 59}, {59, 114}},
            {{33, 59}, {59, 114}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0xA0,
    .pilot_min = 50,
    .sync = {0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
    .sync_length = 10,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 5,
            .start = 0,  // the last byte's address: the data is saved backwards
            .end = 2,
            .end_rule = tape_end_rule::size,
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
    .data_order = tape_data_order::backwards_keyed,
    .back_to_back = true,
};
