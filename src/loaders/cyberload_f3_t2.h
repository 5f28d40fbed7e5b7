// Cyberload F3 with the slower of its two usual timings, on a C64.
//
// As Cyberload F3 T1 (cyberload_f3_t1.h: the stages, the boot, the blocks and
// their check), for a boot whose threshold lies in the family of $45 to $51
// TAP units: bit 0 $3B, bit 1 $72, most significant bit first. The row
// differs from T1 in its pulses, its classes and the family of its boot's
// hook alone; a boot is the one row's or the other's.
//
// Classes of their own: a stream of bits that costs nothing a pulse until a
// boot of the family has been read.
//
// Checked against TAPClean's Cyberload F1 and F3 scanners: the family's
// thresholds and pulses.
#pragma once

#include "cyberload_boot.h"
#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_cyberload_f3_t2_row = {
    .id = tape_loader::cyberload_f3_t2,
    .name = "Cyberload F3 T2",
    .short_name = "CybT2",
    .key = "cyberload-f3-t2",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x3B, 0x72}, {0x3B, 0x72}, {0x3B, 0x72}},
    // The boundary of 0 and 1 where a pulse is the same share too long for
    // one as too short for the other ($4E), inside the family's thresholds:
    // the pulses are the family's whatever the tape's own threshold. The
    // outer edges leave room for a tape 15 % slow or fast with jitter on top.
    .ranges =
        {
            {{46, 78}, {78, 142}},
            {{46, 78}, {78, 142}},
            {{46, 78}, {78, 142}},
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
    .boot = tape_boot::cyberload_t2,
    // TAPClean takes no pilot of more than 9 bytes; the blocks of the other
    // stages have pilots of about 128 of the same byte.
    .pilot_saved = 8,
    .pilot_max = 16,
};
