// The Rainbow Arts loader, its first format (F1), on a C64.
//
// Microload's family: one bit per pulse, least significant first, bit 0
// $19, bit 1 $36, the loader's threshold $2A. A long pilot of $A0 bytes (800
// and more on real tapes), the countdown $0A..$01, then one block: a header
// of 5 bytes (the block's number, the start address, and the number of data
// bytes negated in 16 bits, both low byte first), the data, and a check
// byte, the XOR of the data's bytes. No name; one copy of each block; a few
// pulses of trailer.
//
// Lookalikes: Microload has the same pilot, countdown and size rule, a
// header without the block number, and about the same timing ($1C/$36,
// threshold $29): the arbitration of rivals (tape_files_assemble.cpp) keeps
// the reading that explains the block. The second format (F2) counts down
// from $0B and saves a name.
//
// Checked against TAPClean's Rainbow Arts F1 scanner: lengths, threshold,
// pilot, sync, header fields, size
// rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_rainbowarts_f1_row = {
    .id = tape_loader::rainbowarts_f1,
    .name = "Rainbow Arts F1",
    .short_name = "RainF1",
    .key = "rainbowarts-f1",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::lsb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x19, 0x36}, {0x19, 0x36}, {0x19, 0x36}},
    // The Microload variant T1's classes, the boundary of 0 and 1 at the
    // threshold $2A that both loaders read with: the rows share one stream of
    // bits. The same whatever the machine of the dump.
    .ranges =
        {
            {{19, 42}, {42, 66}},
            {{19, 42}, {42, 66}},
            {{19, 42}, {42, 66}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0xA0,
    .pilot_min = 400,
    .sync = {0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
    .sync_length = 10,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 5,
            .start = 1,
            .end = 3,
            .end_rule = tape_end_rule::negative_size,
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
    .pilot_saved = 1024,  // real pilots hold 800 bytes and more
};
