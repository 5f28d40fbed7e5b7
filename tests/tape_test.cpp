// The tape synthesizer, the dump writer, the tape image reader and the
// zolvik-tape program. The synthesized pulses are checked with small
// reference readers written here from the tape formats' descriptions, not
// with the tool's decoders, so that a fault shared by both cannot hide.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "format/tape_image.h"
#include "names/intercept.h"
#include "names/rom.h"
#include "names/tt250.h"
#include "names/turrican.h"
#include "process.h"
#include "tape.h"

namespace {

typedef std::vector<uint32_t> pulse_list;
typedef std::vector<uint8_t> byte_list;

uint8_t pulse_value(uint32_t counts)
{
    return static_cast<uint8_t>((counts >> 3) & 0xFF);
}

byte_list bytes_of(const char *text)
{
    return byte_list(text, text + strlen(text));
}

byte_list padded_name(const char *text)
{
    byte_list name = bytes_of(text);
    name.resize(TAPE_NAME_SIZE, 0x20);
    return name;
}

byte_list name_of(const tape_file &file)
{
    return byte_list(file.name, file.name + TAPE_NAME_SIZE);
}

// ---- Reference reader of the ROM format ----------------------------------
//
// Classes of the ROM decoder: short 75..113, medium 113..151, long 153..191.
// The synthesizer never comes near 113, so the reader takes it as short.

enum rom_class { ROM_NONE, ROM_SHORT, ROM_MEDIUM, ROM_LONG };

rom_class rom_class_of(uint32_t counts)
{
    if (counts >= 2048)
        return ROM_NONE;
    uint8_t v = pulse_value(counts);
    if (v >= 75 && v <= 113)
        return ROM_SHORT;
    if (v > 113 && v <= 151)
        return ROM_MEDIUM;
    if (v >= 153 && v <= 191)
        return ROM_LONG;
    return ROM_NONE;
}

struct rom_block {
    size_t pilot = 0;      // short pulses in front of the first byte marker
    byte_list bytes;       // every byte, countdown and checksum included
    bool parity_ok = true; // odd parity on every byte
    size_t next = 0;       // the pulse after the end-of-block marker
};

// Finds the next block at or after pulse `from`: a run of at least 50 short
// pulses, then bytes (long, medium, eight pairs LSB first, parity pair) up to
// the end-of-block marker (long, short). Returns false at the end of the
// pulses or on a pulse that fits nowhere inside a block.
bool rom_read_block(const pulse_list &p, size_t from, rom_block *block)
{
    *block = rom_block();
    size_t i = from;
    size_t run = 0;
    for (;; i++) {
        if (i >= p.size())
            return false;
        rom_class c = rom_class_of(p[i]);
        if (c == ROM_SHORT) {
            run++;
        } else if (c == ROM_LONG && run >= 50) {
            break;
        } else {
            run = 0;
        }
    }
    block->pilot = run;
    while (i + 1 < p.size()) {
        rom_class marker = rom_class_of(p[i]);
        rom_class second = rom_class_of(p[i + 1]);
        if (marker != ROM_LONG)
            return false;
        if (second == ROM_SHORT) {
            block->next = i + 2;
            return true;
        }
        if (second != ROM_MEDIUM || i + 21 >= p.size())
            return false;
        i += 2;
        int byte = 0;
        int ones = 0;
        for (int bit = 0; bit < 9; bit++, i += 2) {
            rom_class a = rom_class_of(p[i]);
            rom_class b = rom_class_of(p[i + 1]);
            int value;
            if (a == ROM_SHORT && b == ROM_MEDIUM)
                value = 0;
            else if (a == ROM_MEDIUM && b == ROM_SHORT)
                value = 1;
            else
                return false;
            ones += value;
            if (bit < 8)
                byte |= value << bit;
        }
        if ((ones & 1) == 0)
            block->parity_ok = false;
        block->bytes.push_back(static_cast<uint8_t>(byte));
    }
    return false;
}

uint8_t xor_of(const byte_list &bytes, size_t from, size_t to)
{
    uint8_t x = 0;
    for (size_t i = from; i < to; i++)
        x ^= bytes[i];
    return x;
}

// ---- Reference reader of the turbo formats -------------------------------

struct turbo_classes {
    uint8_t zero_min, zero_max, one_min, one_max;
};

// The classes of the decoders, with the value both share read as 1.
const turbo_classes tt250_classes = {39, 67, 67, 95};
const turbo_classes turrican_classes = {42, 68, 68, 94};

// 0, 1, or -1 for a pulse in no class.
int turbo_bit(const turbo_classes &c, uint32_t counts)
{
    if (counts >= 2048)
        return -1;
    uint8_t v = pulse_value(counts);
    if (v >= c.one_min && v <= c.one_max)
        return 1;
    if (v >= c.zero_min && v <= c.zero_max)
        return 0;
    return -1;
}

struct turbo_block {
    size_t pilot = 0;  // bytes 0x02 in front of the block
    byte_list bytes;   // the bytes after the pilot, as many as asked for
    size_t next = 0;   // the pulse after the last byte read
};

// Finds a pilot of at least 100 bytes 0x02 (one pulse per bit, MSB first) at
// or after `from` and reads `count` bytes after it.
bool turbo_read_block(const pulse_list &p, const turbo_classes &c, size_t from, size_t count, turbo_block *block)
{
    *block = turbo_block();
    size_t i = from;
    while (i < p.size()) {
        uint8_t window = 0;
        for (; i < p.size(); i++) {
            int bit = turbo_bit(c, p[i]);
            window = static_cast<uint8_t>(window << 1 | (bit > 0 ? 1 : 0));
            if (bit >= 0 && window == 0x02)
                break;
        }
        i++;
        size_t pilot = 1;
        byte_list bytes;
        bool broken = false;
        while (!broken && bytes.size() < count && i + 8 <= p.size()) {
            int byte = 0;
            for (int k = 0; k < 8; k++, i++) {
                int bit = turbo_bit(c, p[i]);
                if (bit < 0) {
                    broken = true;
                    break;
                }
                byte = byte << 1 | bit;
            }
            if (broken)
                break;
            if (bytes.empty() && byte == 0x02)
                pilot++;
            else
                bytes.push_back(static_cast<uint8_t>(byte));
        }
        if (pilot >= 100) {
            if (bytes.size() < count)
                return false;
            block->pilot = pilot;
            block->bytes = bytes;
            block->next = i;
            return true;
        }
    }
    return false;
}

const turbo_classes &classes_of(tape_format format)
{
    return format == TAPE_FORMAT_TURRICAN ? turrican_classes : tt250_classes;
}

size_t countdown_length(tape_format format)
{
    return format == TAPE_FORMAT_TURRICAN ? 12 : 9;
}

// Reads every file of the description in tape order, by its format, and
// returns the header block of each file's first copy (countdown included).
// An empty list entry marks a file whose header could not be read.
std::vector<byte_list> read_headers(const pulse_list &p, const tape_desc &tape)
{
    std::vector<byte_list> headers;
    size_t at = 0;
    for (int f = 0; f < tape.file_count; f++) {
        const tape_file &file = tape.files[f];
        if (file.format == TAPE_FORMAT_ROM) {
            int blocks = file.data_size > 0 ? 4 : 2;
            rom_block b;
            if (!rom_read_block(p, at, &b))
                return headers;
            headers.push_back(b.bytes);
            at = b.next;
            for (int k = 1; k < blocks; k++) {
                if (!rom_read_block(p, at, &b))
                    return headers;
                at = b.next;
            }
        } else {
            turbo_block b;
            size_t header_size = countdown_length(file.format) + TAPE_HEADER_BLOCK_SIZE;
            if (!turbo_read_block(p, classes_of(file.format), at, header_size, &b))
                return headers;
            headers.push_back(b.bytes);
            at = b.next;
            if (file.data_size > 0) {
                if (!turbo_read_block(p, classes_of(file.format), at, countdown_length(file.format) + 2 + file.data_size, &b))
                    return headers;
                at = b.next;
            }
        }
    }
    return headers;
}

pulse_list synthesize(const tape_desc &tape)
{
    pulse_list p;
    tape_synthesize(&tape, &p);
    return p;
}

// A tape with one file and nothing else: no silence around it.
tape_desc one_file_tape(tape_format format, const char *name, uint32_t data_size)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.trailing_gap_ms = 0;
    tape_file *file = tape_add_file(&tape, format, reinterpret_cast<const uint8_t *>(name), strlen(name));
    file->gap_ms = 0;
    file->data_size = data_size;
    return tape;
}

// ---- Dump header and samples ---------------------------------------------

TEST(tape_dump, header_bytes_for_each_mode_machine_and_video)
{
    struct row {
        int mode, machine, video;
        uint8_t both_edges, machine_byte, video_byte;
    };
    const row rows[] = {
        {0, 0, 0, 0, 0x00, 0}, {1, 0, 1, 0, 0x00, 1}, {0, 1, 0, 0, 0x01, 0}, {1, 2, 1, 0, 0x02, 1},
        {2, 0, 0, 1, 0x20, 0}, {2, 2, 1, 1, 0x22, 1}, {3, 0, 0, 1, 0x30, 0}, {3, 1, 1, 1, 0x31, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " machine " + std::to_string(r.machine) + " video " +
                     std::to_string(r.video));
        uint8_t h[TAPE_DUMP_HEADER_SIZE];
        memset(h, 0xEE, sizeof h);
        tape_dump_header(h, r.mode, r.machine, r.video);
        EXPECT_EQ(0, memcmp(h, "ZOLV-TAP-RAW", 12));
        EXPECT_EQ(r.both_edges, h[12]);
        EXPECT_EQ(r.machine_byte, h[13]);
        EXPECT_EQ(r.video_byte, h[14]);
        EXPECT_EQ(0x10, h[15]);
        const uint8_t clock[4] = {0x80, 0x84, 0x1E, 0x00};
        EXPECT_EQ(0, memcmp(h + 16, clock, 4));
    }
}

std::vector<uint16_t> samples_of(const byte_list &dump, size_t from)
{
    std::vector<uint16_t> samples;
    for (size_t i = from; i + 1 < dump.size(); i += 2)
        samples.push_back(static_cast<uint16_t>(dump[i] | dump[i + 1] << 8));
    return samples;
}

TEST(tape_dump, long_pulses_split_into_overflow_samples_and_rest)
{
    struct row {
        uint32_t counts;
        std::vector<uint16_t> samples;
    };
    const row rows[] = {
        {0, {0}},
        {780, {780}},
        {0xFFFE, {0xFFFE}},
        // 0xFFFF itself means 65,536: the one length that cannot be told.
        {0xFFFF, {0xFFFE}},
        {0x10000, {0xFFFF, 0}},
        {0x10001, {0xFFFF, 1}},
        {0x1FFFE, {0xFFFF, 0xFFFE}},
        {0x1FFFF, {0xFFFF, 0xFFFE}},
        {0x20000, {0xFFFF, 0xFFFF, 0}},
        {1000000, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                   0xFFFF, 0xFFFF, 0xFFFF, 16960}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.counts);
        byte_list dump;
        tape_append_samples(&dump, r.counts);
        EXPECT_EQ(r.samples, samples_of(dump, 0));
        // Read back as the device's rule has it, the length is kept.
        uint64_t total = 0;
        for (uint16_t s : samples_of(dump, 0))
            total += s == 0xFFFF ? 65536 : s;
        EXPECT_EQ(r.counts == 0xFFFF || r.counts == 0x1FFFF ? r.counts - 1 : r.counts, total);
    }
}

TEST(tape_dump, whole_dump_is_header_then_samples_little_endian)
{
    byte_list dump = {0xAA};  // appended to, not replaced
    tape_write_dump({0x0250, 70000, 0x1234}, 3, 2, 1, &dump);
    ASSERT_EQ(1u + 20 + 2 + 4 + 2, dump.size());
    EXPECT_EQ(0xAA, dump[0]);
    uint8_t header[TAPE_DUMP_HEADER_SIZE];
    tape_dump_header(header, 3, 2, 1);
    EXPECT_EQ(0, memcmp(dump.data() + 1, header, sizeof header));
    const byte_list samples = {0x50, 0x02, 0xFF, 0xFF, 0x70, 0x11, 0x34, 0x12};
    EXPECT_EQ(samples, byte_list(dump.begin() + 21, dump.end()));
}

TEST(tape_dump, half_waves_keep_every_pulse_length)
{
    pulse_list p = {780, 1073, 1, 0, 4000001};
    tape_split_half_waves(&p);
    EXPECT_EQ((pulse_list{390, 390, 536, 537, 0, 1, 0, 0, 2000000, 2000001}), p);
}

// ---- The description ------------------------------------------------------

TEST(tape_desc, files_get_defaults_and_names_are_padded_with_spaces)
{
    tape_desc tape;
    tape_desc_init(&tape);
    EXPECT_EQ(0, tape.file_count);
    const uint8_t name[] = {'a', 'B', 0xA0};
    tape_file *file = tape_add_file(&tape, TAPE_FORMAT_TURRICAN, name, sizeof name);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(&tape.files[0], file);
    EXPECT_EQ(1, tape.file_count);
    EXPECT_EQ(TAPE_FORMAT_TURRICAN, file->format);
    EXPECT_EQ(1, file->file_type);
    EXPECT_EQ(0x0801, file->start_address);
    EXPECT_EQ(0u, file->glitch_byte);
    const byte_list expected = {'a', 'B', 0xA0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(expected, name_of(*file));

    uint8_t seventeen[17];
    memset(seventeen, 'X', sizeof seventeen);
    EXPECT_EQ(nullptr, tape_add_file(&tape, TAPE_FORMAT_ROM, seventeen, 17));
    EXPECT_NE(nullptr, tape_add_file(&tape, TAPE_FORMAT_ROM, seventeen, 16));
    EXPECT_NE(nullptr, tape_add_file(&tape, TAPE_FORMAT_ROM, seventeen, 0));
    while (tape.file_count < TAPE_MAX_FILES)
        ASSERT_NE(nullptr, tape_add_file(&tape, TAPE_FORMAT_ROM, seventeen, 1));
    EXPECT_EQ(nullptr, tape_add_file(&tape, TAPE_FORMAT_ROM, seventeen, 1));
    EXPECT_EQ(TAPE_MAX_FILES, tape.file_count);
}

// ---- ROM files -------------------------------------------------------------

TEST(tape_rom, file_has_header_repeat_data_and_repeat_with_exact_bytes)
{
    tape_desc tape = one_file_tape(TAPE_FORMAT_ROM, "hello\xA0 World!", 300);
    tape.files[0].file_type = 3;
    tape.files[0].start_address = 0xC000;
    tape.seed = 7;
    pulse_list p = synthesize(tape);

    rom_block header, repeat, data, data_repeat;
    ASSERT_TRUE(rom_read_block(p, 0, &header));
    ASSERT_TRUE(rom_read_block(p, header.next, &repeat));
    ASSERT_TRUE(rom_read_block(p, repeat.next, &data));
    ASSERT_TRUE(rom_read_block(p, data.next, &data_repeat));
    rom_block none;
    EXPECT_FALSE(rom_read_block(p, data_repeat.next, &none));

    // Header: countdown, file type, start and end (little-endian), the name,
    // spaces up to 192 bytes, XOR checksum.
    EXPECT_EQ(TAPE_ROM_HEADER_PILOT, header.pilot);
    ASSERT_EQ(9u + 192 + 1, header.bytes.size());
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(0x89 - i, header.bytes[i]) << i;
    const byte_list head = {3, 0x00, 0xC0, 0x2C, 0xC1};
    EXPECT_EQ(head, byte_list(header.bytes.begin() + 9, header.bytes.begin() + 14));
    EXPECT_EQ(padded_name("hello\xA0 World!"), byte_list(header.bytes.begin() + 14, header.bytes.begin() + 30));
    for (size_t i = 30; i < 9 + 192; i++)
        EXPECT_EQ(0x20, header.bytes[i]) << i;
    EXPECT_EQ(xor_of(header.bytes, 9, 9 + 192), header.bytes[9 + 192]);
    EXPECT_TRUE(header.parity_ok);

    // The repeat counts down from 0x09 after a short pilot; the rest is equal.
    EXPECT_EQ(TAPE_ROM_REPEAT_GAP, repeat.pilot);
    ASSERT_EQ(header.bytes.size(), repeat.bytes.size());
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(0x09 - i, repeat.bytes[i]) << i;
    EXPECT_TRUE(std::equal(header.bytes.begin() + 9, header.bytes.end(), repeat.bytes.begin() + 9));

    // Data: a long pilot after a pause, 300 bytes and their checksum, twice.
    EXPECT_EQ(TAPE_ROM_DATA_PILOT, data.pilot);
    ASSERT_EQ(9u + 300 + 1, data.bytes.size());
    EXPECT_EQ(0x89, data.bytes[0]);
    EXPECT_EQ(0x81, data.bytes[8]);
    EXPECT_NE(1, data.bytes[9] & 0xFD) << "a data block must not pass for a program header";
    EXPECT_EQ(xor_of(data.bytes, 9, 9 + 300), data.bytes[9 + 300]);
    EXPECT_TRUE(data.parity_ok);
    EXPECT_EQ(TAPE_ROM_REPEAT_GAP, data_repeat.pilot);
    EXPECT_EQ(0x09, data_repeat.bytes[0]);
    EXPECT_TRUE(std::equal(data.bytes.begin() + 9, data.bytes.end(), data_repeat.bytes.begin() + 9));

    // The copies end in runs of short pulses; there is a pause before the data.
    EXPECT_EQ(data_repeat.next + TAPE_ROM_REPEAT_GAP, p.size());
    EXPECT_EQ(660000u, p[repeat.next + TAPE_ROM_REPEAT_GAP]);
}

TEST(tape_rom, header_alone_when_there_is_no_data)
{
    tape_desc tape = one_file_tape(TAPE_FORMAT_ROM, "NOTES", 0);
    tape.files[0].file_type = 4;
    pulse_list p = synthesize(tape);
    rom_block header, repeat, none;
    ASSERT_TRUE(rom_read_block(p, 0, &header));
    ASSERT_TRUE(rom_read_block(p, header.next, &repeat));
    EXPECT_FALSE(rom_read_block(p, repeat.next, &none));
    EXPECT_EQ(4, header.bytes[9]);
    // End address = start address when nothing follows.
    EXPECT_EQ(header.bytes[10], header.bytes[12]);
    EXPECT_EQ(header.bytes[11], header.bytes[13]);
}

TEST(tape_rom, sequential_file_is_its_header_and_blocks_of_191_bytes)
{
    tape_desc tape = one_file_tape(TAPE_FORMAT_ROM, "NOTES", 200);
    tape.files[0].seq = true;
    tape.files[0].file_type = 1;       // not used
    tape.files[0].start_address = 0x1234;
    pulse_list p = synthesize(tape);
    rom_block header, repeat;
    ASSERT_TRUE(rom_read_block(p, 0, &header));
    ASSERT_TRUE(rom_read_block(p, header.next, &repeat));
    EXPECT_EQ(byte_list(header.bytes.begin() + 9, header.bytes.end()),
              byte_list(repeat.bytes.begin() + 9, repeat.bytes.end()));
    // File type 4 and the bounds of the tape buffer.
    EXPECT_EQ((byte_list{4, 0x3C, 0x03, 0xFC, 0x03}), byte_list(header.bytes.begin() + 9, header.bytes.begin() + 14));
    // 200 bytes and the 0 after them: two blocks, each with its repeat.
    byte_list text;
    size_t at = repeat.next;
    for (int k = 0; k < 2; ++k) {
        rom_block first, again;
        ASSERT_TRUE(rom_read_block(p, at, &first)) << k;
        ASSERT_TRUE(rom_read_block(p, first.next, &again)) << k;
        at = again.next;
        EXPECT_EQ(TAPE_ROM_HEADER_PILOT, first.pilot);
        EXPECT_TRUE(first.parity_ok);
        ASSERT_EQ(9u + 192 + 1, first.bytes.size());
        EXPECT_EQ(0x89, first.bytes[0]);
        EXPECT_EQ(0x09, again.bytes[0]);
        EXPECT_TRUE(std::equal(first.bytes.begin() + 9, first.bytes.end(), again.bytes.begin() + 9));
        EXPECT_EQ(2, first.bytes[9]);
        EXPECT_EQ(xor_of(first.bytes, 9, 9 + 192), first.bytes[9 + 192]);
        text.insert(text.end(), first.bytes.begin() + 10, first.bytes.begin() + 9 + 192);
    }
    rom_block none;
    EXPECT_FALSE(rom_read_block(p, at, &none));
    ASSERT_EQ(382u, text.size());
    for (size_t i = 0; i < 200; ++i)
        EXPECT_TRUE(text[i] >= 0x20 && text[i] < 0x60) << i;
    EXPECT_EQ(byte_list(182, 0), byte_list(text.begin() + 200, text.end()));
    EXPECT_EQ(2u * 193, tape_block_bytes(&tape.files[0], TAPE_BLOCK_DATA_REPEAT));
}

// ---- Turbo files -----------------------------------------------------------

class tape_turbo : public ::testing::TestWithParam<tape_format> {};

TEST_P(tape_turbo, file_has_header_and_data_with_exact_bytes)
{
    const tape_format format = GetParam();
    const size_t countdown = countdown_length(format);
    const turbo_classes &classes = classes_of(format);
    tape_desc tape = one_file_tape(format, "GAME  ", 100);
    tape.files[0].file_type = 2;
    tape.files[0].start_address = 0x1234;
    pulse_list p = synthesize(tape);

    turbo_block header, data;
    ASSERT_TRUE(turbo_read_block(p, classes, 0, countdown + TAPE_HEADER_BLOCK_SIZE, &header));
    EXPECT_EQ(TAPE_TURBO_HEADER_PILOT, header.pilot);
    EXPECT_GE(header.pilot, 959u) << "the decoders need at least 959 pilot bytes";
    for (size_t i = 0; i < countdown; i++)
        EXPECT_EQ(countdown - i, header.bytes[i]) << i;
    // File type, then five bytes: start, end, and a zero.
    const byte_list head = {2, 0x34, 0x12, 0x98, 0x12, 0x00};
    EXPECT_EQ(head, byte_list(header.bytes.begin() + countdown, header.bytes.begin() + countdown + 6));
    EXPECT_EQ(padded_name("GAME"), byte_list(header.bytes.begin() + countdown + 6,
                                             header.bytes.begin() + countdown + 22));
    for (size_t i = countdown + 22; i < header.bytes.size(); i++)
        EXPECT_EQ(0x20, header.bytes[i]) << i;

    ASSERT_TRUE(turbo_read_block(p, classes, header.next, countdown + 1 + 100 + 1, &data));
    EXPECT_EQ(TAPE_TURBO_DATA_PILOT, data.pilot);
    EXPECT_LT(data.pilot, 959u) << "a data block must not pass for a header";
    EXPECT_EQ(countdown, data.bytes[0]);
    EXPECT_EQ(0x00, data.bytes[countdown]) << "data block type";
    EXPECT_EQ(xor_of(data.bytes, countdown + 1, countdown + 101), data.bytes[countdown + 101]);
    EXPECT_EQ(data.next, p.size()) << "nothing after the data block";
}

TEST_P(tape_turbo, header_alone_when_there_is_no_data)
{
    const tape_format format = GetParam();
    tape_desc tape = one_file_tape(format, "X", 0);
    pulse_list p = synthesize(tape);
    EXPECT_EQ((TAPE_TURBO_HEADER_PILOT + tape_header_bytes(format)) * 8, p.size());
}

INSTANTIATE_TEST_SUITE_P(formats, tape_turbo, ::testing::Values(TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN),
                         [](const ::testing::TestParamInfo<tape_format> &info) {
                             return info.param == TAPE_FORMAT_TT250 ? std::string("tt250")
                                                                    : std::string("turrican");
                         });

// ---- Every loader of the table, read bit by bit ----------------------------

// A small reader of one pulse per bit: each pulse's value in tape image units
// (a C64 PAL's cycles / 8) is put in the row's class for bit 0 or bit 1, and
// bytes are made of eight in the row's bit order. A pulse in neither class
// ends the stream.
struct row_reader {
    const tape_loader_row &row;
    const pulse_list &p;
    size_t at = 0;

    // A pulse's class, or -1.
    int pulse_class()
    {
        if (at >= p.size())
            return -1;
        const double value = p[at++] * 985248.0 / 16000000.0;
        for (int c = 0; c < 2; c++) {
            if (value >= row.ranges[0][c].from - 0.5 && value < row.ranges[0][c].to - 0.5)
                return c;
        }
        return -1;
    }

    // A bit: a pulse, or for a row that writes a 1 bit as two pulses of
    // class 1, both of them.
    int bit()
    {
        const int c = pulse_class();
        if (c != 1 || row.encoding != tape_bit_encoding::pulse_or_pair)
            return c;
        return pulse_class() == 1 ? 1 : -1;
    }

    // A byte, or -1: after the 1 bits that lead each byte of a Visiload
    // tape, as its boot says (the synthesizer's boot says one).
    int byte()
    {
        const int lead = row.boot == tape_boot::visiload ? TAPE_VISILOAD_LEAD_BITS : 0;
        for (int n = 0; n < lead; n++) {
            if (bit() != 1)
                return -1;
        }
        int value = 0;
        for (int n = 0; n < 8; n++) {
            const int b = bit();
            if (b < 0)
                return -1;
            value |= b << (row.order == tape_bit_order::msb_first ? 7 - n : n);
        }
        return value;
    }

    // Pilot bytes up to the first other byte, which is returned.
    int pilot(uint32_t *count)
    {
        *count = 0;
        int b;
        while ((b = byte()) == row.pilot_byte)
            ++*count;
        return b;
    }

    byte_list bytes(size_t n)
    {
        byte_list out;
        for (size_t i = 0; i < n; i++) {
            const int b = byte();
            if (b < 0)
                break;
            out.push_back(static_cast<uint8_t>(b));
        }
        return out;
    }
};

// A 16-bit field of a header in the row's byte order.
uint32_t word_at(const byte_list &h, uint32_t at, bool big_endian)
{
    return big_endian ? h[at] << 8 | h[at + 1] : h[at] | h[at + 1] << 8;
}

// The end field that a header of the row gives for a file, spelled out here.
uint32_t expected_end(const tape_loader_row &row, uint32_t start, uint32_t size)
{
    switch (row.header.end_rule) {
    case tape_end_rule::end_exclusive:
        return (start + size) & 0xFFFF;
    case tape_end_rule::end_inclusive:
        return (start + size - 1) & 0xFFFF;
    case tape_end_rule::size:
        return size;
    case tape_end_rule::negative_size:
        return (0x10000 - size) & 0xFFFF;
    case tape_end_rule::chain:
        break;  // no end field: see tape_chain below
    case tape_end_rule::size_byte:
        break;  // blocks of their own: see read_byte_sized
    }
    return 0;
}

// The check of a kind over bytes, the first of which loads at `first`.
uint8_t check_of(tape_checksum kind, const byte_list &bytes, uint8_t check, uint32_t first = 0)
{
    for (uint8_t b : bytes) {
        if (kind == tape_checksum::add_byte)
            check = static_cast<uint8_t>(check + b);
        else if (kind == tape_checksum::add_one_byte)
            check = static_cast<uint8_t>(check + b + 1);
        else
            check ^= b;
        // Snakeload 5.1 counts each byte at the end of a page.
        if (kind == tape_checksum::xor_page_ends && (first++ & 0xFF) == 0xFF)
            check = static_cast<uint8_t>(check + 1);
    }
    return check;
}

struct row_case {
    tape_loader loader;
    bool bad_checksum;
};

// A case as messages give it: "freeload, bad checksum".
void PrintTo(const row_case &c, std::ostream *out)
{
    *out << tape_loader_of(c.loader).key << (c.bad_checksum ? ", bad checksum" : "");
}

class tape_row : public ::testing::TestWithParam<row_case> {};

// A row's sync bytes, those it lists or those it counts.
byte_list sync_of(const tape_loader_row &row)
{
    byte_list sync;
    for (int i = 0; i < row.sync_length; ++i)
        sync.push_back(tape_sync_byte(row, i));
    return sync;
}

// A chain of sub-blocks that carry their address, read as Novaload Special,
// Ocean/Imagine and Palace lay it out: a pilot of 0 bits and a 1 bit and the
// flag bytes (Palace: of $01 bytes, and the file's sync), then for each page
// from `page` on the lead (Ocean: a byte 0 or 1, Palace: the block sync,
// then the page), 256 bytes (the file's size, then 0 to the page's end)
// and, for Novaload Special, the sum of the page and those bytes (Palace:
// their XOR, and F1 a byte 0); then a trailer of the end page, which makes
// the lead that ends the chain (Palace: nothing).
void read_chain(row_reader &r, const tape_loader_row &row, uint8_t page, uint32_t size, bool bad_checksum)
{
    uint32_t pilot = 0;
    if (row.pilot_kind == tape_pilot_kind::byte) {
        const int first = r.pilot(&pilot);
        ASSERT_GE(first, 0);
        byte_list sync = {static_cast<uint8_t>(first)};
        const byte_list rest = r.bytes(row.sync_length - 1u);
        sync.insert(sync.end(), rest.begin(), rest.end());
        EXPECT_EQ(sync_of(row), sync);
    } else {
        int b = 0;
        while ((b = r.bit()) == 0)
            ++pilot;
        EXPECT_EQ(1, b) << "the sync bit after the pilot";
        EXPECT_EQ(sync_of(row), r.bytes(row.sync_length));
    }
    EXPECT_GE(pilot, row.pilot_min);
    const bool ocean = row.header.size == 2;
    const uint32_t pages = (size + 255) / 256;
    for (uint32_t k = 0; k < pages; ++k) {
        if (row.lead_length > 0) {
            EXPECT_EQ(byte_list(row.lead, row.lead + row.lead_length), r.bytes(row.lead_length)) << "the lead's opening";
        } else if (ocean) {
            EXPECT_EQ(0, r.byte()) << "the byte before the page";
        }
        EXPECT_EQ(page + k, r.byte()) << "the page of sub-block " << k;
        const byte_list data = r.bytes(256);
        ASSERT_EQ(256u, data.size());
        for (uint32_t i = size - 256 * k; i < 256; ++i)
            EXPECT_EQ(0, data[i]) << "padding at " << i;
        const uint8_t wrong = bad_checksum && k + 1 == pages ? 0xFF : 0;
        if (row.data_check == tape_checksum::sub_block_add) {
            const auto sum = static_cast<uint8_t>(check_of(tape_checksum::add_byte, data, 0) + page + k);
            EXPECT_EQ(sum ^ wrong, r.byte()) << "check of sub-block " << k;
        } else if (row.data_check == tape_checksum::sub_block_xor) {
            EXPECT_EQ(check_of(tape_checksum::xor_byte, data, 0) ^ wrong, r.byte()) << "check of sub-block " << k;
        }
        EXPECT_EQ(byte_list(row.sub_block_tail, 0), r.bytes(row.sub_block_tail)) << "the tail of sub-block " << k;
    }
    if (row.chain_to_gap)
        return;  // no lead ends the chain
    EXPECT_EQ(byte_list(row.header.size + 16u, row.header.chain_end), r.bytes(row.header.size + 16u))
        << "the trailer of the end page, its first bytes the lead that ends the chain";
}

// A file in blocks whose header gives the size in a byte (Cyberload F3), read
// as that loader lays them out: blocks of up to 256 bytes at consecutive
// addresses, each with its pilot, sync and header of 8 bytes (the start,
// low byte first; the size, 0 for 256; the check byte, which makes the XOR
// of the whole block 0; four bytes more), then its data. The last block's
// check is off by $FF with bad_checksum.
void read_byte_sized(row_reader &r, const tape_loader_row &row, uint32_t start, uint32_t size, bool bad_checksum)
{
    const uint32_t blocks = (size + 255) / 256;
    for (uint32_t k = 0; k < blocks; ++k) {
        uint32_t pilot = 0;
        EXPECT_EQ(row.sync[0], r.pilot(&pilot)) << "the sync of block " << k;
        EXPECT_EQ(tape_block_pilot(row), pilot);
        EXPECT_GE(pilot, row.pilot_min);
        const byte_list header = r.bytes(8);
        ASSERT_EQ(8u, header.size());
        const uint32_t n = std::min<uint32_t>(256, size - 256 * k);
        EXPECT_EQ((start + 256 * k) & 0xFFFF, word_at(header, 0, false)) << "the start of block " << k;
        EXPECT_EQ(n & 0xFF, header[2]) << "the size of block " << k;
        const byte_list data = r.bytes(n);
        ASSERT_EQ(n, data.size());
        const uint8_t whole = check_of(tape_checksum::xor_byte, data, check_of(tape_checksum::xor_byte, header, 0));
        EXPECT_EQ(bad_checksum && k + 1 == blocks ? 0xFF : 0, whole) << "the XOR of block " << k;
    }
}

// A file of every loader that saves one pulse a bit: its pilot, sync, header
// fields, data and check byte as the row has them, every pulse in its class
// with the most jitter that keeps it there, and nothing after.
TEST_P(tape_row, saves_a_file_as_its_row_lays_it_out)
{
    const tape_loader_row &row = tape_loader_of(GetParam().loader);
    const tape_format format = tape_format_of(row.id);
    const uint32_t size = 300;
    tape_desc tape = one_file_tape(format, "ROW NAME", size);
    tape.jitter_percent = TAPE_JITTER_IN_CLASS;  // every pulse still in its class
    tape.files[0].start_address = 0xC123;
    tape.files[0].bad_checksum = GetParam().bad_checksum;
    // A boot file of the ROM loader, for a loader that reads its parameters
    // from one, is left out: the decoder's tests read it.
    tape.files[0].no_boot = true;
    const pulse_list p = synthesize(tape);
    row_reader r{row, p};
    const bool one_block = row.layout == tape_block_layout::header_data;

    uint32_t pilot = 0;
    if (row.layout == tape_block_layout::address_sub_blocks) {
        read_chain(r, row, 0xC1, size, GetParam().bad_checksum);
        EXPECT_EQ(p.size(), r.at) << "nothing after the trailer";
        return;
    }
    if (row.header.end_rule == tape_end_rule::size_byte) {
        read_byte_sized(r, row, 0xC123, size, GetParam().bad_checksum);
        EXPECT_EQ(p.size(), r.at) << "nothing after the last block";
        return;
    }
    byte_list sync;
    if (row.pilot_kind == tape_pilot_kind::zero_bits_one) {
        int b = 0;
        while ((b = r.bit()) == 0)
            ++pilot;
        EXPECT_EQ(1, b) << "the sync bit after the pilot";
        EXPECT_EQ(0u, pilot % 8);
        pilot /= 8;
        sync = r.bytes(row.sync_length);
    } else {
        const int first = r.pilot(&pilot);
        ASSERT_GE(first, 0);
        sync = {static_cast<uint8_t>(first)};
        const byte_list rest_of_sync = r.bytes(row.sync_length - 1u);
        sync.insert(sync.end(), rest_of_sync.begin(), rest_of_sync.end());
    }
    EXPECT_EQ(one_block ? tape_block_pilot(row) : TAPE_TURBO_HEADER_PILOT, pilot);
    EXPECT_GE(tape_pilot_of_zero_bits(row.pilot_kind) ? 8 * pilot : pilot, row.pilot_min);
    EXPECT_EQ(sync_of(row), sync);

    const tape_loader_header &h = row.header;
    const uint32_t named = h.name_counted ? 8 : 0;  // "ROW NAME", saved with its length
    const uint32_t header_size = one_block ? h.size + named : TAPE_HEADER_BLOCK_SIZE;
    const byte_list header = r.bytes(header_size);
    ASSERT_EQ(header_size, header.size());
    // Data saved backwards: the start field holds the last byte's address.
    const bool backwards = row.data_order == tape_data_order::backwards_keyed;
    const uint32_t first = backwards ? 0xC123 + size - 1 : 0xC123;
    EXPECT_EQ(first, (word_at(header, h.start + named, h.big_endian) + h.start_bias) & 0xFFFF);
    EXPECT_EQ(expected_end(row, 0xC123, size), word_at(header, h.end + named, h.big_endian));
    if (h.size_field != 0) {
        EXPECT_EQ(size + h.start_bias, word_at(header, h.size_field + named, h.big_endian));
    }
    if (h.name_length > 0) {
        // As much of the padded name as the header holds (Rainbow Arts F2: 3 bytes).
        const byte_list name = padded_name("ROW NAME");
        const uint32_t kept = std::min<uint32_t>(h.name_length, static_cast<uint32_t>(name.size()));
        EXPECT_EQ(byte_list(name.begin(), name.begin() + kept),
                  byte_list(header.begin() + h.name, header.begin() + h.name + kept));
    }
    if (h.name_counted) {
        EXPECT_EQ(named, header[0]);
        const byte_list name = padded_name("ROW NAME");
        EXPECT_EQ(byte_list(name.begin(), name.begin() + named),
                  byte_list(header.begin() + h.name, header.begin() + h.name + named));
    }
    if (h.ident_count > 0) {
        // The first of the identifier strings opens the header.
        EXPECT_EQ(byte_list(h.ident_strings[0], h.ident_strings[0] + h.ident_length),
                  byte_list(header.begin(), header.begin() + h.ident_length));
    }
    if (!one_block) {
        EXPECT_EQ(1, header[0]) << "file type";
        ASSERT_EQ(tape_checksum::none, row.header_check) << "a check of the header: read it here";
        const int first = r.pilot(&pilot);
        EXPECT_EQ(TAPE_TURBO_DATA_PILOT, pilot);
        const byte_list data_sync = r.bytes(row.sync_length - 1u);
        const byte_list sync_bytes = sync_of(row);
        EXPECT_EQ(sync_bytes[0], first);
        EXPECT_EQ(byte_list(sync_bytes.begin() + 1, sync_bytes.end()), data_sync);
        EXPECT_EQ(row.header.data_ident, r.byte());
    }
    if (row.data_check == tape_checksum::sub_block_sums) {
        // Each sub-block of 256 after the sum of every byte before it, the
        // header's and the check bytes' too; that sum again after the last.
        uint8_t sum = check_of(tape_checksum::add_byte, header, 0);
        for (uint32_t done = 0; done < size; done += 256) {
            EXPECT_EQ(sum, r.byte()) << "the check before the sub-block at " << done;
            sum = static_cast<uint8_t>(sum + sum);
            sum = check_of(tape_checksum::add_byte, r.bytes(std::min<uint32_t>(256, size - done)), sum);
        }
        EXPECT_EQ(sum ^ (GetParam().bad_checksum ? 0xFF : 0), r.byte());
        EXPECT_EQ(p.size(), r.at) << "nothing after the file";
        return;
    }
    byte_list data = r.bytes(size);
    ASSERT_EQ(size, data.size());
    if (backwards) {
        // From the last byte down, each XORed with its address's low byte.
        byte_list in_memory(size);
        for (uint32_t i = 0; i < size; i++)
            in_memory[size - 1 - i] = static_cast<uint8_t>(data[i] ^ ((first - i) & 0xFF));
        data = in_memory;
    }
    if (row.data_order == tape_data_order::keyed) {
        // Each byte XORed with the header's key, the file type unless a
        // field is there.
        EXPECT_EQ(1, header[h.key]) << "the key";
        for (uint8_t &b : data)
            b = static_cast<uint8_t>(b ^ header[h.key]);
    }
    if (row.data_check == tape_checksum::xor_in_header) {
        // The check is a byte of the header, and the data may be padded
        // with bytes of 0 up to a whole number of pages.
        const int expected = check_of(tape_checksum::xor_byte, data, 0) ^ (GetParam().bad_checksum ? 0xFF : 0);
        EXPECT_EQ(expected, header[h.check]);
        if (row.pad_to != 0) {
            const uint32_t padding = (row.pad_to - size % row.pad_to) % row.pad_to;
            EXPECT_NE(0u, padding) << "the test's file is not a whole number of pages";
            EXPECT_EQ(byte_list(padding, 0), r.bytes(padding));
        }
    } else if (row.data_check != tape_checksum::none) {
        const uint8_t before = row.check_covers_header ? check_of(row.data_check, header, 0) : 0;
        const int expected =
            check_of(row.data_check, data, before, 0xC123) ^ (GetParam().bad_checksum ? 0xFF : 0);
        EXPECT_EQ(expected, r.byte());
    }
    if (row.after_data > 0) {
        // An end-of-file marker (1) and the execution address: the start.
        const byte_list after = r.bytes(row.after_data);
        EXPECT_EQ((byte_list{1, 0x23, 0xC1}), after);
    }
    if (row.back_to_back && h.end_rule == tape_end_rule::size) {
        // The stop block: a header of size 0, and 7 pulses of 0 bits.
        const byte_list stop = r.bytes(h.size);
        ASSERT_EQ(h.size, stop.size());
        EXPECT_EQ(0u, word_at(stop, h.end, h.big_endian));
        for (int n = 0; n < 7; n++)
            EXPECT_EQ(0, r.bit());
    }
    EXPECT_EQ(p.size(), r.at) << "nothing after the file";
}

std::vector<row_case> bit_rows()
{
    std::vector<row_case> rows;
    for (const tape_loader_row &row : tape_loader_rows) {
        if (row.encoding == tape_bit_encoding::pulse_pair || row.chain.chained)
            continue;  // a chain: see tape_chain below
        rows.push_back({row.id, false});
        if (row.data_check != tape_checksum::none)
            rows.push_back({row.id, true});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(rows, tape_row, ::testing::ValuesIn(bit_rows()),
                         [](const ::testing::TestParamInfo<row_case> &info) {
                             std::string name = tape_loader_of(info.param.loader).key;
                             for (char &c : name)
                                 c = c == '-' ? '_' : c;
                             return name + (info.param.bad_checksum ? "_bad_checksum" : "");
                         });

// A file of a loader whose blocks form a chain (Bleepload): each block after
// a pilot of the byte that the block before named and the sync of its
// complement and itself; its header (that next pilot, the block number, the
// load address), its data of the row's size, a counted padding, the XOR of
// its data and an execution address; after the last, the trigger with the
// program's start and end, then 1 bits.
TEST(tape_chain, saves_blocks_that_name_the_next_ones_pilot)
{
    const tape_loader_row &row = tape_loader_bleepload_row;
    const tape_loader_chain &ch = row.chain;
    const uint32_t size = 600;  // blocks of 64, 256, 256 and 24 of 256
    tape_desc tape = one_file_tape(tape_format_of(row.id), "X", size);
    tape.jitter_percent = TAPE_JITTER_IN_CLASS;
    tape.files[0].start_address = 0xC100;
    tape.files[0].bad_checksum = true;  // the last block's check
    const pulse_list p = synthesize(tape);
    row_reader r{row, p};
    uint8_t pilot = row.pilot_byte;
    std::set<int> pilots;
    uint32_t loaded = 0;
    for (uint32_t k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        uint32_t count = 0;
        int b = 0;
        while ((b = r.byte()) == pilot)
            ++count;
        EXPECT_EQ(k == 0 ? TAPE_TURBO_BLOCK_PILOT : count, count);
        EXPECT_GE(count, row.pilot_min);
        EXPECT_EQ(static_cast<uint8_t>(~pilot), b);
        EXPECT_EQ(pilot, r.byte());
        const byte_list header = r.bytes(row.header.size);
        ASSERT_EQ(row.header.size, header.size());
        EXPECT_NE(0, header[ch.next_pilot]) << "0 would be Bleepload Special's";
        EXPECT_NE(row.pilot_byte, header[ch.next_pilot]) << "known only from the header";
        EXPECT_EQ(k, header[ch.number]);
        EXPECT_EQ(0xC100 + loaded, word_at(header, ch.load, false));
        const uint32_t block = k == 0 ? ch.first_size : ch.size;
        const byte_list data = r.bytes(block);
        ASSERT_EQ(block, data.size());
        if (loaded + block > size) {
            EXPECT_EQ(byte_list(loaded + block - size, 0), byte_list(data.begin() + (size - loaded), data.end()))
                << "the last block padded with 0s";
        }
        loaded += block;
        const int padding = r.byte();
        ASSERT_GE(padding, 0);
        EXPECT_EQ(static_cast<size_t>(padding), r.bytes(static_cast<size_t>(padding)).size());
        EXPECT_EQ(check_of(tape_checksum::xor_byte, data, 0) ^ (k == 3 ? 0xFF : 0), r.byte());
        EXPECT_EQ(ch.after_check, r.bytes(ch.after_check).size());
        pilots.insert(pilot);
        pilot = header[ch.next_pilot];
    }
    EXPECT_EQ(4u, pilots.size()) << "each block its own pilot byte";
    const byte_list trigger = r.bytes(ch.trigger_size);
    ASSERT_EQ(ch.trigger_size, trigger.size());
    EXPECT_EQ(0, trigger[0]);
    EXPECT_EQ(0xC100u, word_at(trigger, ch.trigger_start, false));
    EXPECT_EQ(0xC100u + size, word_at(trigger, ch.trigger_end, false));
    while (r.bit() == 1) {
    }
    EXPECT_EQ(p.size(), r.at) << "1 bits to the end";
}

// Damage, cuts and --glitch land where they are counted, in the header or
// the data, for a loader that saves a file as one block.
TEST(tape_row_damage, one_block_counts_header_and_data_bytes_apart)
{
    const tape_loader_row &row = tape_loader_usgold_row;
    const tape_format format = tape_format_of(row.id);
    tape_desc tape = one_file_tape(format, "X", 40);
    tape.jitter_percent = 0;
    const pulse_list clean = synthesize(tape);
    // Pulses before byte k of the header and of the data.
    const size_t header_at = (TAPE_TURBO_BLOCK_PILOT + row.sync_length) * 8;
    const size_t data_at = header_at + row.header.size * 8;
    struct damage_case {
        const char *what;
        tape_block block;
        uint32_t byte;
        size_t pulse;
    };
    const damage_case cases[] = {
        {"header byte 0", TAPE_BLOCK_HEADER, 0, header_at},
        {"header byte 17", TAPE_BLOCK_HEADER, 17, header_at + 17 * 8},
        {"data byte 0", TAPE_BLOCK_DATA, 0, data_at},
        {"the check byte", TAPE_BLOCK_DATA, 40, data_at + 40 * 8},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.what);
        tape_desc damaged = tape;
        ASSERT_TRUE(tape_add_damage(&damaged.files[0], c.block, c.byte));
        ASSERT_EQ(nullptr, tape_file_problem(&damaged.files[0]));
        const pulse_list p = synthesize(damaged);
        ASSERT_EQ(clean.size(), p.size());
        for (size_t i = 0; i < p.size(); i++) {
            if (p[i] != clean[i]) {
                EXPECT_EQ(c.pulse, i);
                EXPECT_EQ(TAPE_GLITCH, p[i]);
                break;
            }
        }
    }
    tape_desc beyond = tape;
    ASSERT_TRUE(tape_add_damage(&beyond.files[0], TAPE_BLOCK_DATA, 41));
    EXPECT_NE(nullptr, tape_file_problem(&beyond.files[0])) << "past the check byte";
    beyond = tape;
    ASSERT_TRUE(tape_add_damage(&beyond.files[0], TAPE_BLOCK_HEADER, row.header.size));
    EXPECT_NE(nullptr, tape_file_problem(&beyond.files[0])) << "past the header";

    tape_desc glitched = tape;
    glitched.files[0].glitch_byte = row.sync_length + 1;  // the header's first byte
    EXPECT_EQ(row.sync_length + row.header.size, tape_header_bytes(format));
    const pulse_list g = synthesize(glitched);
    EXPECT_EQ(TAPE_GLITCH, g[header_at]);

    tape_desc cut = tape;
    cut.files[0].cut_block = TAPE_BLOCK_DATA;
    cut.files[0].cut_bytes = 10;
    cut.files[0].cut_ends_tape = true;
    EXPECT_EQ(data_at + 10 * 8, synthesize(cut).size());
}

// ---- Timing ----------------------------------------------------------------

struct format_timing {
    tape_format format;
    std::vector<uint32_t> nominal;
};

const format_timing timings[] = {
    {TAPE_FORMAT_ROM, {TAPE_ROM_SHORT, TAPE_ROM_MEDIUM, TAPE_ROM_LONG}},
    {TAPE_FORMAT_TT250, {TAPE_TT250_ZERO, TAPE_TT250_ONE}},
    {TAPE_FORMAT_TURRICAN, {TAPE_TURRICAN_ZERO, TAPE_TURRICAN_ONE}},
};

// The nominal length a pulse was jittered from: the nearest one.
uint32_t nearest(const std::vector<uint32_t> &nominal, uint32_t counts)
{
    uint32_t best = nominal[0];
    for (uint32_t n : nominal)
        if ((counts > n ? counts - n : n - counts) < (counts > best ? counts - best : best - counts))
            best = n;
    return best;
}

bool in_class(tape_format format, uint32_t counts)
{
    if (format == TAPE_FORMAT_ROM)
        return rom_class_of(counts) != ROM_NONE;
    return turbo_bit(classes_of(format), counts) >= 0;
}

TEST(tape_timing, jitter_stays_within_its_bound_and_every_pulse_in_class)
{
    for (uint32_t jitter : {0u, 4u, TAPE_JITTER_IN_CLASS}) {
        for (const format_timing &t : timings) {
            SCOPED_TRACE("jitter " + std::to_string(jitter) + " format " + std::to_string(t.format));
            tape_desc tape = one_file_tape(t.format, "JITTER", 2000);
            tape.jitter_percent = jitter;
            tape.seed = 99;
            pulse_list p = synthesize(tape);
            uint32_t worst = 0;
            size_t bad = 0;
            for (uint32_t counts : p) {
                if (counts == 660000)  // the pause between ROM header and data
                    continue;
                uint32_t n = nearest(t.nominal, counts);
                uint32_t off = counts > n ? counts - n : n - counts;
                worst = off * 100 > worst * n ? off * 100 / n : worst;
                if (off > n * jitter / 100 || !in_class(t.format, counts))
                    bad++;
            }
            EXPECT_EQ(0u, bad);
            // The spread is used, not only bounded.
            if (jitter > 1)
                EXPECT_GE(worst, jitter - 1);
            else
                EXPECT_EQ(0u, worst);
        }
    }
}

TEST(tape_timing, larger_jitter_on_request_leaves_the_classes)
{
    for (const format_timing &t : timings) {
        SCOPED_TRACE(t.format);
        tape_desc tape = one_file_tape(t.format, "WOBBLY", 500);
        tape.jitter_percent = 30;
        pulse_list p = synthesize(tape);
        size_t outside = 0;
        for (uint32_t counts : p)
            outside += counts != 660000 && !in_class(t.format, counts);
        EXPECT_GT(outside, 100u);
    }
}

// A deck that runs fast or slow, or whose speed wobbles: each pulse of a file
// is its nominal length times 100 / (100 + speed) and times 1 + wow / 100 x
// sin(2 pi t), t the seconds of tape before it; the silence stays as it is.
TEST(tape_timing, speed_and_wow_change_every_pulse_of_the_files_as_said)
{
    struct row {
        const char *what;
        int32_t speed;
        uint32_t wow;
        double shortest, longest;  // of pulse / nominal over the tape
    };
    const row rows[] = {
        {"fast", 10, 0, 100.0 / 110, 100.0 / 110},
        {"slow", -10, 0, 100.0 / 90, 100.0 / 90},
        {"wow", 0, 5, 0.95, 1.05},
        {"slow with wow", -5, 2, 100.0 / 95 * 0.98, 100.0 / 95 * 1.02},
    };
    for (const format_timing &t : timings) {
        tape_desc steady = one_file_tape(t.format, "SPEED", 3000);
        steady.jitter_percent = 0;
        steady.files[0].gap_ms = 100;
        const pulse_list nominal = synthesize(steady);
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.what) + " format " + std::to_string(t.format));
            tape_desc tape = steady;
            tape.speed_percent = r.speed;
            tape.wow_percent = r.wow;
            const pulse_list p = synthesize(tape);
            ASSERT_EQ(nominal.size(), p.size());
            EXPECT_EQ(nominal[0], p[0]) << "the silence before the file";
            double shortest = 2, longest = 0;
            uint64_t elapsed = 0;
            for (size_t i = 0; i < p.size(); i++) {
                const bool pulse = std::count(t.nominal.begin(), t.nominal.end(), nominal[i]) > 0;
                if (pulse) {
                    const double seconds = static_cast<double>(elapsed) / TAPE_SAMPLE_CLOCK;
                    const double played = nominal[i] * 100.0 / (100.0 + r.speed) *
                                          (1.0 + r.wow / 100.0 * std::sin(2.0 * 3.14159265358979323846 * seconds));
                    ASSERT_NEAR(played, p[i], 0.5) << i;
                    shortest = std::min(shortest, p[i] / static_cast<double>(nominal[i]));
                    longest = std::max(longest, p[i] / static_cast<double>(nominal[i]));
                } else {
                    EXPECT_EQ(nominal[i], p[i]) << i;
                }
                elapsed += p[i];
            }
            // The tape lasts long enough for the wow to reach both ends.
            EXPECT_NEAR(r.shortest, shortest, 0.002);
            EXPECT_NEAR(r.longest, longest, 0.002);
        }
    }
}

TEST(tape_timing, same_seed_same_tape_other_seed_other_tape)
{
    tape_desc tape;
    tape_demo(&tape);
    pulse_list a = synthesize(tape);
    EXPECT_EQ(a, synthesize(tape));
    tape.seed = 2;
    pulse_list b = synthesize(tape);
    EXPECT_NE(a, b);

    // The data bytes come from the seed alone, not from the jitter.
    tape_desc steady = one_file_tape(TAPE_FORMAT_ROM, "DATA", 64);
    pulse_list jittered = synthesize(steady);
    steady.jitter_percent = 0;
    pulse_list exact = synthesize(steady);
    rom_block x, y;
    size_t at_x = 0, at_y = 0;
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(rom_read_block(jittered, at_x, &x));
        ASSERT_TRUE(rom_read_block(exact, at_y, &y));
        at_x = x.next;
        at_y = y.next;
    }
    EXPECT_EQ(x.bytes, y.bytes);
}

// ---- Glitches, silence and noise -------------------------------------------

TEST(tape_glitch, one_pulse_out_of_class_at_the_chosen_header_byte)
{
    struct row {
        tape_format format;
        uint32_t byte;
        size_t index;  // where the glitch lands: pilot, then byte - 1 whole bytes
    };
    const row rows[] = {
        {TAPE_FORMAT_ROM, 1, TAPE_ROM_HEADER_PILOT + 2},
        {TAPE_FORMAT_ROM, 20, TAPE_ROM_HEADER_PILOT + 19 * 20 + 2},
        {TAPE_FORMAT_ROM, 202, TAPE_ROM_HEADER_PILOT + 201 * 20 + 2},
        {TAPE_FORMAT_TT250, 1, TAPE_TURBO_HEADER_PILOT * 8},
        {TAPE_FORMAT_TT250, 20, (TAPE_TURBO_HEADER_PILOT + 19) * 8},
        {TAPE_FORMAT_TURRICAN, 25, (TAPE_TURBO_HEADER_PILOT + 24) * 8},
        {TAPE_FORMAT_TURRICAN, 204, (TAPE_TURBO_HEADER_PILOT + 203) * 8},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("format " + std::to_string(r.format) + " byte " + std::to_string(r.byte));
        tape_desc tape = one_file_tape(r.format, "GLITCH", 16);
        tape.jitter_percent = 0;
        pulse_list clean = synthesize(tape);
        tape.files[0].glitch_byte = r.byte;
        pulse_list glitched = synthesize(tape);
        ASSERT_EQ(clean.size(), glitched.size());
        size_t differences = 0;
        for (size_t i = 0; i < clean.size(); i++) {
            if (clean[i] != glitched[i]) {
                differences++;
                EXPECT_EQ(r.index, i);
                EXPECT_EQ(TAPE_GLITCH, glitched[i]);
            }
        }
        EXPECT_EQ(1u, differences);
        EXPECT_FALSE(in_class(TAPE_FORMAT_ROM, TAPE_GLITCH));
        EXPECT_FALSE(in_class(TAPE_FORMAT_TT250, TAPE_GLITCH));
        EXPECT_FALSE(in_class(TAPE_FORMAT_TURRICAN, TAPE_GLITCH));
    }
    EXPECT_EQ(202u, tape_header_bytes(TAPE_FORMAT_ROM));
    EXPECT_EQ(201u, tape_header_bytes(TAPE_FORMAT_TT250));
    EXPECT_EQ(204u, tape_header_bytes(TAPE_FORMAT_TURRICAN));
}

TEST(tape_gaps, silence_and_noise_before_each_file_and_silence_at_the_end)
{
    tape_desc tape = one_file_tape(TAPE_FORMAT_TT250, "A", 0);
    tape.files[0].gap_ms = 0;
    tape_add_file(&tape, TAPE_FORMAT_TT250, reinterpret_cast<const uint8_t *>("B"), 1)->data_size = 0;
    tape.files[1].gap_ms = 1500;
    tape.files[1].noise_pulses = 40;
    tape.trailing_gap_ms = 250;
    pulse_list p = synthesize(tape);

    const size_t file = (TAPE_TURBO_HEADER_PILOT + tape_header_bytes(TAPE_FORMAT_TT250)) * 8;
    ASSERT_EQ(file + 1 + 40 + 1 + file + 1, p.size());
    EXPECT_EQ(TAPE_TT250_ZERO, nearest({TAPE_TT250_ZERO, TAPE_TT250_ONE}, p[0])) << "no silence in front";
    EXPECT_EQ(1500000u, p[file]);
    for (size_t i = file + 1; i < file + 41; i++) {
        EXPECT_GE(p[i], 100u);
        EXPECT_LT(p[i], 4000u);
    }
    EXPECT_EQ(1500000u, p[file + 41]);
    EXPECT_EQ(500000u, p.back());

    std::vector<byte_list> headers = read_headers(p, tape);
    ASSERT_EQ(2u, headers.size());
    EXPECT_EQ(padded_name("B"), byte_list(headers[1].begin() + 15, headers[1].begin() + 31));
}

// ---- The demo tape ---------------------------------------------------------

TEST(tape_demo, holds_named_files_of_all_three_formats_in_order)
{
    tape_desc tape;
    tape_demo(&tape);
    int formats[3] = {0, 0, 0};
    int padded = 0;
    for (int i = 0; i < tape.file_count; i++) {
        formats[tape.files[i].format]++;
        padded += tape.files[i].name[TAPE_NAME_SIZE - 1] == ' ';
        EXPECT_EQ(0u, tape.files[i].glitch_byte);
    }
    EXPECT_GE(formats[TAPE_FORMAT_ROM], 2);
    EXPECT_GE(formats[TAPE_FORMAT_TT250], 2);
    EXPECT_GE(formats[TAPE_FORMAT_TURRICAN], 2);
    EXPECT_GT(padded, 0);

    pulse_list p = synthesize(tape);
    std::vector<byte_list> headers = read_headers(p, tape);
    ASSERT_EQ(static_cast<size_t>(tape.file_count), headers.size());
    for (int i = 0; i < tape.file_count; i++) {
        const tape_file &file = tape.files[i];
        size_t name_at = file.format == TAPE_FORMAT_ROM ? 14 : countdown_length(file.format) + 6;
        EXPECT_EQ(file.file_type, headers[i][name_at - 5 - (file.format != TAPE_FORMAT_ROM)]) << i;
        EXPECT_EQ(name_of(file), byte_list(headers[i].begin() + name_at, headers[i].begin() + name_at + 16)) << i;
    }
}

TEST(tape_demo, built_dump_carries_the_requested_header)
{
    tape_desc tape;
    tape_demo(&tape);
    pulse_list p = synthesize(tape);
    byte_list expected;
    tape_write_dump(p, 1, 2, 1, &expected);
    byte_list dump;
    tape_build_demo(&dump, 1, 2, 1);
    EXPECT_EQ(expected, dump);

    // Both edges: twice the samples, each pulse in two halves.
    byte_list both;
    tape_build_demo(&both, 2, 0, 0);
    EXPECT_EQ(1, both[12]);
    EXPECT_EQ(0x20, both[13]);
    tape_split_half_waves(&p);
    byte_list halves;
    tape_write_dump(p, 2, 0, 0, &halves);
    EXPECT_EQ(halves, both);
}

// ---- Tape images -----------------------------------------------------------

byte_list tap_image(int version, int machine, int video, const byte_list &data, long size_field = -1)
{
    byte_list image = bytes_of("C64-TAPE-RAW");
    image.push_back(static_cast<uint8_t>(version));
    image.push_back(static_cast<uint8_t>(machine));
    image.push_back(static_cast<uint8_t>(video));
    image.push_back(0);
    uint32_t size = size_field < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(size_field);
    for (int i = 0; i < 4; i++)
        image.push_back(static_cast<uint8_t>(size >> (8 * i)));
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

TEST(tape_image, machine_clocks)
{
    EXPECT_EQ(985248u, tape_image_clock(0, 0));
    EXPECT_EQ(1022727u, tape_image_clock(0, 1));
    EXPECT_EQ(1108405u, tape_image_clock(1, 0));
    EXPECT_EQ(1022727u, tape_image_clock(1, 1));
    EXPECT_EQ(886724u, tape_image_clock(2, 0));
    EXPECT_EQ(894886u, tape_image_clock(2, 1));
    EXPECT_EQ(0u, tape_image_clock(3, 0));
    EXPECT_EQ(0u, tape_image_clock(0, 2));
    EXPECT_EQ(0u, tape_image_clock(-1, 0));
}

TEST(tape_image, pulses_convert_to_two_megahertz_counts)
{
    // Expected counts: cycles * 2,000,000 / clock rounded to the nearest, worked
    // out by hand; 0x42 and 0x56 on a C64 PAL, 0x30 on an NTSC one and the
    // C16 and VIC-20 rows lie above a half count.
    struct row {
        const char *what;
        int version;
        uint32_t clock;
        byte_list data;
        pulse_list pulses;
    };
    const row rows[] = {
        {"v1 PAL: bytes count 8 cycles", 1, 985248, {0x30, 0x42, 0x56, 0xFF, 0x01}, {779, 1072, 1397, 4141, 16}},
        {"v1 NTSC", 1, 1022727, {0x30, 0x56}, {751, 1345}},
        {"v1 long pulse: 24-bit cycle count", 1, 985248, {0x00, 0x10, 0x27, 0x00, 0x30}, {20299, 779}},
        {"v1 very long pulse", 1, 985248, {0x00, 0xFF, 0xFF, 0xFF}, {34056836}},
        {"v1 zero count: no pulse", 1, 985248, {0x30, 0x00, 0x00, 0x00, 0x00, 0x30}, {779, 779}},
        {"v0: zero is 256 x 8 cycles", 0, 985248, {0x30, 0x00, 0x10, 0x27}, {779, 4157, 260, 633}},
        {"v2: half-waves, coded as v1", 2, 886724, {0x1E, 0x00, 0x00, 0x01, 0x00}, {541, 577}},
        {"C16 PAL", 1, 886724, {0x3C}, {1083}},
        {"VIC-20 PAL", 1, 1108405, {0x2B}, {621}},
        {"no data", 1, 985248, {}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        byte_list image = tap_image(r.version, 0, 0, r.data);
        pulse_list pulses = {7};  // appended to, not replaced
        tape_image_info info;
        ASSERT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(image.data(), image.size(), r.clock, &pulses, &info));
        pulse_list expected = {7};
        expected.insert(expected.end(), r.pulses.begin(), r.pulses.end());
        EXPECT_EQ(expected, pulses);
        EXPECT_EQ(r.version, info.version);
        EXPECT_EQ(r.version == 2, info.half_waves);
        EXPECT_EQ(r.data.size(), info.data_size);
    }
}

TEST(tape_image, header_fields_and_a_size_field_that_lies)
{
    byte_list image = tap_image(1, 2, 1, {0x30, 0x30, 0x30}, 1);
    tape_image_info info;
    ASSERT_EQ(TAPE_IMAGE_OK, tape_image_read_header(image.data(), image.size(), &info));
    EXPECT_EQ(1, info.version);
    EXPECT_EQ(2, info.machine);
    EXPECT_EQ(1, info.video);
    EXPECT_EQ(1u, info.size_field);
    EXPECT_EQ(3u, info.data_size);
    pulse_list pulses;
    ASSERT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(image.data(), image.size(), 894886, &pulses, &info));
    EXPECT_EQ(3u, pulses.size()) << "every byte in the file is read";

    image = tap_image(1, 0, 0, {0x30}, 100000);
    pulses.clear();
    ASSERT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(image.data(), image.size(), 985248, &pulses, &info));
    EXPECT_EQ(1u, pulses.size()) << "nothing is read past the end of the file";
}

TEST(tape_image, bad_images_are_refused)
{
    struct row {
        const char *what;
        byte_list image;
        uint32_t clock;
        tape_image_result result;
    };
    byte_list short_header = tap_image(1, 0, 0, {});
    short_header.pop_back();
    byte_list wrong_signature = tap_image(1, 0, 0, {0x30});
    wrong_signature[0] = 'D';
    const row rows[] = {
        {"empty", {}, 985248, TAPE_IMAGE_TOO_SHORT},
        {"19 bytes", short_header, 985248, TAPE_IMAGE_TOO_SHORT},
        {"signature", wrong_signature, 985248, TAPE_IMAGE_BAD_SIGNATURE},
        {"version 3", tap_image(3, 0, 0, {0x30}), 985248, TAPE_IMAGE_BAD_VERSION},
        {"no clock", tap_image(1, 0, 0, {0x30}), 0, TAPE_IMAGE_BAD_MACHINE},
        {"long pulse cut after 0", tap_image(1, 0, 0, {0x30, 0x00}), 985248, TAPE_IMAGE_TRUNCATED},
        {"long pulse cut after 2 bytes", tap_image(1, 0, 0, {0x30, 0x00, 0x10, 0x27}), 985248,
         TAPE_IMAGE_TRUNCATED},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        pulse_list pulses;
        tape_image_info info;
        EXPECT_EQ(r.result, tape_image_to_pulses(r.image.data(), r.image.size(), r.clock, &pulses, &info));
        EXPECT_STRNE("no error", tape_image_result_text(r.result));
    }
}

byte_list read_data_file(const char *name)
{
    std::string data = file_read(std::string(ZOLVIK_TEST_DATA) + "/" + name);
    return byte_list(data.begin(), data.end());
}

pulse_list real_tape_pulses(const char *name, uint32_t clock)
{
    byte_list image = read_data_file(name);
    pulse_list pulses;
    tape_image_info info;
    EXPECT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(image.data(), image.size(), clock, &pulses, &info)) << name;
    return pulses;
}

// The real ROM savings decode with the reference reader: the converter keeps
// the timing that the classes expect.
TEST(tape_image, real_rom_savings_read_back)
{
    struct row {
        const char *file;
        uint32_t clock;
        uint16_t start;
        const char *name;
    };
    const row rows[] = {
        {"openroms_c64_pal_rom_romeo.tap", 985248, 0x0801, "ROMEO & JULIET"},
        {"openroms_c64_ntsc_rom_romeo.tap", 1022727, 0x0801, "ROMEO & JULIET"},
        {"openroms_c64_pal_rom_romeo_damaged.tap", 985248, 0x0801, "ROMEO & JULIET"},
        {"openroms_c128_rom_romeo.tap", 985248, 0x1C01, "ROMEO & JULIET"},
        {"sigrok_c64_realhw_rom_h.tap", 985248, 0x0801, "H"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        pulse_list p = real_tape_pulses(r.file, r.clock);
        rom_block header;
        ASSERT_TRUE(rom_read_block(p, 0, &header));
        EXPECT_GT(header.pilot, 5000u);
        ASSERT_EQ(202u, header.bytes.size());
        EXPECT_EQ(0x89, header.bytes[0]);
        EXPECT_EQ(1, header.bytes[9]);
        EXPECT_EQ(r.start, header.bytes[10] | header.bytes[11] << 8);
        EXPECT_EQ(padded_name(r.name), byte_list(header.bytes.begin() + 14, header.bytes.begin() + 30));
        EXPECT_EQ(xor_of(header.bytes, 9, 201), header.bytes[201]);
        EXPECT_TRUE(header.parity_ok);
    }
}

TEST(tape_image, real_turbo_tape_250_saving_reads_back)
{
    pulse_list p = real_tape_pulses("openroms_c64_pal_tt250_romeo.tap", 985248);
    turbo_block header;
    ASSERT_TRUE(turbo_read_block(p, tt250_classes, 0, 31, &header));
    EXPECT_GE(header.pilot, 959u);
    const byte_list countdown = {9, 8, 7, 6, 5, 4, 3, 2, 1, 1};
    EXPECT_EQ(countdown, byte_list(header.bytes.begin(), header.bytes.begin() + 10));
    EXPECT_EQ(padded_name("ROMEO & JULIET"), byte_list(header.bytes.begin() + 15, header.bytes.begin() + 31));
}

// ---- Through the tool's decoders --------------------------------------------

// Feeds every sample of a dump (its header included, as the interception
// does) through the ROM, Turbo Tape 250 and Turrican decoders in that order,
// with a reset call after each report, and returns the raw names reported.
// The first call is a reset call too, so that what earlier tests left in the
// decoders does not count.
std::vector<byte_list> chain_names(const byte_list &dump)
{
    std::vector<byte_list> names;
    unsigned char name[17] = {0};
    int reset = 1;
    for (size_t i = 0; i + 1 < dump.size(); i += 2) {
        int pulse = ((dump[i] | dump[i + 1] << 8) >> 3) & 0xFF;
        if (rom_loader_find_name(pulse, name, reset) || tt250_loader_find_name(pulse, name, reset) ||
            turrican_loader_find_name(pulse, name, reset)) {
            names.push_back(byte_list(name, name + 16));
            reset = 1;
        } else {
            reset = 0;
        }
    }
    return names;
}

byte_list dump_of(const tape_desc &tape)
{
    byte_list dump;
    tape_write_dump(synthesize(tape), 0, 0, 0, &dump);
    return dump;
}

TEST(tape_decoders, demo_tape_yields_its_names_in_order)
{
    tape_desc tape;
    tape_demo(&tape);
    std::vector<byte_list> expected;
    for (int i = 0; i < tape.file_count; i++)
        expected.push_back(name_of(tape.files[i]));
    byte_list dump;
    tape_build_demo(&dump, 0, 0, 0);
    EXPECT_EQ(expected, chain_names(dump));
}

TEST(tape_decoders, interception_prints_the_demo_names)
{
    byte_list dump;
    tape_build_demo(&dump, 0, 0, 0);
    char *text = nullptr;
    size_t text_size = 0;
    FILE *out = open_memstream(&text, &text_size);
    ASSERT_NE(nullptr, out);
    // The interception's decoders start afresh with it; 64-byte chunks.
    intercept_state state;
    intercept_init(&state);
    for (size_t at = 0; at < dump.size(); at += 64)
        intercept_chunk(&state, dump.data() + at, dump.size() - at < 64 ? dump.size() - at : 64, out);
    fclose(out);
    std::string printed(text, text_size);
    free(text);
    EXPECT_EQ("Filename intercepted: ZOLVIK DEMO.\n"
              "Filename intercepted: TURBO GAME.\n"
              "Filename intercepted: LEVEL 1.\n"
              "Filename intercepted: SPRITES.\n"
              "Filename intercepted: HISCORE.\n"
              "Filename intercepted: LEVEL 2.\n",
              printed);
}

// Every kind of file, with names the filter of the interception would
// change; only program headers whose name came through whole are reported.
TEST(tape_decoders, varied_tapes_yield_exactly_the_program_names)
{
    struct file_row {
        tape_format format;
        const char *name;
        uint8_t file_type;
        uint32_t size;
        uint32_t glitch;
    };
    const file_row files[] = {
        {TAPE_FORMAT_ROM, "FIRST", 1, 100, 0},
        {TAPE_FORMAT_TT250, "lower case", 1, 300, 0},
        {TAPE_FORMAT_ROM, "DATA FILE", 4, 0, 0},           // not a program
        {TAPE_FORMAT_TURRICAN, "\xA0\xA0SHIFTED", 2, 50, 0},
        {TAPE_FORMAT_TT250, "TYPE 3", 3, 20, 0},            // not a turbo file type
        {TAPE_FORMAT_ROM, "ABSOLUTE", 3, 40, 0},
        {TAPE_FORMAT_ROM, "BROKEN NAME", 1, 10, 22},        // glitch inside the name
        {TAPE_FORMAT_TT250, "BROKEN COUNT", 1, 10, 4},      // glitch in the countdown
        {TAPE_FORMAT_TURRICAN, "BROKEN TYPE", 1, 10, 13},   // glitch in the file type
        {TAPE_FORMAT_ROM, "AFTER NAME", 1, 10, 31},         // glitch after the name: reported
        {TAPE_FORMAT_TT250, "AFTER NAME", 2, 10, 32},
        {TAPE_FORMAT_TURRICAN, "AFTER NAME", 1, 10, 35},
        {TAPE_FORMAT_ROM, "", 1, 10, 0},                    // sixteen spaces
        {TAPE_FORMAT_TURRICAN, "SIXTEEN LETTERS!", 1, 10, 0},
        {TAPE_FORMAT_ROM, "LAST", 1, 0, 0},
    };
    const uint32_t name_end[] = {30, 31, 34};  // header byte of the last name byte
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        tape_desc tape;
        tape_desc_init(&tape);
        tape.seed = seed;
        tape.jitter_percent = TAPE_JITTER_IN_CLASS;
        std::vector<byte_list> expected;
        for (const file_row &f : files) {
            uint8_t name[TAPE_NAME_SIZE];
            size_t n = 0;
            for (const char *c = f.name; *c != '\0'; c++)
                name[n++] = static_cast<uint8_t>(*c);
            tape_file *file = tape_add_file(&tape, f.format, name, n);
            file->file_type = f.file_type;
            file->data_size = f.size;
            file->glitch_byte = f.glitch;
            file->noise_pulses = 500;
            bool program = f.format == TAPE_FORMAT_ROM ? (f.file_type == 1 || f.file_type == 3)
                                                       : (f.file_type == 1 || f.file_type == 2);
            if (program && (f.glitch == 0 || f.glitch > name_end[f.format]))
                expected.push_back(name_of(*file));
        }
        EXPECT_EQ(expected, chain_names(dump_of(tape)));
    }
}

// What the real images give, converted with their machines' clocks.
TEST(tape_decoders, real_tape_images)
{
    struct row {
        const char *file;
        int machine, video;
        std::vector<const char *> names;
    };
    const row rows[] = {
        {"openroms_c64_pal_rom_romeo.tap", 0, 0, {"ROMEO & JULIET"}},
        {"openroms_c64_ntsc_rom_romeo.tap", 0, 1, {"ROMEO & JULIET"}},
        {"openroms_c64_pal_rom_romeo_damaged.tap", 0, 0, {"ROMEO & JULIET"}},
        {"openroms_c64_pal_tt250_romeo.tap", 0, 0, {"ROMEO & JULIET"}},
        {"openroms_c128_rom_romeo.tap", 0, 0, {"ROMEO & JULIET"}},
        {"sigrok_c64_realhw_rom_h.tap", 0, 0, {"H"}},
        // The classes are the C64's. VIC-20 NTSC pulses (84-86, 119-125,
        // 164) fall inside them; VIC-20 PAL long pulses (149-151) do not,
        // nor do C16 pulses (119-121, 239-241 and 224-226 once wrapped).
        {"openroms_vic20_ntsc_rom_romeo.tap", 1, 1, {"ROMEO & JULIET"}},
        {"openroms_vic20_pal_rom_romeo.tap", 1, 0, {}},
        {"openroms_plus4_pal_rom_romeo.tap", 2, 0, {}},
        {"openroms_plus4_ntsc_rom_romeo.tap", 2, 1, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        byte_list dump;
        tape_write_dump(real_tape_pulses(r.file, tape_image_clock(r.machine, r.video)), 0, r.machine, r.video, &dump);
        std::vector<byte_list> expected;
        for (const char *name : r.names)
            expected.push_back(padded_name(name));
        EXPECT_EQ(expected, chain_names(dump));
    }
}

// ---- zolvik-tape -----------------------------------------------------------

class tape_cli : public ::testing::Test {
protected:
    process_result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), ZOLVIK_TAPE_BINARY);
        return process_run(args, dir.path());
    }

    byte_list output(const std::string &name)
    {
        std::string data = file_read(dir.file(name));
        return byte_list(data.begin(), data.end());
    }

    // A command line that must fail: status 1, nothing on standard output,
    // the message on standard error and no x.dmp written.
    struct refused_line {
        std::vector<std::string> args;
        const char *message;
    };

    void expect_refused(const std::vector<refused_line> &rows)
    {
        for (const refused_line &r : rows) {
            std::string line;
            for (const std::string &a : r.args)
                line += a + " ";
            SCOPED_TRACE(line);
            process_result result = run(r.args);
            EXPECT_EQ(1, result.status);
            EXPECT_EQ("", result.out);
            EXPECT_NE(std::string::npos, result.err.find(r.message)) << result.err;
            EXPECT_FALSE(file_exists(dir.file("x.dmp")));
        }
    }

    temp_dir dir;
};

TEST_F(tape_cli, help_prints_usage)
{
    process_result r = run({"--help"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Usage: zolvik-tape -o OUT.dmp"));
    EXPECT_NE(std::string::npos, r.out.find("--from-tap IN.tap"));
    EXPECT_NE(std::string::npos, r.out.find("zolvik-tape --list-loaders"));
    EXPECT_EQ("", r.err);
}

TEST_F(tape_cli, files_from_the_command_line_make_the_same_dump_as_the_library)
{
    process_result r = run({"-o", "t.dmp", "--seed", "5", "--jitter", "3", "--machine", "vic20", "--video", "ntsc",
                            "--rom", "HELLO", "--type", "3", "--start", "0xC000", "--size", "40", "--tt250",
                            "GAME\\xa0\\\\ ", "--gap", "200", "--noise", "30", "--glitch", "17", "--turrican",
                            "LEVEL 1", "--size", "0", "--trailing-gap", "100"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);

    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = 5;
    tape.jitter_percent = 3;
    tape.trailing_gap_ms = 100;
    tape_file *f = tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("HELLO"), 5);
    f->file_type = 3;
    f->start_address = 0xC000;
    f->data_size = 40;
    const uint8_t game[] = {'G', 'A', 'M', 'E', 0xA0, '\\', ' '};
    f = tape_add_file(&tape, TAPE_FORMAT_TT250, game, sizeof game);
    f->gap_ms = 200;
    f->noise_pulses = 30;
    f->glitch_byte = 17;
    f = tape_add_file(&tape, TAPE_FORMAT_TURRICAN, reinterpret_cast<const uint8_t *>("LEVEL 1"), 7);
    f->data_size = 0;
    byte_list expected;
    tape_write_dump(synthesize(tape), 0, 1, 1, &expected);
    EXPECT_EQ(expected, output("t.dmp"));
}

TEST_F(tape_cli, speed_and_wow_make_the_same_dump_as_the_library)
{
    struct row {
        std::vector<std::string> args;
        int32_t speed;
        uint32_t wow;
    };
    const row rows[] = {
        {{"--speed", "10"}, 10, 0},
        {{"--speed", "+7", "--wow", "3"}, 7, 3},
        {{"--speed", "-10", "--wow", "20"}, -10, 20},
        {{"--speed", "-30"}, -30, 0},
        {{"--wow", "0", "--speed", "0"}, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[1]);
        std::vector<std::string> args = {"-o", "t.dmp", "--force", "--turrican", "FAST", "--size", "100"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        process_result result = run(args);
        ASSERT_EQ(0, result.status) << result.err;
        tape_desc tape;
        tape_desc_init(&tape);
        tape_file *f = tape_add_file(&tape, TAPE_FORMAT_TURRICAN, reinterpret_cast<const uint8_t *>("FAST"), 4);
        f->data_size = 100;
        tape.speed_percent = r.speed;
        tape.wow_percent = r.wow;
        byte_list expected;
        tape_write_dump(synthesize(tape), 0, 0, 0, &expected);
        EXPECT_EQ(expected, output("t.dmp"));
    }
    // The demo takes them too.
    ASSERT_EQ(0, run({"-o", "d.dmp", "--demo", "--speed", "-4", "--wow", "1"}).status);
    tape_desc demo;
    tape_demo(&demo);
    demo.speed_percent = -4;
    demo.wow_percent = 1;
    byte_list expected;
    tape_write_dump(synthesize(demo), 0, 0, 0, &expected);
    EXPECT_EQ(expected, output("d.dmp"));
}

TEST_F(tape_cli, demo_in_both_edges_mode)
{
    process_result r = run({"--demo", "--mode", "3", "--machine", "c16", "-o", "demo.dmp"});
    ASSERT_EQ(0, r.status) << r.err;
    byte_list expected;
    tape_build_demo(&expected, 3, 2, 0);
    EXPECT_EQ(expected, output("demo.dmp"));
}

TEST_F(tape_cli, tape_image_converts_with_the_machine_clock)
{
    // The image says C64 PAL; the command line makes it a C16 NTSC tape.
    file_write(dir.file("in.tap"), std::string("C64-TAPE-RAW\x01\x00\x00\x00\x06\x00\x00\x00"
                                               "\x30\x00\x00\x00\x01\x56",
                                               26));
    process_result r = run({"--from-tap", "in.tap", "-o", "pal.dmp"});
    ASSERT_EQ(0, r.status) << r.err;
    byte_list expected;
    tape_write_dump({779, 133035, 1397}, 0, 0, 0, &expected);
    EXPECT_EQ(expected, output("pal.dmp"));

    r = run({"--from-tap", "in.tap", "--machine", "c16", "--video", "ntsc", "-o", "c16.dmp"});
    ASSERT_EQ(0, r.status) << r.err;
    expected.clear();
    tape_write_dump({858, 146468, 1538}, 0, 2, 1, &expected);
    EXPECT_EQ(expected, output("c16.dmp"));

    r = run({"--from-tap", "in.tap", "--mode", "2", "-o", "both.dmp"});
    ASSERT_EQ(0, r.status) << r.err;
    expected.clear();
    tape_write_dump({389, 390, 66517, 66518, 698, 699}, 2, 0, 0, &expected);
    EXPECT_EQ(expected, output("both.dmp"));
}

TEST_F(tape_cli, tape_image_with_a_wrong_size_field_converts_with_a_warning)
{
    std::string image = file_read(std::string(ZOLVIK_TEST_DATA) + "/sigrok_c64_realhw_rom_h.tap");
    file_write(dir.file("h.tap"), image);
    process_result r = run({"--from-tap", "h.tap", "-o", "h.dmp"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.err.find("zolvik-tape: h.tap: warning: the header gives 4 data bytes, the file holds 41758"))
        << r.err;
    byte_list expected;
    tape_write_dump(real_tape_pulses("sigrok_c64_realhw_rom_h.tap", 985248), 0, 0, 0, &expected);
    EXPECT_EQ(expected, output("h.dmp"));
}

// A dump that cannot be written whole (the file size limit fails the writes
// as a full disk does) leaves the file that it would replace as it was, and
// no temporary file beside it; a dump written whole replaces the file, and
// a symlink in its place is replaced itself, its target left alone.
TEST_F(tape_cli, the_dump_replaces_the_old_file_only_when_written_whole)
{
    const std::string old = "the dump of an earlier run\n";
    const std::string kept = "the file that the link points to\n";
    ASSERT_TRUE(file_write(dir.file("old.dmp"), old));
    ASSERT_TRUE(file_write(dir.file("kept.dmp"), kept));
    ASSERT_EQ(0, symlink("kept.dmp", dir.file("link.dmp").c_str()));
    const std::vector<std::string> names = {"kept.dmp", "link.dmp", "old.dmp"};
    child_setup setup;
    setup.file_size_limit = 4096;
    process_result r =
        process_run_with({ZOLVIK_TAPE_BINARY, "--demo", "-o", "old.dmp", "--force"}, dir.path(), setup);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("zolvik-tape: old.dmp: File too large\n", r.err);
    EXPECT_EQ(old, file_read(dir.file("old.dmp")));
    EXPECT_EQ(names, dir_names(dir.path())) << "a temporary file was left";

    byte_list expected;
    tape_build_demo(&expected, 0, 0, 0);
    for (const char *name : {"old.dmp", "link.dmp"}) {
        SCOPED_TRACE(name);
        r = run({"--demo", "-o", name, "--force"});
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(expected, output(name));
    }
    struct stat st;
    ASSERT_EQ(0, lstat(dir.file("link.dmp").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was written through";
    EXPECT_EQ(kept, file_read(dir.file("kept.dmp")));
    EXPECT_EQ(names, dir_names(dir.path()));
}

// What is at -o: an existing file is refused without --force, and replaced
// with it keeping its mode; a device (directly or through a symlink) is
// refused without --force; the tape image read is never the output; "-" is
// standard output, the summary then going to standard error.
TEST_F(tape_cli, outputs_are_refused_replaced_or_standard_output_as_asked)
{
    byte_list expected;
    tape_build_demo(&expected, 0, 0, 0);
    const std::string old = "the dump of an earlier run\n";
    ASSERT_TRUE(file_write(dir.file("old.dmp"), old));
    ASSERT_EQ(0, chmod(dir.file("old.dmp").c_str(), 0604));
    ASSERT_EQ(0, symlink("/dev/null", dir.file("null-link").c_str()));
    const std::string image = file_read(std::string(ZOLVIK_TEST_DATA) + "/openroms_c64_pal_rom_romeo.tap");
    ASSERT_TRUE(file_write(dir.file("in.tap"), image));
    ASSERT_EQ(0, run({"--demo", "-o", "demo.dmp"}).status);
    ASSERT_EQ(0, run({"-o", "image.dmp", "--from-tap", "in.tap"}).status);
    const std::vector<std::string> names = {"demo.dmp", "image.dmp", "in.tap", "null-link", "old.dmp"};

    struct row {
        std::vector<std::string> args;
        const char *err;
    };
    const row refused[] = {
        {{"--demo", "-o", "old.dmp"}, "zolvik-tape: old.dmp: exists; use --force to replace it\n"},
        {{"--demo", "-o", "/dev/null"},
         "zolvik-tape: /dev/null: exists and is not a regular file; use --force to write into it\n"},
        {{"--demo", "-o", "null-link"},
         "zolvik-tape: null-link: exists and is not a regular file; use --force to write into it\n"},
        {{"-o", "in.tap", "--from-tap", "in.tap"}, "zolvik-tape: in.tap: the output would overwrite the input\n"},
        {{"-o", "in.tap", "--from-tap", "in.tap", "--force"},
         "zolvik-tape: in.tap: the output would overwrite the input\n"},
    };
    for (const row &r : refused) {
        SCOPED_TRACE(r.args[1] + " " + r.args[2]);
        process_result p = run(r.args);
        EXPECT_EQ(1, p.status);
        EXPECT_EQ(r.err, p.err);
        EXPECT_EQ("", p.out);
        EXPECT_EQ(names, dir_names(dir.path()));
    }
    EXPECT_EQ(old, file_read(dir.file("old.dmp")));
    EXPECT_EQ(image, file_read(dir.file("in.tap")));

    process_result p = run({"--demo", "-o", "old.dmp", "--force"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(expected, output("old.dmp"));
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("old.dmp").c_str(), &st));
    EXPECT_EQ(0604u, st.st_mode & 07777) << "the replaced file's mode was not kept";
    p = run({"--demo", "-o", "null-link", "--force"});
    EXPECT_EQ(0, p.status) << p.err;

    p = run({"--demo", "-o", "-"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(file_read(dir.file("demo.dmp")), p.out);
    EXPECT_EQ(0u, p.err.find("-: ")) << p.err;
    p = run({"-o", "-", "--from-tap", "in.tap"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(file_read(dir.file("image.dmp")), p.out);
    EXPECT_EQ(0u, p.err.find("in.tap: version 1")) << p.err;
    EXPECT_EQ(names, dir_names(dir.path()));
}

TEST_F(tape_cli, bad_command_lines_and_bad_images_fail_with_a_message)
{
    file_write(dir.file("text.tap"), "this is not a tape image at all");
    file_write(dir.file("v2.tap"), std::string("C64-TAPE-RAW\x02\x00\x00\x00\x01\x00\x00\x00\x30", 21));
    file_write(dir.file("odd.tap"), std::string("C64-TAPE-RAW\x01\x07\x00\x00\x01\x00\x00\x00\x30", 21));
    file_write(dir.file("cut.tap"), std::string("C64-TAPE-RAW\x01\x00\x00\x00\x03\x00\x00\x00\x00\x10\x27", 23));
    const std::vector<refused_line> rows = {
        {{}, "give either files, --demo or --from-tap"},
        {{"--rom", "A"}, "no output file"},
        {{"-o", "x.dmp"}, "give either files, --demo or --from-tap"},
        {{"-o", "x.dmp", "--demo", "--rom", "A"}, "give either files, --demo or --from-tap"},
        {{"-o", "x.dmp", "--rom", "ABCDEFGHIJKLMNOPQ"}, "too long name"},
        {{"-o", "x.dmp", "--rom", "A\\x4"}, "malformed"},
        {{"-o", "x.dmp", "--rom"}, "missing"},
        {{"-o", "x.dmp", "--size", "10", "--rom", "A"}, "applies to the file named before it"},
        {{"-o", "x.dmp", "--rom", "A", "--size", "65537"}, "out-of-range value for: --size"},
        {{"-o", "x.dmp", "--rom", "A", "--start", "-1"}, "out-of-range value for: --start"},
        {{"-o", "x.dmp", "--rom", "A", "--glitch", "203"}, "fewer bytes"},
        {{"-o", "x.dmp", "--tt250", "A", "--seq"}, "only a file of the ROM loader can be sequential"},
        {{"-o", "x.dmp", "--freeload", "A", "--no-header"}, "saves the header and the data as one block: --no-header"},
        {{"-o", "x.dmp", "--jetload", "A", "--bad-checksum"}, "saves no check byte: --bad-checksum"},
        {{"-o", "x.dmp", "--rom", "A", "--no-boot"}, "reads no parameters from a boot file: --no-boot"},
        {{"-o", "x.dmp", "--burner", "A", "--boot", "0xE3,0xD5"}, "msb or lsb, as in 0xE3,0xD5,msb, after: --boot"},
        {{"-o", "x.dmp", "--burner", "A", "--boot", "0xE3,0x1D5,lsb"}, "msb or lsb, as in 0xE3,0xD5,msb, after: --boot"},
        {{"-o", "x.dmp", "--burner", "A", "--boot", "0x40,0x40,msb"}, "must differ for: --boot"},
        {{"-o", "x.dmp", "--burner-var", "A", "--boot", "0x40,0x5A,msb,3"}, "the place 1 or 2 after the bit order"},
        {{"-o", "x.dmp", "--burner-var", "A", "--boot", "0x40,0x5A,msb,"}, "the place 1 or 2 after the bit order"},
        {{"-o", "x.dmp", "--burner", "A", "--boot", "0x40,0x5A,msb,2"}, "in one place of its boot, for: --boot"},
        {{"-o", "x.dmp", "--boot", "1,2,msb", "--burner", "A"}, "applies to the file named before it"},
        {{"-o", "x.dmp", "--usgold", "A", "--damage", "header:20"}, "fewer bytes than the damaged byte"},
        {{"-o", "x.dmp", "--anirog", "A", "--damage", "data:512"}, "fewer bytes than the damaged byte"},
        {{"-o", "x.dmp", "--microload", "A", "--glitch", "15"}, "fewer bytes"},
        {{"-o", "x.dmp", "--seq", "--rom", "A"}, "applies to the file named before it"},
        {{"-o", "x.dmp", "--rom", "A", "--jitter", "51"}, "out-of-range value for: --jitter"},
        {{"-o", "x.dmp", "--rom", "A", "--speed", "31"}, "out-of-range value for: --speed"},
        {{"-o", "x.dmp", "--rom", "A", "--speed", "-31"}, "out-of-range value for: --speed"},
        {{"-o", "x.dmp", "--rom", "A", "--speed", "+-5"}, "out-of-range value for: --speed"},
        {{"-o", "x.dmp", "--rom", "A", "--speed", "--5"}, "out-of-range value for: --speed"},
        {{"-o", "x.dmp", "--rom", "A", "--speed", "ten"}, "out-of-range value for: --speed"},
        {{"-o", "x.dmp", "--rom", "A", "--speed", "-"}, "out-of-range value for: --speed"},
        {{"-o", "x.dmp", "--rom", "A", "--speed"}, "out-of-range value for: --speed"},
        {{"-o", "x.dmp", "--rom", "A", "--wow", "21"}, "out-of-range value for: --wow"},
        {{"-o", "x.dmp", "--rom", "A", "--wow", "-1"}, "out-of-range value for: --wow"},
        {{"-o", "x.dmp", "--rom", "A", "--mode", "4"}, "out-of-range value for: --mode"},
        {{"-o", "x.dmp", "--rom", "A", "--machine", "c128"}, "expected c64, vic20 or c16"},
        {{"-o", "x.dmp", "--rom", "A", "--video", "secam"}, "expected pal or ntsc"},
        {{"-o", "x.dmp", "--rom", "A", "--bogus"}, "unknown option"},
        {{"-o", "x.dmp", "--rom", "A", "stray"}, "unknown option: stray"},
        {{"--rom", "A", "-o"}, "missing file name for: -o"},
        {{"-o", "x.dmp", "--rom", "A", "--type"}, "missing or out-of-range value for: --type"},
        {{"-o", "x.dmp", "--from-tap", "missing.tap"}, "missing.tap: No such file or directory"},
        {{"-o", "x.dmp", "--from-tap", "text.tap"}, "text.tap: not a tape image"},
        {{"-o", "x.dmp", "--from-tap", "v2.tap"}, "v2.tap: a version 2 image times half-waves"},
        {{"-o", "x.dmp", "--from-tap", "odd.tap"}, "odd.tap: the image names no known machine"},
        {{"-o", "x.dmp", "--from-tap", "cut.tap"}, "cut.tap: tape image ends inside a long pulse"},
        {{"-o", "no/such/dir/x.dmp", "--rom", "A"}, "no/such/dir/x.dmp: No such file or directory"},
        {{"-o", "no/\x1b[2J/x.dmp", "--rom", "A"}, "zolvik-tape: no/\\x1B[2J/x.dmp: No such file or directory\n"},
    };
    expect_refused(rows);
}

TEST_F(tape_cli, damage_options_make_the_same_dump_as_the_library)
{
    process_result r = run({"-o", "d.dmp", "--rom", "HURT", "--size", "40", "--damage", "data:3", "--damage",
                            "data-repeat:40", "--damage", "header:0", "--cut", "header-repeat:10", "--bad-checksum",
                            "--tt250", "HEADLESS", "--no-header", "--turrican", "LAST", "--stop", "data:7"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);

    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *f = tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("HURT"), 4);
    f->data_size = 40;
    ASSERT_TRUE(tape_add_damage(f, TAPE_BLOCK_DATA, 3));
    ASSERT_TRUE(tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 40));
    ASSERT_TRUE(tape_add_damage(f, TAPE_BLOCK_HEADER, 0));
    f->cut_block = TAPE_BLOCK_HEADER_REPEAT;
    f->cut_bytes = 10;
    f->bad_checksum = true;
    f = tape_add_file(&tape, TAPE_FORMAT_TT250, reinterpret_cast<const uint8_t *>("HEADLESS"), 8);
    f->no_header = true;
    f = tape_add_file(&tape, TAPE_FORMAT_TURRICAN, reinterpret_cast<const uint8_t *>("LAST"), 4);
    f->cut_block = TAPE_BLOCK_DATA;
    f->cut_bytes = 7;
    f->cut_ends_tape = true;
    byte_list expected;
    tape_write_dump(synthesize(tape), 0, 0, 0, &expected);
    EXPECT_EQ(expected, output("d.dmp"));
}

TEST_F(tape_cli, damage_that_does_not_fit_the_file_fails_with_a_message)
{
    std::vector<std::string> nine = {"-o", "x.dmp", "--rom", "A"};
    for (int i = 0; i < 9; ++i) {
        nine.push_back("--damage");
        nine.push_back("data:" + std::to_string(i));
    }
    const std::vector<refused_line> rows = {
        {{"-o", "x.dmp", "--rom", "A", "--damage", "data:513"}, "file 1: the block has fewer bytes than the damaged byte"},
        {{"-o", "x.dmp", "--rom", "A", "--tt250", "B", "--damage", "data-repeat:0"},
         "file 2: the file has no such block to damage"},
        {{"-o", "x.dmp", "--rom", "A", "--cut", "data:1", "--size", "0"}, "file 1: the file has no such block to cut"},
        {{"-o", "x.dmp", "--rom", "A", "--stop", "header:193"}, "no more bytes than are kept of it"},
        {{"-o", "x.dmp", "--turrican", "A", "--cut", "header:192"}, "no more bytes than are kept of it"},
        {{"-o", "x.dmp", "--rom", "A", "--damage", "middle:1"}, "expected BLOCK:N"},
        {{"-o", "x.dmp", "--rom", "A", "--damage", "data"}, "expected BLOCK:N"},
        {{"-o", "x.dmp", "--rom", "A", "--cut", "data:-1"}, "expected BLOCK:N"},
        {{"-o", "x.dmp", "--rom", "A", "--stop"}, "expected BLOCK:N"},
        {{"-o", "x.dmp", "--damage", "data:1", "--rom", "A"}, "applies to the file named before it"},
        {{"-o", "x.dmp", "--no-header", "--rom", "A"}, "applies to the file named before it"},
        {{"-o", "x.dmp", "--bad-checksum", "--rom", "A"}, "applies to the file named before it"},
        {nine, "too many damaged bytes in one file"},
    };
    expect_refused(rows);
}

} // namespace
