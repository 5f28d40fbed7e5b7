// The Firebird loader, its faster timing (T2), on a C64.
//
// One bit per pulse, least significant first: bit 0 $45, bit 1 $65, the
// loader's threshold $52. A pilot of $02 bytes, the sync bytes $52 $42, then
// one block: a header of 4 bytes (the start address, and the end address
// after the last byte, both low byte first), the data, and a check byte, the
// XOR of the data's bytes. No name; one copy.
//
// Lookalikes: its slower timing (T1, $44/$7E), otherwise the same. The real
// loader takes its threshold from the boot file; TAPClean looks for it there
// and reads T1 when there is no boot file (its T1 threshold, $62, reads the
// pulses of T2 too).
//
// Checked against TAPClean's Firebird scanner: lengths, threshold, pilot,
// sync, header, end rule and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_firebird_t2_row = {
    .id = tape_loader::firebird_t2,
    .name = "Firebird loader T2",
    .short_name = "FireT2",
    .key = "firebird-t2",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::lsb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x45, 0x65}, {0x45, 0x65}, {0x45, 0x65}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 10 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    .ranges =
        {
            {{45, 82}, {82, 131}},
            {{45, 82}, {82, 131}},
            {{45, 82}, {82, 131}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x02,
    .pilot_min = 30,
    .sync = {0x52, 0x42},
    .sync_length = 2,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 4,
            .start = 0,
            .end = 2,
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
};
