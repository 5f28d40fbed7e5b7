// Cyberload's boot, on a C64: the first ROM header of a Cyberload tape,
// whose payload hides the code of the loader's first stage, and with it the
// threshold, pilot byte and sync byte of its turbo blocks.
//
// In the payload (from its file type on) the bytes from offset 21 to the
// last, 191, are enciphered as a running XOR from the end: the plain byte at
// 191 is the byte read XOR 3, and each plain byte below is the byte read XOR
// the plain byte after it. Deciphered, the threshold's timer count is at 28
// (low byte) and 33 (high byte), the pilot byte at 47 and the sync byte at
// 58. The threshold in TAP units is the count x 985248 / 8000000; its family
// gives the pulses, and each family is a row with a hook of its own. A
// header whose threshold lies in no row's family, or whose pilot byte is its
// sync byte, is no Cyberload boot. The boot's program shows the loader's
// name ("CYBER" in screen codes), by which TAPClean knows the tape.
//
// Checked against TAPClean's Cyberload F1 scanner: the cipher, its offsets,
// the timer's conversion and the families.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "boot.h"

// Where the boot hides the first stage's parameters, and how.
inline constexpr std::size_t tape_cyberload_cipher_from = 21;  // the first enciphered byte
inline constexpr std::uint8_t tape_cyberload_cipher_seed = 3;  // XORed into the last
inline constexpr std::size_t tape_cyberload_threshold_low_at = 28;
inline constexpr std::size_t tape_cyberload_threshold_high_at = 33;
inline constexpr std::size_t tape_cyberload_pilot_at = 47;
inline constexpr std::size_t tape_cyberload_sync_at = 58;
inline constexpr std::size_t tape_cyberload_boot_size = 192;

// A threshold's timer count in TAP units.
[[nodiscard]] constexpr std::uint32_t tape_cyberload_threshold_units(std::uint32_t count)
{
    return static_cast<std::uint32_t>(std::uint64_t{count} * 985248 / 8000000);
}

// A family of thresholds that go with one pair of pulses, and the count
// that the synthesizer writes for it.
struct tape_cyberload_family {
    std::uint32_t low, high;  // in TAP units, both included
    std::uint16_t count;
};

inline constexpr tape_cyberload_family tape_cyberload_t1 = {0x3A, 0x44, 0x0200};  // $3F: pulses $30, $5A
inline constexpr tape_cyberload_family tape_cyberload_t2 = {0x45, 0x51, 0x0262};  // $4B: pulses $3B, $72

// The boot's plain byte at `at`: the XOR of the bytes read from there to the
// end, and the seed.
[[nodiscard]] inline std::uint8_t tape_cyberload_plain(std::span<const std::uint8_t> header, std::size_t at)
{
    std::uint8_t x = tape_cyberload_cipher_seed;
    for (std::size_t i = at; i < tape_cyberload_boot_size; ++i)
        x ^= header[i];
    return x;
}

template <const tape_cyberload_family &family>
bool tape_cyberload_boot_read(std::span<const std::uint8_t> header, tape_boot_params &params)
{
    if (header.size() < tape_cyberload_boot_size)
        return false;
    const std::uint32_t count = std::uint32_t{tape_cyberload_plain(header, tape_cyberload_threshold_high_at)} << 8 |
                                tape_cyberload_plain(header, tape_cyberload_threshold_low_at);
    const std::uint32_t threshold = tape_cyberload_threshold_units(count);
    const std::uint8_t pilot = tape_cyberload_plain(header, tape_cyberload_pilot_at);
    const std::uint8_t sync = tape_cyberload_plain(header, tape_cyberload_sync_at);
    if (threshold < family.low || threshold > family.high || pilot == sync)
        return false;
    params = {pilot, sync, false, 0, 0, false, 0, 0, false};
    return true;
}

// Deciphers the header, puts the parameters in, and enciphers it again: the
// bytes around them keep what they deciphered to.
template <const tape_cyberload_family &family>
void tape_cyberload_boot_write(std::span<std::uint8_t> header, const tape_boot_params &params)
{
    if (header.size() < tape_cyberload_boot_size)
        return;
    std::uint8_t plain[tape_cyberload_boot_size + 1];
    plain[tape_cyberload_boot_size] = tape_cyberload_cipher_seed;
    for (std::size_t i = tape_cyberload_boot_size; i-- > tape_cyberload_cipher_from;)
        plain[i] = static_cast<std::uint8_t>(plain[i + 1] ^ header[i]);
    plain[tape_cyberload_threshold_low_at] = static_cast<std::uint8_t>(family.count & 0xFF);
    plain[tape_cyberload_threshold_high_at] = static_cast<std::uint8_t>(family.count >> 8);
    plain[tape_cyberload_pilot_at] = params.pilot_byte;
    plain[tape_cyberload_sync_at] = params.sync;
    for (std::size_t i = tape_cyberload_cipher_from; i < tape_cyberload_boot_size; ++i)
        header[i] = static_cast<std::uint8_t>(plain[i] ^ plain[i + 1]);
}

// "CYBER" as the screen shows it: what the boot's program holds.
inline constexpr std::uint8_t tape_cyberload_mark[] = {0x03, 0x19, 0x02, 0x05, 0x12};

inline constexpr tape_boot_hooks tape_cyberload_t1_boot = {
    .read = tape_cyberload_boot_read<tape_cyberload_t1>,
    .write = tape_cyberload_boot_write<tape_cyberload_t1>,
    .mark = tape_cyberload_mark,
};
inline constexpr tape_boot_hooks tape_cyberload_t2_boot = {
    .read = tape_cyberload_boot_read<tape_cyberload_t2>,
    .write = tape_cyberload_boot_write<tape_cyberload_t2>,
    .mark = tape_cyberload_mark,
};
