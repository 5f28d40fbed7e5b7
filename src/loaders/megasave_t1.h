// Mega-Save T1, on a C64: the fastest of Mega-Save's four speeds.
//
// One bit per pulse, most significant first: bit 0 $1A, bit 1 $28, the
// loader's threshold $20 (Turbo Tape 250's timing). A few $20 bytes before
// the pilot, a pilot of $63 bytes, then a sync that counts up from $64 to
// $FF (156 bytes), then one block: a byte that is never 0, a header of 10
// bytes (the start address, the end address after the last byte and the
// execution address, each low byte first; a flag to run the loader again, a
// flag to jump to the execution address rather than RUN, two bytes more),
// the data, and a check byte, the XOR of the data's bytes. No name; one copy.
// A tape holds any number of such files.
//
// Variants: T2 ($26/$36), T3 ($36/$47) and T4 ($56/$A9) lay their blocks
// out the same way at slower speeds; they are not rows yet.
//
// Lookalikes: Turbo Tape 250 and the Anirog loader at the same timing (a
// pilot of $02, a countdown 9..1): the pilot and sync tell them apart, and
// the classes are Turbo Tape 250's, as the three share one stream of bits.
//
// Checked against TAPClean's Mega-Save scanner (T1): lengths, threshold,
// pilot, sync, header, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_megasave_t1_row = {
    .id = tape_loader::megasave_t1,
    .name = "Mega-Save T1",
    .short_name = "MegaS1",
    .key = "megasave-t1",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x1A, 0x28}, {0x1A, 0x28}, {0x1A, 0x28}},
    // Turbo Tape 250's classes, as the two share one stream of bits: 0 and 1
    // meet at 32.5, at the loader's threshold $20.
    .ranges =
        {
            {{17, 33}, {33, 52}},
            {{17, 33}, {33, 52}},
            {{17, 33}, {33, 52}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x63,
    .pilot_min = 50,
    .sync = {0x64},
    .sync_length = 156,
    .layout = tape_block_layout::header_data,
    .header =
        {
            // The byte after the sync, never 0, then the header proper.
            .ident_first = 1,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 11,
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
    .data_check = tape_checksum::xor_byte,
    .check_covers_header = false,
    .sync_counts = true,
};
