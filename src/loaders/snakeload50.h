// Snakeload 5.0, on a C64: one loader at two timings, a row each.
//
// One bit per pulse, most significant first: T1 bit 0 $3F, bit 1 $5F; T2,
// slower, bit 0 $60, bit 1 $A0. No threshold is known from the loader: the
// boundary of 0 and 1 lies where a pulse is the same share too long for one
// as too short for the other (76 for T1, 120 for T2). A pilot of 0 bits
// (TAPClean takes 1800 or more for one), a 1 bit of its own, then the sync
// bytes $65 $69 $6C $79 $4B (a name spelt backwards) and one block: a header
// of 5 bytes (a block number, the start address, and the end address after
// the last byte, both low byte first), the data, and a check byte: the sum
// modulo 256 of the data's bytes, the header not included. No name; one
// copy; a trailer of 0 bits after the check byte.
//
// Lookalikes: none at these timings. A T1 block, bits 0 and 1 alike, is a
// run of T2's 0 bits; the five sync bytes after the sync bit tell a block
// from any other run of 0 bits, as the ROM loader's pilot is at T1's.
//
// Checked against TAPClean's Snakeload 5.0 scanner (snakeload50, T1 and
// T2): lengths, pilot, sync bit and bytes, header, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_snakeload50_row(tape_loader id, const char *name, const char *short_name,
                                                             const char *key, std::uint16_t zero, std::uint16_t one,
                                                             tape_pulse_range zeros, tape_pulse_range ones)
{
    return {
        .id = id,
        .name = name,
        .short_name = short_name,
        .key = key,
        .machines = 0x1,
        .copies = 1,
        .encoding = tape_bit_encoding::pulse_per_bit,
        .order = tape_bit_order::msb_first,
        .classes = 2,
        .class_names = {"0", "1", nullptr},
        .nominal = {{zero, one}, {zero, one}, {zero, one}},
        // The outer edges leave room for a tape 15 % slow or fast with
        // jitter on top; the same whatever the machine of the dump.
        .ranges = {{zeros, ones}, {zeros, ones}, {zeros, ones}},
        .pilot_kind = tape_pilot_kind::zero_bits_one,
        .pilot_pulses = {},
        .pilot_byte = 0x00,
        .pilot_min = 1800,  // bits, as TAPClean
        .sync = {0x65, 0x69, 0x6C, 0x79, 0x4B},
        .sync_length = 5,
        .layout = tape_block_layout::header_data,
        .header =
            {
                .ident_first = 0,  // the block number: any value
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
        .data_check = tape_checksum::add_byte,
        .check_covers_header = false,
    };
}

inline constexpr tape_loader_row tape_loader_snakeload50_t1_row =
    tape_loader_snakeload50_row(tape_loader::snakeload50_t1, "Snakeload 5.0 T1", "Snake50a", "snakeload50-t1", 0x3F,
                                0x5F, {41, 76}, {76, 121});
inline constexpr tape_loader_row tape_loader_snakeload50_t2_row =
    tape_loader_snakeload50_row(tape_loader::snakeload50_t2, "Snakeload 5.0 T2", "Snake50b", "snakeload50-t2", 0x60,
                                0xA0, {62, 120}, {120, 203});
