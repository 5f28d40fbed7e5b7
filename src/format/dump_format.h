// The dump format, in one place: what the device streams after its start
// marker and what a .dmp file holds. A 20-byte header, then 16-bit
// little-endian samples, each the number of ticks of the 2 MHz sample clock
// between two captured edges.
//
//   offset  size  content
//   0       12    the signature "ZOLV-TAP-RAW" (no terminator)
//   12      1     1 when both edges were sampled, else 0
//   13      1     machine type; 0x20 added when both edges were sampled, 0x10
//                 more when the first edge was rising
//   14      1     video standard
//   15      1     0x10
//   16      4     the sample clock in Hz, 2,000,000, little-endian
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr char dump_signature[] = "ZOLV-TAP-RAW";
inline constexpr std::size_t dump_signature_size = sizeof dump_signature - 1;
inline constexpr std::size_t dump_header_size = 20;

// Byte offsets of the header's fields after the signature.
inline constexpr std::size_t dump_edges_offset = 12;
inline constexpr std::size_t dump_machine_offset = 13;
inline constexpr std::size_t dump_video_offset = 14;
inline constexpr std::size_t dump_version_offset = 15;
inline constexpr std::size_t dump_clock_offset = 16;

inline constexpr std::uint8_t dump_version = 0x10;
inline constexpr std::uint8_t dump_machine_both_edges = 0x20;
inline constexpr std::uint8_t dump_machine_rising_first = 0x10;

inline constexpr std::uint32_t dump_sample_clock_hz = 2000000;

// The device streams in blocks of this many bytes, only the last one
// possibly shorter; every block begins at an even offset of the stream.
inline constexpr std::size_t dump_block_size = 64;

// 0xFFFF stands for a full period of the counter, 65,536 ticks without an
// edge; the samples that follow it go on counting the same gap.
inline constexpr std::uint16_t dump_overflow_sample = 0xFFFF;
inline constexpr std::uint32_t dump_overflow_ticks = 65536;

// The sample whose low byte is at p.
[[nodiscard]] constexpr std::uint16_t dump_sample_at(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The ticks a sample stands for.
[[nodiscard]] constexpr std::uint32_t dump_sample_ticks(std::uint32_t sample)
{
    return sample + (sample == dump_overflow_sample ? 1u : 0u);
}

// The header decoders' pulse value of a sample: ticks / 8 (units of 4 us),
// low 8 bits.
[[nodiscard]] constexpr int dump_pulse_value(std::uint32_t sample)
{
    return static_cast<int>((sample >> 3) & 0xFF);
}

// Writes the header the device sends for sampling mode 0 to 3 (bit 0: rising
// first edge, bit 1: both edges), the machine type and the video standard.
constexpr void dump_header_write(unsigned char out[dump_header_size], int mode, int machine, int video)
{
    for (std::size_t i = 0; i < dump_signature_size; ++i)
        out[i] = static_cast<unsigned char>(dump_signature[i]);
    const bool both_edges = (mode & 2) != 0;
    unsigned machine_byte = static_cast<unsigned>(machine) & 0xFF;
    if (both_edges)
        machine_byte |= dump_machine_both_edges;
    if (mode == 3)
        machine_byte |= dump_machine_rising_first;
    out[dump_edges_offset] = both_edges ? 1 : 0;
    out[dump_machine_offset] = static_cast<unsigned char>(machine_byte);
    out[dump_video_offset] = static_cast<unsigned char>(video);
    out[dump_version_offset] = dump_version;
    for (std::size_t i = 0; i < 4; ++i)
        out[dump_clock_offset + i] = static_cast<unsigned char>(dump_sample_clock_hz >> (8 * i));
}

// Pairs the bytes of a stream into samples across chunks of any length: an
// odd byte at the end of a chunk waits for the first byte of the next. The
// caller owns it; zero-initialised it starts at a sample boundary.
struct dump_sample_pairing {
    bool pending = false;   // a low byte waits for its high byte
    unsigned char low = 0;
};

// Calls on_sample(sample) for every sample completed by the chunk, in order.
template <typename OnSample>
constexpr void dump_for_each_sample(dump_sample_pairing &pairing, std::span<const unsigned char> chunk,
                                    OnSample on_sample)
{
    std::size_t i = 0;
    if (pairing.pending && !chunk.empty()) {
        on_sample(static_cast<std::uint16_t>(pairing.low | chunk[0] << 8));
        pairing.pending = false;
        i = 1;
    }
    for (; i + 1 < chunk.size(); i += 2)
        on_sample(dump_sample_at(chunk.data() + i));
    if (i < chunk.size()) {
        pairing.low = chunk[i];
        pairing.pending = true;
    }
}
