// The samples of a dump as its bytes come, in chunks of any length: the
// 20-byte header skipped, the bytes paired into samples across chunks; and
// the half-waves of a dump of both edges joined into the pulses that a
// single-edge dump holds. The live check of a dump and zolvik-dmp read their
// pulses through these same few lines, so that both see the same tape.
//
// Everything here works in state the caller owns and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dump_format.h"

// Where a stream of dump bytes stands: how many have gone by, the header
// included, and the low byte of a sample cut between two chunks.
// Zero-initialised it stands at the start of a dump.
struct dump_sample_reader {
    std::uint64_t offset = 0;  // bytes of the stream seen, the header included
    dump_sample_pairing pairing;
};

// Takes the next bytes of the stream, which follow those seen so far, and
// calls on_sample(sample) for every sample that they complete, in order.
// The header's bytes give none, wherever the chunks cut it.
template <typename OnSample>
constexpr void dump_read_samples(dump_sample_reader &reader, std::span<const unsigned char> bytes, OnSample on_sample)
{
    std::size_t skip = 0;
    if (reader.offset < dump_header_size) {
        const std::uint64_t left = dump_header_size - reader.offset;
        skip = left < bytes.size() ? static_cast<std::size_t>(left) : bytes.size();
    }
    reader.offset += bytes.size();
    dump_for_each_sample(reader.pairing, bytes.subspan(skip), on_sample);
}

// The longest pulse handed on: a longer one (a silence of over half an hour
// between half-waves) goes out as gaps of half this length and the rest,
// none of them short, so that a 32-bit count holds every pulse.
inline constexpr std::uint64_t dump_pulse_max = 1ull << 31;
inline constexpr std::uint64_t dump_pulse_gap_part = dump_pulse_max / 2;

// The half-waves of a dump of both edges, joined two by two from the first
// sample: a pulse runs from an edge of the first kind to the next edge of
// that kind. 0xFFFF samples go on counting the half-wave they are part of.
// Zero-initialised it stands at the first half-wave.
struct dump_half_wave_joiner {
    std::uint64_t run = 0;    // ticks of the 0xFFFF samples of the half-wave being read
    std::uint64_t first = 0;  // the first half-wave of the pulse being joined
    bool have_first = false;
};

template <typename OnPulse>
constexpr void dump_put_pulse(std::uint64_t ticks, OnPulse on_pulse)
{
    while (ticks > dump_pulse_max) {
        on_pulse(static_cast<std::uint32_t>(dump_pulse_gap_part));
        ticks -= dump_pulse_gap_part;
    }
    on_pulse(static_cast<std::uint32_t>(ticks));
}

// Takes the next half-wave sample; calls on_pulse(ticks) for the pulse it
// completes, if any.
template <typename OnPulse>
constexpr void dump_join_half_wave(dump_half_wave_joiner &joiner, std::uint16_t sample, OnPulse on_pulse)
{
    if (sample == dump_overflow_sample) {
        joiner.run += dump_overflow_ticks;
        return;
    }
    const std::uint64_t half = joiner.run + sample;
    joiner.run = 0;
    if (!joiner.have_first) {
        joiner.first = half;
        joiner.have_first = true;
        return;
    }
    joiner.have_first = false;
    dump_put_pulse(joiner.first + half, on_pulse);
}

// The end of the samples: a gap that runs to the end is a pulse, as the
// decoder makes of it in a single-edge dump; a lone half-wave is no pulse.
template <typename OnPulse>
constexpr void dump_join_end(dump_half_wave_joiner &joiner, OnPulse on_pulse)
{
    if (joiner.run > 0)
        dump_put_pulse((joiner.have_first ? joiner.first : 0) + joiner.run, on_pulse);
    joiner = {};
}
