// The samples of a dump as its bytes come: the header skipped and the bytes
// paired however the reads cut the stream, and half-waves joined into
// pulses. The live check and zolvik-dmp read their pulses through these.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "format/dump_samples.h"

namespace {

// A dump's header, then samples that are not all alike.
std::vector<unsigned char> stream_of(const std::vector<uint16_t> &samples)
{
    std::vector<unsigned char> bytes(dump_header_size);
    dump_header_write(bytes.data(), 0, 0, 0);
    for (uint16_t s : samples) {
        bytes.push_back(static_cast<unsigned char>(s));
        bytes.push_back(static_cast<unsigned char>(s >> 8));
    }
    return bytes;
}

TEST(dump_read_samples, gives_every_sample_once_however_the_reads_cut_the_stream)
{
    const std::vector<uint16_t> samples = {780, 0xFFFF, 1, 0x4B4F, 2040, 0x0D0A, 65534, 390};
    const std::vector<unsigned char> stream = stream_of(samples);
    // Reads of one byte, of odd sizes, across the header's end and whole.
    for (size_t size : {1, 2, 3, 7, 19, 20, 21, 64}) {
        SCOPED_TRACE(size);
        dump_sample_reader reader;
        std::vector<uint16_t> seen;
        for (size_t at = 0; at < stream.size(); at += size) {
            const size_t n = std::min(size, stream.size() - at);
            dump_read_samples(reader, std::span<const unsigned char>(stream).subspan(at, n),
                              [&seen](uint16_t s) { seen.push_back(s); });
        }
        EXPECT_EQ(seen, samples);
        EXPECT_EQ(reader.offset, stream.size());
    }
}

TEST(dump_join_half_wave, joins_two_half_waves_from_the_first_and_counts_overflows)
{
    struct join_case {
        const char *what;
        std::vector<uint16_t> samples;
        std::vector<uint32_t> pulses;
    };
    const join_case cases[] = {
        {"pairs from the first sample", {100, 200, 300, 400, 500}, {300, 700}},
        {"0xFFFF samples go on counting their half-wave", {0xFFFF, 10, 20}, {65536 + 30}},
        {"a gap that runs to the end is a pulse", {100, 0xFFFF, 0xFFFF}, {100 + 2 * 65536}},
        {"a lone half-wave at the end is none", {100, 200, 300}, {300}},
    };
    for (const join_case &c : cases) {
        SCOPED_TRACE(c.what);
        dump_half_wave_joiner joiner;
        std::vector<uint32_t> pulses;
        auto put = [&pulses](uint32_t ticks) { pulses.push_back(ticks); };
        for (uint16_t s : c.samples)
            dump_join_half_wave(joiner, s, put);
        dump_join_end(joiner, put);
        EXPECT_EQ(pulses, c.pulses);
    }
}

TEST(dump_join_half_wave, a_silence_longer_than_a_count_holds_goes_out_in_parts)
{
    // 2^31 + 65,536 x 2 ticks of overflow and a closing half-wave of 4.
    dump_half_wave_joiner joiner;
    std::vector<uint32_t> pulses;
    auto put = [&pulses](uint32_t ticks) { pulses.push_back(ticks); };
    const uint64_t overflows = (dump_pulse_max / dump_overflow_ticks) + 2;
    for (uint64_t i = 0; i < overflows; ++i)
        dump_join_half_wave(joiner, dump_overflow_sample, put);
    dump_join_half_wave(joiner, 4, put);
    dump_join_half_wave(joiner, 6, put);
    uint64_t total = 0;
    for (uint32_t p : pulses) {
        EXPECT_LE(p, dump_pulse_max);
        total += p;
    }
    EXPECT_EQ(total, overflows * dump_overflow_ticks + 10);
    ASSERT_FALSE(pulses.empty());
    EXPECT_EQ(pulses.front(), dump_pulse_gap_part);
}

}  // namespace
