// The Microload variant, its timing T1, on a C64.
//
// Microload's blocks with a longer header and another pilot: one bit per
// pulse, least significant first, bit 0 $1D, bit 1 $33, the loader's
// threshold $2A. A pilot of $A5 bytes (256 of them), the countdown $0A..$01,
// then one block: a header of 6 bytes (the start address, the number of data
// bytes negated in 16 bits, and the execution address, each low byte first),
// the data, and a check byte, the XOR of the data's bytes. No name; one copy.
//
// Lookalikes: its other timing (T2: $2A/$42), and Microload (a pilot of
// $A0, a header of 4 bytes).
//
// Checked against TAPClean's Microload variant scanner: lengths, threshold,
// pilot, sync, header, size rule and
// check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_microload_var_t1_row = {
    .id = tape_loader::microload_var_t1,
    .name = "Microload variant T1",
    .short_name = "MicroV1",
    .key = "microload-var-t1",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::lsb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x1D, 0x33}, {0x1D, 0x33}, {0x1D, 0x33}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 10 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    .ranges =
        {
            {{19, 42}, {42, 66}},
            {{19, 42}, {42, 66}},
            {{19, 42}, {42, 66}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0xA5,
    .pilot_min = 64,
    .sync = {0x0A, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
    .sync_length = 10,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 6,
            .start = 0,
            .end = 2,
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
};
