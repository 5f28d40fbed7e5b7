// Cyberload, its third format, on a C64: the blocks that hold a game's
// program.
//
// Cyberload loads in stages. The ROM loader loads the boot file, whose
// header (the 192 bytes of the ROM loader's header block) hides the first
// stage's code, enciphered; each stage loads the code of the next in a
// format of its own (F1, a chain of bytes of 9 bits; F2, enciphered blocks;
// F4, the named files of a multi-load game), and the threshold, pilot byte and
// sync byte of each stage are in the code of the stage before. This row
// reads F3, the format of the program itself.
//
// One bit per pulse, most significant first. The threshold is a timer count
// in the loader's code; in TAP units it is the count x 985248 / 8000000, and
// the pulses follow from it by family: a threshold of $3A to $44 goes with
// bit 0 $30, bit 1 $5A, the family of most tapes, which this row reads.
// (Thresholds of $45 to $51 go with $3B and $72; a few titles have $2B,
// pulses $24 and $40, or $79, pulses $55 and $A5: not read yet.)
//
// The boot: in the ROM header's payload (from its file type on) the bytes
// from offset 21 to the last, 191, are enciphered as a running XOR from the
// end: the plain byte at 191 is the byte read XOR 3, and each plain byte
// below is the byte read XOR the plain byte after it. Deciphered, the
// threshold's count is at 28 (low byte) and 33 (high byte), the pilot byte
// at 47 and the sync byte at 58. A header whose threshold lies outside the
// family, or whose pilot byte is its sync byte, is no boot of this row. The
// boot's program shows the loader's name ("CYBER" in screen codes), by which
// TAPClean knows the tape.
//
// The program's stage takes its own parameters from the code of the stage
// before, in the first F2 file; this row reads F3 blocks with the boot's
// pilot and sync, which TAPClean also takes when it finds no F2 file. A tape
// whose F3 blocks have a pilot or sync of their own is not read yet.
//
// F3: pilot bytes (commonly $0F, about 8; TAPClean takes 7 to 9), the sync
// byte (commonly $CC), then one block: a header of 8 bytes (the start
// address, low byte first; the size, 1 to 255 bytes or 0 for 256; the check
// byte; four bytes of the loader's own, of which bit 7 of the first says
// that the last two hold an execution address), then the data. The check
// byte is the XOR of every other byte of the block, header and data: the
// XOR of the whole block is 0. (TAPClean takes an XOR of $04 as 0 too,
// unless told otherwise; this reader does not.) A program is a run of such
// blocks, often with no pause between them; each is a file here, as TAPClean
// lists them. No name; one copy.
//
// A tape begun after its boot gives no parameters: its blocks are not read,
// and the stretch counts as unrecognised.
//
// Checked against TAPClean's Cyberload F1 and F3 scanners: the boot's cipher
// and offsets, the timer's conversion, the families, the pilot's length, the
// header's fields and the check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "loader_row.h"

// Where the boot hides the first stage's parameters, and how.
inline constexpr std::size_t tape_cyberload_cipher_from = 21;  // the first enciphered byte
inline constexpr std::uint8_t tape_cyberload_cipher_seed = 3;  // XORed into the last
inline constexpr std::size_t tape_cyberload_threshold_low_at = 28;
inline constexpr std::size_t tape_cyberload_threshold_high_at = 33;
inline constexpr std::size_t tape_cyberload_pilot_at = 47;
inline constexpr std::size_t tape_cyberload_sync_at = 58;
inline constexpr std::size_t tape_cyberload_boot_size = 192;

// The timer count of a threshold, and the family that this row reads.
[[nodiscard]] constexpr std::uint32_t tape_cyberload_threshold_units(std::uint32_t count)
{
    return static_cast<std::uint32_t>(std::uint64_t{count} * 985248 / 8000000);
}
inline constexpr std::uint32_t tape_cyberload_family_low = 0x3A;
inline constexpr std::uint32_t tape_cyberload_family_high = 0x44;
// The count that the synthesizer writes: $3F in TAP units.
inline constexpr std::uint16_t tape_cyberload_threshold_count = 0x0200;

// The boot's plain byte at `at`: the XOR of the bytes read from there to the
// end, and the seed.
[[nodiscard]] inline std::uint8_t tape_cyberload_plain(std::span<const std::uint8_t> header, std::size_t at)
{
    std::uint8_t x = tape_cyberload_cipher_seed;
    for (std::size_t i = at; i < tape_cyberload_boot_size; ++i)
        x ^= header[i];
    return x;
}

inline bool tape_cyberload_boot_read(std::span<const std::uint8_t> header, tape_boot_params &params)
{
    if (header.size() < tape_cyberload_boot_size)
        return false;
    const std::uint32_t count = tape_cyberload_plain(header, tape_cyberload_threshold_high_at) << 8 |
                                tape_cyberload_plain(header, tape_cyberload_threshold_low_at);
    const std::uint32_t threshold = tape_cyberload_threshold_units(count);
    const std::uint8_t pilot = tape_cyberload_plain(header, tape_cyberload_pilot_at);
    const std::uint8_t sync = tape_cyberload_plain(header, tape_cyberload_sync_at);
    if (threshold < tape_cyberload_family_low || threshold > tape_cyberload_family_high || pilot == sync)
        return false;
    params = {pilot, sync, false, 0};
    return true;
}

// Deciphers the header, puts the parameters in, and enciphers it again: the
// bytes around them keep what they deciphered to.
inline void tape_cyberload_boot_write(std::span<std::uint8_t> header, const tape_boot_params &params)
{
    if (header.size() < tape_cyberload_boot_size)
        return;
    std::uint8_t plain[tape_cyberload_boot_size + 1];
    plain[tape_cyberload_boot_size] = tape_cyberload_cipher_seed;
    for (std::size_t i = tape_cyberload_boot_size; i-- > tape_cyberload_cipher_from;)
        plain[i] = static_cast<std::uint8_t>(plain[i + 1] ^ header[i]);
    plain[tape_cyberload_threshold_low_at] = static_cast<std::uint8_t>(tape_cyberload_threshold_count & 0xFF);
    plain[tape_cyberload_threshold_high_at] = static_cast<std::uint8_t>(tape_cyberload_threshold_count >> 8);
    plain[tape_cyberload_pilot_at] = params.pilot_byte;
    plain[tape_cyberload_sync_at] = params.sync;
    for (std::size_t i = tape_cyberload_cipher_from; i < tape_cyberload_boot_size; ++i)
        header[i] = static_cast<std::uint8_t>(plain[i] ^ plain[i + 1]);
}

// "CYBER" as the screen shows it: what the boot's program holds.
inline constexpr std::uint8_t tape_cyberload_mark[] = {0x03, 0x19, 0x02, 0x05, 0x12};

inline constexpr tape_boot_hooks tape_cyberload_boot = {tape_cyberload_boot_read, tape_cyberload_boot_write,
                                                        tape_cyberload_mark};

inline constexpr tape_loader_row tape_loader_cyberload_f3_row = {
    .id = tape_loader::cyberload_f3,
    .name = "Cyberload F3",
    .short_name = "CybF3",
    .key = "cyberload-f3",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x30, 0x5A}, {0x30, 0x5A}, {0x30, 0x5A}},
    // The boundary of 0 and 1 where a pulse is the same share too long for
    // one as too short for the other ($3F), inside the family's thresholds:
    // the pulses are the family's whatever the tape's own threshold. The
    // outer edges leave room for a tape 15 % slow or fast with jitter on top.
    .ranges =
        {
            {{37, 63}, {63, 112}},
            {{37, 63}, {63, 112}},
            {{37, 63}, {63, 112}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    // What the synthesizer writes into a boot; the decoder takes each
    // tape's own.
    .pilot_byte = 0x0F,
    .pilot_min = 6,
    .sync = {0xCC},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 8,
            .start = 0,
            .end = 2,
            .end_rule = tape_end_rule::size_byte,
            .big_endian = false,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
            .check = 3,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::xor_in_header,
    .check_covers_header = true,
    .boot = tape_boot::cyberload,
    // TAPClean takes no pilot of more than 9 bytes.
    .pilot_saved = 8,
};
