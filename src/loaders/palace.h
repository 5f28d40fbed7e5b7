// The Palace loader, on a C64: two rows, F1 and F2, of one layout.
//
// One bit per pulse, most significant first: bit 0 $30, bit 1 $57 (no
// threshold of the loader's own is known: the classes meet at 62, where a
// pulse is the same share too long for a 0 as too short for a 1). A pilot
// of $01 bytes (50 or more), the file's sync $4A $50 $47 $29, then a chain
// of blocks with no pilot between them, each the block sync $4A $50 $47 $10,
// a block number, 256 data bytes and a check byte, the XOR of those 256;
// F1 has one byte more after the check byte, which nothing reads. No lead
// ends the chain: it is over where the next block sync does not come. No
// name, no address, no length; one copy.
//
// The block numbers count up by one from block to block; the reader takes
// a block's number for the page of its address, as it does the address
// byte of Novaload Special's sub-blocks (address_sub_blocks): a file is a
// run of blocks of consecutive numbers, its start address the first
// number times 256 and its length the blocks' data. The synthesizer numbers
// the blocks from the start address's page.
//
// F1 and F2 share the pilot, the syncs and the timing, and read each
// other's first block alike: F2 reads F1's byte after the check byte as the
// next block sync, which it is not, and ends its file there; F1 reads F2's
// next block sync a byte late, which it then is not. A chain of two blocks
// or more tells them apart; of a chain of one block, the one whose reading
// explains the tape best is reported.
//
// Variants: Barbarian II's side B has block syncs of $42 $4C $4B $10 and
// other file syncs; not read here.
//
// Checked against TAPClean's Palace F1 and F2 scanners: lengths, pilot,
// syncs, block layout and check.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_palace_row(tape_loader id, const char *name, const char *short_name,
                                                        const char *key, std::uint8_t tail)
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
        .nominal = {{0x30, 0x57}, {0x30, 0x57}, {0x30, 0x57}},
        // 0 and 1 meet at 62 (2ab / (a + b)); the outer edges leave room for
        // a tape 15 % slow or fast with jitter on top. The same whatever the
        // machine of the dump.
        .ranges = {{{31, 62}, {62, 113}}, {{31, 62}, {62, 113}}, {{31, 62}, {62, 113}}},
        .pilot_kind = tape_pilot_kind::byte,
        .pilot_pulses = {},
        .pilot_byte = 0x01,
        .pilot_min = 50,
        .sync = {0x4A, 0x50, 0x47, 0x29},
        .sync_length = 4,
        .layout = tape_block_layout::address_sub_blocks,
        .header =
            {
                // The block sync, whose first byte opens every lead, then the
                // block number.
                .ident_first = 0x4A,
                .ident_last = 0x4A,
                .data_ident = 0,
                .size = 5,
                .start = 4,
                .end = 0,
                .end_rule = tape_end_rule::end_exclusive,
                .big_endian = true,
                .name = 0,
                .name_length = 0,
                .name_counted = false,
                .start_bias = 0,
                .size_field = 0,
            },
        .header_check = tape_checksum::none,
        .data_check = tape_checksum::sub_block_xor,
        .check_covers_header = false,
        .lead_length = 4,
        .lead = {0x4A, 0x50, 0x47, 0x10},
        .chain_to_gap = true,
        .sub_block_tail = tail,
    };
}

inline constexpr tape_loader_row tape_loader_palace_f2_row =
    tape_loader_palace_row(tape_loader::palace_f2, "Palace F2", "PalF2", "palace-f2", 0);
inline constexpr tape_loader_row tape_loader_palace_f1_row =
    tape_loader_palace_row(tape_loader::palace_f1, "Palace F1", "PalF1", "palace-f1", 1);
