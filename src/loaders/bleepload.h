// Bleepload, on a C64.
//
// One bit per pulse, most significant first: bit 0 $30, bit 1 $5A, the
// loader's threshold $45. A program is saved as a chain of blocks, and each
// block names the pilot byte of the next: the first block's pilot is $0F,
// and a block whose pilot is p has the sync of the complement of p, then p.
// A block: a header of 4 bytes (the next block's pilot byte, the block
// number, the load address low byte first); the data, 64 bytes in block 0
// and 256 in any other; a count n and n bytes of padding; the XOR of the
// data; an execution address. A run of 1 bits may come before block 0, and
// the pilots between blocks are short (5 bytes or more). After the last
// block, a 0 byte opens the trigger: 8 bytes of a cipher address (its low
// byte that 0), the program's start address, its end (after the last byte)
// and its execution address, each low byte first; a trailer of 1 bits ends
// the tape. No name. One copy.
//
// The pilot of every block after the first is known only from the block
// before it: the reader that reads a chain reads its blocks one after
// another as one file, each block's pilot being the byte its predecessor's
// header gave, and its data joined in tape order, up to the trigger's end.
// A block's data is checked by its own XOR; a failed one fails the file,
// and the chain goes on. A next pilot of 0 is Bleepload Special's (its
// blocks carry the chain's end address): not this row, which reads only
// pilots of 1 to $FF.
//
// Checked against TAPClean's Bleepload scanner: lengths, threshold, the first
// pilot, sync, header, block sizes,
// padding, check, execution address and trigger.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_bleepload_row = {
    .id = tape_loader::bleepload,
    .name = "Bleepload",
    .short_name = "Bleep",
    .key = "bleepload",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x30, 0x5A}, {0x30, 0x5A}, {0x30, 0x5A}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 15 % slow or fast with jitter on top. The same
    // whatever the machine of the dump.
    .ranges =
        {
            {{32, 69}, {69, 118}},
            {{32, 69}, {69, 118}},
            {{32, 69}, {69, 118}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x0F,  // the first block's; each later block's is named by the one before
    .pilot_min = 5,
    .sync = {0xF0, 0x0F},
    .sync_length = 2,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0x01,  // the next block's pilot byte: 0 would be Bleepload Special's
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 4,
            .start = 2,
            .end = 0,
            .end_rule = tape_end_rule::chain,
            .big_endian = false,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::block_xors,
    .check_covers_header = false,
    .chain =
        {
            .chained = true,
            .next_pilot = 0,
            .number = 1,
            .load = 2,
            .first_size = 64,
            .size = 256,
            .after_check = 2,
            .trigger_size = 8,
            .trigger_start = 2,
            .trigger_end = 4,
        },
};
