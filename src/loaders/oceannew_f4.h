// Ocean New Tape, its fourth format, on a C64.
//
// One bit per pulse, most significant first: bit 0 $24, bit 1 $44, the
// loader's threshold $2D. A pilot of $40 bytes (50 to 200 of them on real
// tapes), the sync byte $5A, then one block: a header of 6 bytes (a block
// number, the check byte, the start address, and the end address after the
// last byte, both low byte first), then the data, padded on the tape up to a
// whole number of 256-byte pages with bytes the loader ignores. The check is
// the XOR of the data's bytes, the padding left out, and it is the header's
// second byte: nothing follows the data. No name; one copy of each block; a
// few pulses of trailer. (TAPClean also takes a block saved without the
// padding; this reader expects the padding, as the saver writes it.)
//
// Lookalikes: Freeload and the first (F1 T1) and second (F2) formats have
// nearly its timing (bit 0 $22, bit 1 $42), the same pilot and sync, and a
// header that starts with the addresses or a block number before them: each
// takes the block number and check byte for an address, and reads these
// blocks as data of another length. The arbitration of rivals
// (tape_files_assemble.cpp) keeps the reading that explains the tape; the
// readers of one block share a buffer of the pool.
//
// Checked against TAPClean's Ocean New Tape 4 scanner: lengths, threshold,
// pilot, sync, header fields, padding,
// end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_oceannew_f4_row = {
    .id = tape_loader::oceannew_f4,
    .name = "Ocean New Tape F4",
    .short_name = "OceanN4",
    .key = "oceannew-f4",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x24, 0x44}, {0x24, 0x44}, {0x24, 0x44}},
    // Freeload's classes, the boundary of 0 and 1 at its threshold $2C, one
    // below this loader's $2D: its nominal lengths lie far from either, and
    // with Freeload's classes the rows of the pilot $40 at this timing read
    // one stream of bits, searched in one lane, at no cost a pulse for one
    // more row. The same whatever the machine of the dump.
    .ranges =
        {
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
            {{23, 44}, {44, 86}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x40,
    .pilot_min = 30,
    .sync = {0x5A},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 6,
            .start = 2,
            .end = 4,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = false,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
            .check = 1,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_in_header,
    .check_covers_header = false,
    .pilot_saved = 150,  // real pilots hold 50 to 200 bytes
    .pad_to = 256,
};
