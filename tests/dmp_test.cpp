// The modules of zolvik-dmp: the dump reader, the conversions to and from
// tape images, the pulse statistics and the histogram. Expected conversions
// are worked out by hand; the round trips are checked with small readers of
// both formats written here, not with the modules under test.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dmp_file.h"
#include "dmp_histogram.h"
#include "dmp_json.h"
#include "dmp_machine.h"
#include "dmp_stats.h"
#include "dmp_tap.h"
#include "format/tape_image.h"
#include "names/rom.h"
#include "names/tt250.h"
#include "names/turrican.h"
#include "process.h"
#include "raw_dump.h"
#include "tape.h"

namespace {

typedef std::vector<uint8_t> byte_list;
typedef std::vector<uint64_t> pulse_list;

const uint32_t pal_c64 = 985248;

byte_list tap_of(int version, int machine, int video, const byte_list &data)
{
    byte_list image = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W'};
    image.push_back(static_cast<uint8_t>(version));
    image.push_back(static_cast<uint8_t>(machine));
    image.push_back(static_cast<uint8_t>(video));
    image.push_back(0);
    uint32_t size = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; i++)
        image.push_back(static_cast<uint8_t>(size >> (8 * i)));
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

byte_list bytes_of_file(const std::string &path)
{
    std::string data = file_read(path);
    return byte_list(data.begin(), data.end());
}

void write_bytes(const std::string &path, const byte_list &bytes)
{
    ASSERT_TRUE(file_write(path, std::string(bytes.begin(), bytes.end()))) << path;
}

// Reference reader of dumps: the pulses, each run of 0xFFFF joined with the
// sample after it, a run at the end a pulse of its own.
pulse_list dump_pulses(const byte_list &dump)
{
    pulse_list pulses;
    uint64_t run = 0;
    for (size_t i = TAPE_DUMP_HEADER_SIZE; i + 1 < dump.size(); i += 2) {
        uint32_t sample = dump[i] | dump[i + 1] << 8;
        if (sample == 0xFFFF) {
            run += 65536;
            continue;
        }
        pulses.push_back(run + sample);
        run = 0;
    }
    if (run > 0)
        pulses.push_back(run);
    return pulses;
}

// Reference reader of version 1 and 2 tape images: the pulses in cycles.
pulse_list tap_cycles(const byte_list &image)
{
    pulse_list cycles;
    for (size_t i = 20; i < image.size(); i++) {
        if (image[i] != 0) {
            cycles.push_back(image[i] * 8u);
        } else if (i + 3 < image.size()) {
            cycles.push_back(image[i + 1] | image[i + 2] << 8 | image[i + 3] << 16);
            i += 3;
        } else {
            ADD_FAILURE() << "a cycle count cut off at byte " << i;
            break;
        }
    }
    return cycles;
}

uint32_t size_field(const byte_list &image)
{
    return image[16] | image[17] << 8 | image[18] << 16 | static_cast<uint32_t>(image[19]) << 24;
}

class dmp_files : public ::testing::Test {
protected:
    struct conversion {
        dmp_result result;
        dmp_failure failure;
        dmp_tap_totals totals;
        byte_list output;
    };

    // The dump written to a file, converted to a tape image.
    conversion to_tap(const byte_list &dump)
    {
        conversion c = {};
        std::string in_path = dir.file("in.dmp");
        std::string out_path = dir.file("out.tap");
        write_bytes(in_path, dump);
        dmp_reader in;
        c.result = dmp_open(&in, in_path.c_str());
        if (c.result != DMP_OK)
            return c;
        FILE *out = fopen(out_path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        auto work = std::make_unique<dmp_tap_work>();
        c.result = dmp_tap_from_dump(&in, out, work.get(), &c.totals, &c.failure);
        fclose(out);
        c.output = bytes_of_file(out_path);
        return c;
    }

    // The tape image written to a file, converted to a dump.
    conversion to_dump(const byte_list &image, int machine = -1, int video = -1)
    {
        conversion c = {};
        std::string in_path = dir.file("in.tap");
        std::string out_path = dir.file("out.dmp");
        write_bytes(in_path, image);
        FILE *in = fopen(in_path.c_str(), "rb");
        FILE *out = fopen(out_path.c_str(), "wb");
        EXPECT_NE(in, nullptr);
        EXPECT_NE(out, nullptr);
        dmp_tap_options options = {machine, video};
        auto work = std::make_unique<dmp_tap_work>();
        c.result = dmp_tap_to_dump(in, &options, out, work.get(), &c.totals, &c.failure);
        fclose(in);
        fclose(out);
        c.output = bytes_of_file(out_path);
        return c;
    }

    temp_dir dir;
};

// ---- The dump header and the reader ---------------------------------------

TEST(dmp_header, device_headers_read_in_words)
{
    struct row {
        int mode, machine, video;
        bool both_edges, rising;
    };
    const row rows[] = {
        {0, 0, 0, false, false}, {1, 1, 1, false, false}, {2, 2, 0, true, false},
        {3, 1, 1, true, true},   {3, 2, 1, true, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " machine " << r.machine << " video " << r.video);
        uint8_t raw[TAPE_DUMP_HEADER_SIZE];
        tape_dump_header(raw, r.mode, r.machine, r.video);
        dmp_header h;
        ASSERT_EQ(DMP_OK, dmp_header_parse(raw, &h));
        EXPECT_EQ(DMP_OK, dmp_header_check(&h));
        EXPECT_EQ(r.both_edges, h.both_edges);
        EXPECT_EQ(r.rising, h.rising);
        EXPECT_EQ(r.machine, h.machine);
        EXPECT_EQ(r.video, h.video);
        EXPECT_EQ(2000000u, h.clock);
    }
    EXPECT_STREQ("VIC20", dmp_machine_name(1));
    EXPECT_STREQ("unknown", dmp_machine_name(3));
    EXPECT_STREQ("NTSC", dmp_video_name(1));
    EXPECT_STREQ("unknown", dmp_video_name(-1));
}

TEST(dmp_header, fields_the_device_never_writes_are_found)
{
    struct row {
        const char *what;
        int offset;
        uint8_t value;
        dmp_result result;
    };
    const row rows[] = {
        {"signature", 0, 'X', DMP_BAD_SIGNATURE},
        {"edges byte 2", 12, 2, DMP_BAD_EDGES},
        {"both edges without 0x20", 12, 1, DMP_BAD_MODE},
        {"single edge with 0x20", 13, 0x20, DMP_BAD_MODE},
        {"single edge with 0x10", 13, 0x10, DMP_BAD_MODE},
        {"machine 3", 13, 3, DMP_BAD_MACHINE},
        {"machine bit 0x40", 13, 0x40, DMP_BAD_MACHINE},
        {"video 2", 14, 2, DMP_BAD_VIDEO},
        {"byte 15", 15, 0x11, DMP_BAD_CLOCK},
        {"clock 1 MHz", 18, 0x0F, DMP_BAD_CLOCK},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        uint8_t raw[TAPE_DUMP_HEADER_SIZE];
        tape_dump_header(raw, 0, 0, 0);
        raw[r.offset] = r.value;
        dmp_header h;
        dmp_result parsed = dmp_header_parse(raw, &h);
        EXPECT_EQ(r.result, parsed == DMP_OK ? dmp_header_check(&h) : parsed);
        EXPECT_STRNE("no error", dmp_result_text(r.result));
    }
}

TEST_F(dmp_files, files_that_are_not_dumps_are_refused_when_opened)
{
    byte_list good = dump_of(0, 0, 0, {100, 200});
    byte_list odd = good;
    odd.push_back(7);
    byte_list signature = good;
    signature[4] = '_';
    struct row {
        const char *what;
        byte_list bytes;
        dmp_result result;
    };
    const row rows[] = {
        {"empty file", {}, DMP_EMPTY},
        {"1 byte", {'Z'}, DMP_SHORT_HEADER},
        {"19 bytes", byte_list(good.begin(), good.begin() + 19), DMP_SHORT_HEADER},
        {"wrong signature", signature, DMP_BAD_SIGNATURE},
        {"odd number of sample bytes", odd, DMP_ODD_SAMPLES},
        {"header alone", byte_list(good.begin(), good.begin() + 20), DMP_OK},
        {"header and samples", good, DMP_OK},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = dir.file("f.dmp");
        write_bytes(path, r.bytes);
        dmp_reader in;
        ASSERT_EQ(r.result, dmp_open(&in, path.c_str()));
        if (r.result != DMP_OK)
            continue;
        uint8_t buffer[16];
        EXPECT_EQ(r.bytes.size() - 20, dmp_read(&in, buffer, sizeof buffer));
        EXPECT_EQ(0u, dmp_read(&in, buffer, sizeof buffer));
        EXPECT_EQ(DMP_OK, dmp_close(&in));
    }

    dmp_reader in;
    EXPECT_EQ(DMP_CANNOT_OPEN, dmp_open(&in, dir.file("missing.dmp").c_str()));
    EXPECT_EQ(ENOENT, in.error);
}

TEST(dmp_reader, half_a_sample_at_the_end_of_a_stream_shows_at_the_close)
{
    // A stream that tells no size (here one in memory) is found out when its
    // last byte has been read.
    byte_list dump = dump_of(0, 0, 0, {100, 200});
    dump.push_back(1);
    FILE *stream = fmemopen(dump.data(), dump.size(), "rb");
    ASSERT_NE(stream, nullptr);
    dmp_reader in;
    ASSERT_EQ(DMP_OK, dmp_open_stream(&in, stream));
    uint8_t buffer[64];
    EXPECT_EQ(5u, dmp_read(&in, buffer, sizeof buffer));
    EXPECT_EQ(DMP_ODD_SAMPLES, dmp_close(&in));
}

// ---- Tape images as the input of a command ---------------------------------

// A tape image opened as an input reads as the dump that the conversion
// writes: the same header and the same sample bytes, read in blocks of any
// size; a dump opens as it always did. The kind is told by the signature,
// not by the name.
TEST_F(dmp_files, a_tape_image_reads_as_the_dump_it_converts_to)
{
    // Short pulses, a pulse of 65,535 counts and up (0xFFFE), long pulses
    // of several 0xFFFF, version 2 half-waves, a long pulse cut between
    // blocks of the reader.
    byte_list data;
    for (int i = 0; i < 30000; i++) {
        data.push_back(static_cast<uint8_t>(0x20 + i % 0x60));
        if (i % 997 == 0)
            data.insert(data.end(), {0x00, static_cast<uint8_t>(i), 0x80, static_cast<uint8_t>(i % 3)});
    }
    data.insert(data.end(), {0x00, 0x39, 0xFC, 0x00});
    struct row {
        const char *what;
        byte_list image;
        int machine, video;
    };
    const row rows[] = {
        {"version 1 as its own machine", tap_of(1, 0, 0, data), -1, -1},
        {"version 1 as a VIC20 NTSC", tap_of(1, 0, 0, data), 1, 1},
        {"version 2, a C16 in its header", tap_of(2, 2, 0, data), -1, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        conversion dump = to_dump(r.image, r.machine, r.video);
        ASSERT_EQ(DMP_OK, dump.result);
        std::string path = dir.file("image.dmp");  // a tape image, whatever its name says
        write_bytes(path, r.image);
        for (size_t block : {size_t{2}, size_t{7}, size_t{4096}, size_t{65536}}) {
            SCOPED_TRACE(block);
            dmp_reader in;
            const dmp_input_options options = {r.machine, r.video};
            ASSERT_EQ(DMP_OK, dmp_open_input(&in, path.c_str(), &options));
            EXPECT_EQ(r.image[12], dmp_image_facts_of(&in).version);
            EXPECT_EQ(r.image[13], dmp_image_facts_of(&in).machine);
            byte_list read(in.header.raw, in.header.raw + DMP_HEADER_SIZE);
            std::vector<uint8_t> buffer(block);
            size_t n;
            while ((n = dmp_read(&in, buffer.data(), block)) > 0) {
                EXPECT_EQ(0u, n % 2);
                read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
            }
            EXPECT_EQ(DMP_OK, dmp_close(&in));
            EXPECT_EQ(dump.output, read);
        }
    }

    // A dump, even one called .tap, opens as a dump.
    byte_list samples = dump_of(2, 1, 0, {100, 0xFFFF, 5});
    std::string path = dir.file("dump.tap");
    write_bytes(path, samples);
    dmp_reader in;
    const dmp_input_options own = {-1, -1};
    ASSERT_EQ(DMP_OK, dmp_open_input(&in, path.c_str(), &own));
    EXPECT_EQ(-1, dmp_image_facts_of(&in).version);
    EXPECT_TRUE(in.header.both_edges);
    uint8_t buffer[16];
    EXPECT_EQ(6u, dmp_read(&in, buffer, sizeof buffer));
    EXPECT_EQ(DMP_OK, dmp_close(&in));
}

TEST_F(dmp_files, a_tape_image_gives_the_pulses_that_its_dump_reads_back_as)
{
    // The pulses handed on without samples are those of the dump: a rest of
    // 65,535 counts one short (29,323 cycles at the C16 NTSC clock, 67,025
    // at the C64 NTSC clock), whole runs of 65,536, every one-byte value, a
    // 0 byte of version 0, a zero count that is no pulse.
    byte_list data;
    for (int i = 0; i < 70000; i++) {
        data.push_back(static_cast<uint8_t>(1 + i % 255));
        if (i % 4999 == 0)
            data.insert(data.end(), {0x00, 0x8B, 0x72, 0x00, 0x00, 0xD1, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00});
        if (i % 7919 == 0)
            data.insert(data.end(), {0x00, static_cast<uint8_t>(i), 0x80, static_cast<uint8_t>(i % 5)});
    }
    struct row {
        const char *what;
        byte_list image;
        int machine, video;
    };
    const row rows[] = {
        {"version 1, a C16 NTSC", tap_of(1, 2, 1, data), -1, -1},
        {"version 1 as a C64 NTSC", tap_of(1, 2, 1, data), 0, 1},
        {"version 0, a VIC20 PAL", tap_of(0, 1, 0, data), -1, -1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        conversion dump = to_dump(r.image, r.machine, r.video);
        ASSERT_EQ(DMP_OK, dump.result);
        std::string path = dir.file("image.tap");
        write_bytes(path, r.image);
        dmp_reader in;
        const dmp_input_options options = {r.machine, r.video};
        ASSERT_EQ(DMP_OK, dmp_open_input(&in, path.c_str(), &options));
        pulse_list read;
        const uint32_t *pulses = nullptr;
        size_t n;
        while ((n = dmp_read_pulses(&in, &pulses)) > 0)
            read.insert(read.end(), pulses, pulses + n);
        EXPECT_EQ(DMP_OK, dmp_close(&in));
        EXPECT_EQ(dump_pulses(dump.output), read);
    }
}

TEST_F(dmp_files, a_tape_image_that_cannot_be_read_fails_as_the_conversion_does)
{
    struct row {
        const char *what;
        byte_list image;
        dmp_result at_open, at_close;
        tape_image_result image_result;
    };
    const byte_list header = tap_of(1, 0, 0, {});
    const row rows[] = {
        {"short header", byte_list(header.begin(), header.begin() + 15), DMP_BAD_IMAGE, DMP_OK, TAPE_IMAGE_TOO_SHORT},
        {"version 3", tap_of(3, 0, 0, {0x30}), DMP_BAD_IMAGE, DMP_OK, TAPE_IMAGE_BAD_VERSION},
        {"machine with no clock", tap_of(1, 5, 0, {0x30}), DMP_BAD_IMAGE, DMP_OK, TAPE_IMAGE_BAD_MACHINE},
        {"long pulse cut off", tap_of(1, 0, 0, {0x30, 0x00, 0x10}), DMP_OK, DMP_BAD_IMAGE, TAPE_IMAGE_TRUNCATED},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = dir.file("bad.tap");
        write_bytes(path, r.image);
        dmp_reader in;
        const dmp_input_options own = {-1, -1};
        ASSERT_EQ(r.at_open, dmp_open_input(&in, path.c_str(), &own));
        if (r.at_open != DMP_OK) {
            EXPECT_EQ(r.image_result, in.image_result);
            EXPECT_EQ(nullptr, in.image);
            continue;
        }
        uint8_t buffer[64];
        EXPECT_EQ(2u, dmp_read(&in, buffer, sizeof buffer));  // the pulse before the cut
        dmp_failure failure = {};
        EXPECT_EQ(r.at_close, dmp_finish(&in, &failure));
        EXPECT_EQ(r.image_result, failure.image);
    }
}

TEST(dmp_time, tape_time_as_minutes_seconds_and_tenths)
{
    struct row {
        uint64_t counts;
        const char *text;
    };
    const row rows[] = {
        {0, "00:00.0"},
        {199999, "00:00.0"},              // 99.9995 ms: cut down, not rounded
        {200000, "00:00.1"},
        {2000000ull * 834 / 10, "01:23.4"},
        {2000000ull * 3599 + 1999999, "59:59.9"},
        {2000000ull * 7200, "120:00.0"},  // minutes grow past 99
    };
    for (const row &r : rows) {
        char text[32];
        dmp_format_time(r.counts, text, sizeof text);
        EXPECT_STREQ(r.text, text) << r.counts;
    }
}

// ---- Conversions worked by hand -------------------------------------------

TEST(dmp_tap, counts_to_cycles_and_tape_image_bytes)
{
    struct row {
        uint32_t counts;
        uint32_t clock;
        uint64_t cycles;
        uint8_t byte;
    };
    const row rows[] = {
        // At the C64 PAL clock the synthesizer's ROM pulses come back as the
        // bytes a C64 saves: 780 counts are 384.25 cycles, 48.03 units of 8.
        {780, pal_c64, 384, 0x30},
        {1072, pal_c64, 528, 0x42},
        {1397, pal_c64, 688, 0x56},
        {780, 1022727, 399, 50},   // NTSC: 398.86 cycles, 49.86 units
        {780, 1108405, 432, 54},   // VIC-20 PAL: 432.28 cycles, 54.04 units
        {780, 886724, 346, 43},    // C16 PAL: 345.82 cycles, 43.23 units
        // With a clock of 2 MHz a count is a cycle: the halves go up.
        {3, 2000000, 3, 0},        // 0.375 units: too short for a byte
        {4, 2000000, 4, 1},        // 0.5 units
        {11, 2000000, 11, 1},      // 1.375
        {12, 2000000, 12, 2},      // 1.5
        {2043, 2000000, 2043, 255},
        {2044, 2000000, 2044, 0},  // 255.5 units: 256, too long for a byte
        {8, pal_c64, 4, 0},        // 3.94 cycles, 0.49 units
        {1, pal_c64, 0, 0},        // 0.49 cycles
        {65535, pal_c64, 32284, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.counts << " counts at " << r.clock << " Hz");
        EXPECT_EQ(r.cycles, dmp_tap_cycles(r.counts, r.clock));
        EXPECT_EQ(r.byte, dmp_tap_byte(r.counts, r.clock));
    }
    // Long gaps stay exact: 65,536,000 counts are 32,284,606.46 cycles.
    EXPECT_EQ(32284606u, dmp_tap_cycles(65536000, pal_c64));
    // 2^40 counts at the largest clock: no product overflows.
    EXPECT_EQ(609352092893ull, dmp_tap_cycles(1ull << 40, 1108405));
}

TEST_F(dmp_files, a_dump_becomes_a_tape_image_byte_for_byte)
{
    // 780 counts: byte 0x30. Two 0xFFFF and 100: one pulse of 131,172 counts,
    // 64,618.48 cycles. 8 counts: 3.94 cycles, below one byte unit, so a
    // count of 4. 2 counts: 0.99 cycles, a count of 1. 1072 counts: 0x42. A
    // 0xFFFF at the end: a gap of 65,536 counts, 32,284.61 cycles.
    conversion c = to_tap(dump_of(0, 0, 0, {780, 0xFFFF, 0xFFFF, 100, 8, 2, 1072, 0xFFFF}));
    ASSERT_EQ(DMP_OK, c.result);
    const byte_list data = {0x30, 0x00, 0x6A, 0xFC, 0x00, 0x00, 0x04, 0x00, 0x00,
                            0x00, 0x01, 0x00, 0x00, 0x42, 0x00, 0x1D, 0x7E, 0x00};
    EXPECT_EQ(tap_of(1, 0, 0, data), c.output);
    EXPECT_EQ(6u, c.totals.pulses);
    EXPECT_EQ(4u, c.totals.long_pulses);
    EXPECT_EQ(18u, c.totals.bytes);
}

TEST_F(dmp_files, both_edges_give_version_2_at_the_machines_clock)
{
    // Mode 3 (both edges, rising first) on a VIC20 NTSC: 780 counts are 49.86
    // units at 1,022,727 Hz.
    conversion c = to_tap(dump_of(3, 1, 1, {780, 780}));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(tap_of(2, 1, 1, {50, 50}), c.output);

    // C16 PAL, mode 2: 886,724 Hz.
    c = to_tap(dump_of(2, 2, 0, {780}));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(tap_of(2, 2, 0, {43}), c.output);

    // A header and no samples: an image with no data.
    c = to_tap(dump_of(0, 0, 1, {}));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(tap_of(1, 0, 1, {}), c.output);
}

TEST_F(dmp_files, a_gap_longer_than_a_cycle_count_holds_is_split)
{
    // 40,000,000 counts (20 s) are 610 x 0xFFFF and 23,040; at PAL that is
    // 19,704,960 cycles: 0xFFFFFF and then 0x2CAC81.
    std::vector<uint32_t> samples(610, 0xFFFF);
    samples.push_back(23040);
    conversion c = to_tap(dump_of(0, 0, 0, samples));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(tap_of(1, 0, 0, {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x81, 0xAC, 0x2C}), c.output);
    EXPECT_EQ(1u, c.totals.pulses);
}

TEST_F(dmp_files, a_tape_image_becomes_a_dump_by_hand)
{
    // 0x30: 384 cycles, 779.5 counts, rounded down. A count of 131,072
    // cycles: 266,069 counts, 4 x 65,536 and 3,925. A count of 0: no edge,
    // no pulse. 0x01: 8 cycles, 16.2 counts.
    conversion c = to_dump(tap_of(1, 0, 0, {0x30, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(dump_of(0, 0, 0, {779, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 3925, 16}), c.output);
    EXPECT_EQ(3u, c.totals.pulses);
    EXPECT_EQ(14u, c.totals.bytes);

    // Version 0: a 0 byte is 2,048 cycles.
    c = to_dump(tap_of(0, 0, 0, {0x00}));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(dump_of(0, 0, 0, {4157}), c.output);

    // Version 2, converted as a C16 NTSC whatever the header says: mode 2.
    c = to_dump(tap_of(2, 0, 0, {0x30}), 2, 1);
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(dump_of(2, 2, 1, {858}), c.output);  // 384 cycles at 894,886 Hz: 858.2 counts

    // An image without a single pulse: the dump is its header alone.
    c = to_dump(tap_of(2, 2, 0, {}));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(dump_of(2, 2, 0, {}), c.output);
    EXPECT_EQ(0u, c.totals.pulses);
    EXPECT_EQ(0u, c.totals.bytes);
}

TEST_F(dmp_files, a_rest_of_65535_counts_is_written_one_short)
{
    // 0xFFFF would go on counting, so a pulse whose rest is 65,535 counts
    // ends in 0xFFFE. 29,323 cycles at the C16 NTSC clock are 65,534.6
    // counts; 67,025 cycles at the C64 NTSC clock are 131,071.2.
    conversion c = to_dump(tap_of(1, 2, 1, {0x00, 0x8B, 0x72, 0x00}));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(dump_of(0, 2, 1, {0xFFFE}), c.output);
    c = to_dump(tap_of(1, 0, 1, {0x00, 0xD1, 0x05, 0x01}));
    ASSERT_EQ(DMP_OK, c.result);
    EXPECT_EQ(dump_of(0, 0, 1, {0xFFFF, 0xFFFE}), c.output);
}

TEST_F(dmp_files, bad_tape_images_are_refused)
{
    byte_list wrong_signature = tap_of(1, 0, 0, {0x30});
    wrong_signature[3] = '+';
    struct row {
        const char *what;
        byte_list image;
        tape_image_result image_result;
    };
    const row rows[] = {
        {"empty", {}, TAPE_IMAGE_TOO_SHORT},
        {"short header", byte_list(12, 'C'), TAPE_IMAGE_TOO_SHORT},
        {"signature", wrong_signature, TAPE_IMAGE_BAD_SIGNATURE},
        {"version 3", tap_of(3, 0, 0, {0x30}), TAPE_IMAGE_BAD_VERSION},
        {"machine with no clock", tap_of(1, 5, 0, {0x30}), TAPE_IMAGE_BAD_MACHINE},
        {"video with no clock", tap_of(1, 0, 2, {0x30}), TAPE_IMAGE_BAD_MACHINE},
        {"long pulse cut after its 0", tap_of(1, 0, 0, {0x30, 0x00}), TAPE_IMAGE_TRUNCATED},
        {"long pulse cut after 2 bytes", tap_of(1, 0, 0, {0x30, 0x00, 0x10, 0x27}), TAPE_IMAGE_TRUNCATED},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        conversion c = to_dump(r.image);
        EXPECT_EQ(DMP_BAD_IMAGE, c.result);
        EXPECT_EQ(r.image_result, c.failure.image);
    }
    // The image's own machine need not be known when another is given.
    EXPECT_EQ(DMP_OK, to_dump(tap_of(1, 5, 7, {0x30}), 0, 0).result);
}

// ---- The streaming tape image reader --------------------------------------

TEST(tape_image_stream, blocks_of_any_size_read_as_the_whole_image)
{
    // Long pulses at every offset from a block's end, zero counts among them.
    byte_list data;
    for (int i = 0; i < 40; i++) {
        data.push_back(static_cast<uint8_t>(0x20 + i));
        if (i % 3 == 0)
            data.insert(data.end(), {0x00, static_cast<uint8_t>(i), 0x27, static_cast<uint8_t>(i % 2)});
        if (i % 7 == 0)
            data.insert(data.end(), {0x00, 0x00, 0x00, 0x00});
    }
    byte_list image = tap_of(1, 0, 0, data);
    std::vector<uint32_t> whole;
    tape_image_info info;
    ASSERT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(image.data(), image.size(), pal_c64, &whole, &info));

    for (size_t block = 1; block <= 9; block++) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        tape_image_stream stream;
        ASSERT_EQ(TAPE_IMAGE_OK, tape_image_stream_start(&stream, image.data(), 20, pal_c64));
        std::vector<uint32_t> pulses;
        uint32_t out[16];
        for (size_t at = 0; at < data.size(); at += block) {
            size_t n = std::min(block, data.size() - at);
            size_t count = tape_image_stream_feed(&stream, data.data() + at, n, out);
            pulses.insert(pulses.end(), out, out + count);
        }
        EXPECT_EQ(TAPE_IMAGE_OK, tape_image_stream_end(&stream));
        EXPECT_EQ(whole, pulses);
        EXPECT_EQ(data.size(), stream.info.data_size);
    }

    // Cut inside a long pulse, however the blocks fall.
    for (size_t cut = 1; cut <= 3; cut++) {
        tape_image_stream stream;
        ASSERT_EQ(TAPE_IMAGE_OK, tape_image_stream_start(&stream, image.data(), 20, pal_c64));
        byte_list tail = {0x30, 0x00, 0x10, 0x27};
        uint32_t out[8];
        tape_image_stream_feed(&stream, tail.data(), 1, out);
        tape_image_stream_feed(&stream, tail.data() + 1, cut, out);
        EXPECT_EQ(TAPE_IMAGE_TRUNCATED, tape_image_stream_end(&stream)) << cut;
    }
}

// ---- Round trips -----------------------------------------------------------

struct real_image {
    const char *file;
    int machine;
    int video;
};

class dmp_real_images : public dmp_files, public ::testing::WithParamInterface<real_image> {};

// Every real image converts to a dump and back to the same pulses, byte for
// byte; only the header's machine and video (which these images leave at 0)
// and a wrong size field change.
TEST_P(dmp_real_images, convert_to_dumps_and_back_with_every_pulse_kept)
{
    const real_image &r = GetParam();
    byte_list image = bytes_of_file(std::string(ZOLVIK_TEST_DATA) + "/" + r.file);
    ASSERT_GT(image.size(), 20u);
    pulse_list cycles = tap_cycles(image);

    conversion dump = to_dump(image, r.machine, r.video);
    ASSERT_EQ(DMP_OK, dump.result);
    EXPECT_EQ(cycles.size(), dump.totals.pulses);
    EXPECT_EQ(cycles.size(), dump_pulses(dump.output).size());

    conversion back = to_tap(dump.output);
    ASSERT_EQ(DMP_OK, back.result);
    EXPECT_EQ(cycles, tap_cycles(back.output));
    EXPECT_EQ(byte_list(image.begin() + 20, image.end()), byte_list(back.output.begin() + 20, back.output.end()));
    EXPECT_EQ(image[12], back.output[12]);
    EXPECT_EQ(r.machine, back.output[13]);
    EXPECT_EQ(r.video, back.output[14]);
    EXPECT_EQ(image.size() - 20, size_field(back.output));
}

INSTANTIATE_TEST_SUITE_P(
    images, dmp_real_images,
    ::testing::Values(real_image{"openroms_c64_pal_rom_romeo.tap", 0, 0},
                      real_image{"openroms_c64_ntsc_rom_romeo.tap", 0, 1},
                      real_image{"openroms_c64_pal_rom_romeo_damaged.tap", 0, 0},
                      real_image{"openroms_c64_pal_tt250_romeo.tap", 0, 0},
                      real_image{"openroms_c128_rom_romeo.tap", 0, 0},
                      real_image{"openroms_vic20_pal_rom_romeo.tap", 1, 0},
                      real_image{"openroms_vic20_ntsc_rom_romeo.tap", 1, 1},
                      real_image{"openroms_plus4_pal_rom_romeo.tap", 2, 0},
                      real_image{"openroms_plus4_ntsc_rom_romeo.tap", 2, 1},
                      real_image{"sigrok_c64_realhw_rom_h.tap", 0, 0}),
    [](const ::testing::TestParamInfo<real_image> &param) {
        std::string name = param.param.file;
        return name.substr(0, name.find('.'));
    });

struct round_trip {
    const char *what;
    int mode;
    int machine;
    int video;
};

class dmp_round_trips : public dmp_files, public ::testing::WithParamInterface<round_trip> {};

// A synthesized tape of all three formats, with noise and a glitch, goes
// dump -> tape image -> dump; every pulse comes back within one unit of the
// tape image (8 cycles), long gaps within a cycle.
TEST_P(dmp_round_trips, synthesized_tape_keeps_every_pulse_within_one_tape_image_unit)
{
    const round_trip &r = GetParam();
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 8;
    tape.seed = 6;
    const char *names[] = {"FIRST", "SECOND", "THIRD"};
    const tape_format formats[] = {TAPE_FORMAT_ROM, TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN};
    for (int i = 0; i < 3; i++) {
        tape_file *f = tape_add_file(&tape, formats[i], reinterpret_cast<const uint8_t *>(names[i]), strlen(names[i]));
        ASSERT_NE(f, nullptr);
        f->data_size = 300;
        f->noise_pulses = 200;
        f->gap_ms = 2500;  // gaps of several 0xFFFF
    }
    tape.files[1].glitch_byte = 3;
    std::vector<uint32_t> synthesized;
    tape_synthesize(&tape, &synthesized);
    if (r.mode >= 2)
        tape_split_half_waves(&synthesized);
    byte_list dump;
    tape_write_dump(synthesized, r.mode, r.machine, r.video, &dump);

    conversion tap = to_tap(dump);
    ASSERT_EQ(DMP_OK, tap.result);
    EXPECT_EQ(r.mode >= 2 ? 2 : 1, tap.output[12]);
    conversion back = to_dump(tap.output);
    ASSERT_EQ(DMP_OK, back.result);
    // A tape image does not tell which edge came first: mode 3 comes back as 2.
    byte_list header(TAPE_DUMP_HEADER_SIZE);
    tape_dump_header(header.data(), r.mode == 3 ? 2 : r.mode == 1 ? 0 : r.mode, r.machine, r.video);
    EXPECT_EQ(header, byte_list(back.output.begin(), back.output.begin() + 20));

    pulse_list before = dump_pulses(dump);
    pulse_list after = dump_pulses(back.output);
    ASSERT_EQ(before.size(), after.size());
    const uint32_t clock = tape_image_clock(r.machine, r.video);
    const double unit = 8.0 * 2000000 / clock;  // one byte unit in counts
    const double cycle = 2000000.0 / clock;
    size_t long_pulses = 0;
    for (size_t i = 0; i < before.size(); i++) {
        // Pulses below 256 units go into a byte, longer ones into a cycle
        // count (a cycle, and a count that the way back rounds down).
        double tolerance = static_cast<double>(before[i]) < 256 * unit ? unit : cycle + 1;
        long_pulses += before[i] >= 65536;
        ASSERT_LE(std::abs(static_cast<double>(before[i]) - static_cast<double>(after[i])), tolerance)
            << "pulse " << i << ": " << before[i] << " came back as " << after[i];
    }
    EXPECT_GT(long_pulses, 2u) << "the gaps of 0xFFFF samples were crossed";
}

INSTANTIATE_TEST_SUITE_P(tapes, dmp_round_trips,
                         ::testing::Values(round_trip{"c64_pal", 0, 0, 0}, round_trip{"vic20_ntsc", 1, 1, 1},
                                           round_trip{"c16_pal_both_edges", 2, 2, 0},
                                           round_trip{"c64_ntsc_both_edges_rising", 3, 0, 1}),
                         [](const ::testing::TestParamInfo<round_trip> &param) { return param.param.what; });

// ---- Statistics and the histogram -----------------------------------------

TEST(dmp_stats, pulses_counted_by_hand)
{
    // 8 and 15 counts: value 1; 16: value 2; 2,047: value 255; 2,048: long;
    // 0xFFFF and 5: one long pulse of 65,541; 0xFFFF at the end: a long
    // pulse of 65,536.
    byte_list dump = dump_of(0, 0, 0, {8, 15, 16, 2047, 2048, 0xFFFF, 5, 0xFFFF});
    const uint8_t *samples = dump.data() + 20;
    const size_t n = dump.size() - 20;

    // Whole, and split inside the run of 0xFFFF: the same counts.
    for (size_t split : {n, size_t(10), size_t(12)}) {
        SCOPED_TRACE(testing::Message() << "split at " << split);
        dmp_stats s;
        dmp_stats_init(&s);
        dmp_stats_add(&s, samples, split);
        dmp_stats_add(&s, samples + split, n - split);
        dmp_stats_end(&s);
        EXPECT_EQ(8u, s.samples);
        EXPECT_EQ(2u, s.overflows);
        EXPECT_EQ(8u + 15 + 16 + 2047 + 2048 + 65536 + 5 + 65536, s.counts);
        EXPECT_EQ(7u, s.pulses);
        EXPECT_EQ(2u, s.values[1]);
        EXPECT_EQ(1u, s.values[2]);
        EXPECT_EQ(1u, s.values[255]);
        uint64_t in_values = 0;
        for (uint64_t v : s.values)
            in_values += v;
        EXPECT_EQ(4u, in_values);
        EXPECT_EQ(3u, s.long_pulses);
        EXPECT_EQ(8u, s.shortest);
        EXPECT_EQ(65541u, s.longest);
    }
}

TEST(dmp_stats, median_and_the_share_of_each_format)
{
    dmp_stats s;
    dmp_stats_init(&s);
    EXPECT_EQ(0, dmp_stats_median(&s));
    // Values 54 (TT250 0, Turrican 0) x3, 97 (ROM short) x2, 134 (ROM medium)
    // x1, 20 (no class) x1.
    s.values[54] = 3;
    s.values[97] = 2;
    s.values[134] = 1;
    s.values[20] = 1;
    s.pulses = 7;
    EXPECT_EQ(54, dmp_stats_median(&s));
    EXPECT_EQ(3u, dmp_stats_in_format(&s, "ROM"));
    EXPECT_EQ(3u, dmp_stats_in_format(&s, "TT250"));
    EXPECT_EQ(3u, dmp_stats_in_format(&s, "Turrican"));
    s.long_pulses = 10;
    s.pulses = 17;
    EXPECT_EQ(DMP_STATS_VALUES, dmp_stats_median(&s));
}

// The classes of a dump header's machine and video standard.
dmp_machine machine_of(int machine, int video)
{
    uint8_t raw[TAPE_DUMP_HEADER_SIZE];
    tape_dump_header(raw, 0, machine, video);
    raw[13] = static_cast<uint8_t>(machine);
    dmp_header header;
    EXPECT_EQ(DMP_OK, dmp_header_parse(raw, &header));
    return dmp_machine_of(&header);
}

// What a stream receives from write, as text.
template <typename Write>
std::string written(Write write)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    write(out);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// The histograms below show the classes of the loaders that open the table:
// the ROM loader, Turbo Tape 250 and the Turrican loader.
constexpr dmp_histogram_loaders first_three_loaders = 0x7;

std::string printed(const dmp_stats &s, int bin_width, bool log = false, int machine = 0, int video = 0)
{
    const dmp_machine m = machine_of(machine, video);
    dmp_histogram h;
    dmp_histogram_measure(&s, &m, first_three_loaders, &h);
    const dmp_histogram_style style = {bin_width, log};
    return written([&](FILE *out) { dmp_histogram_print(&h, &style, out); });
}

std::string pictured(const dmp_stats &s, bool log, const char *title, int machine = 0, int video = 0)
{
    const dmp_machine m = machine_of(machine, video);
    dmp_histogram h;
    dmp_histogram_measure(&s, &m, first_three_loaders, &h);
    return written([&](FILE *out) { EXPECT_TRUE(dmp_histogram_svg(&h, log, title, out)); });
}

// The statistics of a dump of the samples.
dmp_stats stats_of(const std::vector<uint32_t> &samples)
{
    byte_list dump = dump_of(0, 0, 0, samples);
    dmp_stats s;
    dmp_stats_init(&s);
    dmp_stats_add(&s, dump.data() + 20, dump.size() - 20);
    dmp_stats_end(&s);
    return s;
}

TEST(dmp_stats, pulses_up_to_4_ms_are_kept_by_value_for_the_histogram)
{
    // 2,048 counts: value 256, the first long pulse; 8,191: value 1,023, the
    // last value kept; 8,192 and a gap of 0xFFFF and 5: long, not kept.
    dmp_stats s = stats_of({2048, 2048, 8191, 8192, 0xFFFF, 5});
    EXPECT_EQ(5u, s.long_pulses);
    EXPECT_EQ(2u, s.longer[0]);
    EXPECT_EQ(2u, dmp_stats_count(&s, 256));
    EXPECT_EQ(1u, dmp_stats_count(&s, DMP_STATS_RANGE - 1));
    uint64_t kept = 0;
    for (uint64_t count : s.longer)
        kept += count;
    EXPECT_EQ(3u, kept);
}

TEST(dmp_machine, each_machine_reads_with_its_clock_and_its_rom_classes)
{
    struct row {
        int machine, video;
        uint32_t clock;
        uint16_t rom[3][3];  // from, to, nominal of short, medium, long
    };
    const row rows[] = {
        {0, 0, 985248, {{36, 56, 0x30}, {56, 75, 0x42}, {75, 105, 0x56}}},
        {0, 1, 1022727, {{36, 56, 0x30}, {56, 75, 0x42}, {75, 105, 0x56}}},
        {1, 0, 1108405, {{33, 52, 0x2C}, {52, 72, 0x3F}, {72, 101, 0x54}}},
        {1, 1, 1022727, {{33, 52, 0x2C}, {52, 72, 0x3F}, {72, 101, 0x54}}},
        {2, 0, 886724, {{36, 72, 0x36}, {72, 142, 0x6B}, {142, 301, 0xD5}}},
        {2, 1, 894886, {{36, 72, 0x36}, {72, 142, 0x6B}, {142, 301, 0xD5}}},
        // A machine or video standard that the device never writes: a C64, PAL.
        {7, 0, 985248, {{36, 56, 0x30}, {56, 75, 0x42}, {75, 105, 0x56}}},
        {1, 5, 1108405, {{33, 52, 0x2C}, {52, 72, 0x3F}, {72, 101, 0x54}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "machine " << r.machine << " video " << r.video);
        const dmp_machine m = machine_of(r.machine, r.video);
        EXPECT_EQ(r.clock, m.clock);
        const char *names[3] = {"short", "medium", "long"};
        for (int k = 0; k < 3; k++) {
            EXPECT_STREQ("ROM", m.classes[k].loader);
            EXPECT_STREQ(names[k], m.classes[k].name);
            EXPECT_EQ(r.rom[k][0], m.classes[k].from) << names[k];
            EXPECT_EQ(r.rom[k][1], m.classes[k].to) << names[k];
            EXPECT_EQ(r.rom[k][2], m.classes[k].nominal) << names[k];
        }
        // The turbo loaders the same on every machine: Turbo Tape 250's and
        // Turrican's first, then each row's bit 0 and bit 1 in the table's
        // order.
        const uint16_t turbo[4][3] = {{17, 33, 0x1A}, {33, 52, 0x28}, {17, 33, 0x1B}, {33, 52, 0x28}};
        for (int k = 3; k < 7; k++) {
            EXPECT_EQ(turbo[k - 3][0], m.classes[k].from);
            EXPECT_EQ(turbo[k - 3][1], m.classes[k].to);
            EXPECT_EQ(turbo[k - 3][2], m.classes[k].nominal);
        }
        int k = 3;
        for (int l = 1; l < tape_loader_count; ++l) {
            for (int c = 0; c < 2; ++c, ++k) {
                ASSERT_LT(k, DMP_MACHINE_CLASSES);
                EXPECT_EQ(tape_loaders[l].ranges[0][c].from, m.classes[k].from) << tape_loaders[l].name;
                EXPECT_EQ(tape_loaders[l].ranges[0][c].to, m.classes[k].to) << tape_loaders[l].name;
                EXPECT_EQ(tape_loaders[l].nominal[0][c], m.classes[k].nominal) << tape_loaders[l].name;
                EXPECT_EQ(tape_loaders[l].id, m.classes[k].id);
            }
        }
        EXPECT_EQ(DMP_MACHINE_CLASSES, k);
    }
    // The synthesizer's C64 pulses in tape image values: $30, $42, $56.
    const dmp_machine c64 = machine_of(0, 0);
    EXPECT_EQ(0x30, dmp_machine_value(&c64, 780));
    EXPECT_EQ(0x42, dmp_machine_value(&c64, 1072));
    EXPECT_EQ(0x56, dmp_machine_value(&c64, 1397));
    // A unit at 985,248 Hz is 8 cycles, 16.24 counts.
    EXPECT_NEAR(16.23957, dmp_machine_counts(&c64, 1), 1e-5);
    EXPECT_NEAR(48.0, dmp_machine_units(&c64, dmp_machine_counts(&c64, 48)), 1e-9);
    // Beyond a byte: a C16's long pulse, 213 units, 3,843.4 counts.
    const dmp_machine c16 = machine_of(2, 0);
    EXPECT_EQ(0xD5, dmp_machine_value(&c16, 3843));
    EXPECT_EQ(300, dmp_machine_value(&c16, 5413));  // 2,399.8 cycles
}

TEST(dmp_histogram, text_rows_with_counts_bars_and_classes)
{
    dmp_stats s;
    dmp_stats_init(&s);
    s.values[40] = 10;   // TT250 0
    s.values[43] = 30;   // TT250 0, Turrican 0
    s.values[49] = 1;    // in the third row
    s.values[113] = 20;  // ROM short and medium
    s.long_pulses = 4;
    s.pulses = 65;
    // Rows of 4: 40-43 hold 40 pulses, the longest bar; 44-47 are empty;
    // 48-51 hold 1 (still one character). At the C64 PAL clock a tape image
    // unit is 16.24 counts: values 40 to 43 are 320 to 351 counts, 157.6 to
    // 172.9 cycles, units $14 to $16.
    std::string text = printed(s, 4);
    std::string bar40(40, '#');
    EXPECT_NE(text.find("Pulse lengths: 65 pulses, rows of 4 pulse values (16 us)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   160- 175    $14-$16   40- 43         40  " + bar40 + "  TT250 0, Turrican 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   176- 191    $16-$18   44- 47          0  " + std::string(40, ' ') +
                        "  TT250 0, Turrican 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   192- 207    $18-$1A   48- 51          1  #" + std::string(39, ' ') +
                        "  TT250 0, Turrican 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   448- 463    $37-$39  112-115         20  " + std::string(20, '#') + std::string(20, ' ') +
                        "  ROM short/medium\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  1024 us or more           4  (gaps, not shown)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("  36-"), std::string::npos) << "rows start at the first pulse";
    EXPECT_EQ(text.find(" 116-119"), std::string::npos) << "rows end at the last pulse";

    // Rows of 1 value: 113 alone, its bar the longest of those rows but 43's.
    text = printed(s, 1);
    EXPECT_NE(text.find("   452- 455    $38-$38      113         20  " + std::string(27, '#')), std::string::npos)
        << text;
    EXPECT_NE(text.find("   172- 175    $15-$16       43         30  " + bar40 + "  TT250 0, Turrican 0\n"),
              std::string::npos)
        << text;
}

TEST(dmp_histogram, the_classes_are_those_of_the_dumps_machine)
{
    // 100 pulses of 3,844 counts (1,922 us), a C16's long pulse at $D5, and
    // a gap of 20,000 counts.
    std::vector<uint32_t> samples(100, 3844);
    samples.push_back(20000);
    const dmp_stats s = stats_of(samples);

    // On a C16 the rows reach past its long class (to 301 units, 2,716 us)
    // in steps of 256 us: 704 values, 2,816 us. 3,844 counts are value 480,
    // 1,702.5 cycles at 886,724 Hz, $D5: the nominal long pulse, exactly.
    std::string text = printed(s, 4, false, 2, 0);
    EXPECT_NE(text.find("Classes of the C16 PAL at 886724 Hz; TAP: tape image values of 8 cycles (9.02 us)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  1920-1935    $D5-$D7  480-483        100  " + std::string(40, '#') +
                        "  ROM long  <- ROM long $D5 +0.0 %\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  2816 us or more           1  (gaps, not shown)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  ROM long     nominal $D5 (1922 us)  peak 1922.0 us ($D5)   +0.0 %        100 pulses in "
                        "the class\n"),
              std::string::npos)
        << text;

    // On a C64 the same pulses are gaps: its classes end at 853 us.
    text = printed(s, 4, false, 0, 0);
    EXPECT_NE(text.find("Classes of the C64/Generic PAL at 985248 Hz; TAP: tape image values of 8 cycles (8.12 us)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  1024 us or more         101  (gaps, not shown)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("1920-1935"), std::string::npos) << text;
    EXPECT_NE(text.find("  ROM long     nominal $56 ( 698 us)  no peak near it" + std::string(24, ' ') +
                        "0 pulses in the class\n"),
              std::string::npos)
        << text;
}

TEST(dmp_histogram, the_speed_at_each_class_is_its_peak_against_its_nominal)
{
    // On a C64 PAL: 1,000 pulses of 764 counts (value 95: 47.05 units, 2.0 %
    // short of $30), 500 of 1,076 (value 134: 66.26 units, 0.4 % over $42)
    // and 200 of 660 (value 82: 40.64 units, 1.6 % over $28, Turbo Tape 250's
    // bit 1).
    std::vector<uint32_t> samples(1000, 764);
    samples.insert(samples.end(), 500, 1076);
    samples.insert(samples.end(), 200, 660);
    const dmp_stats s = stats_of(samples);
    const dmp_machine m = machine_of(0, 0);
    dmp_histogram h;
    dmp_histogram_measure(&s, &m, first_three_loaders, &h);
    EXPECT_EQ(256, h.values);
    EXPECT_EQ(0u, h.beyond);

    struct row {
        int k;
        uint64_t pulses;   // in the class
        double peak;       // counts; 0: none
        double deviation;  // percent
    };
    // The ROM short class holds the bit 1 pulses too, and Turbo Tape 250's
    // bit 1 the short ones up to 779.5 counts: each measures only the pulses
    // nearer its own nominal length.
    const row rows[] = {
        {0, 1200, 764, -1.988}, {1, 500, 1076, 0.391}, {2, 0, 0, 0},           {3, 0, 0, 0},
        {4, 1200, 660, 1.604},  {5, 0, 0, 0},          {6, 1200, 660, 1.604},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << m.classes[r.k].loader << " " << m.classes[r.k].name);
        EXPECT_EQ(r.pulses, h.classes[r.k].pulses);
        EXPECT_NEAR(r.peak, h.classes[r.k].peak, 1e-9);
        if (r.peak > 0)
            EXPECT_NEAR(r.deviation, h.classes[r.k].deviation, 0.001);
        else
            EXPECT_TRUE(std::isnan(h.classes[r.k].deviation));
    }

    // Shown to a tenth: a deviation that rounds to zero has no sign of its own.
    char shown[16];
    snprintf(shown, sizeof shown, "%+.1f %+.1f", dmp_histogram_rounded(-0.04, 1), dmp_histogram_rounded(-1.988, 1));
    EXPECT_STREQ("+0.0 -2.0", shown);

    // The nominal lengths marked on their rows, the speeds listed below.
    std::string text = printed(s, 4);
    EXPECT_NE(text.find("   320- 335    $27-$29   80- 83        200  " + std::string(8, '#') + std::string(32, ' ') +
                        "  ROM short, TT250 1, Turrican 1  <- TT250 1 $28 +1.6 %; Turrican 1 $28 +1.6 %\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   384- 399    $2F-$31   96- 99          0  " + std::string(40, ' ') +
                        "  ROM short, TT250 1, Turrican 1  <- ROM short $30 -2.0 %\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Speed: the peak of each class against the length its saver writes\n"
                        "  ROM short    nominal $30 ( 390 us)  peak  382.0 us ($2F)   -2.0 %       1200 pulses in the "
                        "class\n"
                        "  ROM medium   nominal $42 ( 536 us)  peak  538.0 us ($42)   +0.4 %        500 pulses in the "
                        "class\n"
                        "  ROM long     nominal $56 ( 698 us)  no peak near it" +
                            std::string(24, ' ') + "0 pulses in the class\n"),
              std::string::npos)
        << text;
}

TEST(dmp_histogram, a_logarithmic_scale_lets_small_clusters_show)
{
    // 9,999 pulses of value 97 and 99 of value 134: on a linear scale the
    // small cluster is one character of 40 and 1 % of the picture's height;
    // on a logarithmic scale (log(1 + n)) half of each.
    std::vector<uint32_t> samples(9999, 780);
    samples.insert(samples.end(), 99, 1076);
    const dmp_stats s = stats_of(samples);

    std::string text = printed(s, 1, false);
    EXPECT_NE(text.find("   536- 539    $42-$43      134         99  #" + std::string(39, ' ')), std::string::npos)
        << text;
    EXPECT_EQ(text.find("logarithmic"), std::string::npos);
    text = printed(s, 1, true);
    EXPECT_NE(text.find("rows of 1 pulse value (4 us), bars on a logarithmic scale\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   536- 539    $42-$43      134         99  " + std::string(20, '#') + std::string(20, ' ')),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   388- 391    $30-$30       97       9999  " + std::string(40, '#')), std::string::npos)
        << text;

    std::string svg = pictured(s, false, "linear");
    EXPECT_NE(svg.find("height=\"3.0\"><title>536-539 &#181;s (TAP $42, value 134): 99 pulses"), std::string::npos);
    svg = pictured(s, true, "log");
    EXPECT_NE(svg.find("height=\"150.0\"><title>536-539 &#181;s (TAP $42, value 134): 99 pulses"), std::string::npos);
    EXPECT_NE(svg.find("height=\"300.0\"><title>388-391 &#181;s (TAP $30, value 97): 9999 pulses"), std::string::npos);
    EXPECT_NE(svg.find("pulses on a logarithmic scale"), std::string::npos);
    // The pulse axis by powers of ten, 1000 half way up at log(1001).
    EXPECT_NE(svg.find(">1000</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">10000</text>"), std::string::npos);
}

TEST(dmp_histogram, svg_with_a_bar_per_value_and_the_classes_shaded)
{
    dmp_stats s;
    dmp_stats_init(&s);
    s.values[54] = 1000;
    s.values[97] = 500;
    s.values[200] = 1;
    s.pulses = 1501;
    std::string svg = pictured(s, false, "Pulses of <a&b>.dmp");

    EXPECT_EQ(0u, svg.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_EQ(svg.size() - 7, svg.rfind("</svg>\n"));
    EXPECT_NE(svg.find("Pulses of &lt;a&amp;b&gt;.dmp"), std::string::npos);
    EXPECT_EQ(svg.find("<a&b>"), std::string::npos);
    // Each class of the C64 shaded, with its tape image values and its
    // microseconds (36 units: 292.3 us).
    const char *const titles[] = {
        "class=\"ROM-short\"",     "ROM short: TAP $24-$37 (292-455 &#181;s)",
        "class=\"ROM-medium\"",    "ROM medium: TAP $38-$4A (455-609 &#181;s)",
        "class=\"ROM-long\"",      "ROM long: TAP $4B-$68 (609-853 &#181;s)",
        "class=\"TT250-0\"",       "TT250 0: TAP $11-$20 (138-268 &#181;s)",
        "class=\"TT250-1\"",       "TT250 1: TAP $21-$33 (268-422 &#181;s)",
        "class=\"Turrican-0\"",    "Turrican 0: TAP $11-$20 (138-268 &#181;s)",
        "class=\"Turrican-1\"",    "Turrican 1: TAP $21-$33 (268-422 &#181;s)",
    };
    for (const char *title : titles)
        EXPECT_NE(svg.find(title), std::string::npos) << title;
    // A bar for each value that holds pulses, and none for the others; the
    // highest bar is the full 300 pixels, 97 half of it.
    EXPECT_NE(svg.find("height=\"300.0\"><title>216-219 &#181;s (TAP $1B, value 54): 1000 pulses</title>"),
              std::string::npos);
    EXPECT_NE(svg.find("height=\"150.0\"><title>388-391 &#181;s (TAP $30, value 97): 500 pulses</title>"),
              std::string::npos);
    EXPECT_NE(svg.find("value 200): 1 pulses"), std::string::npos);
    size_t bars = 0;
    for (size_t at = svg.find("pulses</title></rect>"); at != std::string::npos;
         at = svg.find("pulses</title></rect>", at + 1))
        ++bars;
    EXPECT_EQ(3u, bars);
    // The axis in tape image values too, and each nominal length marked.
    EXPECT_NE(svg.find(">$40</text>"), std::string::npos);
    EXPECT_NE(svg.find(">TAP</text>"), std::string::npos);
    size_t nominals = 0;
    for (size_t at = svg.find("class=\"nominal\""); at != std::string::npos; at = svg.find("class=\"nominal\"", at + 1))
        ++nominals;
    EXPECT_EQ(7u, nominals);
    // 500 pulses at 97 (780 counts, 48.03 units: +0.1 % of $30); 1,000 at
    // 54 (436 counts, 26.85 units): +3.3 % of Turbo Tape 250's $1A, -0.6 %
    // of Turrican's $1B; 1 at 200 (1,604 counts, 98.77 units): +14.9 % of
    // $56.
    EXPECT_NE(svg.find("$30 +0.1 %</text>"), std::string::npos);
    EXPECT_NE(svg.find("$1A +3.3 %</text>"), std::string::npos);
    EXPECT_NE(svg.find("$1B -0.6 %</text>"), std::string::npos);
    EXPECT_NE(svg.find("$56 +14.9 %</text>"), std::string::npos);
    EXPECT_NE(svg.find("nominal $42</title>$42</text>"), std::string::npos) << "a class without pulses has no speed";
}

// ---- JSON -------------------------------------------------------------------

TEST(dmp_json, strings_are_escaped_and_kept_valid_utf8)
{
    struct row {
        const char *text;
        const char *json;
    };
    const row rows[] = {
        {"ROMEO & JULIET", "\"ROMEO & JULIET\""},
        {"A\"B\\C", "\"A\\\"B\\\\C\""},
        {"\x01\n\t\x1f\x7f", "\"\\u0001\\u000a\\u0009\\u001f\\u007f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBC", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBC\""},
        {"\xFF.dmp", "\"\\ufffd.dmp\""},                      // not UTF-8 at all
        {"a\xC3", "\"a\\ufffd\""},                            // cut off at the end
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                   // overlong '/'
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},        // a surrogate
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
        {"", "\"\""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.json);
        EXPECT_EQ(r.json, written([&](FILE *out) { dmp_json_string(r.text, out); }));
    }
    EXPECT_EQ("null", written([](FILE *out) { dmp_json_number(NAN, 2, out); }));
    EXPECT_EQ("null", written([](FILE *out) { dmp_json_number(INFINITY, 2, out); }));
    EXPECT_EQ("-1.99", written([](FILE *out) { dmp_json_number(-1.988, 2, out); }));
    // Tape time exactly: 4,748,818 counts are 2.374409 s.
    EXPECT_EQ("2.3744090", written([](FILE *out) { dmp_json_seconds(4748818, out); }));
    EXPECT_EQ("0.0000005", written([](FILE *out) { dmp_json_seconds(1, out); }));
}

// ---- The classes of info's summary are the decoders' ----------------------

const dmp_class &class_named(const char *format, const char *name)
{
    for (const dmp_class &c : dmp_classes)
        if (strcmp(c.format, format) == 0 && strcmp(c.name, name) == 0)
            return c;
    ADD_FAILURE() << format << " " << name;
    return dmp_classes[0];
}

// Pulse values of a ROM program header: a pilot, then 30 bytes, each a byte
// marker (long, medium), eight bits least significant first (0: short,
// medium; 1: medium, short) and a parity pair, then the long pulse on which
// the name is reported.
std::vector<int> rom_header(int s, int m, int l)
{
    std::vector<int> pulses(5100, s);
    uint8_t bytes[30] = {0x89, 0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81, 0x01, 0x01, 0x08, 0x00, 0x10};
    memcpy(bytes + 14, "CLASSES         ", 16);
    for (uint8_t byte : bytes) {
        pulses.insert(pulses.end(), {l, m});
        for (int bit = 0; bit < 8; bit++) {
            if (byte >> bit & 1)
                pulses.insert(pulses.end(), {m, s});
            else
                pulses.insert(pulses.end(), {s, m});
        }
        pulses.insert(pulses.end(), {s, m});
    }
    pulses.push_back(l);
    return pulses;
}

// Pulse values of a turbo header: a pilot of 0x02 bytes, the countdown, file
// type 1, the bytes before the name, the name, then one more pulse. One
// pulse per bit, most significant first.
std::vector<int> turbo_header(int countdown, int name_first, int zero, int one)
{
    std::vector<uint8_t> bytes(1000, 0x02);
    for (int n = countdown; n >= 1; n--)
        bytes.push_back(static_cast<uint8_t>(n));
    bytes.push_back(1);
    while (static_cast<int>(bytes.size()) < 1000 + name_first - 1)
        bytes.push_back(0x20);
    for (char c : std::string("CLASSES         "))
        bytes.push_back(static_cast<uint8_t>(c));
    std::vector<int> pulses;
    for (uint8_t byte : bytes)
        for (int bit = 7; bit >= 0; bit--)
            pulses.push_back(byte >> bit & 1 ? one : zero);
    pulses.push_back(zero);
    return pulses;
}

// Names the decoder reports over the pulses, after a reset call.
int reports(int (*decoder)(int, unsigned char *, int), const std::vector<int> &pulses)
{
    unsigned char name[17] = {};
    int found = 0;
    decoder(0, name, 1);
    for (int p : pulses)
        found += decoder(p, name, 0);
    return found;
}

bool in_class(const dmp_class &c, int v)
{
    return v >= c.first && v <= c.last;
}

TEST(dmp_classes, the_rom_classes_are_where_the_decoder_reads_them)
{
    // One class at a time moves to its bounds and just past them; the
    // decoder reads the header exactly when the value is inside the class.
    const int nominal[3] = {97, 134, 174};
    const char *names[3] = {"short", "medium", "long"};
    for (int k = 0; k < 3; k++) {
        const dmp_class &c = class_named("ROM", names[k]);
        for (int v : {c.first - 1, c.first, c.last, c.last + 1}) {
            int p[3] = {nominal[0], nominal[1], nominal[2]};
            p[k] = v;
            EXPECT_EQ(in_class(c, v) ? 1 : 0, reports(rom_loader_find_name, rom_header(p[0], p[1], p[2])))
                << "ROM " << names[k] << " " << v;
        }
    }
}

TEST(dmp_classes, the_turbo_classes_are_where_the_decoders_read_them)
{
    struct member {
        const char *format;
        int (*decoder)(int, unsigned char *, int);
        int countdown;
        int name_first;
    };
    const member members[] = {
        {"TT250", tt250_loader_find_name, 9, 16},
        {"Turrican", turrican_loader_find_name, 12, 19},
    };
    for (const member &m : members) {
        const dmp_class &zero = class_named(m.format, "0");
        const dmp_class &one = class_named(m.format, "1");
        const int nominal_zero = (zero.first + zero.last) / 2;
        const int nominal_one = (one.first + one.last) / 2;
        // A value in both classes reads as 1, so a 0 must stay out of the
        // class of 1.
        for (int v : {zero.first - 1, zero.first, zero.last, zero.last + 1}) {
            bool read = in_class(zero, v) && !in_class(one, v);
            EXPECT_EQ(read ? 1 : 0, reports(m.decoder, turbo_header(m.countdown, m.name_first, v, nominal_one)))
                << m.format << " 0 as " << v;
        }
        for (int v : {one.first - 1, one.first, one.last, one.last + 1})
            EXPECT_EQ(in_class(one, v) ? 1 : 0,
                      reports(m.decoder, turbo_header(m.countdown, m.name_first, nominal_zero, v)))
                << m.format << " 1 as " << v;
    }
}

}  // namespace
