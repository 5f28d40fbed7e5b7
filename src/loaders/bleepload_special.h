// Bleepload Special, on a C64.
//
// Bleepload's timing (bit 0 $30, bit 1 $5A, most significant bit first,
// threshold $45) and its chains of blocks, framed otherwise: a leader of 512
// or more 1 bits, then a pilot byte p that no table gives (any byte but 0
// and $FF; its leading 1 bits run into the leader), repeated, and the sync of
// p's complement and p. A block: a header of 7 bytes (the block number, 0
// for the first; the load address; the chain's end, after its last byte;
// the execution address; each low byte first), 256 bytes of data and their
// XOR. Every later block has the same pilot (5 bytes or more) and sync; the
// block whose data reach the chain's end is the last, and a trailer of 1
// bits follows it. No name. One copy.
//
// The leader is counted as a run of 1 bits, as a pilot of 0 bits is; when
// it ends, the reader seeks, bit by bit, a byte and then its complement: the
// pilot and the first sync byte. The first header must be block 0's: Bleepload's first
// block, whose header begins with the next pilot (never 0), is not this
// row's. The file is the chain, from the first block's load address to the
// end that its header gives; each block's check is its own.
//
// Checked against TAPClean's Bleepload Special scanner (bleep_f2.c, its
// format table): lengths, threshold, leader, pilot, sync, header, block
// size, check and the last block.
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_bleepload_special_row = {
    .id = tape_loader::bleepload_special,
    .name = "Bleepload Special",
    .short_name = "BleepS",
    .key = "bleepload-special",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x30, 0x5A}, {0x30, 0x5A}, {0x30, 0x5A}},
    // Bleepload's classes: one stream of bits reads both.
    .ranges =
        {
            {{32, 69}, {69, 118}},
            {{32, 69}, {69, 118}},
            {{32, 69}, {69, 118}},
        },
    .pilot_kind = tape_pilot_kind::one_bits,  // the leader
    .pilot_pulses = {},
    .pilot_byte = 0x00,
    .pilot_min = 384,  // bits: TAPClean wants 512
    .sync = {0x00, 0x00},  // the pilot's complement and the pilot, found as the leader ends
    .sync_length = 2,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,  // the block number: the first block's
            .ident_last = 0,
            .data_ident = 0,
            .size = 7,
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
    .data_check = tape_checksum::block_xors,
    .check_covers_header = false,
    .chain =
        {
            .chained = true,
            .named_pilots = false,
            .leader = true,
            .padded = false,
            .next_pilot = 0,
            .number = 0,
            .load = 1,
            .end = 3,
            .exec = 5,
            .first_size = 256,
            .size = 256,
            .after_check = 0,
            .trigger_size = 0,
            .trigger_start = 0,
            .trigger_end = 0,
        },
};
