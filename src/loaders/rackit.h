// Rack-It, on a C64.
//
// One bit per pulse: bit 0 $1D, bit 1 $3D, the loader's threshold $2B. The
// bit order, the pilot byte and the sync byte differ from tape to tape, and
// so do two facts of the blocks: the loader's code is the boot, the data of
// the ROM loader's file that loads at $0316, most of it enciphered by XOR
// with a key. The plain code that deciphers it loads the key and XORs the
// enciphered bytes with it, one by one, into page 2: LDA #key (or LDA from
// zero page $79, which holds $B4, or $7C, which holds $24), EOR abs,X from
// page 4, STA $0200,X. Deciphered with that key, the data hold:
// - LSR $DD0D, LDA #$19, STA $DD0E, then the opcode that shifts each bit
//   in: ROL zero page ($26), most significant bit first, or ROR zero page
//   ($66), least significant first;
// - CMP #pilot, BEQ, CMP #sync, BNE: the pilot byte and the sync byte;
// - DEX, STX $FC where the data's check starts from $00; without it, $80;
// - STA $F3,X only in the variant whose headers have 7 bytes (Marauder,
//   Netherworld, Scorpion).
// The first of each sequence in the data counts. A boot without the
// deciphering code, the shifting code or the pilot and sync is no Rack-It
// boot.
//
// After the boot: pilot bytes (TAPClean takes 50 as a pilot), the sync
// byte, then blocks of one file each: a header of 8 bytes (a key, the value
// the loader puts in $01, the check byte, the end address after the last
// byte and the load address, both high byte first, a block number), then
// the data, each byte saved XORed with the header's key. The check byte is
// the XOR of the data as they are in memory and of the value the boot gives
// ($00 or $80); a block has no check after its data, and a few bit 1
// pulses end it. The variant's header has no key (7 bytes, from the $01
// value on) and its data are saved as they are: the reader takes the
// header's first byte for a key of 0. No name; one copy.
//
// A tape begun after its boot gives no parameters: its blocks are not read
// (TAPClean, which takes them from the first ROM data file, does not read
// them either); the stretch counts as unrecognised.
//
// Virgin's classes ($21/$3B, threshold $2B): the two share a stream of
// bits, and a Rack-It reader costs nothing a pulse until its boot was read.
//
// Checked against TAPClean's Rack-It scanner: lengths, threshold, minimum
// pilot, the byte sequences of the boot and the zero page keys, the two
// headers, the cipher of the data and the check with its two start values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "loader_row.h"

// Where the boot loads, and what it holds.
inline constexpr std::uint16_t tape_rackit_boot_start = 0x0316;

// Byte sequences of the boot's code; tape_rackit_any matches any byte.
inline constexpr int tape_rackit_any = -1;
inline constexpr int tape_rackit_decipher[] = {0xA9, tape_rackit_any, 0x5D, tape_rackit_any, 0x04, 0x9D, 0x00, 0x02};
inline constexpr int tape_rackit_decipher_zp[] = {0xA5, tape_rackit_any, 0x5D, tape_rackit_any,
                                                  0x04, 0x9D,            0x00, 0x02};
inline constexpr int tape_rackit_shift[] = {0x4E, 0x0D, 0xDD, 0xA9, 0x19, 0x8D, 0x0E, 0xDD, tape_rackit_any};
inline constexpr int tape_rackit_pilot_sync[] = {0xC9, tape_rackit_any, 0xF0, tape_rackit_any,
                                                 0xC9, tape_rackit_any, 0xD0, tape_rackit_any};
inline constexpr int tape_rackit_seed_zero[] = {0xCA, 0x86, 0xFC};
inline constexpr int tape_rackit_short_header[] = {0x95, 0xF3};

// The zero page bytes that the deciphering code may load its key from, and
// the key each holds when the boot runs.
struct tape_rackit_zp_key {
    std::uint8_t at, key;
};
inline constexpr tape_rackit_zp_key tape_rackit_zp_keys[] = {{0x79, 0xB4}, {0x7C, 0x24}};

inline constexpr std::uint8_t tape_rackit_rol = 0x26;  // ROL zero page: most significant bit first
inline constexpr std::uint8_t tape_rackit_ror = 0x66;  // ROR zero page: least significant bit first
inline constexpr std::uint8_t tape_rackit_seed_other = 0x80;  // the check's start without DEX, STX $FC

// Where the first match of a sequence lies in data, each byte XORed with
// key; -1 none.
[[nodiscard]] inline std::ptrdiff_t tape_rackit_find(std::span<const std::uint8_t> data, std::span<const int> sequence,
                                                     std::uint8_t key)
{
    if (data.size() < sequence.size())
        return -1;
    for (std::size_t at = 0; at + sequence.size() <= data.size(); ++at) {
        std::size_t i = 0;
        while (i < sequence.size() &&
               (sequence[i] == tape_rackit_any || (data[at + i] ^ key) == static_cast<std::uint8_t>(sequence[i])))
            ++i;
        if (i == sequence.size())
            return static_cast<std::ptrdiff_t>(at);
    }
    return -1;
}

// The key of the boot's deciphering code; false for a boot without one.
[[nodiscard]] inline bool tape_rackit_key(std::span<const std::uint8_t> data, std::uint8_t &key)
{
    const std::ptrdiff_t immediate = tape_rackit_find(data, tape_rackit_decipher, 0);
    if (immediate >= 0) {
        key = data[static_cast<std::size_t>(immediate) + 1];
        return true;
    }
    const std::ptrdiff_t zp = tape_rackit_find(data, tape_rackit_decipher_zp, 0);
    if (zp < 0)
        return false;
    for (const tape_rackit_zp_key &k : tape_rackit_zp_keys) {
        if (data[static_cast<std::size_t>(zp) + 1] == k.at) {
            key = k.key;
            return true;
        }
    }
    return false;
}

inline bool tape_rackit_boot_read(std::uint16_t start, std::span<const std::uint8_t> data, tape_boot_params &params)
{
    std::uint8_t key = 0;
    if (start != tape_rackit_boot_start || !tape_rackit_key(data, key))
        return false;
    const std::ptrdiff_t shift = tape_rackit_find(data, tape_rackit_shift, key);
    const std::ptrdiff_t pilot_sync = tape_rackit_find(data, tape_rackit_pilot_sync, key);
    if (shift < 0 || pilot_sync < 0)
        return false;
    const auto op = static_cast<std::uint8_t>(data[static_cast<std::size_t>(shift) + 8] ^ key);
    const auto pilot = static_cast<std::uint8_t>(data[static_cast<std::size_t>(pilot_sync) + 1] ^ key);
    const auto sync = static_cast<std::uint8_t>(data[static_cast<std::size_t>(pilot_sync) + 5] ^ key);
    // A pilot byte that were its own sync would end no pilot.
    if ((op != tape_rackit_rol && op != tape_rackit_ror) || pilot == sync)
        return false;
    params = {pilot,
              sync,
              op == tape_rackit_ror,
              0,
              tape_rackit_find(data, tape_rackit_seed_zero, key) >= 0 ? std::uint8_t{0} : tape_rackit_seed_other,
              tape_rackit_find(data, tape_rackit_short_header, key) >= 0,
              0,
              0,
              false};
    return true;
}

// The key that the synthesizer's boots are enciphered with, and where it
// puts each sequence: the plain deciphering code first, then the others, in
// data of tape_rackit_boot_size bytes or more that are otherwise this key
// (0 once deciphered, which no sequence holds).
inline constexpr std::uint8_t tape_rackit_saved_key = 0xB4;
inline constexpr std::size_t tape_rackit_shift_at = 8;
inline constexpr std::size_t tape_rackit_pilot_sync_at = 18;
inline constexpr std::size_t tape_rackit_seed_zero_at = 26;
inline constexpr std::size_t tape_rackit_short_header_at = 29;
inline constexpr std::size_t tape_rackit_boot_size = 31;

// Writes sequence at `at`, each byte XORed with key; `fill` for the bytes
// it leaves open.
inline void tape_rackit_put(std::span<std::uint8_t> data, std::size_t at, std::span<const int> sequence,
                            std::uint8_t key, std::uint8_t fill)
{
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const std::uint8_t plain = sequence[i] == tape_rackit_any ? fill : static_cast<std::uint8_t>(sequence[i]);
        data[at + i] = static_cast<std::uint8_t>(plain ^ key);
    }
}

inline void tape_rackit_boot_write(std::uint16_t, std::span<std::uint8_t> data, const tape_boot_params &params)
{
    if (data.size() < tape_rackit_boot_size)
        return;
    const std::uint8_t key = tape_rackit_saved_key;
    for (std::uint8_t &byte : data)
        byte = key;
    tape_rackit_put(data, 0, tape_rackit_decipher, 0, 0x04);
    data[1] = key;
    data[3] = 0xBD;  // deciphers from $04BD
    tape_rackit_put(data, tape_rackit_shift_at, tape_rackit_shift, key, 0);
    const std::uint8_t shift = params.lsb_first ? tape_rackit_ror : tape_rackit_rol;
    data[tape_rackit_shift_at + 8] = static_cast<std::uint8_t>(shift ^ key);
    // CMP #pilot, BEQ +2, CMP #sync, BNE -8.
    tape_rackit_put(data, tape_rackit_pilot_sync_at, tape_rackit_pilot_sync, key, 0x02);
    data[tape_rackit_pilot_sync_at + 1] = static_cast<std::uint8_t>(params.pilot_byte ^ key);
    data[tape_rackit_pilot_sync_at + 5] = static_cast<std::uint8_t>(params.sync ^ key);
    data[tape_rackit_pilot_sync_at + 7] = static_cast<std::uint8_t>(0xF8 ^ key);
    if (params.check_seed == 0)
        tape_rackit_put(data, tape_rackit_seed_zero_at, tape_rackit_seed_zero, key, 0);
    if (params.short_header)
        tape_rackit_put(data, tape_rackit_short_header_at, tape_rackit_short_header, key, 0);
}

inline constexpr tape_boot_hooks tape_rackit_boot = {
    .read = nullptr,
    .write = nullptr,
    .read_data = tape_rackit_boot_read,
    .write_data = tape_rackit_boot_write,
};

inline constexpr tape_loader_row tape_loader_rackit_row = {
    .id = tape_loader::rackit,
    .name = "Rack-It",
    .short_name = "Rack",
    .key = "rackit",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    // The order the synthesizer writes; the decoder takes each tape's from
    // its boot.
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x1D, 0x3D}, {0x1D, 0x3D}, {0x1D, 0x3D}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 15 % slow or fast with jitter on top. Virgin's
    // classes: the two share one stream of bits.
    .ranges =
        {
            {{21, 43}, {43, 77}},
            {{21, 43}, {43, 77}},
            {{21, 43}, {43, 77}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    // What the synthesizer writes into a boot; the decoder takes each
    // tape's own.
    .pilot_byte = 0x25,
    .pilot_min = 50,
    .sync = {0x3D},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 8,
            .start = 5,
            .end = 3,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = true,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
            .check = 2,
            .key = 0,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_in_header,
    .check_covers_header = false,
    .boot = tape_boot::rackit,
    .data_order = tape_data_order::keyed,
};
