// Ocean/Imagine F1, F2 and F3, on a C64: two rows of one loader.
//
// Novaload's timing: one bit per pulse, least significant first, bit 0 $24,
// bit 1 $56. The loader's own threshold is $3B, two units below Novaload's
// $3D; the rows share Novaload's classes (0 below 61, 1 from 61) all the
// same, so that one stream of bits serves all of them: a pulse between 59
// and 61 units lies 60 % above bit 0 and 30 % below bit 1, which no
// readable tape holds.
//
// A pilot of 0 bits, 3000 to 13000 of them (4112 and 12303 measured on
// real tapes), then a 1 bit of its own; F2 and F3 then have the flag $AA,
// F1 none. Then a chain of sub-blocks with no gap between them, each a
// byte of 0 or 1 (1: the loader writes 0 to $0001 before it), the high
// byte of its load address and 256 data bytes. No check of any kind: a
// file read whole is read "without pulse errors" at best. The lead whose
// address byte is $00 ends an F1 or F2 chain, whose trailer is 0 bits; an
// F3 chain ends in a trailer of $02 bytes, whose first two make the lead.
// No name, no end address; one copy.
//
// F2 and F3 differ in that end alone, which a reader learns only after the
// files before it (and which a cut chain never shows): one row reads both,
// and ends a chain at either. A file here is a run of sub-blocks at
// consecutive pages (see novaload_pages.h). The format's scanner in
// TAPClean lists every sub-block as a file of its own.
//
// Told apart by structure: F1's first byte is 0 or 1, F2's and F3's $AA
// (Novaload's too, whose next byte is a name's length, and Novaload
// Special's, whose next is $55). Every lead's first byte must be 0 or 1: a
// chain that meets another ends there, broken (Ocean reading a Novaload
// block whose name is 0 or 1 bytes long); one that ends so, or any way but
// its end lead, before its second lead is no chain at all (a lead of noise
// after a long pilot of 0 bits, as the ROM loader's).
#pragma once

#include "loader_row.h"

inline constexpr tape_loader_row tape_loader_ocean_row(tape_loader id, const char *name, const char *short_name,
                                                       const char *key, bool flag, std::uint8_t chain_end_other)
{
    return {
        .id = id,
        .name = name,
        .short_name = short_name,
        .key = key,
        .machines = 0x1,
        .copies = 1,
        .encoding = tape_bit_encoding::pulse_per_bit,
        .order = tape_bit_order::lsb_first,
        .classes = 2,
        .class_names = {"0", "1", nullptr},
        .nominal = {{0x24, 0x56}, {0x24, 0x56}, {0x24, 0x56}},
        .ranges = {{{24, 61}, {61, 114}}, {{24, 61}, {61, 114}}, {{24, 61}, {61, 114}}},
        .pilot_kind = tape_pilot_kind::zero_bits_one,
        .pilot_pulses = {},
        .pilot_byte = 0x00,
        .pilot_min = 3000,  // bits: as TAPClean, above Novaload's usual 2000
        .sync = {static_cast<std::uint8_t>(flag ? 0xAA : 0x00)},
        .sync_length = static_cast<std::uint8_t>(flag ? 1 : 0),
        .layout = tape_block_layout::address_sub_blocks,
        .header =
            {
                .ident_first = 0x00,  // the byte before the address
                .ident_last = 0x01,
                .data_ident = 0,
                .size = 2,
                .start = 1,
                .end = 0,
                .end_rule = tape_end_rule::end_exclusive,
                .big_endian = true,
                .name = 0,
                .name_length = 0,
                .name_counted = false,
                .start_bias = 0,
                .size_field = 0,
                .chain_end = 0x00,
                .chain_end_other = chain_end_other,
            },
        .header_check = tape_checksum::none,
        .data_check = tape_checksum::none,
        .check_covers_header = false,
    };
}

inline constexpr tape_loader_row tape_loader_ocean_f1_row =
    tape_loader_ocean_row(tape_loader::ocean_f1, "Ocean/Imagine F1", "OcnF1", "ocean-f1", false, 0x00);
inline constexpr tape_loader_row tape_loader_ocean_f2_row =
    tape_loader_ocean_row(tape_loader::ocean_f2, "Ocean/Imagine F2/F3", "OcnF2", "ocean-f2", true, 0x02);
