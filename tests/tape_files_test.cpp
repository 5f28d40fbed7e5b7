// The whole-file decoder: the real tapes of every machine, the same stream fed
// as pulses and as a dump's sample bytes, damaged files built pulse by pulse
// here from the formats' descriptions, and what it makes of the stretches of
// a tape that hold no file.

#include <gtest/gtest.h>

#include <cstdint>
#include <bit>
#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/tape_image.h"
#include "process.h"
#include "silent_error.h"
#include "synth_damage.h"
#include "tape.h"
#include "tape_files.h"
#include "tape_report.h"

namespace {

// The decoder's state stays small whatever the number of loaders: the
// block buffers come from a pool, not one a loader.
static_assert(sizeof(tape_files_state) < 512 * 1024, "the decoder's state is under 512 KiB");

typedef std::vector<uint8_t> byte_list;
typedef std::vector<uint32_t> pulse_list;

// A file as the callback saw it, with its data copied out of the decoder.
struct seen_file {
    tape_file_record record;
    byte_list copies[2];
    byte_list extracted;
    bool before_finish;
};

struct seen_files {
    std::vector<seen_file> files;
    bool finishing = false;
};

void keep_file(const tape_file_record &file, void *context)
{
    auto *seen = static_cast<seen_files *>(context);
    seen_file f{};
    f.record = file;
    for (int c = 0; c < 2; ++c) {
        f.copies[c].assign(file.data_bytes[c].begin(), file.data_bytes[c].end());
        f.record.data_bytes[c] = {};
        f.record.data_bad[c] = {};
    }
    f.extracted.resize(65536);
    f.extracted.resize(tape_files_extract(file, f.extracted));
    f.before_finish = !seen->finishing;
    seen->files.push_back(f);
}

class decoder {
public:
    explicit decoder(tape_machine machine = tape_machine::c64, tape_video video = tape_video::pal)
        : state(std::make_unique<tape_files_state>())
    {
        tape_files_init(*state, machine, video, keep_file, &seen);
    }

    std::vector<seen_file> run(const pulse_list &pulses)
    {
        tape_files_feed(*state, pulses);
        return finish();
    }

    std::vector<seen_file> finish()
    {
        seen.finishing = true;
        tape_files_finish(*state);
        return seen.files;
    }

    std::unique_ptr<tape_files_state> state;
    seen_files seen;
};

std::string name_of(const tape_file_record &r)
{
    return std::string(reinterpret_cast<const char *>(r.name), sizeof r.name);
}

std::vector<uint32_t> bad_offsets(const tape_copy &c)
{
    return std::vector<uint32_t>(c.first_bad, c.first_bad + std::min<size_t>(c.bad_bytes, tape_files_first_bad_max));
}

// ---- Real tapes -------------------------------------------------------------

struct image_case {
    const char *file;
    tape_machine machine;
    tape_video video;
    const char *name;
    uint16_t start, end;
};

pulse_list image_pulses(const image_case &c)
{
    std::string image = file_read(std::string(ZOLVIK_TEST_DATA) + "/" + c.file);
    pulse_list pulses;
    tape_image_info info;
    EXPECT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(reinterpret_cast<const uint8_t *>(image.data()), image.size(),
                                                  tape_image_clock(static_cast<int>(c.machine), static_cast<int>(c.video)),
                                                  &pulses, &info));
    EXPECT_GT(pulses.size(), 10000u);
    return pulses;
}

class tape_files_rom_image : public ::testing::TestWithParam<image_case> {};

TEST_P(tape_files_rom_image, gives_its_file_with_both_copies_of_both_blocks_good)
{
    const image_case &c = GetParam();
    decoder d(c.machine, c.video);
    std::vector<seen_file> files = d.run(image_pulses(c));
    // Every pulse is accounted for: the pilots, the blocks, their trailers.
    EXPECT_EQ(0u, d.state->cover.stretch_count);
    EXPECT_EQ(0u, d.state->cover.pilot_count);
    EXPECT_EQ(1000u, tape_cover_recognised_permille(d.state->cover));
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_loader::rom, r.loader);
    EXPECT_EQ(c.name, name_of(r));
    EXPECT_EQ(1, r.file_type);
    EXPECT_EQ(c.start, r.start_address);
    EXPECT_EQ(c.end, r.end_address);
    EXPECT_EQ(static_cast<uint32_t>(c.end - c.start), r.length);
    for (const tape_block_result *block : {&r.header, &r.data}) {
        EXPECT_TRUE(block->ok);
        EXPECT_FALSE(block->copies_differ);
        for (const tape_copy &copy : block->copy) {
            EXPECT_EQ(tape_copy_status::ok, copy.status);
            EXPECT_EQ(0u, copy.bad_bytes);
            EXPECT_TRUE(copy.checksum_ok);
        }
        EXPECT_LT(block->copy[0].position, block->copy[1].position);
    }
    EXPECT_EQ(192u, r.header.copy[0].bytes);
    EXPECT_EQ(r.length, r.data.copy[0].bytes);
    EXPECT_TRUE(r.good);
    EXPECT_EQ(files[0].copies[0], files[0].copies[1]);
    EXPECT_EQ(byte_list(files[0].copies[0].begin(), files[0].copies[0].end() - 1), files[0].extracted);
}

const char romeo[] = "ROMEO & JULIET  ";

INSTANTIATE_TEST_SUITE_P(
    real_tapes, tape_files_rom_image,
    ::testing::Values(
        image_case{"openroms_c64_pal_rom_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0x0801, 0x0ABF},
        image_case{"openroms_c64_ntsc_rom_romeo.tap", tape_machine::c64, tape_video::ntsc, romeo, 0x0801, 0x0ABF},
        image_case{"openroms_c128_rom_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0x1C01, 0x1EBF},
        image_case{"openroms_vic20_pal_rom_romeo.tap", tape_machine::vic20, tape_video::pal, romeo, 0x1001, 0x12BF},
        image_case{"openroms_vic20_ntsc_rom_romeo.tap", tape_machine::vic20, tape_video::ntsc, romeo, 0x1201, 0x14BF},
        image_case{"openroms_plus4_pal_rom_romeo.tap", tape_machine::c16, tape_video::pal, romeo, 0x1001, 0x12BF},
        image_case{"openroms_plus4_ntsc_rom_romeo.tap", tape_machine::c16, tape_video::ntsc, romeo, 0x1001, 0x12BF},
        image_case{"sigrok_c64_realhw_rom_h.tap", tape_machine::c64, tape_video::pal, "H               ", 0x0801,
                   0x080C}),
    [](const ::testing::TestParamInfo<image_case> &param) {
        std::string name = param.param.file;
        return name.substr(0, name.find('.'));
    });

TEST(tape_files_image, c64_timing_read_as_c16_gives_no_file)
{
    // The classes follow the machine: a C64 tape read with the C16's finds
    // no block, and says that it did not recognise the tape: to the C16's
    // classes every pulse is short, one pilot that leads nowhere.
    const image_case c64 = {"openroms_c64_pal_rom_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0, 0};
    decoder d(tape_machine::c16, tape_video::pal);
    EXPECT_TRUE(d.run(image_pulses(c64)).empty());
    EXPECT_GE(d.state->cover.stretch_count + d.state->cover.pilot_count, 1u);
    EXPECT_LT(tape_cover_recognised_permille(d.state->cover), 500u);
}

TEST(tape_files_image, damaged_first_data_copy_is_bad_and_the_file_good_through_its_repeat)
{
    const image_case damaged = {"openroms_c64_pal_rom_romeo_damaged.tap", tape_machine::c64, tape_video::pal,
                                romeo, 0x0801, 0x0ABF};
    const image_case clean = {"openroms_c64_pal_rom_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0x0801,
                              0x0ABF};
    std::vector<seen_file> files = decoder().run(image_pulses(damaged));
    std::vector<seen_file> reference = decoder().run(image_pulses(clean));
    ASSERT_EQ(1u, files.size());
    ASSERT_EQ(1u, reference.size());
    const tape_file_record &r = files[0].record;
    EXPECT_TRUE(r.header.ok);
    EXPECT_EQ(tape_copy_status::read_errors, r.data.copy[0].status);
    EXPECT_EQ(702u, r.data.copy[0].bytes);
    // Three bytes of the program: a swapped pulse pair spoils two bits of one,
    // a pulse out of its class one bit of each of two others.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4}), bad_offsets(r.data.copy[0]));
    EXPECT_EQ(tape_copy_status::ok, r.data.copy[1].status);
    EXPECT_TRUE(r.data.ok);
    EXPECT_FALSE(r.data.copies_differ);
    EXPECT_FALSE(r.data.combinable);
    EXPECT_TRUE(r.good);
    EXPECT_EQ(reference[0].extracted, files[0].extracted);
}

TEST(tape_files_image, read_errors_in_one_copy_and_a_silent_error_in_the_other_combine_into_the_program)
{
    // The damaged tape's first data copy has three bad bytes; its repeat is
    // given a wrong byte that reads without error.
    const image_case damaged = {"openroms_c64_pal_rom_romeo_damaged.tap", tape_machine::c64, tape_video::pal,
                                romeo, 0x0801, 0x0ABF};
    const image_case clean = {"openroms_c64_pal_rom_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0x0801,
                              0x0ABF};
    const byte_list program = decoder().run(image_pulses(clean))[0].extracted;
    pulse_list pulses = image_pulses(damaged);
    const std::vector<seen_file> before = decoder().run(pulses);
    ASSERT_EQ(1u, before.size());
    size_t at = 100;
    while (((program[at] ^ program[at] >> 1) & 1) == 0)
        ++at;
    silent_error_swap_low_bits(pulses, before[0].record.data.copy[1].position, at);
    std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_copy_status::read_errors, r.data.copy[0].status);
    EXPECT_EQ(tape_copy_status::checksum_error, r.data.copy[1].status);
    EXPECT_TRUE(r.data.copies_differ);
    EXPECT_FALSE(r.data.ok);
    EXPECT_TRUE(r.data.combinable);
    EXPECT_FALSE(r.data.from_check);
    EXPECT_EQ(program, files[0].extracted);
}

// The mirror case on the real tape: a wrong byte that reads without error in
// the first copy, a byte lost in the repeat. The check byte tells which of
// the two differing values is right.
TEST(tape_files_image, a_silent_error_in_one_copy_and_a_read_error_in_the_repeat_combine_into_the_program)
{
    const image_case clean = {"openroms_c64_pal_rom_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0x0801,
                              0x0ABF};
    pulse_list pulses = image_pulses(clean);
    const std::vector<seen_file> before = decoder().run(pulses);
    ASSERT_EQ(1u, before.size());
    const byte_list &program = before[0].extracted;
    size_t at = 100;
    while (((program[at] ^ program[at] >> 1) & 1) == 0)
        ++at;
    silent_error_swap_low_bits(pulses, before[0].record.data.copy[0].position, at);
    // A pulse of byte 300 of the repeat out of every class.
    size_t i = 0;
    for (uint64_t t = 0; t < before[0].record.data.copy[1].position; ++i)
        t += pulses[i];
    while (pulses[i] < (TAPE_ROM_MEDIUM + TAPE_ROM_LONG) / 2)
        ++i;
    pulses[i + 20 * (9 + 300) + 3] = TAPE_GLITCH;
    std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_copy_status::checksum_error, r.data.copy[0].status);
    EXPECT_EQ(tape_copy_status::read_errors, r.data.copy[1].status);
    EXPECT_TRUE(r.data.combinable);
    EXPECT_EQ(tape_verdict::recovered, tape_report_file_verdict(r));
    EXPECT_EQ(program, files[0].extracted);
}

TEST(tape_files_image, turbo_tape_250_file_has_its_checksum_passing)
{
    const image_case tt250 = {"openroms_c64_pal_tt250_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0, 0};
    decoder d;
    std::vector<seen_file> files = d.run(image_pulses(tt250));
    // The header's padding past the 21 bytes read, and the data's trailer,
    // belong to their blocks.
    EXPECT_EQ(0u, d.state->cover.stretch_count);
    EXPECT_EQ(0u, d.state->cover.pilot_count);
    EXPECT_EQ(1000u, tape_cover_recognised_permille(d.state->cover));
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_loader::tt250, r.loader);
    EXPECT_EQ(romeo, name_of(r));
    EXPECT_EQ(1, r.file_type);
    EXPECT_EQ(0x0801, r.start_address);
    EXPECT_EQ(0x0ABF, r.end_address);
    EXPECT_EQ(tape_copy_status::ok, r.header.copy[0].status);
    EXPECT_EQ(tape_copy_status::ok, r.data.copy[0].status);
    EXPECT_TRUE(r.data.copy[0].checksum_ok);
    EXPECT_EQ(702u, r.data.copy[0].bytes);
    EXPECT_EQ(tape_copy_status::missing, r.data.copy[1].status);
    EXPECT_TRUE(r.good);
    // The same program as the ROM loader's tape.
    const image_case rom = {"openroms_c64_pal_rom_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0, 0};
    EXPECT_EQ(decoder().run(image_pulses(rom))[0].extracted, files[0].extracted);
}

TEST(tape_files_image, turbo_tape_250_header_with_its_end_address_lost_leaves_the_data_read_to_its_end)
{
    const image_case tt250 = {"openroms_c64_pal_tt250_romeo.tap", tape_machine::c64, tape_video::pal, romeo, 0, 0};
    pulse_list pulses = image_pulses(tt250);
    const byte_list program = decoder().run(pulses)[0].extracted;
    // The header: the countdown 9..1 and the identifier 1, bits of one
    // pulse each, most significant first; then start and end address.
    const byte_list sync = {9, 8, 7, 6, 5, 4, 3, 2, 1, 1};
    auto byte_at = [&](size_t i) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k)
            b = static_cast<uint8_t>(b << 1 | (pulses[i + k] > (TAPE_TT250_ZERO + TAPE_TT250_ONE) / 2 ? 1 : 0));
        return b;
    };
    size_t at = 0;
    for (bool found = false; !found; ++at) {
        ASSERT_LT(at + 8 * sync.size(), pulses.size());
        found = true;
        for (size_t k = 0; k < sync.size() && found; ++k)
            found = byte_at(at + 8 * k) == sync[k];
    }
    --at;
    const size_t end_low = at + 8 * (sync.size() + 2);
    ASSERT_EQ(0xBF, byte_at(end_low));
    pulses[end_low + 3] = TAPE_GLITCH;

    std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_copy_status::read_errors, r.header.copy[0].status);
    EXPECT_FALSE(r.start_unreadable);
    EXPECT_TRUE(r.end_unreadable);
    EXPECT_EQ(0x0801, r.start_address);
    EXPECT_EQ(romeo, name_of(r));
    EXPECT_EQ(tape_copy_status::ok, r.data.copy[0].status);
    EXPECT_EQ(702u, r.data.copy[0].bytes);
    EXPECT_EQ(702u, r.length);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(program, files[0].extracted);
}

// ---- A dump's samples --------------------------------------------------------

TEST(tape_files_samples, sample_bytes_in_chunks_of_any_size_give_what_the_pulses_give)
{
    // The demo tape: files of all three loaders, noise between them, and
    // silences that take several 0xFFFF samples.
    byte_list dump;
    tape_build_demo(&dump, 0, 0, 0);
    tape_desc demo;
    tape_demo(&demo);
    pulse_list pulses;
    tape_synthesize(&demo, &pulses);
    std::vector<seen_file> reference = decoder().run(pulses);
    ASSERT_EQ(6u, reference.size());
    for (const seen_file &f : reference)
        EXPECT_TRUE(f.record.good) << name_of(f.record);

    for (size_t chunk : {1u, 3u, 64u, 65535u}) {
        SCOPED_TRACE(chunk);
        decoder d;
        for (size_t at = TAPE_DUMP_HEADER_SIZE; at < dump.size(); at += chunk)
            tape_files_feed_samples(*d.state, std::span<const uint8_t>(dump).subspan(at, std::min(chunk, dump.size() - at)));
        std::vector<seen_file> files = d.finish();
        ASSERT_EQ(reference.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(name_of(reference[i].record), name_of(files[i].record));
            EXPECT_EQ(reference[i].record.position, files[i].record.position);
            EXPECT_EQ(reference[i].extracted, files[i].extracted);
        }
    }
}

// ---- Files built pulse by pulse ------------------------------------------------
//
// C64 PAL timings of the synthesizer, without jitter.

constexpr uint32_t ticks_per_ms = 2000;

byte_list with_check(byte_list bytes)
{
    uint8_t x = 0;
    for (uint8_t b : bytes)
        x ^= b;
    bytes.push_back(x);
    return bytes;
}

byte_list program(size_t n, uint8_t seed)
{
    byte_list bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
    return bytes;
}

byte_list rom_header(uint8_t type, uint16_t start, uint16_t end, const char *name)
{
    byte_list h(192, 0x20);
    h[0] = type;
    h[1] = static_cast<uint8_t>(start);
    h[2] = static_cast<uint8_t>(start >> 8);
    h[3] = static_cast<uint8_t>(end);
    h[4] = static_cast<uint8_t>(end >> 8);
    std::memcpy(h.data() + 5, name, std::strlen(name));
    return with_check(h);
}

class pulse_builder {
public:
    pulse_list pulses;

    void silence(uint32_t ms) { pulses.push_back(ms * ticks_per_ms); }

    void repeat(uint32_t ticks, size_t n) { pulses.insert(pulses.end(), n, ticks); }

    // A ROM block: pilot, countdown from top, bytes (check byte included).
    // Bytes at the offsets in `broken` (counted from the first byte after the
    // countdown) get a first bit pair of two equal pulses. The block stops after `keep`
    // of its bytes, without its end marker.
    void rom_block(uint8_t top, const byte_list &bytes, std::set<size_t> broken = {}, size_t pilot = 2000,
                   size_t keep = SIZE_MAX)
    {
        repeat(TAPE_ROM_SHORT, pilot);
        for (uint8_t i = 0; i < 9; ++i)
            rom_byte(static_cast<uint8_t>(top - i), false);
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i == keep)
                return;
            rom_byte(bytes[i], broken.count(i) > 0);
        }
        pulses.push_back(TAPE_ROM_LONG);
        pulses.push_back(TAPE_ROM_SHORT);
        repeat(TAPE_ROM_SHORT, 79);
    }

    // Both copies of a block, as the ROM loader saves them.
    void rom_pair(const byte_list &bytes, std::set<size_t> broken_first = {}, std::set<size_t> broken_repeat = {})
    {
        rom_block(0x89, bytes, broken_first);
        rom_block(0x09, bytes, broken_repeat, 79);
    }

    void rom_byte(uint8_t b, bool broken)
    {
        pulses.push_back(TAPE_ROM_LONG);
        pulses.push_back(TAPE_ROM_MEDIUM);
        int ones = 0;
        for (int i = 0; i < 8; ++i) {
            const int bit = (b >> i) & 1;
            ones += bit;
            rom_bit(bit);
            if (broken && i == 0)
                pulses.back() = pulses[pulses.size() - 2];
        }
        rom_bit((ones & 1) == 0);
    }

    void rom_bit(int bit)
    {
        pulses.push_back(bit ? TAPE_ROM_MEDIUM : TAPE_ROM_SHORT);
        pulses.push_back(bit ? TAPE_ROM_SHORT : TAPE_ROM_MEDIUM);
    }

    // A Turbo Tape 250 block: pilot, countdown 9..1, bytes.
    void tt250_block(const byte_list &bytes)
    {
        for (int i = 0; i < 600; ++i)
            turbo_byte(0x02);
        for (uint8_t c = 9; c >= 1; --c)
            turbo_byte(c);
        for (uint8_t b : bytes)
            turbo_byte(b);
    }

    void turbo_byte(uint8_t b)
    {
        for (int i = 7; i >= 0; --i)
            pulses.push_back((b >> i) & 1 ? TAPE_TT250_ONE : TAPE_TT250_ZERO);
    }
};

TEST(tape_files_rom, file_position_is_the_start_of_its_header_pilot)
{
    pulse_builder b;
    b.silence(1000);
    b.rom_pair(rom_header(3, 0xC000, 0xC100, "POSITION"));
    b.silence(330);
    b.rom_pair(with_check(program(256, 1)));
    b.silence(500);
    std::vector<seen_file> files = decoder().run(b.pulses);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(1000u * ticks_per_ms, r.position);
    EXPECT_EQ(r.position, r.header.copy[0].position);
    EXPECT_EQ(3, r.file_type);
    EXPECT_EQ("POSITION        ", name_of(r));
    EXPECT_EQ(256u, r.length);
    EXPECT_TRUE(r.good);
    EXPECT_EQ(program(256, 1), files[0].extracted);
    // Reported at the end of the data's repeat, not at the end of the stream.
    EXPECT_TRUE(files[0].before_finish);
}

struct damage_case {
    const char *what;
    std::set<size_t> broken_first, broken_repeat;
    tape_copy_status first, repeat;
    bool ok, combinable, good;
};

class tape_files_rom_damage : public ::testing::TestWithParam<damage_case> {};

TEST_P(tape_files_rom_damage, data_copies_are_judged_and_combined_byte_by_byte)
{
    const damage_case &c = GetParam();
    const byte_list data = program(300, 9);
    pulse_builder b;
    b.rom_pair(rom_header(1, 0x0801, 0x0801 + 300, "DAMAGE"));
    b.silence(330);
    b.rom_pair(with_check(data), c.broken_first, c.broken_repeat);
    std::vector<seen_file> files = decoder().run(b.pulses);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_TRUE(r.header.ok);
    EXPECT_EQ(c.first, r.data.copy[0].status);
    EXPECT_EQ(c.repeat, r.data.copy[1].status);
    EXPECT_EQ(std::vector<uint32_t>(c.broken_first.begin(), c.broken_first.end()), bad_offsets(r.data.copy[0]));
    EXPECT_EQ(std::vector<uint32_t>(c.broken_repeat.begin(), c.broken_repeat.end()), bad_offsets(r.data.copy[1]));
    EXPECT_EQ(c.ok, r.data.ok);
    EXPECT_EQ(c.combinable, r.data.combinable);
    EXPECT_EQ(c.good, r.good);
    // A broken bit reads as 0: a byte that both copies lost may come out wrong,
    // every other one is right.
    ASSERT_EQ(data.size(), files[0].extracted.size());
    for (size_t i = 0; i < data.size(); ++i) {
        if (!(c.broken_first.count(i) && c.broken_repeat.count(i))) {
            EXPECT_EQ(data[i], files[0].extracted[i]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, tape_files_rom_damage,
    ::testing::Values(
        damage_case{"clean", {}, {}, tape_copy_status::ok, tape_copy_status::ok, true, false, true},
        damage_case{"first_bad", {0, 17, 299}, {}, tape_copy_status::read_errors, tape_copy_status::ok, true, false,
                    true},
        damage_case{"repeat_bad", {}, {5}, tape_copy_status::ok, tape_copy_status::read_errors, true, false, true},
        damage_case{"both_bad_in_other_bytes", {3, 200}, {4, 300}, tape_copy_status::read_errors,
                    tape_copy_status::read_errors, false, true, true},
        damage_case{"both_bad_in_one_byte", {3, 7}, {7}, tape_copy_status::read_errors, tape_copy_status::read_errors,
                    false, false, false}),
    [](const ::testing::TestParamInfo<damage_case> &param) { return std::string(param.param.what); });

// Two copies of 300 data bytes and their check byte, each with its own
// damage: read errors (a broken bit pair) and silent errors (a byte whose
// parity holds, saved wrong with the XOR given).
struct combine_case {
    const char *what;
    std::set<size_t> broken[2];
    std::vector<std::pair<size_t, uint8_t>> silent[2];
    bool combinable, from_check;
};

class tape_files_rom_combine : public ::testing::TestWithParam<combine_case> {};

TEST_P(tape_files_rom_combine, combined_bytes_are_the_ones_checked_and_pass)
{
    const combine_case &c = GetParam();
    const byte_list data = program(300, 21);
    pulse_builder b;
    b.rom_pair(rom_header(1, 0x0801, 0x0801 + 300, "COMBINE"));
    b.silence(330);
    for (int k = 0; k < 2; ++k) {
        byte_list copy = with_check(data);
        for (const auto &[at, flip] : c.silent[k])
            copy[at] ^= flip;
        b.rom_block(k == 0 ? 0x89 : 0x09, copy, c.broken[k], k == 0 ? 2000 : 79);
    }
    std::vector<seen_file> files = decoder().run(b.pulses);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_FALSE(r.data.ok);
    EXPECT_EQ(c.combinable, r.data.combinable);
    EXPECT_EQ(c.from_check, r.data.from_check);
    if (c.combinable) {
        // Exactly the program: its XOR is the check byte.
        EXPECT_EQ(data, files[0].extracted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, tape_files_rom_combine,
    ::testing::Values(
        combine_case{"read_error_and_silent_error_elsewhere", {{10}, {}}, {{}, {{20, 0x03}}}, true, false},
        combine_case{"silent_error_and_read_error_elsewhere", {{}, {10}}, {{{20, 0x03}}, {}}, true, false},
        combine_case{"silent_errors_in_both_copies", {{}, {}}, {{{20, 0x03}}, {{40, 0x30}}}, true, false},
        combine_case{"silent_error_in_a_check_byte", {{}, {10}}, {{{300, 0x05}}, {}}, true, false},
        combine_case{"silent_error_where_the_other_copy_has_a_read_error", {{}, {20}}, {{{20, 0x03}}, {}}, true,
                     true},
        combine_case{"one_byte_read_by_neither_copy", {{7}, {7}}, {{}, {}}, true, true},
        combine_case{"one_byte_read_by_neither_copy_and_another_by_one", {{3, 7}, {7}}, {{}, {}}, false, false},
        // Both choices of the two differing bytes agree: neither is taken.
        combine_case{"two_choices_agree", {{}, {}}, {{{20, 0x03}}, {{40, 0x03}}}, false, false},
        // Both copies wrong in byte 20, and byte 40 differs too.
        combine_case{"no_choice_agrees", {{}, {}}, {{{20, 0x03}, {40, 0x30}}, {{20, 0x05}}}, false, false},
        combine_case{"both_copies_wrong_in_the_one_differing_byte", {{}, {}}, {{{20, 0x03}}, {{20, 0x05}}}, true,
                     true},
        // Five differing bytes: only the right choice agrees, but an 8-bit
        // check cannot vouch for one choice among 32.
        combine_case{"more_differing_bytes_than_are_tried",
                     {{}, {}},
                     {{{20, 0x01}, {40, 0x02}, {60, 0x04}}, {{80, 0x08}, {100, 0x10}}},
                     false,
                     false}),
    [](const ::testing::TestParamInfo<combine_case> &param) { return std::string(param.param.what); });

TEST(tape_files_rom, header_fields_come_from_the_combination_that_agrees)
{
    // The first copy of the header loses a byte of its name, the repeat has
    // a wrong end address whose parity holds.
    const byte_list data = program(300, 13);
    const byte_list header = rom_header(1, 0x0801, 0x0801 + 300, "FIELDS");
    byte_list wrong = header;
    wrong[3] ^= 0x03;
    pulse_builder b;
    b.rom_block(0x89, header, {7});
    b.rom_block(0x09, wrong, {}, 79);
    b.silence(330);
    b.rom_pair(with_check(data));
    std::vector<seen_file> files = decoder().run(b.pulses);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_copy_status::read_errors, r.header.copy[0].status);
    EXPECT_EQ(tape_copy_status::checksum_error, r.header.copy[1].status);
    EXPECT_TRUE(r.header.combinable);
    EXPECT_EQ("FIELDS          ", name_of(r));
    EXPECT_EQ(0x0801 + 300, r.end_address);
    EXPECT_EQ(300u, r.length);
    EXPECT_EQ(tape_copy_status::ok, r.data.copy[0].status);
    EXPECT_EQ(tape_copy_status::ok, r.data.copy[1].status);
    EXPECT_EQ(data, files[0].extracted);
}

TEST(tape_files_rom, copies_that_both_pass_but_differ_are_noted)
{
    // Two programs with the same check byte: both copies pass.
    byte_list first = program(40, 3);
    byte_list repeat = first;
    repeat[10] ^= 0x21;
    repeat[11] ^= 0x21;
    pulse_builder b;
    b.rom_pair(rom_header(1, 0x0801, 0x0801 + 40, "DIFFER"));
    b.silence(330);
    b.rom_block(0x89, with_check(first));
    b.rom_block(0x09, with_check(repeat), {}, 79);
    std::vector<seen_file> files = decoder().run(b.pulses);
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(files[0].record.data.ok);
    EXPECT_TRUE(files[0].record.data.copies_differ);
    EXPECT_FALSE(files[0].record.header.copies_differ);
    EXPECT_TRUE(files[0].record.good);
}

TEST(tape_files_rom, lost_pulse_spoils_one_byte_and_the_reader_keeps_its_place)
{
    const byte_list data = with_check(program(100, 4));
    pulse_builder b;
    b.rom_pair(rom_header(1, 0x0801, 0x0801 + 100, "LOST"));
    b.silence(330);
    pulse_builder first;
    first.rom_block(0x89, data);
    // Byte 50's fourth bit pair loses its second pulse.
    first.pulses.erase(first.pulses.begin() + 2000 + 20 * (9 + 50) + 2 + 2 * 3 + 1);
    b.pulses.insert(b.pulses.end(), first.pulses.begin(), first.pulses.end());
    b.rom_block(0x09, data, {}, 79);
    std::vector<seen_file> files = decoder().run(b.pulses);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_copy_status::read_errors, r.data.copy[0].status);
    EXPECT_EQ(100u, r.data.copy[0].bytes);
    EXPECT_EQ((std::vector<uint32_t>{50}), bad_offsets(r.data.copy[0]));
    EXPECT_TRUE(r.good);
}

TEST(tape_files_rom, header_without_its_data_is_reported_after_a_wait_and_is_bad)
{
    pulse_builder b;
    b.rom_pair(rom_header(1, 0x0801, 0x0901, "ALONE"));
    b.silence(5000);
    decoder d;
    tape_files_feed(*d.state, b.pulses);
    // Reported during the silence, before the end of the stream.
    ASSERT_EQ(1u, d.seen.files.size());
    const tape_file_record &r = d.seen.files[0].record;
    EXPECT_TRUE(r.header.ok);
    EXPECT_TRUE(r.data_expected);
    EXPECT_EQ(tape_copy_status::missing, r.data.copy[0].status);
    EXPECT_EQ(tape_copy_status::missing, r.data.copy[1].status);
    EXPECT_FALSE(r.good);
    EXPECT_TRUE(d.seen.files[0].extracted.empty());
    EXPECT_EQ(1u, d.finish().size());
}

TEST(tape_files_rom, header_alone_is_good_only_when_it_announces_no_data)
{
    // File type 5, the end-of-tape marker, is good alone; type 4, a
    // sequential file's header, waits for its blocks.
    for (uint8_t type : {uint8_t{4}, uint8_t{5}}) {
        pulse_builder b;
        b.rom_pair(rom_header(type, 0, 0, "END"));
        b.silence(5000);
        decoder d;
        tape_files_feed(*d.state, b.pulses);
        ASSERT_EQ(1u, d.seen.files.size()) << int(type);
        const tape_file_record &r = d.seen.files[0].record;
        EXPECT_EQ(type, r.file_type);
        EXPECT_EQ(type == 4, r.data_expected);
        EXPECT_EQ(type == 5, r.good);
        EXPECT_EQ(0u, r.seq_blocks);
    }
}

TEST(tape_files_rom, data_without_a_header_is_a_file_of_its_own_and_bad)
{
    pulse_builder b;
    b.rom_pair(rom_header(1, 0x0801, 0x0811, "FIRST"));
    b.silence(330);
    b.rom_pair(with_check(program(16, 2)));
    b.silence(330);
    b.rom_pair(with_check(program(70, 5)));
    std::vector<seen_file> files = decoder().run(b.pulses);
    ASSERT_EQ(2u, files.size());
    EXPECT_TRUE(files[0].record.good);
    const tape_file_record &r = files[1].record;
    EXPECT_FALSE(r.has_header);
    EXPECT_EQ(0, r.file_type);
    EXPECT_EQ("                ", name_of(r));
    EXPECT_EQ(70u, r.length);
    EXPECT_EQ(tape_copy_status::ok, r.data.copy[0].status);
    EXPECT_EQ(tape_copy_status::ok, r.data.copy[1].status);
    EXPECT_TRUE(r.data.ok);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(program(70, 5), files[1].extracted);
}

TEST(tape_files_rom, data_cut_off_by_the_end_of_the_dump_is_cut_short)
{
    pulse_builder b;
    b.rom_pair(rom_header(1, 0x0801, 0x0801 + 500, "CUT"));
    b.silence(330);
    b.rom_block(0x89, with_check(program(500, 6)), {}, 2000, 123);
    decoder d;
    tape_files_feed(*d.state, b.pulses);
    EXPECT_TRUE(d.seen.files.empty());
    std::vector<seen_file> files = d.finish();
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_FALSE(files[0].before_finish);
    EXPECT_EQ(tape_copy_status::cut_short, r.data.copy[0].status);
    // The block stopped before its check byte: all 123 bytes are data.
    EXPECT_EQ(123u, r.data.copy[0].bytes);
    EXPECT_FALSE(r.data.copy[0].checksum_ok);
    EXPECT_EQ(tape_copy_status::missing, r.data.copy[1].status);
    EXPECT_FALSE(r.good);
    const byte_list data = program(500, 6);
    EXPECT_EQ(byte_list(data.begin(), data.begin() + 123), files[0].extracted);
}

TEST(tape_files_rom, a_second_file_reports_the_first_whose_repeat_is_missing)
{
    pulse_builder b;
    b.rom_pair(rom_header(1, 0x0801, 0x0821, "ONE"));
    b.silence(330);
    b.rom_block(0x89, with_check(program(32, 1)));
    b.silence(330);
    b.rom_pair(rom_header(1, 0x0801, 0x0821, "TWO"));
    b.silence(330);
    b.rom_pair(with_check(program(32, 2)));
    std::vector<seen_file> files = decoder().run(b.pulses);
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("ONE             ", name_of(files[0].record));
    EXPECT_EQ(tape_copy_status::ok, files[0].record.data.copy[0].status);
    EXPECT_EQ(tape_copy_status::missing, files[0].record.data.copy[1].status);
    EXPECT_TRUE(files[0].record.good);
    EXPECT_EQ(program(32, 1), files[0].extracted);
    EXPECT_EQ("TWO             ", name_of(files[1].record));
    EXPECT_EQ(program(32, 2), files[1].extracted);
}

// A Turbo Tape 250 file: its header block and a data block of `data` and
// `check`.
pulse_list tt250_file(const byte_list &data, uint8_t check)
{
    byte_list header = {1, 0x01, 0x08, 0, 0x08, 0x00};
    header[3] = static_cast<uint8_t>(0x01 + data.size());
    const char name[] = "CHECK ME        ";
    header.insert(header.end(), name, name + 16);
    byte_list block = {0};
    block.insert(block.end(), data.begin(), data.end());
    block.push_back(check);
    pulse_builder b;
    b.tt250_block(header);
    b.tt250_block(block);
    b.silence(100);
    return b.pulses;
}

TEST(tape_files_turbo, tt250_data_with_a_wrong_check_byte_is_bad)
{
    const byte_list data = program(64, 8);
    const uint8_t check = with_check(data).back();

    std::vector<seen_file> files = decoder().run(tt250_file(data, check));
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(files[0].record.good);
    EXPECT_EQ(data, files[0].extracted);

    files = decoder().run(tt250_file(data, static_cast<uint8_t>(check ^ 0x40)));
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_loader::tt250, r.loader);
    EXPECT_EQ("CHECK ME        ", name_of(r));
    EXPECT_EQ(0x0801, r.start_address);
    EXPECT_EQ(0x0841, r.end_address);
    EXPECT_EQ(tape_copy_status::ok, r.header.copy[0].status);
    EXPECT_EQ(tape_copy_status::checksum_error, r.data.copy[0].status);
    EXPECT_FALSE(r.data.copy[0].checksum_ok);
    EXPECT_EQ(64u, r.data.copy[0].bytes);
    EXPECT_FALSE(r.good);
}

// ---- Novaload, built here from its description ------------------------------

// A C64 PAL pulse of tape image value v, in ticks of the sample clock.
uint32_t c64_ticks(double v)
{
    return static_cast<uint32_t>(v * 8 * 2000000.0 / 985248 + 0.5);
}

// What a Novaload file is made of, and what is done wrong in it.
struct nova_case {
    const char *what;
    std::string name;
    size_t size;
    int wrong_check;   // the sub-block whose check byte is spoilt, or the final one (-2), -1 none
    bool good;
};

void PrintTo(const nova_case &c, std::ostream *out) { *out << c.what; }

// The file, least significant bit first: 2,000 0 bits, a 1 bit, $AA, the
// name's length, the name, start - 256, end, size + 256, then the data in
// sub-blocks of 256, each after the sum so far of every byte after the $AA,
// and that sum after the last; a trailer of 0 bits.
pulse_list novaload_file(const nova_case &c, const byte_list &data, uint16_t start)
{
    pulse_list p(2000, c64_ticks(0x24));
    const auto byte = [&p](uint8_t b) {
        for (int i = 0; i < 8; ++i)
            p.push_back(c64_ticks((b >> i) & 1 ? 0x56 : 0x24));
    };
    p.push_back(c64_ticks(0x56));
    byte(0xAA);
    byte_list out = {static_cast<uint8_t>(c.name.size())};
    out.insert(out.end(), c.name.begin(), c.name.end());
    const uint16_t end = static_cast<uint16_t>(start + data.size());
    const auto size = static_cast<uint16_t>(data.size() + 256);
    for (uint16_t word : {static_cast<uint16_t>(start - 256), end, size}) {
        out.push_back(static_cast<uint8_t>(word & 0xFF));
        out.push_back(static_cast<uint8_t>(word >> 8));
    }
    uint8_t sum = 0;
    for (uint8_t b : out)
        sum = static_cast<uint8_t>(sum + b);
    for (size_t i = 0; i <= data.size(); ++i) {
        const bool last = i == data.size();
        if (i % 256 == 0 || last) {
            const int sub = last ? -2 : static_cast<int>(i / 256);
            // A wrong check byte is one spoilt on the tape: the sums after
            // it are the saver's.
            out.push_back(static_cast<uint8_t>(sum ^ (sub == c.wrong_check ? 0x10 : 0)));
            sum = static_cast<uint8_t>(sum + sum);
        }
        if (last)
            break;
        out.push_back(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    for (uint8_t b : out)
        byte(b);
    p.insert(p.end(), 2000, c64_ticks(0x24));
    p.push_back(ticks_per_ms * 100);
    return p;
}

class tape_files_novaload : public ::testing::TestWithParam<nova_case> {};

// The name of the length that the header gives, the addresses less and plus
// 256 as saved, the data joined without the check bytes before its
// sub-blocks, and every check byte held to the sum so far.
TEST_P(tape_files_novaload, file_is_read_from_its_counted_name_and_checked_sub_blocks)
{
    const nova_case &c = GetParam();
    const byte_list data = program(c.size, 17);
    const std::vector<seen_file> files = decoder().run(novaload_file(c, data, 0x2000));
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_loader::novaload, r.loader);
    std::string name = c.name;
    name.resize(16, ' ');
    EXPECT_EQ(name, name_of(r));
    EXPECT_EQ(0x2000, r.start_address);
    EXPECT_EQ(0x2000 + c.size, r.end_address);
    EXPECT_TRUE(r.header.ok);
    EXPECT_EQ(c.good ? tape_copy_status::ok : tape_copy_status::checksum_error, r.data.copy[0].status);
    EXPECT_EQ(c.good, r.good);
    EXPECT_EQ(data, files[0].extracted) << "the data, without the sub-blocks' check bytes";
}

INSTANTIATE_TEST_SUITE_P(cases, tape_files_novaload,
                         ::testing::Values(nova_case{"clean", "NOVA GAME", 600, -1, true},
                                           nova_case{"whole_sub_blocks", "X", 512, -1, true},
                                           nova_case{"no_name", "", 100, -1, true},
                                           nova_case{"wrong_first_check", "NOVA GAME", 600, 0, false},
                                           nova_case{"wrong_middle_check", "NOVA GAME", 600, 1, false},
                                           nova_case{"wrong_final_check", "NOVA GAME", 600, -2, false}),
                         [](const ::testing::TestParamInfo<nova_case> &info) {
                             return std::string(info.param.what);
                         });

// The longest name that Novaload's header takes, $54 bytes: a good file.
// One byte more is Novaload Special's flag (see below).
TEST(tape_files_novaload, name_of_54_bytes_is_the_longest)
{
    const nova_case longest{"longest", std::string(0x54, 'A'), 256, -1, true};
    const std::vector<seen_file> files = decoder().run(novaload_file(longest, program(256, 3), 0x2000));
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(tape_loader::novaload, files[0].record.loader);
    EXPECT_TRUE(files[0].record.good);
}

// ---- Sub-blocks that carry their load address, built here ---------------------
//
// Novaload Special and Ocean/Imagine F1-F3 from their description: a pilot
// of 0 bits, a 1 bit, the flag bytes, then a chain of sub-blocks, each the
// high byte of its load address (Ocean: after a byte 0 or 1), 256 bytes and
// (Novaload Special) their sum with the address byte; the lead of the end
// address ends the chain (Ocean/Imagine F3: a lead of two $02 bytes).

// A chain's lead-in and bytes, least significant bit first, Novaload's
// lengths; then `trailer` 0 bits and a gap.
pulse_list chain_pulses(size_t pilot, const byte_list &bytes, size_t trailer = 2000)
{
    pulse_list p(pilot, c64_ticks(0x24));
    p.push_back(c64_ticks(0x56));
    for (uint8_t b : bytes) {
        for (int i = 0; i < 8; ++i)
            p.push_back(c64_ticks((b >> i) & 1 ? 0x56 : 0x24));
    }
    p.insert(p.end(), trailer, c64_ticks(0x24));
    p.push_back(ticks_per_ms * 100);
    return p;
}

struct chain_row {
    tape_loader loader;
    size_t pilot;      // 0 bits
    byte_list flag;    // after the 1 bit
    bool ocean;        // a byte 0 before each address, no check byte after the data
    uint8_t end;       // the byte of the lead that ends the chain
};

void PrintTo(const chain_row &c, std::ostream *out)
{
    *out << tape_loader_of(c.loader).key << (c.end == 0x02 ? " (F3)" : "");
}

const chain_row chain_rows[] = {
    {tape_loader::novaload_special, 2000, {0xAA, 0x55}, false, 0x00},
    {tape_loader::ocean_f1, 5000, {}, true, 0x00},
    {tape_loader::ocean_f2, 5000, {0xAA}, true, 0x00},
    {tape_loader::ocean_f2, 5000, {0xAA}, true, 0x02},  // F3: its trailer of $02 bytes ends the chain
};

// The bytes of a chain: page k of `pages` holds data[256 k ..]; the check
// byte of sub-block `wrong` is spoilt; the end lead last.
byte_list chain_bytes(const chain_row &c, const std::vector<uint8_t> &pages, const byte_list &data, int wrong = -1)
{
    byte_list out = c.flag;
    for (size_t k = 0; k < pages.size(); ++k) {
        if (c.ocean)
            out.push_back(0);
        out.push_back(pages[k]);
        uint8_t sum = pages[k];
        for (size_t i = 256 * k; i < 256 * (k + 1); ++i) {
            out.push_back(data[i]);
            sum = static_cast<uint8_t>(sum + data[i]);
        }
        if (!c.ocean)
            out.push_back(static_cast<uint8_t>(sum ^ (static_cast<int>(k) == wrong ? 0x10 : 0)));
    }
    if (c.ocean)
        out.push_back(c.end);  // F1, F2: the byte before the address; F3: its trailer begins
    out.push_back(c.end);
    return out;
}

class tape_files_chain : public ::testing::TestWithParam<chain_row> {};

// Each run of sub-blocks at consecutive pages is a file: from the first
// one's page to the end of the last one's, its data joined without the
// leads and check bytes; a sub-block that loads elsewhere begins the next.
TEST_P(tape_files_chain, runs_of_consecutive_pages_are_files)
{
    const chain_row &c = GetParam();
    const byte_list data = program(5 * 256, 29);
    decoder d;
    const std::vector<seen_file> files =
        d.run(chain_pulses(c.pilot, chain_bytes(c, {0x20, 0x21, 0x22, 0x40, 0x08}, data)));
    ASSERT_EQ(3u, files.size());
    const uint16_t starts[] = {0x2000, 0x4000, 0x0800};
    const size_t pages[] = {3, 1, 1};
    size_t at = 0;
    for (size_t f = 0; f < 3; ++f) {
        const tape_file_record &r = files[f].record;
        EXPECT_EQ(c.loader, r.loader) << f;
        EXPECT_FALSE(r.ambiguous) << f;
        EXPECT_TRUE(r.has_header) << f;
        EXPECT_EQ(starts[f], r.start_address) << f;
        EXPECT_EQ(starts[f] + 256 * pages[f], r.end_address) << f;
        EXPECT_EQ(256 * pages[f], r.length) << f;
        EXPECT_EQ(tape_copy_status::ok, r.data.copy[0].status) << f;
        EXPECT_TRUE(r.good) << f;
        EXPECT_EQ(byte_list(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 256 * pages[f])),
                  files[f].extracted)
            << f;
        at += 256 * pages[f];
    }
    EXPECT_EQ(1000u, tape_cover_recognised_permille(d.state->cover));
}

// A chain cut off inside a sub-block: the runs before it are whole, the one
// it cuts holds what was read and is cut short.
TEST_P(tape_files_chain, chain_cut_inside_a_sub_block_is_cut_short)
{
    const chain_row &c = GetParam();
    const byte_list data = program(3 * 256, 5);
    byte_list bytes = chain_bytes(c, {0x30, 0x50, 0x51}, data);
    const size_t lead = c.ocean ? 2 : 1;
    const size_t sub_block = lead + 256 + (c.ocean ? 0 : 1);
    bytes.resize(c.flag.size() + 2 * sub_block + lead + 100);  // 100 bytes into page $51
    const std::vector<seen_file> files = decoder().run(chain_pulses(c.pilot, bytes, 0));
    ASSERT_EQ(2u, files.size());
    EXPECT_TRUE(files[0].record.good);
    const tape_file_record &r = files[1].record;
    EXPECT_EQ(c.loader, r.loader);
    EXPECT_EQ(0x5000, r.start_address);
    EXPECT_EQ(356u, r.length);
    EXPECT_EQ(0x5164, r.end_address);
    EXPECT_EQ(tape_copy_status::cut_short, r.data.copy[0].status);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(byte_list(data.begin() + 256, data.begin() + 256 + 356), files[1].extracted);
}

// A pulse out of class inside a sub-block is a bad byte at its offset in
// the file; one in a lead's address makes the sub-block's place unknown:
// it is taken for the next page, and its first byte counts as bad.
TEST_P(tape_files_chain, bad_pulse_in_data_or_address_spoils_the_file)
{
    const chain_row &c = GetParam();
    const byte_list data = program(3 * 256, 7);
    const byte_list bytes = chain_bytes(c, {0x30, 0x31, 0x32}, data);
    const size_t lead = c.ocean ? 2 : 1;
    const size_t sub_block = lead + 256 + (c.ocean ? 0 : 1);
    for (const size_t byte : {c.flag.size() + sub_block + lead + 40, c.flag.size() + 2 * sub_block + lead - 1}) {
        pulse_list pulses = chain_pulses(c.pilot, bytes);
        pulses[c.pilot + 1 + 8 * byte + 3] = c64_ticks(0x90);  // no class of the loader
        const std::vector<seen_file> files = decoder().run(pulses);
        ASSERT_EQ(1u, files.size()) << byte;
        const tape_file_record &r = files[0].record;
        EXPECT_EQ(c.loader, r.loader);
        EXPECT_EQ(0x3000, r.start_address);
        EXPECT_EQ(768u, r.length);
        EXPECT_EQ(tape_copy_status::read_errors, r.data.copy[0].status);
        EXPECT_FALSE(r.good);
        const uint32_t bad = byte == c.flag.size() + sub_block + lead + 40 ? 256 + 40 : 512;
        EXPECT_EQ(std::vector<uint32_t>{bad}, bad_offsets(r.data.copy[0])) << byte;
    }
}

INSTANTIATE_TEST_SUITE_P(rows, tape_files_chain, ::testing::ValuesIn(chain_rows),
                         [](const ::testing::TestParamInfo<chain_row> &info) {
                             std::string name = tape_loader_of(info.param.loader).key;
                             for (char &ch : name)
                                 ch = ch == '-' ? '_' : ch;
                             return name + (info.param.end == 0x02 ? "_f3" : "");
                         });

// Novaload Special's sub-block checks: each its own sum of the address byte
// and the data, not a sum so far. A wrong one spoils its file only.
TEST(tape_files_novaload_special, each_sub_block_is_checked_on_its_own)
{
    const chain_row &c = chain_rows[0];
    const byte_list data = program(4 * 256, 11);
    const std::vector<seen_file> files =
        decoder().run(chain_pulses(c.pilot, chain_bytes(c, {0x10, 0x11, 0x12, 0x60}, data, 1)));
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(tape_copy_status::checksum_error, files[0].record.data.copy[0].status);
    EXPECT_FALSE(files[0].record.good);
    EXPECT_EQ(byte_list(data.begin(), data.begin() + 768), files[0].extracted) << "the data read, all of it";
    EXPECT_EQ(tape_copy_status::ok, files[1].record.data.copy[0].status);
    EXPECT_TRUE(files[1].record.good);
}

// The address $00 ends the chain: right after the flag, there is no file;
// after a sub-block, what follows it is not read as more of the chain
// (here no trailer, but the bytes of another sub-block).
TEST(tape_files_novaload_special, address_00_ends_the_chain)
{
    const chain_row &c = chain_rows[0];
    EXPECT_TRUE(decoder().run(chain_pulses(c.pilot, {0xAA, 0x55, 0x00})).empty());
    const byte_list data = program(2 * 256, 13);
    byte_list bytes = chain_bytes(c, {0x70}, data);
    const byte_list more = chain_bytes(c, {0x71}, byte_list(data.begin() + 256, data.end()));
    bytes.insert(bytes.end(), more.begin() + 2, more.end());
    const std::vector<seen_file> files = decoder().run(chain_pulses(c.pilot, bytes, 0));
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(tape_loader::novaload_special, files[0].record.loader);
    EXPECT_EQ(0x7100, files[0].record.end_address);
    EXPECT_TRUE(files[0].record.good);
}

// Novaload and Ocean/Imagine share timing and pilot; a long pilot, $AA and
// a byte 0 fit Novaload's header with no name and Ocean/Imagine F2's first
// lead alike. The structure tells: Novaload's checks, Ocean's leads of
// consecutive pages to the end of the chain.
TEST(tape_files_novaload_special, novaload_and_ocean_are_told_apart_by_structure)
{
    // Novaload, no name, after a pilot long enough for Ocean.
    const nova_case nova{"no name", "", 700, -1, true};
    pulse_list pulses = novaload_file(nova, program(700, 23), 0x2000);
    pulses.insert(pulses.begin(), 4000, c64_ticks(0x24));
    std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(tape_loader::novaload, files[0].record.loader);
    EXPECT_TRUE(files[0].record.good);
    EXPECT_FALSE(files[0].record.ambiguous);
    // Ocean/Imagine F2, whose first lead is read by Novaload as a header.
    const byte_list data = program(4 * 256, 31);
    files = decoder().run(chain_pulses(5000, chain_bytes(chain_rows[2], {0x08, 0x09, 0x0A, 0x0B}, data)));
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(tape_loader::ocean_f2, files[0].record.loader);
    EXPECT_TRUE(files[0].record.good);
    EXPECT_FALSE(files[0].record.ambiguous);
}

// A worn tape: 8 % jitter on every pulse, and the tape reads alike.
TEST(tape_files_novaload_synth, jittered_tape_reads_good)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 8;
    tape_file *file = tape_add_file(&tape, tape_format_of(tape_loader::novaload),
                                    reinterpret_cast<const uint8_t *>("WORN"), 4);
    ASSERT_NE(nullptr, file);
    file->data_size = 3000;
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    const std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(tape_loader::novaload, files[0].record.loader);
    EXPECT_TRUE(files[0].record.good);
    EXPECT_EQ(3000u, files[0].extracted.size());
}

// ---- Bleepload, built here from its description ----------------------------

// What a Bleepload chain is made of, and what is done wrong in it.
struct bleep_case {
    const char *what;
    uint32_t stray_bits;  // 1 bits between two blocks: the next pilot begins out of byte step
    int damaged_block;    // the block whose data byte 10 has a pulse in no class; -1 none
    int wrong_check;      // the block whose check byte is spoilt; -1 none
    bool good;
    tape_copy_status status;
};

void PrintTo(const bleep_case &c, std::ostream *out) { *out << c.what; }

// The chain, most significant bit first at $30 and $5A: block 0 of 64 bytes
// after 300 $0F bytes, each other of 256 after 10 bytes of the pilot that the
// header before named (pilots[k] for block k, 1 to $FF); each with the sync
// of the pilot's complement and the pilot, the header (the next pilot, the
// block number, the load address), the data (the last block padded with
// $EA), two bytes of padding after their count, the XOR of the data and an
// execution address; then the trigger (a cipher address, start, end and
// execution address) and 1 bits. Blocks from `first` on; block k's pilot
// on the tape is played[k], whatever the header before named.
pulse_list bleep_chain(const bleep_case &c, const byte_list &data, uint16_t start, const byte_list &pilots,
                       const byte_list &played, size_t first = 0)
{
    pulse_list p(1, ticks_per_ms * 100);
    const auto byte = [&p](uint8_t b) {
        for (int i = 7; i >= 0; --i)
            p.push_back(c64_ticks((b >> i) & 1 ? 0x5A : 0x30));
    };
    size_t at = 0;
    for (size_t k = 0; at < data.size(); ++k) {
        const size_t size = k == 0 ? 64 : 256;
        byte_list block(size, 0xEA);
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + size)), block.begin());
        const auto load = static_cast<uint16_t>(start + at);
        at += size;
        if (k < first)
            continue;
        const uint8_t pilot = k == 0 ? 0x0F : played[k];
        for (int i = 0; i < (k == 0 ? 300 : 10); ++i)
            byte(pilot);
        for (uint8_t b : {static_cast<uint8_t>(~pilot), pilot, pilots[k + 1], static_cast<uint8_t>(k),
                          static_cast<uint8_t>(load & 0xFF), static_cast<uint8_t>(load >> 8)})
            byte(b);
        for (size_t i = 0; i < size; ++i) {
            byte(block[i]);
            if (static_cast<int>(k) == c.damaged_block && i == 10)
                p[p.size() - 8] = c64_ticks(0x90);
        }
        for (uint8_t b : {uint8_t{2}, uint8_t{0x11}, uint8_t{0x22}})
            byte(b);
        byte(static_cast<uint8_t>(with_check(block).back() ^ (static_cast<int>(k) == c.wrong_check ? 0x40 : 0)));
        byte(static_cast<uint8_t>(start & 0xFF));
        byte(static_cast<uint8_t>(start >> 8));
        if (at < data.size())
            p.insert(p.end(), c.stray_bits, c64_ticks(0x5A));
    }
    const auto end = static_cast<uint16_t>(start + data.size());
    for (uint8_t b : {uint8_t{0}, uint8_t{0xCF}, static_cast<uint8_t>(start & 0xFF), static_cast<uint8_t>(start >> 8),
                      static_cast<uint8_t>(end & 0xFF), static_cast<uint8_t>(end >> 8),
                      static_cast<uint8_t>(start & 0xFF), static_cast<uint8_t>(start >> 8)})
        byte(b);
    p.insert(p.end(), 200, c64_ticks(0x5A));
    p.push_back(ticks_per_ms * 100);
    return p;
}

// Pilot bytes of a chain of five blocks: none of them the first block's.
const byte_list bleep_pilots = {0x0F, 0x3C, 0xA7, 0x01, 0xFF, 0x52};

class tape_files_bleepload : public ::testing::TestWithParam<bleep_case> {};

// A chain is one file: its first block's load address, the blocks' data
// joined up to the trigger's end, each block held to its own check byte, and
// the blocks after a bad one read all the same.
TEST_P(tape_files_bleepload, a_chain_is_one_file_of_its_blocks)
{
    const bleep_case &c = GetParam();
    const byte_list data = program(1000, 29);  // blocks of 64, 256, 256, 256 and 168
    const std::vector<seen_file> files = decoder().run(bleep_chain(c, data, 0x1000, bleep_pilots, bleep_pilots));
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_loader::bleepload, r.loader);
    EXPECT_EQ(0x1000, r.start_address);
    EXPECT_EQ(0x1000 + 1000, r.end_address);
    EXPECT_EQ(1000u, r.length);
    EXPECT_TRUE(r.header.ok);
    EXPECT_EQ(c.status, r.data.copy[0].status) << tape_copy_status_text(r.data.copy[0].status);
    EXPECT_EQ(c.good, r.good);
    EXPECT_EQ(c.damaged_block < 0 ? 0u : 1u, r.data.copy[0].bad_bytes);
    if (c.damaged_block >= 0) {
        EXPECT_EQ(std::vector<uint32_t>{64u + 256u * (static_cast<uint32_t>(c.damaged_block) - 1) + 10},
                  bad_offsets(r.data.copy[0]));
    }
    ASSERT_EQ(data.size(), files[0].extracted.size());
    const size_t after = c.damaged_block < 0 ? 0 : 64 + 256 * static_cast<size_t>(c.damaged_block);
    EXPECT_TRUE(std::equal(data.begin() + static_cast<std::ptrdiff_t>(after), data.end(),
                           files[0].extracted.begin() + static_cast<std::ptrdiff_t>(after)))
        << "the blocks after a bad one";
}

INSTANTIATE_TEST_SUITE_P(
    cases, tape_files_bleepload,
    ::testing::Values(bleep_case{"clean", 0, -1, -1, true, tape_copy_status::ok},
                      bleep_case{"pilots_out_of_byte_step", 3, -1, -1, true, tape_copy_status::ok},
                      bleep_case{"damaged_middle_block", 0, 2, -1, false, tape_copy_status::read_errors},
                      bleep_case{"wrong_middle_check", 5, -1, 2, false, tape_copy_status::checksum_error},
                      bleep_case{"wrong_first_check", 0, -1, 0, false, tape_copy_status::checksum_error}),
    [](const ::testing::TestParamInfo<bleep_case> &info) { return std::string(info.param.what); });

// A block's pilot byte is known only from the header of the block before:
// a chain whose block 0 is missing is no file, and one whose block 2 has
// another pilot than block 1 names ends after block 1, cut short.
TEST(tape_files_bleepload, a_blocks_pilot_is_known_only_from_the_block_before)
{
    const bleep_case clean{"clean", 0, -1, -1, true, tape_copy_status::ok};
    const byte_list data = program(1000, 29);
    EXPECT_TRUE(decoder().run(bleep_chain(clean, data, 0x1000, bleep_pilots, bleep_pilots, 1)).empty());
    byte_list played = bleep_pilots;
    played[2] = 0x3D;  // block 1 names $A7
    const std::vector<seen_file> files = decoder().run(bleep_chain(clean, data, 0x1000, bleep_pilots, played));
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_loader::bleepload, r.loader);
    EXPECT_EQ(tape_copy_status::cut_short, r.data.copy[0].status) << tape_copy_status_text(r.data.copy[0].status);
    EXPECT_EQ(64u + 256u, r.length) << "blocks 0 and 1";
    EXPECT_FALSE(r.good);
}

// ---- Pavloda, built here from its description -------------------------------

// What a Pavloda file is made of, and what is done to it.
struct pav_case {
    const char *what;
    bool plain_sum;       // the check byte the plain sum of the data, not of each byte plus 1
    int glitch_byte;      // the data byte whose first pulse fits no class, or -1
    int lost_at_end;      // pulses of the check byte lost where the signal stops
    bool odd_check;       // data whose check byte ends in a 1 bit, not a 0 bit
    tape_copy_status status;
    uint32_t bad_bytes;
};

void PrintTo(const pav_case &c, std::ostream *out) { *out << c.what; }

// The file, most significant bit first, a 0 bit one pulse of $3F, a 1 bit
// two of $1F: 1,000 0 bits, a 1 bit, start and end (after the last byte)
// low byte first, the data, and the sum of each data byte plus 1.
pulse_list pavloda_file(const pav_case &c, const byte_list &data, uint16_t start)
{
    pulse_list p(1000, c64_ticks(0x3F));
    const auto bit = [&p](bool one) {
        p.push_back(c64_ticks(one ? 0x1F : 0x3F));
        if (one)
            p.push_back(c64_ticks(0x1F));
    };
    const auto byte = [&bit](uint8_t b) {
        for (int i = 7; i >= 0; --i)
            bit(((b >> i) & 1) != 0);
    };
    bit(true);
    const auto end = static_cast<uint16_t>(start + data.size());
    for (uint8_t b : {start & 0xFF, start >> 8, end & 0xFF, end >> 8})
        byte(static_cast<uint8_t>(b));
    uint8_t check = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (static_cast<int>(i) == c.glitch_byte)
            p.push_back(c64_ticks(0x08));  // in place of the byte's first pulse
        else
            bit((data[i] & 0x80) != 0);
        for (int k = 6; k >= 0; --k)
            bit(((data[i] >> k) & 1) != 0);
        check = static_cast<uint8_t>(check + data[i] + (c.plain_sum ? 0 : 1));
    }
    byte(check);
    p.resize(p.size() - static_cast<size_t>(c.lost_at_end));
    p.push_back(ticks_per_ms * 100);
    return p;
}

class tape_files_pavloda : public ::testing::TestWithParam<pav_case> {};

// The addresses of the header, the data as saved, and the check of each
// byte plus 1: a check byte of the plain sum, which differs by the number
// of bytes, fails it. A pulse lost where a 1 bit begins spoils that byte
// alone: the pair it began is put back in step by the next 0 bit. The check
// byte's last pulse lost where the signal stops is read as the machine
// reads it: the pause as the long pulse of a 0 bit, a 1 bit from its first
// short pulse alone; both short pulses lost read as a 0 bit, and the check
// fails.
TEST_P(tape_files_pavloda, file_is_read_from_its_pulse_pairs_and_checked)
{
    const pav_case &c = GetParam();
    byte_list data = program(300, 5);
    data[100] = 0xA5;  // a 1 bit first, a 0 bit next
    data[200] = static_cast<uint8_t>(data[200] + (c.odd_check ? 1 : 0));  // the check $A2, or $A3
    const std::vector<seen_file> files = decoder().run(pavloda_file(c, data, 0x3000));
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ(tape_loader::pavloda, r.loader);
    EXPECT_EQ(0x3000, r.start_address);
    EXPECT_EQ(0x3000 + 300, r.end_address);
    EXPECT_TRUE(r.header.ok);
    const tape_copy &copy = r.data.copy[0];
    EXPECT_EQ(c.status, copy.status) << tape_copy_status_text(copy.status);
    EXPECT_EQ(300u, copy.bytes);
    EXPECT_EQ(c.bad_bytes, copy.bad_bytes);
    if (c.glitch_byte >= 0) {
        EXPECT_EQ(static_cast<uint32_t>(c.glitch_byte), copy.first_bad[0]);
        byte_list read = files[0].extracted;
        ASSERT_EQ(data.size(), read.size());
        read[static_cast<size_t>(c.glitch_byte)] = data[static_cast<size_t>(c.glitch_byte)];
        EXPECT_EQ(data, read) << "every other byte as saved";
    } else {
        EXPECT_EQ(data, files[0].extracted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, tape_files_pavloda,
    ::testing::Values(pav_case{"clean", false, -1, 0, false, tape_copy_status::ok, 0},
                      pav_case{"plain_sum_check", true, -1, 0, false, tape_copy_status::checksum_error, 0},
                      pav_case{"pulse_lost_in_a_1_bit", false, 100, 0, false, tape_copy_status::read_errors, 1},
                      pav_case{"last_long_pulse_lost", false, -1, 1, false, tape_copy_status::ok, 0},
                      pav_case{"last_short_pulse_lost", false, -1, 1, true, tape_copy_status::ok, 0},
                      pav_case{"last_two_short_pulses_lost", false, -1, 2, true, tape_copy_status::checksum_error, 0}),
    [](const ::testing::TestParamInfo<pav_case> &info) { return std::string(info.param.what); });

// A tape of two Pavloda files, of 3000 and 200 bytes, reads good.
void pavloda_tape_reads_good(tape_desc &tape)
{
    for (uint32_t size : {3000u, 200u}) {
        tape_file *file = tape_add_file(&tape, tape_format_of(tape_loader::pavloda), nullptr, 0);
        ASSERT_NE(nullptr, file);
        file->data_size = size;
    }
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    const std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(2u, files.size());
    for (const seen_file &f : files) {
        EXPECT_EQ(tape_loader::pavloda, f.record.loader);
        EXPECT_TRUE(f.record.good);
    }
    EXPECT_EQ(3000u, files[0].extracted.size());
    EXPECT_EQ(200u, files[1].extracted.size());
}

// A worn tape on a slow deck and on a fast one: 8 % jitter on every pulse,
// 10 % slow or fast (where the long pulses of the pilot are the ROM
// loader's short ones), and two files read alike.
TEST(tape_files_pavloda_synth, jittered_tape_on_a_slow_or_fast_deck_reads_good)
{
    for (int32_t speed : {-10, 10}) {
        SCOPED_TRACE(speed);
        tape_desc tape;
        tape_desc_init(&tape);
        tape.jitter_percent = 8;
        tape.speed_percent = speed;
        pavloda_tape_reads_good(tape);
    }
}

// A ROM pilot is a run of Pavloda's 0 bits on a deck that plays fast, and
// two of its pulses that jitter makes short enough for a 1 bit are still
// the ROM loader's short pulses: no Pavloda file is read from it, only the
// ROM file.
TEST(tape_files_pavloda_synth, a_rom_pilot_with_two_short_pulses_is_no_pavloda_block)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 0;
    tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("ROM FILE"), 8)->data_size = 300;
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    size_t at = 0;
    while (pulses[at] > c64_ticks(0x80))  // the silence before the pilot
        ++at;
    pulses[at + 1000] = pulses[at + 1001] = c64_ticks(0x26);
    const std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(tape_loader::rom, files[0].record.loader);
    EXPECT_TRUE(files[0].record.good);
}

// ---- Wildload, built here from its description ------------------------------

// A block of a Wildload chain: where its data goes, and the byte on tape
// (counted from the block's first data byte) whose first pulse fits no
// class, or -1.
struct wild_block {
    uint16_t start;
    byte_list data;
    int lost = -1;
};

// The chain, least significant bit first, 0 $30, 1 $47: 100 pilot bytes
// $A0, the sync $0A down to $01, then each block: the last byte's address
// and the size, low byte first, a byte 0, the data from the last byte down,
// each XORed with the low byte of its address, and the XOR of the data;
// then, with `stop`, a header of size 0 and 7 pulses of 0 bits.
pulse_list wildload_chain(const std::vector<wild_block> &blocks, bool stop)
{
    pulse_list p;
    const auto byte = [&p](uint8_t b, bool lost = false) {
        for (int i = 0; i < 8; ++i)
            p.push_back(lost && i == 0 ? c64_ticks(0x08) : c64_ticks((b >> i) & 1 ? 0x47 : 0x30));
    };
    for (int i = 0; i < 100; ++i)
        byte(0xA0);
    for (uint8_t b = 10; b >= 1; --b)
        byte(b);
    for (const wild_block &block : blocks) {
        const auto size = static_cast<uint16_t>(block.data.size());
        const auto last = static_cast<uint16_t>(block.start + size - 1);
        for (uint8_t b : {last & 0xFF, last >> 8, size & 0xFF, size >> 8, 0})
            byte(static_cast<uint8_t>(b));
        uint8_t check = 0;
        for (size_t i = 0; i < size; ++i) {
            const uint8_t b = block.data[size - 1 - i];
            byte(static_cast<uint8_t>(b ^ ((last - i) & 0xFF)), static_cast<int>(i) == block.lost);
            check ^= b;
        }
        byte(check);
    }
    if (stop) {
        for (int i = 0; i < 5; ++i)
            byte(0);
        p.insert(p.end(), 7, c64_ticks(0x30));
    }
    p.push_back(ticks_per_ms * 100);
    return p;
}

// Each block of a chain is a file at its own addresses, its data as it is
// in memory; the stop block is none, and the whole tape is accounted for.
TEST(tape_files_wildload, chained_blocks_are_files_with_their_data_in_memory_order)
{
    const std::vector<wild_block> blocks = {{0x0801, program(700, 9)}, {0xC000, program(300, 4)}};
    for (bool stop : {true, false}) {
        decoder d;
        const std::vector<seen_file> files = d.run(wildload_chain(blocks, stop));
        ASSERT_EQ(2u, files.size()) << (stop ? "with" : "without") << " a stop block";
        for (size_t k = 0; k < blocks.size(); ++k) {
            const tape_file_record &r = files[k].record;
            EXPECT_EQ(tape_loader::wildload, r.loader);
            EXPECT_EQ(blocks[k].start, r.start_address);
            EXPECT_EQ(blocks[k].start + blocks[k].data.size(), r.end_address);
            EXPECT_TRUE(r.good);
            EXPECT_EQ(blocks[k].data, files[k].extracted) << "block " << k;
        }
        EXPECT_LT(files[0].record.position, files[1].record.position);
        EXPECT_EQ(0u, d.state->cover.unrecognised) << "the stop block and its pulses are Wildload's";
        EXPECT_EQ(0u, d.state->cover.stretch_count);
    }
}

// A byte lost on the tape is found where it lies in memory, below the end,
// and the file is bad; the block chained after it is not touched.
TEST(tape_files_wildload, a_lost_byte_is_found_at_its_address)
{
    const std::vector<wild_block> blocks = {{0x1000, program(500, 2), 7}, {0x3000, program(100, 6)}};
    const std::vector<seen_file> files = decoder().run(wildload_chain(blocks, true));
    ASSERT_EQ(2u, files.size());
    const tape_copy &copy = files[0].record.data.copy[0];
    EXPECT_EQ(tape_copy_status::read_errors, copy.status) << tape_copy_status_text(copy.status);
    EXPECT_EQ(1u, copy.bad_bytes);
    EXPECT_EQ(500u - 1 - 7, copy.first_bad[0]) << "the eighth byte on tape is the eighth from the end";
    EXPECT_TRUE(files[1].record.good);
}

// A Turbo Tape 250 file whose header pilot has a 1 for a 0 in its byte
// `spoilt` (counted from 1; 0 for none), as jitter leaves it on a slow deck
// before the reader has caught the speed: the pilot breaks off and its byte
// is found again at once.
pulse_list tt250_file_with_pilot_spoilt(int spoilt)
{
    byte_list header = {1, 0x01, 0x08, 0x41, 0x08};
    const char name[] = "BROKEN PILOT    ";
    header.insert(header.end(), name, name + 16);
    byte_list block = with_check(program(64, 3));
    block.insert(block.begin(), 0);
    pulse_builder b;
    b.silence(1000);
    b.tt250_block(header);
    if (spoilt > 0)
        b.pulses[1 + 8 * (spoilt - 1)] = TAPE_TT250_ONE;
    b.tt250_block(block);
    b.silence(100);
    return b.pulses;
}

// The pilot goes on from its start: the file and each block are where they
// are without the spoilt byte, and the whole tape is accounted for; the data
// block that follows the header at once begins a pilot of its own.
TEST(tape_files_turbo, a_pilot_that_breaks_off_and_is_found_again_goes_on_from_its_start)
{
    decoder whole;
    const std::vector<seen_file> reference = whole.run(tt250_file_with_pilot_spoilt(0));
    ASSERT_EQ(1u, reference.size());
    decoder d;
    const std::vector<seen_file> files = d.run(tt250_file_with_pilot_spoilt(20));
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_TRUE(r.good);
    EXPECT_EQ(reference[0].record.position, r.position);
    EXPECT_EQ(reference[0].record.header.copy[0].position, r.header.copy[0].position);
    // Later by what the spoilt pulse adds.
    EXPECT_EQ(reference[0].record.data.copy[0].position + TAPE_TT250_ONE - TAPE_TT250_ZERO, r.data.copy[0].position);
    EXPECT_EQ(0u, d.state->cover.stretch_count);
    EXPECT_EQ(0u, d.state->cover.pilot_count);
    EXPECT_EQ(1000u, tape_cover_recognised_permille(d.state->cover));
}

// ---- Loaders whose parameters come from the boot ---------------------------------

// A file named `name` of 2000 bytes at $4000, saved with the row of
// `loader` after the boot that gives these parameters, 8 % jitter on every
// pulse; `edit` sets whatever else the test needs of the file.
template <typename Edit>
pulse_list boot_row_tape(tape_loader loader, std::string_view name, const tape_boot_params &boot, Edit edit)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 8;
    tape_file *file = tape_add_file(&tape, tape_format_of(loader), reinterpret_cast<const uint8_t *>(name.data()),
                                    name.size());
    file->start_address = 0x4000;
    file->data_size = 2000;
    file->boot = boot;
    edit(*file);
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    return pulses;
}

// ---- Burner: parameters from the boot file -----------------------------------------

// A Burner file of 2000 bytes at $4000 whose boot gives these parameters
// (without its boot when with_boot is false), 8 % jitter on every pulse.
pulse_list burner_tape(const tape_boot_params &boot, bool with_boot)
{
    return boot_row_tape(tape_loader::burner, "BURN", boot, [&](tape_file &f) { f.no_boot = !with_boot; });
}

constexpr tape_boot_params burner_default = {tape_loader_burner_row.pilot_byte,
                                             tape_loader_burner_row.sync[0], false, 0, 0, false, 0, 0, false};

struct burner_case {
    const char *what;
    tape_boot_params boot;
};

void PrintTo(const burner_case &c, std::ostream *out) { *out << c.what; }

class tape_files_burner : public ::testing::TestWithParam<burner_case> {};

// The boot, a file of the ROM loader, comes first; the turbo block after it
// is read in the bit order and with the pilot and sync that the boot gives,
// whatever they are.
TEST_P(tape_files_burner, block_is_read_with_the_parameters_of_its_boot)
{
    const std::vector<seen_file> files = decoder().run(burner_tape(GetParam().boot, true));
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(tape_loader::rom, files[0].record.loader);
    EXPECT_TRUE(files[0].record.good);
    const tape_file_record &f = files[1].record;
    EXPECT_EQ(tape_loader::burner, f.loader);
    EXPECT_FALSE(f.ambiguous);
    EXPECT_TRUE(f.good);
    EXPECT_EQ(0x4000, f.start_address);
    EXPECT_EQ(0x4000 + 2000, f.end_address);
    EXPECT_EQ(2000u, files[1].extracted.size());
    EXPECT_EQ(tape_copy_status::ok, f.data.copy[0].status) << tape_copy_status_text(f.data.copy[0].status);
}

INSTANTIATE_TEST_SUITE_P(
    boots, tape_files_burner,
    ::testing::Values(burner_case{"msb_first", burner_default},
                      burner_case{"lsb_first", {burner_default.pilot_byte, burner_default.sync, true, 0, 0, false, 0, 0, false}},
                      burner_case{"other_pilot_and_sync", {0x1F, 0x6C, true, 0, 0, false, 0, 0, false}},
                      // Freeload's pilot and sync, whose classes read Burner's
                      // pulses too: its reading of the block lacks a check byte.
                      burner_case{"freeload_pilot_and_sync", {0x40, 0x5A, false, 0, 0, false, 0, 0, false}}),
    [](const ::testing::TestParamInfo<burner_case> &info) { return std::string(info.param.what); });

// Titles one after another on a tape, each after a boot of its own that
// gives another pilot byte, sync and bit order: each block is found with the
// parameters of the boot just before it, not those of the one before that,
// including a bit order that turns and a pilot byte that one before it
// gave. 8 % jitter on every pulse.
TEST(tape_files_burner_boot, each_boot_gives_the_blocks_after_it_their_pilot_and_order)
{
    const tape_boot_params boots[] = {
        burner_default,
        {0x1F, 0x6C, true, 0, 0, false, 0, 0, false},
        {0x40, 0x5A, false, 0, 0, false, 0, 0, false},
        {0x1F, 0x6C, false, 0, 0, false, 0, 0, false},
        {burner_default.pilot_byte, burner_default.sync, true, 0, 0, false, 0, 0, false},
    };
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 8;
    for (std::size_t i = 0; i < std::size(boots); ++i) {
        tape_file *file =
            tape_add_file(&tape, tape_format_of(tape_loader::burner), reinterpret_cast<const uint8_t *>("BURN"), 4);
        ASSERT_NE(nullptr, file);
        file->start_address = static_cast<uint16_t>(0x1000 * (i + 1));
        file->data_size = 1000;
        file->boot = boots[i];
    }
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    const std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(2 * std::size(boots), files.size());
    for (std::size_t i = 0; i < std::size(boots); ++i) {
        SCOPED_TRACE(i);
        const tape_file_record &f = files[2 * i + 1].record;
        EXPECT_EQ(tape_loader::burner, f.loader);
        EXPECT_TRUE(f.good);
        EXPECT_EQ(0x1000 * (i + 1), f.start_address);
        EXPECT_EQ(1000u, files[2 * i + 1].extracted.size());
    }
}

// A tape begun after its boot (or a boot that is none): nothing gives the
// parameters, the block is not read, and its stretch counts as unrecognised.
TEST(tape_files_burner_boot, a_block_without_its_boot_is_unrecognised)
{
    decoder d;
    const std::vector<seen_file> files = d.run(burner_tape(burner_default, false));
    EXPECT_TRUE(files.empty());
    EXPECT_GE(d.state->cover.unrecognised, 8u * 2000);
    EXPECT_GE(d.state->cover.stretch_count, 1u);
}

// A header of the ROM loader whose bytes are not a Burner boot gives no
// parameters, though the blocks after it are Burner's.
TEST(tape_files_burner_boot, a_rom_header_that_is_no_boot_gives_nothing)
{
    tape_desc tape;
    tape_desc_init(&tape);
    (void)tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("PLAIN"), 5);
    tape_file *file =
        tape_add_file(&tape, tape_format_of(tape_loader::burner), reinterpret_cast<const uint8_t *>("BURN"), 4);
    file->no_boot = true;
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    const std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(tape_loader::rom, files[0].record.loader);
}

// A new tape does not inherit the boot of the one before.
TEST(tape_files_burner_boot, init_forgets_the_boot_of_the_tape_before)
{
    decoder d;
    ASSERT_EQ(2u, d.run(burner_tape(burner_default, true)).size());
    decoder fresh;
    tape_files_init(*d.state, tape_machine::c64, tape_video::pal, keep_file, &fresh.seen);
    tape_files_feed(*d.state, burner_tape(burner_default, false));
    tape_files_finish(*d.state);
    EXPECT_TRUE(fresh.seen.files.empty());
}

// ---- Burner Mastertronic: two places in its boot, 3 bytes after the data ---------

// A file of Burner Mastertronic of 2000 bytes at $4000 after the boot that
// gives these parameters, 8 % jitter on every pulse; the data block cut
// after cut_bytes bytes (0: whole) or with a pulse out of class in byte
// `damaged` (counted from 1; 0: none).
pulse_list burner_var_tape(const tape_boot_params &boot, uint32_t cut_bytes = 0, uint32_t damaged = 0)
{
    return boot_row_tape(tape_loader::burner_var, "MAST", boot, [&](tape_file &f) {
        if (cut_bytes > 0) {
            f.cut_block = TAPE_BLOCK_DATA;
            f.cut_bytes = cut_bytes;
        }
        if (damaged > 0) {
            EXPECT_TRUE(tape_add_damage(&f, TAPE_BLOCK_DATA, damaged - 1));
        }
    });
}

constexpr tape_boot_params burner_var_default = {tape_loader_burner_var_row.pilot_byte,
                                                 tape_loader_burner_var_row.sync[0], false, 0, 0, false, 0, 0, false};

class tape_files_burner_var : public ::testing::TestWithParam<burner_case> {};

// The block is read with the parameters of the boot, from either of its
// places; the file is the data without the 3 bytes after it (a marker and
// the execution address), which the block holds.
TEST_P(tape_files_burner_var, block_is_read_with_its_boot_and_the_bytes_after_the_data_are_not_kept)
{
    const std::vector<seen_file> files = decoder().run(burner_var_tape(GetParam().boot));
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(tape_loader::rom, files[0].record.loader);
    const seen_file &f = files[1];
    EXPECT_EQ(tape_loader::burner_var, f.record.loader);
    EXPECT_TRUE(f.record.good);
    EXPECT_EQ(0x4000, f.record.start_address);
    EXPECT_EQ(0x4000 + 2000, f.record.end_address);
    EXPECT_EQ(2000u, f.record.length);
    EXPECT_EQ(tape_copy_status::ok, f.record.data.copy[0].status)
        << tape_copy_status_text(f.record.data.copy[0].status);
    EXPECT_EQ(2000u, f.record.data.copy[0].bytes);
    ASSERT_EQ(2003u, f.copies[0].size());
    EXPECT_EQ((byte_list{1, 0x00, 0x40}), byte_list(f.copies[0].begin() + 2000, f.copies[0].end()));
    EXPECT_EQ(byte_list(f.copies[0].begin(), f.copies[0].begin() + 2000), f.extracted);
}

INSTANTIATE_TEST_SUITE_P(
    boots, tape_files_burner_var,
    ::testing::Values(burner_case{"first_place", burner_var_default},
                      burner_case{"second_place_lsb_first", {0x1F, 0x6C, true, 1, 0, false, 0, 0, false}},
                      burner_case{"second_place_msb_first", {0x40, 0x5A, false, 1, 0, false, 0, 0, false}}),
    [](const ::testing::TestParamInfo<burner_case> &info) { return std::string(info.param.what); });

// Burner's boot and its variant's keep the parameters at different places:
// neither row takes the other's boot, and neither takes a header with the
// opcodes nowhere.
TEST(tape_files_burner_var_boot, each_row_takes_its_own_boot_alone)
{
    const tape_boot_params params = {0x1F, 0x6C, true, 0, 0, false, 0, 0, false};
    struct boot_case {
        tape_boot writer, reader;
        uint8_t place;
        bool taken;
    };
    const boot_case cases[] = {
        {tape_boot::burner, tape_boot::burner, 0, true},
        {tape_boot::burner_var, tape_boot::burner_var, 0, true},
        {tape_boot::burner_var, tape_boot::burner_var, 1, true},
        {tape_boot::burner, tape_boot::burner_var, 0, false},
        {tape_boot::burner_var, tape_boot::burner, 0, false},
        {tape_boot::burner_var, tape_boot::burner, 1, false},
    };
    for (const boot_case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.writer) * 10 + static_cast<int>(c.reader) * 100 + c.place);
        byte_list header(192, 0x20);
        tape_boot_params written = params;
        written.place = c.place;
        tape_boot_hooks_of(c.writer)->write(header, written);
        tape_boot_params read{};
        ASSERT_EQ(c.taken, tape_boot_hooks_of(c.reader)->read(header, read));
        if (c.taken) {
            EXPECT_EQ(params.pilot_byte, read.pilot_byte);
            EXPECT_EQ(params.sync, read.sync);
            EXPECT_EQ(params.lsb_first, read.lsb_first);
            EXPECT_EQ(c.place, read.place);
        }
    }
    const byte_list plain(192, 0x20);
    tape_boot_params read{};
    EXPECT_FALSE(tape_burner_var_boot_read(plain, read));
}

// A block cut among the bytes after its data is cut short, its data whole;
// one cut in its data is as long as what was read of it.
TEST(tape_files_burner_var_boot, a_cut_among_the_bytes_after_the_data_leaves_the_data_whole)
{
    struct cut_case {
        uint32_t cut;         // bytes of the data block written, the data's first
        uint32_t data_bytes;  // what the record holds of the data
    };
    for (const cut_case c : {cut_case{2001, 2000}, cut_case{1000, 1000}}) {
        SCOPED_TRACE(c.cut);
        const std::vector<seen_file> files = decoder().run(burner_var_tape(burner_var_default, c.cut));
        ASSERT_EQ(2u, files.size());
        const seen_file &f = files[1];
        EXPECT_EQ(tape_loader::burner_var, f.record.loader);
        EXPECT_FALSE(f.record.good);
        EXPECT_EQ(tape_copy_status::cut_short, f.record.data.copy[0].status)
            << tape_copy_status_text(f.record.data.copy[0].status);
        EXPECT_EQ(c.data_bytes, f.record.data.copy[0].bytes);
        EXPECT_EQ(c.data_bytes, f.extracted.size());
    }
}

// A pulse out of class among the bytes after the data is a read error of
// the file: the loader needs them.
TEST(tape_files_burner_var_boot, a_bad_byte_after_the_data_spoils_the_file)
{
    const std::vector<seen_file> files = decoder().run(burner_var_tape(burner_var_default, 0, 2002));
    ASSERT_EQ(2u, files.size());
    const seen_file &f = files[1];
    EXPECT_EQ(tape_loader::burner_var, f.record.loader);
    EXPECT_FALSE(f.record.good);
    EXPECT_EQ(tape_copy_status::read_errors, f.record.data.copy[0].status)
        << tape_copy_status_text(f.record.data.copy[0].status);
    EXPECT_EQ(2000u, f.extracted.size());
}

// Without its boot the variant's block is not read.
TEST(tape_files_burner_var_boot, a_block_without_its_boot_is_unrecognised)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *file =
        tape_add_file(&tape, tape_format_of(tape_loader::burner_var), reinterpret_cast<const uint8_t *>("MAST"), 4);
    file->data_size = 2000;
    file->no_boot = true;
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    decoder d;
    EXPECT_TRUE(d.run(pulses).empty());
    EXPECT_GE(d.state->cover.unrecognised, 8u * 2000);
}

// ---- Rack-It: parameters from the boot's data, enciphered data -------------------

// A file of Rack-It of 2000 bytes at $4000, its header's key `key` (the
// synthesizer's file type), after the boot that gives these parameters
// (none with with_boot false), 8 % jitter on every pulse.
pulse_list rackit_tape(const tape_boot_params &boot, uint8_t key, bool with_boot = true, bool bad_checksum = false)
{
    return boot_row_tape(tape_loader::rackit, "RACK", boot, [&](tape_file &f) {
        f.file_type = key;
        f.no_boot = !with_boot;
        f.bad_checksum = bad_checksum;
    });
}

constexpr tape_boot_params rackit_default = {tape_loader_rackit_row.pilot_byte, tape_loader_rackit_row.sync[0], false,
                                             0, 0, false, 0, 0, false};

class tape_files_rackit : public ::testing::TestWithParam<burner_case> {};

// The block is read with the parameters of its boot: bit order, pilot and
// sync, the value its check starts from, and the variant whose headers lack
// the key. Its data come back deciphered: the same program whatever the key
// it was saved with.
TEST_P(tape_files_rackit, block_is_read_with_its_boot_and_deciphered)
{
    const tape_boot_params boot = GetParam().boot;
    byte_list first;
    for (const uint8_t key : {uint8_t{0x01}, uint8_t{0xA7}}) {
        SCOPED_TRACE(key);
        const std::vector<seen_file> files = decoder().run(rackit_tape(boot, key));
        ASSERT_EQ(2u, files.size());
        EXPECT_EQ(tape_loader::rom, files[0].record.loader);
        EXPECT_EQ(0x0316, files[0].record.start_address);
        const tape_file_record &f = files[1].record;
        EXPECT_EQ(tape_loader::rackit, f.loader);
        EXPECT_TRUE(f.good);
        EXPECT_EQ(0x4000, f.start_address);
        EXPECT_EQ(0x4000 + 2000, f.end_address);
        EXPECT_EQ(tape_copy_status::ok, f.data.copy[0].status) << tape_copy_status_text(f.data.copy[0].status);
        EXPECT_TRUE(f.data.copy[0].checksum_ok);
        ASSERT_EQ(2000u, files[1].extracted.size());
        if (first.empty())
            first = files[1].extracted;
        else
            EXPECT_EQ(first, files[1].extracted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    boots, tape_files_rackit,
    ::testing::Values(burner_case{"msb_first_check_from_0", rackit_default},
                      burner_case{"lsb_first_check_from_80", {0x1F, 0x6C, true, 0, 0x80, false, 0, 0, false}},
                      burner_case{"header_without_key", {0x40, 0x5A, false, 0, 0x80, true, 0, 0, false}}),
    [](const ::testing::TestParamInfo<burner_case> &info) { return std::string(info.param.what); });

// A wrong check byte in the header fails the file; a tape begun after its
// boot gives no parameters: the block is not read, its stretch unrecognised.
TEST(tape_files_rackit_boot, a_wrong_check_fails_and_a_block_without_its_boot_is_unrecognised)
{
    const std::vector<seen_file> files = decoder().run(rackit_tape(rackit_default, 0x33, true, true));
    ASSERT_EQ(2u, files.size());
    EXPECT_FALSE(files[1].record.good);
    EXPECT_EQ(tape_copy_status::checksum_error, files[1].record.data.copy[0].status)
        << tape_copy_status_text(files[1].record.data.copy[0].status);

    decoder d;
    EXPECT_TRUE(d.run(rackit_tape(rackit_default, 0x33, false)).empty());
    EXPECT_GE(d.state->cover.unrecognised, 8u * 2000);
    EXPECT_GE(d.state->cover.stretch_count, 1u);
}

// The boot is found in the data of a ROM file at $0316, by its code: the key
// of its deciphering code (loaded at once, or from one of two zero page
// bytes), then the shifting code, the pilot and sync, and the sequences that
// set the check's start value and the short header. Data anywhere else, or
// without one of the sequences that the loader needs, are no boot.
TEST(tape_files_rackit_boot, the_boot_is_read_from_the_code_in_its_data)
{
    const tape_boot_params params = {0x1F, 0x6C, true, 0, 0x00, true, 0, 0, false};
    byte_list written(64, 0);
    tape_rackit_boot_write(tape_rackit_boot_start, written, params);
    tape_boot_params read{};
    ASSERT_TRUE(tape_rackit_boot_read(tape_rackit_boot_start, written, read));
    EXPECT_EQ(params.pilot_byte, read.pilot_byte);
    EXPECT_EQ(params.sync, read.sync);
    EXPECT_TRUE(read.lsb_first);
    EXPECT_EQ(0x00, read.check_seed);
    EXPECT_TRUE(read.short_header);
    EXPECT_FALSE(tape_rackit_boot_read(0x0801, written, read)) << "data that load elsewhere";

    // The key loaded from zero page: $79 holds $B4, $7C $24, others none.
    struct zp_case {
        uint8_t at, key;
        bool taken;
    };
    for (const zp_case &c : {zp_case{0x79, 0xB4, true}, zp_case{0x7C, 0x24, true}, zp_case{0x7B, 0xB4, false}}) {
        SCOPED_TRACE(c.at);
        const tape_boot_params plain = {0x40, 0x5A, false, 0, 0x80, false, 0, 0, false};
        byte_list data(64, 0);
        tape_rackit_boot_write(tape_rackit_boot_start, data, plain);
        // Enciphered with the zero page's key, loaded from there.
        for (uint8_t &b : data)
            b = static_cast<uint8_t>(b ^ tape_rackit_saved_key ^ c.key);
        const byte_list code = {0xA5, c.at, 0x5D, 0xBD, 0x04, 0x9D, 0x00, 0x02};
        std::copy(code.begin(), code.end(), data.begin());
        tape_boot_params got{};
        ASSERT_EQ(c.taken, tape_rackit_boot_read(tape_rackit_boot_start, data, got));
        if (c.taken) {
            EXPECT_EQ(0x40, got.pilot_byte);
            EXPECT_EQ(0x5A, got.sync);
            EXPECT_FALSE(got.lsb_first);
            EXPECT_EQ(0x80, got.check_seed);
            EXPECT_FALSE(got.short_header);
        }
    }

    // Each sequence that the loader needs, spoilt: no boot.
    for (const std::size_t spoilt : {std::size_t{0}, tape_rackit_shift_at + 8, tape_rackit_pilot_sync_at + 4}) {
        SCOPED_TRACE(spoilt);
        byte_list data = written;
        data[spoilt] = static_cast<uint8_t>(data[spoilt] ^ 0x10);
        EXPECT_FALSE(tape_rackit_boot_read(tape_rackit_boot_start, data, read));
    }
}

// ---- Visiload: framing from the boot's code and from the blocks ----------------------

// The framing that a Visiload boot gives: bit order, 1 bits before each
// byte, bytes before a header's fields.
tape_boot_params visiload_framing(bool lsb, uint8_t lead_bits, uint8_t header_lead)
{
    return {0x00, 0x16, lsb, 0, 0, false, lead_bits, header_lead, false};
}

// A file of 2000 bytes at $4000 saved with `format` (a Visiload boot of
// this framing before a Visiload file), 8 % jitter on every pulse, and the
// data that the decoder extracts of it.
byte_list visiload_or_other(tape_format format, const tape_boot_params &framing, size_t *files)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 8;
    tape_file *file = tape_add_file(&tape, format, reinterpret_cast<const uint8_t *>("VISI"), 4);
    file->start_address = 0x4000;
    file->data_size = 2000;
    if (format == tape_format_of(tape_loader::visiload))
        file->boot = framing;
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    const std::vector<seen_file> seen = decoder().run(pulses);
    *files = seen.size();
    if (seen.empty())
        return {};
    const tape_file_record &f = seen.back().record;
    EXPECT_TRUE(f.good);
    EXPECT_EQ(0x4000, f.start_address);
    EXPECT_EQ(0x4000 + 2000, f.end_address);
    return seen.back().extracted;
}

class tape_files_visiload : public ::testing::TestWithParam<tape_boot_params> {};

// The boot's framing, whatever it is, reads the bytes as saved: those of a
// Freeload file of the same data, whose check byte vouches for them.
TEST_P(tape_files_visiload, block_is_read_in_the_framing_of_its_boot)
{
    size_t files = 0;
    const byte_list checked = visiload_or_other(tape_format_of(tape_loader::freeload), GetParam(), &files);
    ASSERT_EQ(1u, files);
    const byte_list read = visiload_or_other(tape_format_of(tape_loader::visiload), GetParam(), &files);
    EXPECT_EQ(2u, files) << "the boot and the Visiload file";
    EXPECT_EQ(checked, read);
}

INSTANTIATE_TEST_SUITE_P(framings, tape_files_visiload,
                         ::testing::Values(visiload_framing(false, 1, 0), visiload_framing(true, 0, 0),
                                           visiload_framing(false, 2, 3), visiload_framing(true, 7, 7)),
                         [](const ::testing::TestParamInfo<tape_boot_params> &info) {
                             const tape_boot_params &p = info.param;
                             return std::string(p.lsb_first ? "lsb" : "msb") + "_" + std::to_string(8 + p.lead_bits) +
                                    "_bits_" + std::to_string(p.header_lead) + "_lead";
                         });

// Visiload bytes built here from the loader's description: the framing's
// leading 1 bits, then 8 data bits in its order; bit 0 $25, bit 1 $4B.
void visiload_byte(pulse_list &p, const tape_boot_params &f, uint8_t byte)
{
    for (int n = 0; n < f.lead_bits; n++)
        p.push_back(c64_ticks(0x4B));
    for (int n = 0; n < 8; n++) {
        const int bit = (byte >> (f.lsb_first ? n : 7 - n)) & 1;
        p.push_back(c64_ticks(bit ? 0x4B : 0x25));
    }
}

// A block: the header's leading bytes, the end and start address (high byte
// first), the data.
void visiload_block(pulse_list &p, const tape_boot_params &f, uint16_t start, const byte_list &data)
{
    const auto end = static_cast<uint16_t>(start + data.size());
    const uint8_t header[] = {static_cast<uint8_t>(end >> 8), static_cast<uint8_t>(end & 0xFF),
                              static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start & 0xFF)};
    for (int i = 0; i < f.header_lead; i++)
        visiload_byte(p, f, 0xEE);
    for (uint8_t b : header)
        visiload_byte(p, f, b);
    for (uint8_t b : data)
        visiload_byte(p, f, b);
}

// After the boot and a first file, blocks that load into the loader's
// variables set the next block's bits a byte ($034B), its bit order
// ($0347) and its header's leading bytes ($03A4), and one at $03BB has the
// next block come after a pilot (of two bytes) and sync of its own.
TEST(tape_files_visiload_chain, blocks_set_the_framing_of_the_next)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.trailing_gap_ms = 0;
    tape_file *file =
        tape_add_file(&tape, tape_format_of(tape_loader::visiload), reinterpret_cast<const uint8_t *>("VISI"), 4);
    file->start_address = 0x0801;
    file->data_size = 300;
    pulse_list p;
    tape_synthesize(&tape, &p);
    tape_boot_params f = file->boot;  // most significant bit first, 9 bits a byte
    visiload_block(p, f, 0x034B, {8});
    f.lead_bits = 0;
    visiload_block(p, f, 0x0347, {0x66});
    f.lsb_first = true;
    visiload_block(p, f, 0x03A4, {6});
    f.header_lead = 3;
    const byte_list first = program(100, 7);
    visiload_block(p, f, 0x2000, first);
    visiload_block(p, f, 0x03BB, {0});
    visiload_byte(p, f, 0x00);
    visiload_byte(p, f, 0x00);
    visiload_byte(p, f, 0x16);
    const byte_list second = program(300, 9);
    visiload_block(p, f, 0x5000, second);
    p.push_back(2000000);

    const std::vector<seen_file> files = decoder().run(p);
    const uint16_t starts[] = {0x0801, 0x034B, 0x0347, 0x03A4, 0x2000, 0x03BB, 0x5000};
    ASSERT_EQ(1 + std::size(starts), files.size());
    for (size_t i = 0; i < std::size(starts); i++) {
        const tape_file_record &r = files[1 + i].record;
        EXPECT_EQ(tape_loader::visiload, r.loader);
        EXPECT_EQ(starts[i], r.start_address) << "file " << i;
        EXPECT_TRUE(r.good) << "file " << i;
    }
    EXPECT_EQ(first, files[5].extracted);
    EXPECT_EQ(second, files[7].extracted);
}

// What a boot's data must hold to be one: its size, and in its code the
// bits a byte (8 to 15), the header's size (3 to 10 less 1) and this
// type's threshold.
struct visiload_boot_case {
    const char *what;
    size_t size;
    size_t at;     // a byte of the written boot set to value
    uint8_t value;
    bool boot;
    tape_boot_params read;
};

TEST(tape_files_visiload_boot, the_boots_code_gives_the_framing_or_no_boot)
{
    const tape_boot_params written = visiload_framing(true, 3, 2);
    const visiload_boot_case cases[] = {
        {"as written", tape_visiload_boot_size, 0, 0, true, written},
        {"ROL: most significant bit first", tape_visiload_boot_size, tape_visiload_shift_put + tape_visiload_shift_at,
         tape_visiload_rol, true, visiload_framing(false, 3, 2)},
        {"8 bits a byte", tape_visiload_boot_size, tape_visiload_shift_put + tape_visiload_bits_at, 8, true,
         visiload_framing(true, 0, 2)},
        {"16 bits a byte", tape_visiload_boot_size, tape_visiload_shift_put + tape_visiload_bits_at, 16, false, {}},
        {"7 bits a byte", tape_visiload_boot_size, tape_visiload_shift_put + tape_visiload_bits_at, 7, false, {}},
        {"a header of 3 bytes", tape_visiload_boot_size, tape_visiload_header_put + tape_visiload_header_at, 2, false,
         {}},
        {"another type's threshold", tape_visiload_boot_size, tape_visiload_timer_put + tape_visiload_timer_high_at,
         0x02, false, {}},
        {"its code broken", tape_visiload_boot_size, tape_visiload_timer_put + 3, 0x05, false, {}},
        {"a byte short", tape_visiload_boot_size - 1, 0, 0, false, {}},
    };
    for (const visiload_boot_case &c : cases) {
        byte_list data(tape_visiload_boot_size, 0xEA);
        tape_visiload_boot_write(0x0801, data, written);
        data[c.at] = c.at == 0 ? data[0] : c.value;
        data.resize(c.size);
        tape_boot_params read{};
        EXPECT_EQ(c.boot, tape_visiload_boot_read(0x0801, data, read)) << c.what;
        if (!c.boot)
            continue;
        EXPECT_EQ(c.read.lsb_first, read.lsb_first) << c.what;
        EXPECT_EQ(c.read.lead_bits, read.lead_bits) << c.what;
        EXPECT_EQ(c.read.header_lead, read.header_lead) << c.what;
        EXPECT_EQ(0x00, read.pilot_byte) << c.what;
        EXPECT_EQ(0x16, read.sync) << c.what;
    }
}

// A tape begun after its boot: nothing gives the framing, and the blocks
// stay unrecognised.
TEST(tape_files_visiload_boot, a_block_without_its_boot_is_unrecognised)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *file =
        tape_add_file(&tape, tape_format_of(tape_loader::visiload), reinterpret_cast<const uint8_t *>("VISI"), 4);
    file->data_size = 2000;
    file->no_boot = true;
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    decoder d;
    EXPECT_TRUE(d.run(pulses).empty());
    EXPECT_GE(d.state->cover.unrecognised, 9u * 2000);
}

// ---- A state used again ---------------------------------------------------------

// A tape of a file of each of these loaders, 4 % jitter on every pulse.
pulse_list tape_of_loaders(std::initializer_list<tape_loader> loaders, uint32_t seed)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = seed;
    for (const tape_loader loader : loaders) {
        tape_file *file = tape_add_file(&tape, tape_format_of(loader), reinterpret_cast<const uint8_t *>("FILE"), 4);
        file->data_size = 600;
    }
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    return pulses;
}

// A state that read one tape reads the next as a fresh one does: nothing of
// the first carries over, such as the 0 bits in a row that its last pulses
// made for a loader whose pilot is a run of them (7 of Snakeload 5.1's 0
// bits, cut off at the end of a capture), which would begin the next tape's
// Snakeload 5.1 pilot before that tape.
TEST(tape_files_reuse, a_state_reads_the_next_tape_as_a_fresh_one_does)
{
    pulse_list first = tape_of_loaders({tape_loader::pavloda, tape_loader::novaload, tape_loader::snakeload50_t1}, 1);
    first.insert(first.end(), 7, c64_ticks(0x28));
    const pulse_list second =
        tape_of_loaders({tape_loader::snakeload51, tape_loader::pavloda, tape_loader::freeload}, 2);
    decoder fresh;
    const std::vector<seen_file> expected = fresh.run(second);
    ASSERT_EQ(3u, expected.size());
    decoder used;
    used.run(first);
    seen_files seen;
    tape_files_init(*used.state, tape_machine::c64, tape_video::pal, keep_file, &seen);
    tape_files_feed(*used.state, second);
    seen.finishing = true;
    tape_files_finish(*used.state);
    ASSERT_EQ(expected.size(), seen.files.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].record.loader, seen.files[i].record.loader);
        EXPECT_EQ(expected[i].record.good, seen.files[i].record.good);
        EXPECT_EQ(expected[i].record.position, seen.files[i].record.position);
    }
    const tape_cover &want = fresh.state->cover;
    const tape_cover &got = used.state->cover;
    EXPECT_EQ(want.unrecognised, got.unrecognised);
    EXPECT_EQ(want.stretch_count, got.stretch_count);
    EXPECT_EQ(want.pilot_count, got.pilot_count);
    EXPECT_EQ(0u, got.pilot_count);
}

// ---- Pulses either side of a class edge ------------------------------------------
//
// One data byte of a Turbo Tape 250 file with its 0 bits just short of the
// edge between the bits (tape image value 32.5) and its 1 bits just beyond
// it, the rest at the saver's lengths: a pulse is in the class of its length
// rounded to the nearest tape image value, whether it comes as counts of a
// dump or as a value of a tape image.

constexpr uint32_t c64_pal_clock = 985248;

// The pulses as a tape image holds them, read back: counts to cycles to
// values of 8 cycles, each rounded to the nearest; a silence as a cycle count.
pulse_list through_tape_image(const pulse_list &pulses)
{
    byte_list image = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t counts : pulses) {
        const uint64_t cycles = (uint64_t{counts} * c64_pal_clock + 1000000) / 2000000;
        const uint64_t value = (cycles + 4) / 8;
        if (value >= 1 && value <= 255) {
            image.push_back(static_cast<uint8_t>(value));
            continue;
        }
        const uint8_t escape[4] = {0, static_cast<uint8_t>(cycles), static_cast<uint8_t>(cycles >> 8),
                                   static_cast<uint8_t>(cycles >> 16)};
        image.insert(image.end(), escape, escape + 4);
    }
    const size_t size = image.size() - 20;
    for (int i = 0; i < 4; ++i)
        image[16 + i] = static_cast<uint8_t>(size >> (8 * i));
    pulse_list read;
    tape_image_info info;
    EXPECT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(image.data(), image.size(), c64_pal_clock, &read, &info));
    return read;
}

struct edge_case {
    const char *what;
    uint32_t zero, one;  // counts of the byte's bits
    bool image;
};

void PrintTo(const edge_case &c, std::ostream *out)
{
    *out << c.what;
}

class tape_files_edge : public ::testing::TestWithParam<edge_case> {};

TEST_P(tape_files_edge, pulses_either_side_read_as_their_rounded_value)
{
    const edge_case &c = GetParam();
    byte_list data = program(64, 8);
    const size_t k = 10;
    data[k] = 0xA5;
    pulse_list pulses = tt250_file(data, with_check(data).back());
    // The header block (pilot, countdown, 22 bytes), then the data block's
    // pilot, countdown and identifier.
    const size_t first = ((600 + 9 + 22) + (600 + 9 + 1) + k) * 8;
    for (int i = 0; i < 8; ++i)
        pulses[first + i] = (data[k] >> (7 - i)) & 1 ? c.one : c.zero;
    if (c.image)
        pulses = through_tape_image(pulses);

    std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(files[0].record.good);
    EXPECT_EQ(data, files[0].extracted);
}

INSTANTIATE_TEST_SUITE_P(
    cases, tape_files_edge,
    ::testing::Values(
        // 526 counts are value 32.39, 529 are 32.58: 32 and 33 rounded.
        edge_case{"counts_of_a_dump", 526, 529, false},
        // The same as a tape image: values 32 and 33, 33 the first of bit 1.
        edge_case{"values_of_a_tape_image", 526, 529, true},
        // The outer edges, values 17 and 51: 276 counts are 17.00, 835 are
        // 51.42.
        edge_case{"outermost_counts_of_a_dump", 276, 835, false},
        edge_case{"outermost_values_of_a_tape_image", 276, 835, true}),
    [](const ::testing::TestParamInfo<edge_case> &param) { return std::string(param.param.what); });

// ---- The synthesizer's damage, read back ----------------------------------------
//
// One file of 300 data bytes on a tape with the synthesizer's jitter: the
// options that damage it must give the file the decoder's statuses.

using synth_damage::ok_;
using synth_damage::none_;
using synth_damage::lost_;
using synth_damage::cut_;
using synth_damage::check_;

std::vector<seen_file> synth_decode(const tape_desc &tape)
{
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    return decoder().run(pulses);
}

class tape_files_synth : public ::testing::TestWithParam<synth_damage_case> {};

TEST_P(tape_files_synth, damage_options_give_the_statuses_they_stand_for)
{
    const synth_damage_case &c = GetParam();
    const tape_desc tape = synth_damage_tape(c.format, c.damage);
    ASSERT_EQ(nullptr, tape_file_problem(&tape.files[0]));
    std::vector<seen_file> clean = synth_decode(synth_damage_tape(c.format, nullptr));
    ASSERT_EQ(1u, clean.size());
    ASSERT_TRUE(clean[0].record.good);
    ASSERT_EQ(300u, clean[0].extracted.size());

    std::vector<seen_file> files = synth_decode(tape);
    ASSERT_EQ(1u, files.size());
    const tape_file_record &r = files[0].record;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(c.header[k], r.header.copy[k].status);
        EXPECT_EQ(c.data[k], r.data.copy[k].status);
        EXPECT_EQ(c.data_bad[k], bad_offsets(r.data.copy[k]));
        if (c.header[k] == cut_) {
            EXPECT_FALSE(r.header.copy[k].checksum_ok);
        }
    }
    EXPECT_EQ(c.header[0] != none_ || c.header[1] != none_, r.has_header);
    EXPECT_EQ(c.combinable, r.data.combinable);
    EXPECT_EQ(c.good, r.good);
    EXPECT_EQ(c.cut_off, r.cut_off);
    ASSERT_EQ(c.extracted, files[0].extracted.size());
    if (r.data.combinable) {
        EXPECT_EQ(clean[0].extracted, files[0].extracted);
    }
    const std::set<uint32_t> bad0(c.data_bad[0].begin(), c.data_bad[0].end());
    for (size_t i = 0; i < c.extracted; ++i) {
        const bool lost = bad0.count(static_cast<uint32_t>(i)) > 0 &&
                          (c.data[1] == none_ || std::count(c.data_bad[1].begin(), c.data_bad[1].end(), i) > 0);
        if (!lost) {
            EXPECT_EQ(clean[0].extracted[i], files[0].extracted[i]) << i;
        }
    }
}

// The cases of synth_damage.h, which dmp_check_test runs through the program.
INSTANTIATE_TEST_SUITE_P(cases, tape_files_synth, ::testing::ValuesIn(synth_damage_cases()),
                         [](const ::testing::TestParamInfo<synth_damage_case> &param) {
                             return std::string(param.param.what);
                         });

// ---- Loaders of one pilot and sync -------------------------------------------
//
// Freeload and Ocean New Tape F1 T1 and F2 share a timing, F4 is near it,
// Hitload and F1 T2 share another, and all six the pilot $40 and the sync
// $5A; Microload and
// Rainbow Arts F1 the pilot $A0 and the countdown $0A..$01 at about one
// timing. Each block is read by every loader of its pilot and sync, and the
// one whose reading explains it is reported: F1 puts a block number before
// the addresses, F2 an identifier after them, F4 a block number and the check
// byte before them and pads its data to pages, Rainbow Arts F1 a block number
// before Microload's header. Four readers lock on each block of Freeload's
// timing: they hold one buffer of the pool between them.

struct rival_file {
    tape_loader loader;
    uint16_t start;
    uint32_t size;
};

std::vector<seen_file> rival_tape(const std::vector<rival_file> &files, uint32_t cut_bytes = 0,
                                  int32_t speed_percent = 0, uint32_t jitter_percent = 4)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = 5;
    tape.speed_percent = speed_percent;
    tape.jitter_percent = jitter_percent;
    for (const rival_file &f : files) {
        tape_file *file = tape_add_file(&tape, tape_format_of(f.loader), reinterpret_cast<const uint8_t *>("R"), 1);
        file->start_address = f.start;
        file->data_size = f.size;
        if (cut_bytes > 0) {
            file->cut_block = TAPE_BLOCK_DATA;
            file->cut_bytes = cut_bytes;
        }
    }
    return synth_decode(tape);
}

// Every file under its own loader, good and alone: no rival read its bytes
// as well.
TEST(tape_files_rivals, each_file_of_one_pilot_and_sync_is_read_by_its_own_loader)
{
    const std::vector<std::vector<rival_file>> tapes = {
        {
            {tape_loader::freeload, 0x0801, 300},
            {tape_loader::oceannew_f1_t1, 0x0801, 700},
            {tape_loader::oceannew_f2, 0xC000, 500},
            {tape_loader::hitload, 0x0801, 900},
            {tape_loader::oceannew_f1_t2, 0x1000, 1200},
            {tape_loader::oceannew_f2, 0x0801, 1},
            {tape_loader::oceannew_f1_t1, 0xE000, 0x2000},
            {tape_loader::oceannew_f4, 0x0801, 3000},
            {tape_loader::oceannew_f4, 0xC000, 0x1000},
            {tape_loader::freeload, 0x2000, 700},
            {tape_loader::oceannew_f4, 0x1000, 1},
            {tape_loader::hitload, 0x4000, 500},
            {tape_loader::oceannew_f4, 0xE000, 0x2000},
        },
        // U.S. Gold's sync and header size, at Freeload's threshold: the
        // pilot byte alone tells the Ace of Aces loader apart.
        {
            {tape_loader::usgold, 0x0801, 300},
            {tape_loader::aces, 0x0801, 700},
            {tape_loader::freeload, 0xC000, 500},
            {tape_loader::aces, 0xE000, 0x2000},
            {tape_loader::usgold, 0x1000, 1},
            {tape_loader::aces, 0x2000, 1},
        },
        {
            {tape_loader::microload, 0x0801, 300},
            {tape_loader::rainbowarts_f1, 0x0801, 700},
            {tape_loader::rainbowarts_f2, 0xC000, 500},
            {tape_loader::microload_var_t1, 0x0801, 900},
            {tape_loader::rainbowarts_f1, 0xE000, 1},
        },
    };
    for (const std::vector<rival_file> &files : tapes) {
        const std::vector<seen_file> seen = rival_tape(files);
        ASSERT_EQ(files.size(), seen.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(std::string(tape_loader_of(files[i].loader).key) + " file " + std::to_string(i));
            const tape_file_record &r = seen[i].record;
            EXPECT_EQ(files[i].loader, r.loader);
            EXPECT_TRUE(r.good);
            EXPECT_FALSE(r.ambiguous);
            EXPECT_EQ(files[i].start, r.start_address);
            EXPECT_EQ(files[i].size, seen[i].extracted.size());
        }
    }
}

// On a deck 10 % slow, Freeload's pulses come near Hitload's, whose reader
// follows them with its speed factor at its limit: it lets such a block go
// before it takes a buffer of the pool, and no reading without its data is
// left over as a file of its own.
TEST(tape_files_rivals, off_speed_and_worn_each_file_is_its_own_loaders_and_alone)
{
    for (const int32_t speed : {-10, 10}) {
        for (const uint32_t seed_size : {300u, 500u, 700u}) {
            SCOPED_TRACE(std::to_string(speed) + " % " + std::to_string(seed_size));
            const std::vector<rival_file> files = {
                {tape_loader::freeload, 0x0801, seed_size},
                {tape_loader::oceannew_f2, 0x0801, seed_size},
                {tape_loader::oceannew_f1_t1, 0x0801, seed_size},
                {tape_loader::hitload, 0x0801, seed_size},
                {tape_loader::oceannew_f4, 0x0801, seed_size},
                {tape_loader::aces, 0x0801, seed_size},
                {tape_loader::usgold, 0x0801, seed_size},
            };
            const std::vector<seen_file> seen = rival_tape(files, 0, speed, 8);
            ASSERT_EQ(files.size(), seen.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(files[i].loader, seen[i].record.loader) << i;
                EXPECT_TRUE(seen[i].record.good) << i;
            }
        }
    }
}

// Readers that lock on one block hold one buffer of the pool between them:
// halfway through a Freeload block, which Ocean New Tape F1 T1 and F2 read
// too (each with its own header), two buffers of three are still free for
// the blocks that come next.
TEST(tape_files_rivals, readers_of_one_block_hold_one_buffer_between_them)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = 5;
    tape_file *file = tape_add_file(&tape, tape_format_of(tape_loader::freeload), reinterpret_cast<const uint8_t *>("R"), 1);
    file->start_address = 0x0801;
    file->data_size = 2000;
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    decoder d;
    tape_files_feed(*d.state, std::span<const uint32_t>(pulses.data(), pulses.size() - 8 * 1000));
    int readers = 0;
    for (const tape_loader loader : {tape_loader::freeload, tape_loader::oceannew_f1_t1, tape_loader::oceannew_f2}) {
        const tape_turbo_reader &t = d.state->turbo[static_cast<int>(loader) - 1];
        EXPECT_EQ(d.state->turbo[static_cast<int>(tape_loader::freeload) - 1].buffer, t.buffer)
            << tape_loader_of(loader).key;
        readers += t.buffer >= 0 ? 1 : 0;
    }
    EXPECT_EQ(3, readers);
    EXPECT_EQ(2, std::popcount(d.state->pool_free));
    tape_files_feed(*d.state, std::span<const uint32_t>(pulses.data() + pulses.size() - 8 * 1000, 8 * 1000));
    const std::vector<seen_file> files = d.finish();
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(tape_loader::freeload, files[0].record.loader);
    EXPECT_TRUE(files[0].record.good);
}

// A file read from a shared buffer, its data after a header of 4 or 5 bytes:
// its read-error bits are its own bytes', lined up from its first data byte.
TEST(tape_files_rivals, a_bad_byte_of_a_shared_buffer_is_marked_where_it_lies_in_the_file)
{
    struct kept {
        std::vector<uint32_t> bad;
        tape_loader loader = tape_loader::rom;
    };
    for (const tape_loader loader : {tape_loader::freeload, tape_loader::oceannew_f1_t1, tape_loader::oceannew_f2}) {
        for (const uint32_t at : {0u, 3u, 100u, 1001u}) {
            SCOPED_TRACE(std::string(tape_loader_of(loader).key) + " byte " + std::to_string(at));
            tape_desc tape;
            tape_desc_init(&tape);
            tape.seed = 5;
            tape_file *file = tape_add_file(&tape, tape_format_of(loader), reinterpret_cast<const uint8_t *>("R"), 1);
            file->start_address = 0x0801;
            file->data_size = 1200;
            ASSERT_TRUE(tape_add_damage(file, TAPE_BLOCK_DATA, at));
            pulse_list pulses;
            tape_synthesize(&tape, &pulses);
            kept k;
            auto state = std::make_unique<tape_files_state>();
            tape_files_init(
                *state, tape_machine::c64, tape_video::pal,
                [](const tape_file_record &r, void *context) {
                    auto *out = static_cast<kept *>(context);
                    out->loader = r.loader;
                    for (uint32_t i = 0; i < r.data_bytes[0].size(); ++i) {
                        if ((r.data_bad[0][i / 8] >> (i % 8) & 1) != 0)
                            out->bad.push_back(i);
                    }
                },
                &k);
            tape_files_feed(*state, pulses);
            tape_files_finish(*state);
            EXPECT_EQ(loader, k.loader);
            EXPECT_EQ(std::vector<uint32_t>{at}, k.bad);
        }
    }
}

// A block cut short: no reading ends where its length says, and a rival's
// reading holds as many bytes. A rival that takes the block number or the
// start address for its own fields announces kilobytes that the tape never
// held; the loader whose header announced about what was read is reported.
TEST(tape_files_rivals, a_cut_block_is_its_own_loaders_not_a_rivals_that_announced_more)
{
    for (const tape_loader loader :
         {tape_loader::freeload, tape_loader::hitload, tape_loader::oceannew_f1_t1, tape_loader::oceannew_f1_t2,
          tape_loader::oceannew_f2, tape_loader::oceannew_f4, tape_loader::microload, tape_loader::rainbowarts_f1, tape_loader::rainbowarts_f2}) {
        for (const uint16_t start : {0x0801, 0x2000, 0xC000}) {
            SCOPED_TRACE(std::string(tape_loader_of(loader).key) + " at " + std::to_string(start));
            const std::vector<seen_file> seen = rival_tape({{loader, start, 1000}}, 500);
            ASSERT_EQ(1u, seen.size());
            EXPECT_EQ(loader, seen[0].record.loader);
            EXPECT_EQ(start, seen[0].record.start_address);
            EXPECT_EQ(tape_copy_status::cut_short, seen[0].record.data.copy[0].status);
        }
    }
}

// Mega-Save T1 shares Turbo Tape 250's stream of bits with the Anirog
// loader: its pilot $63 and its sync that counts up from $64 to $FF tell its
// blocks apart, on a deck at speed, slow or fast and worn alike.
TEST(tape_files_megasave, files_of_one_stream_are_each_their_own_loaders)
{
    const std::vector<rival_file> files = {
        {tape_loader::megasave_t1, 0x0801, 300},  {tape_loader::tt250, 0x0801, 700},
        {tape_loader::megasave_t1, 0xC000, 4096}, {tape_loader::anirog, 0x2000, 500},
        {tape_loader::megasave_t1, 0x1000, 1},
    };
    for (const int32_t speed : {0, -10, 10}) {
        SCOPED_TRACE(std::to_string(speed) + " %");
        const std::vector<seen_file> seen = rival_tape(files, 0, speed, speed == 0 ? 4 : 8);
        ASSERT_EQ(files.size(), seen.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(files[i].loader, seen[i].record.loader);
            EXPECT_TRUE(seen[i].record.good);
            EXPECT_EQ(files[i].start, seen[i].record.start_address);
            EXPECT_EQ(files[i].size, seen[i].extracted.size());
        }
    }
}

// A Mega-Save T1 block at Turbo Tape 250's lengths: the pilot, the sync
// $64..$FF with byte `wrong` of it (counted from 0) one more than it should
// be, the byte `after` it, the header of a file of 300 bytes at $0801, the
// data and its check byte.
pulse_list megasave_block(int wrong, uint8_t after)
{
    pulse_builder b;
    b.silence(100);
    for (int i = 0; i < 256; ++i)
        b.turbo_byte(0x63);
    for (int i = 0; i < 156; ++i)
        b.turbo_byte(static_cast<uint8_t>(0x64 + i + (i == wrong ? 1 : 0)));
    const byte_list data = with_check(program(300, 7));
    byte_list block = {after, 0x01, 0x08, 0x2D, 0x09, 0, 0, 0, 0, 0, 0};
    block.insert(block.end(), data.begin(), data.end());
    for (uint8_t byte : block)
        b.turbo_byte(byte);
    b.silence(100);
    return b.pulses;
}

// The whole sync counts, up to its last byte $FF, and the byte after it is
// never 0: a block that breaks either rule is none of the loader's.
TEST(tape_files_megasave, a_sync_byte_out_of_its_count_or_a_0_after_the_sync_is_no_block)
{
    const std::vector<seen_file> good = decoder().run(megasave_block(-1, 1));
    ASSERT_EQ(1u, good.size());
    EXPECT_EQ(tape_loader::megasave_t1, good[0].record.loader);
    EXPECT_TRUE(good[0].record.good);
    EXPECT_EQ(0x0801, good[0].record.start_address);
    EXPECT_EQ(300u, good[0].extracted.size());
    for (const int wrong : {1, 99, 155}) {
        SCOPED_TRACE(wrong);
        for (const seen_file &f : decoder().run(megasave_block(wrong, 1)))
            EXPECT_NE(tape_loader::megasave_t1, f.record.loader);
    }
    for (const seen_file &f : decoder().run(megasave_block(-1, 0)))
        EXPECT_NE(tape_loader::megasave_t1, f.record.loader) << "0 after the sync";
}

// Palace F1 and F2 share a pilot, syncs and timing, and F1 has a byte more
// after each block's check byte: each reads the other's first block alike,
// and only the rest of the chain, or the byte after the check, tells them
// apart. Files of both, of one block and of several, each its own loader's,
// at speed, slow or fast and worn.
TEST(tape_files_palace, files_of_f1_and_f2_are_each_their_own_loaders)
{
    const std::vector<rival_file> files = {
        {tape_loader::palace_f2, 0x0800, 1000}, {tape_loader::palace_f1, 0x2000, 1000},
        {tape_loader::palace_f1, 0x0000, 256},  {tape_loader::palace_f2, 0xC000, 200},
        {tape_loader::palace_f1, 0x4000, 3000}, {tape_loader::palace_f2, 0x1000, 512},
    };
    for (const int32_t speed : {0, -10, 10}) {
        SCOPED_TRACE(std::to_string(speed) + " %");
        const std::vector<seen_file> seen = rival_tape(files, 0, speed, speed == 0 ? 4 : 8);
        ASSERT_EQ(files.size(), seen.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            const tape_file_record &r = seen[i].record;
            EXPECT_EQ(files[i].loader, r.loader);
            EXPECT_TRUE(r.good);
            EXPECT_FALSE(r.ambiguous);
            EXPECT_EQ(files[i].start, r.start_address);
            // Whole blocks of 256 bytes, the last filled up with 0s.
            EXPECT_EQ((files[i].size + 255) / 256 * 256, seen[i].extracted.size());
        }
    }
}

// Snakeload 5.0 at its two timings among ROM files: the ROM loader's pilot
// is a run of T1's 0 bits, and a T1 block, 0 and 1 bits alike, one of T2's;
// each file is read by its own loader alone, with 8 % jitter. On a deck 10 %
// slow or fast the jitter is 6 % (T1's 0 bit, 10 % slow with 8 % on top,
// reaches the boundary of its 1 bit), and the ROM files are left out (on a
// fast deck Ocean/Imagine F1 takes pages of their blocks for its own).
TEST(tape_files_snakeload, each_timing_reads_its_own_files_among_rom_files_and_off_speed)
{
    const std::vector<rival_file> rom_and_snake = {
        {tape_loader::rom, 0x0801, 300},
        {tape_loader::snakeload50_t1, 0x2000, 1000},
        {tape_loader::snakeload50_t2, 0x0801, 700},
        {tape_loader::snakeload50_t1, 0xC000, 1},
        {tape_loader::rom, 0x1000, 200},
        {tape_loader::snakeload50_t2, 0xE000, 0x2000},
    };
    const std::vector<rival_file> snake = {
        {tape_loader::snakeload50_t2, 0x0801, 700},
        {tape_loader::snakeload50_t1, 0x2000, 1000},
        {tape_loader::snakeload50_t1, 0xC000, 1},
        {tape_loader::snakeload50_t2, 0xE000, 0x2000},
    };
    struct deck {
        int32_t speed;
        uint32_t jitter;
        const std::vector<rival_file> &files;
    };
    for (const deck &d : {deck{0, 8, rom_and_snake}, deck{-10, 6, snake}, deck{10, 6, snake}}) {
        SCOPED_TRACE(std::to_string(d.speed) + " %");
        const std::vector<seen_file> seen = rival_tape(d.files, 0, d.speed, d.jitter);
        ASSERT_EQ(d.files.size(), seen.size());
        for (std::size_t i = 0; i < d.files.size(); ++i) {
            SCOPED_TRACE(std::string(tape_loader_of(d.files[i].loader).key) + " file " + std::to_string(i));
            const tape_file_record &r = seen[i].record;
            EXPECT_EQ(d.files[i].loader, r.loader);
            EXPECT_TRUE(r.good);
            EXPECT_EQ(d.files[i].start, r.start_address);
            EXPECT_EQ(d.files[i].size, seen[i].extracted.size());
        }
    }
}

// A Palace F2 chain of three blocks numbered from 1, at its nominal
// lengths: block `spoilt` has byte `at` of its block sync $4A $50 $47 $10
// one more than it should be; the gap after the chain ends it.
pulse_list palace_chain(int spoilt, int at)
{
    pulse_list p;
    const auto put = [&p](uint8_t b) {
        for (int i = 7; i >= 0; --i)
            p.push_back(c64_ticks((b >> i) & 1 ? 0x57 : 0x30));
    };
    p.push_back(ticks_per_ms * 100);
    for (int i = 0; i < 256; ++i)
        put(0x01);
    for (uint8_t b : {0x4A, 0x50, 0x47, 0x29})
        put(b);
    const byte_list data = program(3 * 256, 11);
    for (int k = 0; k < 3; ++k) {
        const uint8_t lead[] = {0x4A, 0x50, 0x47, 0x10};
        for (int i = 0; i < 4; ++i)
            put(static_cast<uint8_t>(lead[i] + (k == spoilt && i == at ? 1 : 0)));
        put(static_cast<uint8_t>(1 + k));
        uint8_t x = 0;
        for (int i = 0; i < 256; ++i) {
            put(data[256 * k + i]);
            x ^= data[256 * k + i];
        }
        put(x);
    }
    p.push_back(ticks_per_ms * 100);
    return p;
}

// Every byte of a block sync counts: a chain whose next block sync is
// spoilt broke off there, and is cut short, not a whole file of the blocks
// before (nothing else marks where a chain ends).
TEST(tape_files_palace, a_block_sync_spoilt_at_any_byte_breaks_the_chain_off)
{
    const std::vector<seen_file> whole = decoder().run(palace_chain(-1, 0));
    ASSERT_EQ(1u, whole.size());
    EXPECT_EQ(tape_loader::palace_f2, whole[0].record.loader);
    EXPECT_TRUE(whole[0].record.good);
    EXPECT_EQ(0x0100, whole[0].record.start_address);
    EXPECT_EQ(3u * 256, whole[0].extracted.size());
    for (int at = 0; at < 4; ++at) {
        SCOPED_TRACE(at);
        const std::vector<seen_file> seen = decoder().run(palace_chain(2, at));
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(tape_loader::palace_f2, seen[0].record.loader);
        EXPECT_FALSE(seen[0].record.good);
        EXPECT_EQ(tape_copy_status::cut_short, seen[0].record.data.copy[0].status);
        EXPECT_EQ(2u * 256, seen[0].record.length);
    }
}

// Snakeload 5.1's header begins with one of three identifier strings: a
// file with any of them is read, one whose header begins otherwise (its
// first byte still in the strings' range) is no file. The synthesizer writes
// the first string; the pulses of the others are put in its place.
TEST(tape_files_snakeload, a_header_is_taken_with_any_of_its_identifier_strings_and_none_other)
{
    struct ident_case {
        uint8_t bytes[4];
        bool read;
    };
    const ident_case cases[] = {
        {{0xB2, 0xB4, 0xB2, 0xD4}, true},
        {{0x85, 0x8C, 0x8C, 0x85}, true},
        {{0xC8, 0xC3, 0xD4, 0xC9}, true},
        {{0xB2, 0xB4, 0xB2, 0xD5}, false},
        {{0x85, 0x8C, 0x8D, 0x85}, false},
    };
    const tape_loader_row &row = tape_loader_of(tape_loader::snakeload51);
    const uint32_t zero = tape_class_counts(row, 0);
    const uint32_t one = tape_class_counts(row, 1);
    for (const ident_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c.bytes, c.bytes + 4)));
        tape_desc tape;
        tape_desc_init(&tape);
        tape.jitter_percent = 0;
        tape_file *file = tape_add_file(&tape, tape_format_of(tape_loader::snakeload51), nullptr, 0);
        file->start_address = 0x2000;
        file->data_size = 600;
        pulse_list pulses;
        tape_synthesize(&tape, &pulses);
        // The sync bit is the first 1 bit; the header follows it.
        const auto sync = std::find(pulses.begin(), pulses.end(), one);
        ASSERT_NE(pulses.end(), sync);
        auto at = sync + 1;
        for (const uint8_t byte : c.bytes) {
            for (int bit = 7; bit >= 0; --bit)
                *at++ = (byte >> bit & 1) != 0 ? one : zero;
        }
        const std::vector<seen_file> seen = decoder().run(pulses);
        if (!c.read) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(tape_loader::snakeload51, seen[0].record.loader);
        EXPECT_TRUE(seen[0].record.good);
        EXPECT_EQ(0x2000, seen[0].record.start_address);
        EXPECT_EQ(600u, seen[0].extracted.size());
    }
}

// Snakeload 5.1's check counts 1 after each byte that loads at the end of a
// page: a file of one byte at $xxFF has its check byte one above the byte,
// and the byte itself, the plain XOR, fails; elsewhere the byte is the check.
TEST(tape_files_snakeload, the_check_counts_each_byte_at_the_end_of_a_page)
{
    struct check_case {
        uint16_t start;
        int off;  // the check byte written, less the plain XOR of the data
        bool good;
    };
    for (const check_case &c : {check_case{0x20FF, 1, true}, check_case{0x20FF, 0, false},
                                check_case{0x2100, 0, true}, check_case{0x2100, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.start) + " +" + std::to_string(c.off));
        const tape_loader_row &row = tape_loader_of(tape_loader::snakeload51);
        tape_desc tape;
        tape_desc_init(&tape);
        tape.jitter_percent = 0;
        tape_file *file = tape_add_file(&tape, tape_format_of(tape_loader::snakeload51), nullptr, 0);
        file->start_address = c.start;
        file->data_size = 1;
        pulse_list pulses;
        tape_synthesize(&tape, &pulses);
        const uint32_t zero = tape_class_counts(row, 0);
        const uint32_t one = tape_class_counts(row, 1);
        // The data byte and the check byte follow the sync bit and the 13
        // bytes of the header.
        const auto sync = std::find(pulses.begin(), pulses.end(), one);
        ASSERT_NE(pulses.end(), sync);
        const auto data = sync + 1 + 8 * 13;
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit)
            byte = static_cast<uint8_t>(byte << 1 | (data[bit] == one ? 1 : 0));
        const auto check = static_cast<uint8_t>(byte + c.off);
        for (int bit = 0; bit < 8; ++bit)
            data[8 + bit] = (check >> (7 - bit) & 1) != 0 ? one : zero;
        const std::vector<seen_file> seen = decoder().run(pulses);
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(c.good, seen[0].record.good);
        EXPECT_EQ(c.good ? tape_copy_status::ok : tape_copy_status::checksum_error, seen[0].record.data.copy[0].status);
    }
}

// A header whose start or end address no copy read: its data block is read
// to its end and judged by its own check byte.
struct unreadable_case {
    const char *what;
    tape_format format;
    std::vector<uint32_t> header_bad;  // bytes of every header copy, its file type (ROM) or identifier first
    bool start_unreadable, end_unreadable;
};

class tape_files_unreadable_address : public ::testing::TestWithParam<unreadable_case> {};

TEST_P(tape_files_unreadable_address, intact_data_is_read_to_its_end_and_passes_its_check)
{
    const unreadable_case &c = GetParam();
    tape_desc tape = synth_damage_tape(c.format, nullptr);
    tape_add_file(&tape, c.format, reinterpret_cast<const uint8_t *>("NEXT"), 4)->data_size = 40;
    for (uint32_t at : c.header_bad) {
        tape_add_damage(&tape.files[0], TAPE_BLOCK_HEADER, at);
        if (c.format == TAPE_FORMAT_ROM)
            tape_add_damage(&tape.files[0], TAPE_BLOCK_HEADER_REPEAT, at);
    }
    const std::vector<seen_file> clean = synth_decode(synth_damage_tape(c.format, nullptr));
    const std::vector<seen_file> files = synth_decode(tape);
    ASSERT_EQ(2u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_TRUE(r.has_header);
    EXPECT_FALSE(r.header.ok);
    EXPECT_FALSE(r.header.combinable);
    EXPECT_EQ(c.start_unreadable, r.start_unreadable);
    EXPECT_EQ(c.end_unreadable, r.end_unreadable);
    const int copies = c.format == TAPE_FORMAT_ROM ? 2 : 1;
    for (int k = 0; k < copies; ++k) {
        EXPECT_EQ(tape_copy_status::ok, r.data.copy[k].status) << k;
        EXPECT_EQ(300u, r.data.copy[k].bytes) << k;
    }
    EXPECT_TRUE(r.data.ok);
    EXPECT_EQ(300u, r.length);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(clean[0].extracted, files[0].extracted);
    // The next file is read as before.
    EXPECT_TRUE(files[1].record.good);
    EXPECT_EQ(40u, files[1].record.length);
}

INSTANTIATE_TEST_SUITE_P(
    cases, tape_files_unreadable_address,
    ::testing::Values(unreadable_case{"rom_end", TAPE_FORMAT_ROM, {3, 4}, false, true},
                      unreadable_case{"rom_start", TAPE_FORMAT_ROM, {1, 2}, true, false},
                      unreadable_case{"tt250_end", TAPE_FORMAT_TT250, {4}, false, true},
                      unreadable_case{"turrican_start_and_end", TAPE_FORMAT_TURRICAN, {2, 3}, true, true}),
    [](const ::testing::TestParamInfo<unreadable_case> &param) { return std::string(param.param.what); });

// ---- Sequential files ------------------------------------------------------------

// The blocks of sequential files as the block callback saw them, and the
// files' records; each block's bytes extracted.
struct seq_seen {
    std::vector<tape_file_record> blocks;
    byte_list joined;
    seen_files files;
};

void keep_seq_block(const tape_file_record &block, void *context)
{
    auto *seen = static_cast<seq_seen *>(context);
    tape_file_record kept = block;
    kept.data_bytes[0] = kept.data_bytes[1] = {};
    seen->blocks.push_back(kept);
    uint8_t bytes[256];
    const size_t n = tape_files_extract(block, bytes);
    seen->joined.insert(seen->joined.end(), bytes, bytes + n);
}

void keep_seq_file(const tape_file_record &file, void *context)
{
    keep_file(file, &static_cast<seq_seen *>(context)->files);
}

seq_seen seq_decode(const tape_desc &tape)
{
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    seq_seen seen;
    auto state = std::make_unique<tape_files_state>();
    tape_files_init(*state, tape_machine::c64, tape_video::pal, keep_seq_file, &seen);
    tape_files_on_seq_block(*state, keep_seq_block);
    tape_files_feed(*state, pulses);
    tape_files_finish(*state);
    return seen;
}

// A sequential file of 500 bytes (three blocks), the end-of-tape marker,
// and a program after them.
tape_desc seq_tape(void (*damage)(tape_file *))
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *seq = tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("NOTES"), 5);
    seq->seq = true;
    seq->data_size = 500;
    if (damage != nullptr)
        damage(seq);
    tape_file *end = tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("END"), 3);
    end->file_type = 5;
    end->data_size = 0;
    tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("AFTER"), 5)->data_size = 100;
    return tape;
}

TEST(tape_files_seq, a_sequential_file_is_one_file_of_its_blocks)
{
    const seq_seen seen = seq_decode(seq_tape(nullptr));
    const std::vector<seen_file> &files = seen.files.files;
    ASSERT_EQ(3u, files.size());
    const tape_file_record &r = files[0].record;
    EXPECT_EQ("NOTES           ", name_of(r));
    EXPECT_EQ(4, r.file_type);
    EXPECT_EQ(0x033C, r.start_address);
    EXPECT_EQ(0x03FC, r.end_address);
    EXPECT_TRUE(r.data_expected);
    EXPECT_EQ(3u, r.seq_blocks);
    EXPECT_EQ(0u, r.seq_bad_blocks);
    EXPECT_EQ(573u, r.length);
    for (const tape_copy &copy : r.data.copy) {
        EXPECT_EQ(tape_copy_status::ok, copy.status);
        EXPECT_EQ(3u * 193 - 1, copy.bytes);
    }
    EXPECT_TRUE(r.data.ok);
    EXPECT_TRUE(r.good);
    EXPECT_TRUE(files[0].extracted.empty());
    // The end-of-tape marker and the program after it.
    EXPECT_EQ(5, files[1].record.file_type);
    EXPECT_FALSE(files[1].record.data_expected);
    EXPECT_TRUE(files[1].record.good);
    EXPECT_EQ("AFTER           ", name_of(files[2].record));
    EXPECT_TRUE(files[2].record.good);
    EXPECT_EQ(100u, files[2].extracted.size());

    ASSERT_EQ(3u, seen.blocks.size());
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(k + 1, seen.blocks[k].seq_block);
        EXPECT_EQ("NOTES           ", name_of(seen.blocks[k]));
        EXPECT_TRUE(seen.blocks[k].data.ok);
        EXPECT_EQ(192u, seen.blocks[k].data.copy[1].bytes);
    }
    // The text, the 0 after it, and 0 to the end of the last block.
    ASSERT_EQ(573u, seen.joined.size());
    for (size_t i = 0; i < 500; ++i)
        ASSERT_TRUE(seen.joined[i] >= 0x20 && seen.joined[i] < 0x60) << i;
    EXPECT_EQ(byte_list(73, 0), byte_list(seen.joined.begin() + 500, seen.joined.end()));
}

TEST(tape_files_seq, each_block_is_judged_by_its_own_copies)
{
    const byte_list clean = seq_decode(seq_tape(nullptr)).joined;
    struct damage_case {
        const char *what;
        void (*damage)(tape_file *);
        tape_copy_status first, repeat;
        std::vector<uint32_t> bad[2];
        bool good, combinable, from_check;
        uint32_t bad_blocks;
    };
    const damage_case cases[] = {
        {"a_copy_of_two_blocks", [](tape_file *f) {
             tape_add_damage(f, TAPE_BLOCK_DATA, 10);
             tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 193 + 20);
         }, tape_copy_status::read_errors, tape_copy_status::read_errors, {{10}, {213}}, true, false, false, 0},
        {"both_copies_of_one_block", [](tape_file *f) {
             tape_add_damage(f, TAPE_BLOCK_DATA, 386 + 5);
             tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 386 + 6);
         }, tape_copy_status::read_errors, tape_copy_status::read_errors, {{391}, {392}}, false, true, false, 1},
        {"one_byte_of_a_block_in_both", [](tape_file *f) {
             tape_add_damage(f, TAPE_BLOCK_DATA, 193 + 7);
             tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 193 + 7);
         }, tape_copy_status::read_errors, tape_copy_status::read_errors, {{200}, {200}}, false, true, true, 1},
        {"two_bytes_of_a_block_in_both", [](tape_file *f) {
             for (uint32_t at : {7u, 8u}) {
                 tape_add_damage(f, TAPE_BLOCK_DATA, at);
                 tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, at);
             }
         }, tape_copy_status::read_errors, tape_copy_status::read_errors, {{7, 8}, {7, 8}}, false, false, false, 1},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.what);
        const seq_seen seen = seq_decode(seq_tape(c.damage));
        ASSERT_EQ(3u, seen.files.files.size());
        const tape_file_record &r = seen.files.files[0].record;
        EXPECT_EQ(3u, r.seq_blocks);
        EXPECT_EQ(c.bad_blocks, r.seq_bad_blocks);
        EXPECT_EQ(c.first, r.data.copy[0].status);
        EXPECT_EQ(c.repeat, r.data.copy[1].status);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(c.bad[k], bad_offsets(r.data.copy[k])) << k;
        EXPECT_EQ(c.good || c.combinable, r.good);
        EXPECT_EQ(c.good, r.data.ok);
        EXPECT_EQ(c.combinable, r.data.combinable);
        EXPECT_EQ(c.from_check, r.data.from_check);
        if (c.good || c.combinable) {
            EXPECT_EQ(clean, seen.joined);
        }
        EXPECT_TRUE(seen.files.files[1].record.good);
        EXPECT_TRUE(seen.files.files[2].record.good);
    }
}

TEST(tape_files_seq, a_block_cut_off_by_the_end_of_the_dump_is_the_last_of_the_file)
{
    const seq_seen seen = seq_decode(seq_tape([](tape_file *f) {
        f->cut_block = TAPE_BLOCK_DATA;
        f->cut_bytes = 193 + 50;
        f->cut_ends_tape = true;
    }));
    ASSERT_EQ(1u, seen.files.files.size());
    const tape_file_record &r = seen.files.files[0].record;
    EXPECT_EQ(2u, r.seq_blocks);
    EXPECT_EQ(1u, r.seq_bad_blocks);
    EXPECT_EQ(tape_copy_status::cut_short, r.data.copy[0].status);
    EXPECT_EQ(193u + 50, r.data.copy[0].bytes);
    EXPECT_EQ(tape_copy_status::missing, r.data.copy[1].status);
    EXPECT_FALSE(r.good);
}

TEST(tape_files_seq, blocks_without_their_header_are_one_file_without_a_header)
{
    const seq_seen seen = seq_decode(seq_tape([](tape_file *f) { f->no_header = true; }));
    ASSERT_EQ(3u, seen.files.files.size());
    const tape_file_record &r = seen.files.files[0].record;
    EXPECT_FALSE(r.has_header);
    EXPECT_EQ(3u, r.seq_blocks);
    EXPECT_TRUE(r.data.ok);
    EXPECT_FALSE(r.good);
    EXPECT_EQ(573u, seen.joined.size());
}

TEST(tape_files_synth_tape, a_cut_that_ends_the_tape_leaves_nothing_after_it)
{
    tape_desc tape = synth_damage_tape(TAPE_FORMAT_ROM, [](tape_file *f) {
        f->cut_block = TAPE_BLOCK_HEADER_REPEAT;
        f->cut_bytes = 20;
        f->cut_ends_tape = true;
    });
    tape_add_file(&tape, TAPE_FORMAT_TT250, reinterpret_cast<const uint8_t *>("NEVER"), 5);
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    // The silence before the file, the header with its pilot and end marker,
    // the repeat's pilot, countdown and 20 bytes of 20 pulses: no silence,
    // no second file.
    EXPECT_EQ(1u + (TAPE_ROM_HEADER_PILOT + 202 * 20 + 2) + (TAPE_ROM_REPEAT_GAP + 29 * 20), pulses.size());
    std::vector<seen_file> files = decoder().run(pulses);
    ASSERT_EQ(1u, files.size());
    EXPECT_FALSE(files[0].before_finish);
    EXPECT_EQ(tape_copy_status::ok, files[0].record.header.copy[0].status);
    EXPECT_EQ(tape_copy_status::cut_short, files[0].record.header.copy[1].status);
    EXPECT_EQ(20u, files[0].record.header.copy[1].bytes);
    EXPECT_TRUE(files[0].record.header.ok);
    EXPECT_FALSE(files[0].record.good);  // its data never came
    EXPECT_TRUE(files[0].record.cut_off);
}

// ---- The stretches of a tape -----------------------------------------------------

// Pulses of any length a loader uses, in no loader's order.
pulse_list noise(size_t n, uint32_t seed)
{
    pulse_list pulses;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        pulses.push_back(300 + (seed >> 16) % 1400);
    }
    return pulses;
}

pulse_list synth_pulses(const tape_desc &tape)
{
    pulse_list pulses;
    tape_synthesize(&tape, &pulses);
    return pulses;
}

pulse_list three_loaders(uint32_t noise_pulses)
{
    tape_desc tape;
    tape_desc_init(&tape);
    for (tape_format format : {TAPE_FORMAT_ROM, TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN}) {
        tape_file *f = tape_add_file(&tape, format, reinterpret_cast<const uint8_t *>("F"), 1);
        f->data_size = 200;
        f->noise_pulses = noise_pulses;
    }
    return synth_pulses(tape);
}

void append(pulse_list &to, const pulse_list &from) { to.insert(to.end(), from.begin(), from.end()); }

pulse_list rom_file_pulses()
{
    pulse_builder b;
    b.silence(200);
    b.rom_pair(rom_header(1, 0x0801, 0x0821, "ONE"));
    b.silence(330);
    b.rom_pair(with_check(program(32, 1)));
    b.silence(500);
    return b.pulses;
}

// A file in a loader that none of the readers knows: the timing of Turbo
// Tape 250 without its pilot and countdown.
pulse_list unknown_loader(size_t bytes)
{
    pulse_builder b;
    const pulse_list bits = noise(bytes, 7);
    for (uint32_t r : bits)
        b.turbo_byte(static_cast<uint8_t>(r * 37 | 0x40));
    b.silence(500);
    return b.pulses;
}

pulse_list lost_rom_block()
{
    pulse_builder b;
    b.repeat(TAPE_ROM_SHORT, 5000);
    b.pulses.push_back(TAPE_ROM_LONG);
    append(b.pulses, noise(4000, 3));
    b.silence(500);
    return b.pulses;
}

pulse_list many_noise_bursts(int bursts)
{
    pulse_builder b;
    for (int i = 0; i < bursts; ++i) {
        b.silence(100);
        append(b.pulses, noise(500, static_cast<uint32_t>(i)));
        b.silence(100);
        byte_list header(22, 0x20);
        header[0] = 1;
        b.tt250_block(header);
    }
    b.silence(100);
    return b.pulses;
}

struct stretch_case {
    const char *what;
    pulse_list (*pulses)();
    uint32_t stretches, pilots;
    uint64_t first_pulses_min, first_pulses_max;  // pulses of the first stretch (or pilot, without a stretch)
    uint32_t permille_min, permille_max;
};

void PrintTo(const stretch_case &c, std::ostream *out)
{
    *out << c.what;
}

class tape_files_stretches : public ::testing::TestWithParam<stretch_case> {};

// What is not a block is a pause, a pilot that led to no block, or a stretch
// no reader recognised, listed with its place and size.
TEST_P(tape_files_stretches, every_pulse_is_in_a_block_a_pilot_a_pause_or_listed)
{
    const stretch_case &c = GetParam();
    const pulse_list pulses = c.pulses();
    decoder d;
    d.run(pulses);
    const tape_cover &cover = d.state->cover;
    EXPECT_EQ(pulses.size(), tape_cover_pulses(cover));
    EXPECT_EQ(c.stretches, cover.stretch_count);
    EXPECT_EQ(c.pilots, cover.pilot_count);
    const uint32_t permille = tape_cover_recognised_permille(cover);
    EXPECT_GE(permille, c.permille_min);
    EXPECT_LE(permille, c.permille_max);
    const tape_stretch *first = cover.stretch_count > 0 ? &cover.stretches[0]
                                : cover.pilot_count > 0 ? &cover.pilots[0]
                                                        : nullptr;
    if (first == nullptr)
        return;
    EXPECT_GE(first->pulses, c.first_pulses_min);
    EXPECT_LE(first->pulses, c.first_pulses_max);
    // Its place: the ticks of the pulses before it.
    uint64_t ticks = 0;
    size_t i = 0;
    while (ticks < first->position && i < pulses.size())
        ticks += pulses[i++];
    EXPECT_EQ(ticks, first->position);
    const size_t kept = std::min<size_t>(cover.stretch_count, tape_cover_list_max);
    for (size_t k = 1; k < kept; ++k)
        EXPECT_GT(cover.stretches[k].position, cover.stretches[k - 1].position);
}

INSTANTIATE_TEST_SUITE_P(
    cases, tape_files_stretches,
    ::testing::Values(
        stretch_case{"three_loaders", [] { return three_loaders(0); }, 0, 0, 0, 0, 1000, 1000},
        stretch_case{"a_few_stray_pulses_are_a_pause", [] { return three_loaders(20); }, 0, 0, 0, 0, 1000, 1000},
        // The synthesizer's hum: pulses of 50 us to 2 ms, most in no class,
        // around a silence.
        stretch_case{"hum_between_files_is_a_pause", [] { return three_loaders(3000); }, 0, 0, 0, 0, 1000, 1000},
        stretch_case{"a_signal_between_files",
                     [] {
                         pulse_list p = rom_file_pulses();
                         append(p, noise(3000, 5));
                         append(p, rom_file_pulses());
                         return p;
                     },
                     1, 0, 3000, 3004, 870, 910},
        stretch_case{"pulses_in_no_class_without_a_silence", [] { return pulse_list(5000, 300); }, 1, 0, 5000, 5000,
                     0, 0},
        stretch_case{"rom_files_and_their_trailers", rom_file_pulses, 0, 0, 0, 0, 1000, 1000},
        stretch_case{"a_pilot_broken_by_a_dropout_is_its_blocks",
                     [] {
                         pulse_list p = rom_file_pulses();
                         p[1000] = 100;
                         return p;
                     },
                     0, 0, 0, 0, 1000, 1000},
        stretch_case{"a_file_in_an_unknown_loader",
                     [] {
                         pulse_list p = rom_file_pulses();
                         append(p, unknown_loader(4000));
                         return p;
                     },
                     1, 0, 32000, 32010, 290, 320},
        stretch_case{"a_rom_block_lost_after_its_pilot",
                     [] {
                         pulse_list p = rom_file_pulses();
                         append(p, lost_rom_block());
                         append(p, rom_file_pulses());
                         return p;
                     },
                     1, 1, 9000, 9010, 700, 800},
        stretch_case{"a_turbo_pilot_without_a_block",
                     [] {
                         pulse_builder b;
                         b.silence(100);
                         for (int i = 0; i < 600; ++i)
                             b.turbo_byte(0x02);
                         b.silence(100);
                         return b.pulses;
                     },
                     0, 1, 4790, 4800, 0, 10},
        stretch_case{"noise_alone", [] { return noise(50000, 1); }, 1, 0, 50000, 50000, 0, 0},
        stretch_case{"more_stretches_than_are_kept", [] { return many_noise_bursts(20); }, 20, 0, 500, 510, 880,
                     930}),
    [](const ::testing::TestParamInfo<stretch_case> &param) { return std::string(param.param.what); });

// The lists stay in the state: a new tape starts them afresh.
TEST(tape_files_stretches_state, init_clears_what_a_tape_before_left)
{
    decoder d;
    tape_files_feed(*d.state, noise(5000, 1));
    tape_files_finish(*d.state);
    ASSERT_EQ(1u, d.state->cover.stretch_count);
    tape_files_init(*d.state, tape_machine::c64, tape_video::pal, nullptr, nullptr);
    tape_files_feed(*d.state, rom_file_pulses());
    tape_files_finish(*d.state);
    EXPECT_EQ(0u, d.state->cover.stretch_count);
    EXPECT_EQ(1000u, tape_cover_recognised_permille(d.state->cover));
}


// ---- Cyberload F3: a program in blocks, its parameters from the boot -------------

// A Cyberload F3 program of `size` bytes at $4000, saved with the row of
// `loader`, after the boot that gives these parameters (without its boot
// when with_boot is false), 8 % jitter on every pulse: blocks of 256 bytes,
// one after another without a pause.
pulse_list cyberload_tape(const tape_boot_params &boot, bool with_boot, uint32_t size = 2000,
                          tape_loader loader = tape_loader::cyberload_f3_t1)
{
    return boot_row_tape(loader, "CYBER", boot, [&](tape_file &f) {
        f.data_size = size;
        f.no_boot = !with_boot;
    });
}

constexpr tape_boot_params cyberload_default = {tape_loader_cyberload_f3_t1_row.pilot_byte,
                                                tape_loader_cyberload_f3_t1_row.sync[0], false, 0, 0, false, 0, 0, false};

struct cyberload_case {
    const char *what;
    tape_loader loader;
    tape_boot_params boot;
};

void PrintTo(const cyberload_case &c, std::ostream *out) { *out << c.what; }

class tape_files_cyberload_f3 : public ::testing::TestWithParam<cyberload_case> {};

// After the boot, each block of the program is a file of its own, read by
// the row of the boot's family with the pilot and sync that the boot gives:
// whole blocks of 256 bytes (a size byte of 0) at consecutive pages, and
// the rest in the last; each passes the check over its header and data.
TEST_P(tape_files_cyberload_f3, program_is_read_block_by_block_with_the_parameters_of_its_boot)
{
    const std::vector<seen_file> files =
        decoder().run(cyberload_tape(GetParam().boot, true, 2000, GetParam().loader));
    ASSERT_EQ(9u, files.size());
    EXPECT_EQ(tape_loader::rom, files[0].record.loader);
    EXPECT_TRUE(files[0].record.good);
    for (uint32_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const tape_file_record &f = files[1 + k].record;
        const uint32_t length = k < 7 ? 256 : 2000 - 7 * 256;
        EXPECT_EQ(GetParam().loader, f.loader);
        EXPECT_FALSE(f.ambiguous);
        EXPECT_TRUE(f.good);
        EXPECT_TRUE(f.data.copy[0].checksum_ok);
        EXPECT_EQ(0x4000 + 256 * k, f.start_address);
        EXPECT_EQ(0x4000 + 256 * k + length, f.end_address);
        EXPECT_EQ(length, files[1 + k].extracted.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    boots, tape_files_cyberload_f3,
    ::testing::Values(cyberload_case{"t1_usual_pilot_and_sync", tape_loader::cyberload_f3_t1, cyberload_default},
                      // Freeload's pilot and sync: Freeload's classes read
                      // T1's bit 0 as a 1 and its bit 1 as no bit.
                      cyberload_case{"t1_freeload_pilot_and_sync", tape_loader::cyberload_f3_t1,
                                     {0x40, 0x5A, false, 0, 0, false, 0, 0, false}},
                      cyberload_case{"t1_other_pilot_and_sync", tape_loader::cyberload_f3_t1, {0xE7, 0x3C, false, 0, 0, false, 0, 0, false}},
                      cyberload_case{"t2_usual_pilot_and_sync", tape_loader::cyberload_f3_t2, cyberload_default},
                      cyberload_case{"t2_other_pilot_and_sync", tape_loader::cyberload_f3_t2, {0xE7, 0x3C, false, 0, 0, false, 0, 0, false}}),
    [](const ::testing::TestParamInfo<cyberload_case> &info) { return std::string(info.param.what); });

// A boot's header as the loader's saver leaves it, built here from the
// plain bytes: from offset 21 on, each byte the plain one XOR the plain one
// after it, the last XOR 3.
byte_list cyberload_enciphered(byte_list plain)
{
    plain.push_back(3);
    byte_list header(plain.begin(), plain.end() - 1);
    for (std::size_t i = 21; i < header.size(); ++i)
        header[i] = static_cast<uint8_t>(plain[i] ^ plain[i + 1]);
    return header;
}

// The boot gives the threshold as a timer count, in TAP units the count x
// 985248 / 8000000: a threshold of $3A to $44 is a boot of T1 (pulses $30
// and $5A), one of $45 to $51 of T2 ($3B and $72), any other of neither; a
// pilot byte that is its own sync makes none.
TEST(tape_files_cyberload_f3_boot, each_row_takes_the_thresholds_of_its_family_alone)
{
    enum taker { none, t1, t2 };
    struct boot_case {
        uint16_t count;
        uint8_t pilot, sync;
        taker taken;
    };
    const boot_case cases[] = {
        {0x0200, 0x0F, 0xCC, t1},    // $3F
        {0x01D8, 0x0F, 0xCC, t1},    // $3A, T1's lowest
        {0x01D0, 0x0F, 0xCC, none},  // $39
        {0x0230, 0x0F, 0xCC, t1},    // $44, T1's highest
        {0x0237, 0x0F, 0xCC, t2},    // $45, T2's lowest
        {0x0262, 0x0F, 0xCC, t2},    // $4B
        {0x0297, 0x0F, 0xCC, t2},    // $51, T2's highest
        {0x029F, 0x0F, 0xCC, none},  // $52
        {0x0100, 0x0F, 0xCC, none},  // $1F
        {0x0200, 0x0F, 0x0F, none},  // a pilot byte that is its sync
        {0x0262, 0x0F, 0x0F, none},
        {0x0200, 0x40, 0x5A, t1},
    };
    for (const boot_case &c : cases) {
        SCOPED_TRACE(c.count);
        byte_list plain(192, 0x20);
        plain[28] = static_cast<uint8_t>(c.count & 0xFF);
        plain[33] = static_cast<uint8_t>(c.count >> 8);
        plain[47] = c.pilot;
        plain[58] = c.sync;
        const byte_list header = cyberload_enciphered(plain);
        for (const taker row : {t1, t2}) {
            const tape_boot_hooks &hooks = row == t1 ? tape_cyberload_t1_boot : tape_cyberload_t2_boot;
            tape_boot_params read{};
            ASSERT_EQ(c.taken == row, hooks.read(header, read)) << row;
            if (c.taken == row) {
                EXPECT_EQ(c.pilot, read.pilot_byte);
                EXPECT_EQ(c.sync, read.sync);
                EXPECT_FALSE(read.lsb_first);
            }
            // Not enciphered, the same bytes are no boot.
            EXPECT_FALSE(hooks.read(plain, read));
        }
    }
    // The synthesizer's boot of each row: the bytes built here, apart from
    // what deciphers to the parameters and its family's count.
    for (const auto &[hooks, count] :
         {std::pair{&tape_cyberload_t1_boot, 0x0200}, std::pair{&tape_cyberload_t2_boot, 0x0262}}) {
        SCOPED_TRACE(count);
        byte_list written(192, 0x20);
        hooks->write(written, {0xE7, 0x3C, false, 0, 0, false, 0, 0, false});
        const byte_list spaces = cyberload_enciphered(byte_list(192, 0x20));
        byte_list plain(193, 3);
        for (std::size_t i = 191; i >= 21; --i)
            plain[i] = static_cast<uint8_t>(written[i] ^ plain[i + 1]);
        EXPECT_EQ(count & 0xFF, plain[28]);
        EXPECT_EQ(count >> 8, plain[33]);
        EXPECT_EQ(0xE7, plain[47]);
        EXPECT_EQ(0x3C, plain[58]);
        EXPECT_EQ(byte_list(written.begin(), written.begin() + 21), byte_list(spaces.begin(), spaces.begin() + 21));
        // Neither Burner row takes the boot.
        tape_boot_params read{};
        EXPECT_FALSE(tape_burner_boot_read(written, read));
        EXPECT_FALSE(tape_burner_var_boot_read(written, read));
    }
    // Nor a Cyberload row a Burner boot.
    byte_list burner(192, 0x20);
    tape_burner_boot_write(burner, {0x0F, 0xCC, false, 0, 0, false, 0, 0, false});
    tape_boot_params read{};
    EXPECT_FALSE(tape_cyberload_t1_boot.read(burner, read));
    EXPECT_FALSE(tape_cyberload_t2_boot.read(burner, read));
}

// A tape begun after its boot: the blocks are not read, and their stretch
// counts as unrecognised.
TEST(tape_files_cyberload_f3_boot, blocks_without_their_boot_are_unrecognised)
{
    decoder d;
    const std::vector<seen_file> files = d.run(cyberload_tape(cyberload_default, false));
    EXPECT_TRUE(files.empty());
    EXPECT_GE(d.state->cover.unrecognised, 8u * 2000);
    EXPECT_GE(d.state->cover.stretch_count, 1u);
}

// The boot, then a block of 100 bytes at $4000 written here: its check
// byte the XOR of the data and, with over_header, of the header's other
// bytes too; after `pilot` pilot bytes.
pulse_list cyberload_block_tape(bool over_header, uint32_t pilot)
{
    const tape_loader_row &row = tape_loader_cyberload_f3_t1_row;
    const uint32_t zero = tape_class_counts(row, 0);
    const uint32_t one = tape_class_counts(row, 1);
    // The boot alone: a program of no bytes is no block.
    pulse_list pulses = cyberload_tape(cyberload_default, true, 0);
    byte_list block = {0x00, 0x40, 100, 0, 0x80, 0x00, 0x00, 0x40};
    byte_list data(100);
    uint8_t check = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 1);
        check ^= data[i];
    }
    for (std::size_t i = 0; over_header && i < block.size(); ++i)
        check ^= block[i];
    block[3] = check;
    block.insert(block.end(), data.begin(), data.end());
    byte_list lead(pilot, row.pilot_byte);
    lead.push_back(row.sync[0]);
    block.insert(block.begin(), lead.begin(), lead.end());
    for (uint8_t byte : block) {
        for (int n = 7; n >= 0; --n)
            pulses.push_back((byte >> n & 1) != 0 ? one : zero);
    }
    pulses.push_back(500 * ticks_per_ms);
    return pulses;
}

// A block whose check byte is the XOR of its data alone, as a check that
// left out the header would have it, fails: the check covers the header's
// other bytes too. The same block with the check over both passes.
TEST(tape_files_cyberload_f3_boot, the_check_covers_the_header)
{
    for (const bool over_header : {false, true}) {
        SCOPED_TRACE(over_header);
        const std::vector<seen_file> files = decoder().run(cyberload_block_tape(over_header, 8));
        ASSERT_EQ(2u, files.size());
        const tape_file_record &f = files[1].record;
        EXPECT_EQ(tape_loader::cyberload_f3_t1, f.loader);
        EXPECT_EQ(0x4000, f.start_address);
        EXPECT_EQ(100u, f.length);
        EXPECT_EQ(over_header, f.good);
        EXPECT_EQ(over_header, f.data.copy[0].checksum_ok);
        EXPECT_EQ(over_header ? tape_copy_status::ok : tape_copy_status::checksum_error, f.data.copy[0].status)
            << tape_copy_status_text(f.data.copy[0].status);
    }
}

// A block after a pilot of more than 16 bytes is not F3's: the blocks of
// the loader's other stages have pilots of about 128 of the same byte, and
// often the same sync. TAPClean takes F3's pilots up to 9 bytes.
TEST(tape_files_cyberload_f3_boot, a_block_after_a_long_pilot_is_another_stages)
{
    struct pilot_case {
        uint32_t pilot;
        bool read;
    };
    for (const pilot_case &c : {pilot_case{6, true}, pilot_case{16, true}, pilot_case{17, false},
                                pilot_case{128, false}}) {
        SCOPED_TRACE(c.pilot);
        decoder d;
        const std::vector<seen_file> files = d.run(cyberload_block_tape(true, c.pilot));
        ASSERT_EQ(c.read ? 2u : 1u, files.size());
        if (c.read) {
            EXPECT_TRUE(files[1].record.good);
        } else {
            EXPECT_GE(d.state->cover.stretch_count + d.state->cover.pilot_count, 1u);
        }
    }
}
}  // namespace
