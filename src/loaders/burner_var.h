// Burner's Mastertronic variant, on a C64.
//
// Burner's blocks with a few changes. One bit per pulse: bit 0 $23, bit 1
// $42, the loader's threshold $30. As in Burner, the bit order, the pilot
// byte and the sync byte come from the boot file, the first header of the
// ROM loader, enciphered by XOR with $59; the deciphered payload (from the
// file type on) keeps them in one of two places: the opcode that shifts
// each bit in (ROL zero page, $26: most significant bit first; ROR zero page,
// $66: least significant first) at $82, the pilot byte at $87 and the sync
// byte at $92; or, when $82 holds neither opcode, at $84, $89 and $94. A
// header with neither opcode at either place is no boot of this variant.
// After the boot: pilot bytes (TAPClean takes 50 as a pilot), the sync
// byte, then one block: a header of 4 bytes (start address, and the end
// address after the last byte, both low byte first), the data, then 3 bytes
// that the loader reads and the program does not hold: an end-of-file
// marker and the execution address, low byte first. A block is whole once
// those are read; a pulse out of class among them is a read error of the
// file, as the loader needs them. No check byte and no name; one copy.
//
// Burner's own places ($83, $88, $93) are Burner's row: a boot is one or the
// other. A tape begun after its boot gives no parameters, and its blocks are
// not read (TAPClean takes them from the first ROM header only, too).
//
// Bit 0 a little longer and the threshold one unit higher than Burner's
// ($22, $2F): classes of their own, a stream of bits of their own, which
// costs nothing a pulse until a boot of the variant has been read.
//
// Checked against TAPClean's scanner of the variant: lengths, threshold,
// minimum pilot, both places of the
// parameters and their cipher, header fields and end rule, the 3 bytes after
// the data (their read errors count); it has no check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "burner.h"
#include "loader_row.h"

// Where the variant's boot keeps the loader's parameters: two places, tried
// in this order. The cipher and the opcodes are Burner's.
struct tape_burner_var_place {
    std::size_t order_at, pilot_at, sync_at;
};

inline constexpr tape_burner_var_place tape_burner_var_places[] = {
    {0x82, 0x87, 0x92},
    {0x84, 0x89, 0x94},
};

inline bool tape_burner_var_boot_read(std::span<const std::uint8_t> header, tape_boot_params &params)
{
    for (std::size_t p = 0; p < std::size(tape_burner_var_places); ++p) {
        const tape_burner_var_place &at = tape_burner_var_places[p];
        if (header.size() <= at.sync_at)
            return false;
        const auto order = static_cast<std::uint8_t>(header[at.order_at] ^ tape_burner_cipher);
        if (order != tape_burner_rol && order != tape_burner_ror)
            continue;
        const auto pilot = static_cast<std::uint8_t>(header[at.pilot_at] ^ tape_burner_cipher);
        const auto sync = static_cast<std::uint8_t>(header[at.sync_at] ^ tape_burner_cipher);
        // A pilot byte that were its own sync would end no pilot.
        if (pilot == sync)
            return false;
        params = {pilot, sync, order == tape_burner_ror, static_cast<std::uint8_t>(p), 0, 0, false};
        return true;
    }
    return false;
}

inline void tape_burner_var_boot_write(std::span<std::uint8_t> header, const tape_boot_params &params)
{
    const tape_burner_var_place &at =
        tape_burner_var_places[params.place < std::size(tape_burner_var_places) ? params.place : 0];
    const std::uint8_t order = params.lsb_first ? tape_burner_ror : tape_burner_rol;
    header[at.order_at] = static_cast<std::uint8_t>(order ^ tape_burner_cipher);
    header[at.pilot_at] = static_cast<std::uint8_t>(params.pilot_byte ^ tape_burner_cipher);
    header[at.sync_at] = static_cast<std::uint8_t>(params.sync ^ tape_burner_cipher);
}

inline constexpr tape_boot_hooks tape_burner_var_boot = {tape_burner_var_boot_read, tape_burner_var_boot_write};

inline constexpr tape_loader_row tape_loader_burner_var_row = {
    .id = tape_loader::burner_var,
    .name = "Burner Mastertronic",
    .short_name = "BurnM",
    .key = "burner-var",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    // The order the synthesizer writes; the decoder takes each tape's from
    // its boot.
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x23, 0x42}, {0x23, 0x42}, {0x23, 0x42}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 15 % slow or fast with jitter on top.
    .ranges =
        {
            {{24, 48}, {48, 90}},
            {{24, 48}, {48, 90}},
            {{24, 48}, {48, 90}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    // What the synthesizer writes into a boot; the decoder takes each
    // tape's own.
    .pilot_byte = 0xE3,
    .pilot_min = 50,
    .sync = {0xD5},
    .sync_length = 1,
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
    .data_check = tape_checksum::none,
    .check_covers_header = false,
    .boot = tape_boot::burner_var,
    .after_data = 3,
};
