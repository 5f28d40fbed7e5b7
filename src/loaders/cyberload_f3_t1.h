// Cyberload, its third format, on a C64: the blocks that hold a game's
// program.
//
// Cyberload loads in stages. The ROM loader loads the boot file, whose
// header (the 192 bytes of the ROM loader's header block) hides the first
// stage's code, enciphered; each stage loads the code of the next in a
// format of its own (F1, a chain of bytes of 9 bits; F2, enciphered blocks;
// F4, the named files of a multi-load game), and the threshold, pilot byte and
// sync byte of each stage are in the code of the stage before. This row
// reads F3, the format of the program itself.
//
// One bit per pulse, most significant first. The threshold is a timer count
// in the loader's code; in TAP units it is the count x 985248 / 8000000, and
// the pulses follow from it by family: a threshold of $3A to $44 goes with
// bit 0 $30, bit 1 $5A, the family of most tapes, which this row (T1) reads;
// $45 to $51 goes with $3B and $72 (T2, cyberload_f3_t2.h). A few titles
// have $2B, pulses $24 and $40, or $79, pulses $55 and $A5: not read yet.
//
// The boot (cyberload_boot.h) gives the threshold, the pilot byte and the
// sync byte; a boot whose threshold lies outside the family is the other
// row's, or neither's.
//
// The program's stage takes its own parameters from the code of the stage
// before, in the first F2 file; this row reads F3 blocks with the boot's
// pilot and sync, which TAPClean also takes when it finds no F2 file. A tape
// whose F3 blocks have a pilot or sync of their own is not read yet.
//
// F3: pilot bytes (commonly $0F, about 8; TAPClean takes 7 to 9, this reader
// 6 to 16: the F1 and F2 blocks have pilots of about 128 bytes, often of the
// same byte and the same sync, which are not F3's), the sync
// byte (commonly $CC), then one block: a header of 8 bytes (the start
// address, low byte first; the size, 1 to 255 bytes or 0 for 256; the check
// byte; four bytes of the loader's own, of which bit 7 of the first says
// that the last two hold an execution address), then the data. The check
// byte is the XOR of every other byte of the block, header and data: the
// XOR of the whole block is 0. (TAPClean takes an XOR of $04 as 0 too,
// unless told otherwise; this reader does not.) A program is a run of such
// blocks, often with no pause between them; each is a file here, as TAPClean
// lists them. No name; one copy.
//
// A tape begun after its boot gives no parameters: its blocks are not read,
// and the stretch counts as unrecognised.
//
// Checked against TAPClean's Cyberload F1 and F3 scanners: the boot's cipher
// and offsets, the timer's conversion, the families, the pilot's length, the
// header's fields and the check.
#pragma once

#include "cyberload_boot.h"
#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_cyberload_f3_t1_row = {
    .id = tape_loader::cyberload_f3_t1,
    .name = "Cyberload F3 T1",
    .short_name = "CybT1",
    .key = "cyberload-f3-t1",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x30, 0x5A}, {0x30, 0x5A}, {0x30, 0x5A}},
    // The boundary of 0 and 1 where a pulse is the same share too long for
    // one as too short for the other ($3F), inside the family's thresholds:
    // the pulses are the family's whatever the tape's own threshold. The
    // outer edges leave room for a tape 15 % slow or fast with jitter on top.
    .ranges =
        {
            {{37, 63}, {63, 112}},
            {{37, 63}, {63, 112}},
            {{37, 63}, {63, 112}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    // What the synthesizer writes into a boot; the decoder takes each
    // tape's own.
    .pilot_byte = 0x0F,
    .pilot_min = 6,
    .sync = {0xCC},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 8,
            .start = 0,
            .end = 2,
            .end_rule = tape_end_rule::size_byte,
            .big_endian = false,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
            .check = 3,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_in_header,
    .check_covers_header = true,
    .boot = tape_boot::cyberload_t1,
    // TAPClean takes no pilot of more than 9 bytes; the blocks of the other
    // stages have pilots of about 128 of the same byte.
    .pilot_saved = 8,
    .pilot_max = 16,
};
