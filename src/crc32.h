// The CRC-32 of zlib, PNG and Ethernet (reflected polynomial $EDB88320,
// register and result inverted), for fingerprints that other tools and
// databases of tape images can compute too.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace crc32_detail {

constexpr std::array<std::uint32_t, 256> make_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

inline constexpr std::array<std::uint32_t, 256> table = make_table();

}  // namespace crc32_detail

// The CRC-32 of crc's data followed by bytes: crc32_update(0, all) is the
// CRC-32 of all, and crc32_update(crc32_update(0, a), b) that of a then b.
[[nodiscard]] constexpr std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes)
{
    std::uint32_t c = ~crc;
    for (std::uint8_t byte : bytes)
        c = crc32_detail::table[(c ^ byte) & 0xFF] ^ (c >> 8);
    return ~c;
}

// The CRC-32 of a then b, from the CRC-32 of each and b's length: a's
// register runs on through b_length zero bytes, and b's CRC is laid over it.
// Costs b_length steps.
[[nodiscard]] constexpr std::uint32_t crc32_combine(std::uint32_t a, std::uint32_t b, std::uint64_t b_length)
{
    for (std::uint64_t i = 0; i < b_length; ++i)
        a = crc32_detail::table[a & 0xFF] ^ (a >> 8);
    return a ^ b;
}
