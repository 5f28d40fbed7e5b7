// The Commodore ROM loader, on every machine.
//
// Blocks of a pilot of short pulses, then bytes of 20 pulses: a marker
// (long, medium), eight data bits least significant first and an odd parity
// bit, each bit a pair (short, medium) for 0 or (medium, short) for 1. A
// block is a countdown $89..$81 (the first copy) or $09..$01 (the repeat, bit
// 7 clear), the payload and an XOR check byte of the payload. A header's
// payload is 192 bytes: file type 1 to 5, start and end address, the 16-byte
// name.
//
// Measured on real tapes (TAP values at the machine's clock):
//   C64      short 46-48, medium 64-67, long 87-88 (saved at $30, $42, $56)
//   VIC-20   short 43-44, medium 61-64, long 84
//   C16      short 53-54, medium 106-107, long 213
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_rom_row = {
    .id = tape_loader::rom,
    .name = "ROM loader",
    .short_name = "ROM",
    .key = "rom",
    .machines = 0x7,
    .copies = 2,
    .encoding = tape_bit_encoding::pulse_pair,
    .order = tape_bit_order::lsb_first,
    .classes = 3,
    .class_names = {"short", "medium", "long"},
    // As measured on tapes that the machines saved.
    .nominal =
        {
            {0x30, 0x42, 0x56},  // C64
            {0x2C, 0x3F, 0x54},  // VIC-20
            {0x36, 0x6B, 0xD5},  // C16 and Plus/4
        },
    // The boundaries lie where a pulse is the same share too long for the
    // shorter class as too short for the longer one (2ab / (a + b)), since
    // jitter and speed errors grow with the length; the outer ones leave room
    // for a tape 15 % slow or fast with some jitter on top.
    .ranges =
        {
            {{36, 56}, {56, 75}, {75, 105}},    // C64
            {{33, 52}, {52, 72}, {72, 101}},    // VIC-20
            {{36, 72}, {72, 142}, {142, 301}},  // C16 and Plus/4
        },
    // The pulses that may be a pilot while the tape's speed is not known yet:
    // short pulses of a tape up to 15 % slow or fast, with jitter on top. 50
    // in a row make a pilot: the repeat of a block has 79.
    .pilot_kind = tape_pilot_kind::pulses,
    .pilot_pulses = {{36, 62}, {33, 57}, {36, 72}},
    .pilot_byte = 0,
    .pilot_min = 50,
    .sync = {0x89, 0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81},
    .sync_length = 9,
    .layout = tape_block_layout::rom,
    .header =
        {
            .ident_first = 1,
            .ident_last = 5,
            .data_ident = 0,
            .size = 192,
            .start = 1,
            .end = 3,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = false,
            .name = 5,
            .name_length = 16,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
        },
    .header_check = tape_checksum::xor_byte,
    .data_check = tape_checksum::xor_byte,
    .check_covers_header = false,
};
