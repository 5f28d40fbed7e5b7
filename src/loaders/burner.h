// Burner, on a C64.
//
// One bit per pulse: bit 0 $22, bit 1 $42, the loader's threshold $2F. The
// bit order, the pilot byte and the sync byte differ from tape to tape: the
// loader's code is saved in the boot file, the first header of the ROM
// loader, enciphered by XOR with $59, and once deciphered its payload (from
// the file type on) holds at $83 the opcode that shifts each bit in (ROL
// zero page, $26: most significant bit first; ROR zero page, $66: least
// significant first), at $88 the pilot byte and at $93 the sync byte. A
// header whose byte at $83 deciphers to neither opcode is no Burner boot.
// After the boot: pilot bytes (TAPClean takes 30 as a pilot), the sync byte,
// then one block: a header of 4 bytes (start address, and the end address
// after the last byte, both low byte first) and the data. No check byte and
// no name; one copy. Some tapes have 15 pulses after the data that the loader
// does not read.
//
// A tape begun after its boot gives no parameters: its blocks are not read,
// as TAPClean, which also takes them from the first ROM header, does not
// read them either; the stretch counts as unrecognised. The Mastertronic
// variant (other offsets, 3 bytes after the data, bit 0 $23) is a row of its
// own (burner_var.h).
//
// The same classes as Hi-Tec ($25/$45, threshold $2F): the two share a stream
// of bits, told apart by their pilot and sync.
//
// Checked against TAPClean's Burner scanner: lengths, threshold, the offsets
// and the cipher of the
// boot's parameters, header fields and end rule; it has no check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "loader_row.h"

// How the boot file hides the loader's parameters, and the opcodes that
// give the bit order.
inline constexpr std::uint8_t tape_burner_cipher = 0x59;
inline constexpr std::uint8_t tape_burner_rol = 0x26;  // ROL zero page: most significant bit first
inline constexpr std::uint8_t tape_burner_ror = 0x66;  // ROR zero page: least significant bit first

// A place in a boot's deciphered payload (from the file type on) that may
// hold the parameters: the opcode that shifts each bit in, the pilot byte
// and the sync byte. Burner and its Mastertronic variant differ only in
// their places (burner_var.h).
struct tape_burner_place {
    std::size_t order_at, pilot_at, sync_at;
};

// Burner's one place.
inline constexpr tape_burner_place tape_burner_places[] = {{0x83, 0x88, 0x93}};

// Whether a ROM header's payload is a boot of the loader whose places these
// are, tried in order: the first that holds either opcode gives the
// parameters, and which place it is. A header too short for a place, or a
// pilot byte that were its own sync (it would end no pilot), is no boot.
inline bool tape_burner_places_read(std::span<const tape_burner_place> places, std::span<const std::uint8_t> header,
                                    tape_boot_params &params)
{
    for (std::size_t p = 0; p < places.size(); ++p) {
        const tape_burner_place &at = places[p];
        if (header.size() <= at.sync_at)
            return false;
        const auto order = static_cast<std::uint8_t>(header[at.order_at] ^ tape_burner_cipher);
        if (order != tape_burner_rol && order != tape_burner_ror)
            continue;
        const auto pilot = static_cast<std::uint8_t>(header[at.pilot_at] ^ tape_burner_cipher);
        const auto sync = static_cast<std::uint8_t>(header[at.sync_at] ^ tape_burner_cipher);
        if (pilot == sync)
            return false;
        params = {pilot, sync, order == tape_burner_ror, static_cast<std::uint8_t>(p), 0, false, 0, 0, false};
        return true;
    }
    return false;
}

// Writes params at the place they name (the first for one out of range).
inline void tape_burner_places_write(std::span<const tape_burner_place> places, std::span<std::uint8_t> header,
                                     const tape_boot_params &params)
{
    const tape_burner_place &at = places[params.place < places.size() ? params.place : 0];
    const std::uint8_t order = params.lsb_first ? tape_burner_ror : tape_burner_rol;
    header[at.order_at] = static_cast<std::uint8_t>(order ^ tape_burner_cipher);
    header[at.pilot_at] = static_cast<std::uint8_t>(params.pilot_byte ^ tape_burner_cipher);
    header[at.sync_at] = static_cast<std::uint8_t>(params.sync ^ tape_burner_cipher);
}

inline bool tape_burner_boot_read(std::span<const std::uint8_t> header, tape_boot_params &params)
{
    return tape_burner_places_read(tape_burner_places, header, params);
}

inline void tape_burner_boot_write(std::span<std::uint8_t> header, const tape_boot_params &params)
{
    tape_burner_places_write(tape_burner_places, header, params);
}

inline constexpr tape_boot_hooks tape_burner_boot = {tape_burner_boot_read, tape_burner_boot_write};

inline constexpr tape_loader_row tape_loader_burner_row = {
    .id = tape_loader::burner,
    .name = "Burner",
    .short_name = "Burn",
    .key = "burner",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    // Most tapes' order, and the one the synthesizer writes; the decoder
    // takes each tape's from its boot.
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x22, 0x42}, {0x22, 0x42}, {0x22, 0x42}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 15 % slow or fast with jitter on top. Hi-Tec's
    // classes: the two share one stream of bits.
    .ranges =
        {
            {{24, 47}, {47, 90}},
            {{24, 47}, {47, 90}},
            {{24, 47}, {47, 90}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    // What the synthesizer writes into a boot; the decoder takes each
    // tape's own.
    .pilot_byte = 0xE3,
    .pilot_min = 30,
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
    .boot = tape_boot::burner,
};
