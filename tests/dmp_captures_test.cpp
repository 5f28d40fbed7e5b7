// Several captures of one tape: the copies of a block combined across them
// by the rule of one capture, the files of the captures matched in tape
// order, and zolvik-dmp compare and extract on captures of the real tape
// damaged differently in each, on captures that disagree, and on a capture
// of another tape.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crc32.h"
#include "dmp_check.h"
#include "dmp_combine.h"
#include "format/tape_image.h"
#include "process.h"
#include "silent_error.h"
#include "tape.h"
#include "tape_files.h"

namespace {

typedef std::vector<uint8_t> byte_list;

std::string data_file(const std::string &name)
{
    return std::string(ZOLVIK_TEST_DATA) + "/" + name;
}

// ---- Combining copies ------------------------------------------------------------

// A block of 40 payload bytes and its check byte.
byte_list block_of_40()
{
    byte_list b;
    uint8_t check = 0;
    for (int i = 0; i < 40; ++i) {
        b.push_back(static_cast<uint8_t>(i * 37 + 11));
        check ^= b.back();
    }
    b.push_back(check);
    return b;
}

// A copy of the block: `lost` bytes read with an error (their value
// scrambled, as a lost byte's is), `wrong` bytes read well but changed (a
// silent error: bit i % 8 of byte i flipped), cut after `cut` bytes when not
// 0.
struct copy_spec {
    copy_spec(std::vector<uint32_t> lost_bytes, std::vector<uint32_t> wrong_bytes = {}, uint32_t cut_at = 0)
        : lost(std::move(lost_bytes)), wrong(std::move(wrong_bytes)), cut(cut_at)
    {
    }
    std::vector<uint32_t> lost;
    std::vector<uint32_t> wrong;
    uint32_t cut;
};

struct combine_case {
    const char *what;
    std::vector<copy_spec> copies;
    dmp_combine_result result;
    std::vector<uint32_t> unknown;  // where no combination: the bytes not known
};

void PrintTo(const combine_case &c, std::ostream *out)
{
    *out << c.what;
}

class dmp_combine_cases : public ::testing::TestWithParam<combine_case> {};

TEST_P(dmp_combine_cases, combines_what_the_check_vouches_for_and_names_the_rest)
{
    const combine_case &c = GetParam();
    const byte_list truth = block_of_40();
    std::vector<byte_list> bytes;
    std::vector<byte_list> bad;
    for (const copy_spec &s : c.copies) {
        byte_list b = truth;
        byte_list e((truth.size() + 7) / 8, 0);
        for (uint32_t i : s.lost) {
            b[i] = static_cast<uint8_t>(b[i] ^ 0x5A);
            e[i / 8] = static_cast<uint8_t>(e[i / 8] | 1u << (i % 8));
        }
        for (uint32_t i : s.wrong)
            b[i] = static_cast<uint8_t>(b[i] ^ 1u << (i % 8));
        if (s.cut > 0)
            b.resize(s.cut);
        bytes.push_back(b);
        bad.push_back(e);
    }
    std::vector<dmp_combine_copy> copies;
    for (size_t k = 0; k < bytes.size(); ++k)
        copies.push_back({bytes[k], bad[k]});
    byte_list out(40, 0);
    byte_list unknown(5, 0xFF);
    EXPECT_EQ(c.result, dmp_combine(copies, 41, out, unknown));
    if (c.result != dmp_combine_result::none) {
        EXPECT_EQ(byte_list(truth.begin(), truth.end() - 1), out);
        EXPECT_EQ(byte_list(5, 0), unknown);
        return;
    }
    std::vector<uint32_t> named;
    for (uint32_t i = 0; i < 40; ++i)
        if ((unknown[i / 8] >> (i % 8) & 1) != 0)
            named.push_back(i);
    EXPECT_EQ(c.unknown, named);
}

INSTANTIATE_TEST_SUITE_P(
    dmp_combine, dmp_combine_cases,
    ::testing::Values(
        combine_case{"each_copy_lost_other_bytes", {{{3, 9}}, {{3, 17}}, {{9, 17}}}, dmp_combine_result::chosen, {}},
        // Byte 3 lost by every copy, every other byte read alike by two
        // copies or more: the check byte gives byte 3.
        combine_case{"one_byte_lost_everywhere", {{{3, 9}}, {{3, 17}}, {{3}}}, dmp_combine_result::from_check, {}},
        combine_case{"two_bytes_lost_everywhere", {{{3, 9}}, {{3, 9}}, {{3, 9}}}, dmp_combine_result::none, {3, 9}},
        // The one copy that read byte 8 read it wrong: the check gives it.
        combine_case{"the_only_reading_wrong", {{{}, {8}}, {{8}}, {{8}}}, dmp_combine_result::from_check, {}},
        // Silent errors where other copies lost the byte or read it right:
        // the one choice the check agrees with is the right one.
        combine_case{"silent_errors_outvoted_by_the_check", {{{5}, {}}, {{}, {5, 20}}, {{20}, {}}},
                     dmp_combine_result::chosen, {}},
        // Errors of the same bits in two places keep the XOR: both choices
        // agree with the check, so neither is taken.
        combine_case{"two_choices_agree", {{{}, {5, 13}}, {{}, {}}}, dmp_combine_result::none, {5, 13}},
        combine_case{"sixteen_combinations_are_tried", {{{}, {1, 2, 3, 4}}, {{}, {}}}, dmp_combine_result::chosen, {}},
        combine_case{"thirty_two_are_too_many", {{{}, {1, 2, 3, 4, 5}}, {{}, {}}}, dmp_combine_result::none,
                     {1, 2, 3, 4, 5}},
        // Copies cut short give the bytes they hold.
        combine_case{"cut_copies_give_their_bytes", {{{30}, {}, 0}, {{}, {}, 31}, {{}, {}, 35}},
                     dmp_combine_result::chosen, {}}),
    [](const ::testing::TestParamInfo<combine_case> &param) { return std::string(param.param.what); });

// Two whole copies, as one capture holds them: where the rule of several
// captures combines them, it writes what the decoder's own combination of
// a block's two copies writes. Random blocks of 12 bytes, each byte of each
// copy lost, read wrong or read right.
TEST(dmp_combine, two_copies_combine_as_within_one_capture)
{
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    int combined = 0;
    for (int round = 0; round < 4000; ++round) {
        byte_list truth(13);
        for (size_t i = 0; i + 1 < truth.size(); ++i) {
            truth[i] = static_cast<uint8_t>(next());
            truth.back() ^= truth[i];
        }
        byte_list bytes[2] = {truth, truth};
        byte_list bad[2] = {byte_list(2, 0), byte_list(2, 0)};
        tape_file_record file{};
        for (int c = 0; c < 2; ++c) {
            for (size_t i = 0; i < truth.size(); ++i) {
                const uint32_t r = next() % 16;
                if (r == 0) {
                    bytes[c][i] = static_cast<uint8_t>(bytes[c][i] ^ (1 + next() % 255));
                    bad[c][i / 8] = static_cast<uint8_t>(bad[c][i / 8] | 1u << (i % 8));
                    ++file.data.copy[c].bad_bytes;
                } else if (r == 1) {
                    bytes[c][i] = static_cast<uint8_t>(bytes[c][i] ^ (1u << (next() % 8)));
                }
            }
            uint8_t x = 0;
            for (uint8_t b : bytes[c])
                x ^= b;
            file.data.copy[c].status = file.data.copy[c].bad_bytes > 0 ? tape_copy_status::read_errors
                                       : x == 0                        ? tape_copy_status::ok
                                                                       : tape_copy_status::checksum_error;
            file.data_bytes[c] = bytes[c];
            file.data_bad[c] = bad[c];
        }
        if (file.data.copy[0].status == tape_copy_status::ok || file.data.copy[1].status == tape_copy_status::ok)
            continue;
        const dmp_combine_copy copies[2] = {{bytes[0], bad[0]}, {bytes[1], bad[1]}};
        byte_list out(12);
        byte_list unknown(2);
        if (dmp_combine(copies, 13, out, unknown) == dmp_combine_result::none)
            continue;
        ++combined;
        byte_list decoder(12);
        ASSERT_EQ(12u, tape_files_extract(file, decoder));
        EXPECT_EQ(decoder, out) << "round " << round;
    }
    EXPECT_GT(combined, 100);
}

}  // namespace

namespace {

// ---- Captures of the real tape ------------------------------------------------------

class dmp_captures_cli : public ::testing::Test {
protected:
    process_result run(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {ZOLVIK_DMP_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return process_run(argv, dir.path());
    }

    // Writes the pulses as a single-edge C64 PAL dump.
    std::string put_dump(const std::string &name, const std::vector<uint32_t> &pulses)
    {
        byte_list dump;
        tape_write_dump(pulses, 0, 0, 0, &dump);
        EXPECT_TRUE(file_write(dir.file(name), std::string(dump.begin(), dump.end())));
        return name;
    }

    std::string make_dir(const std::string &name)
    {
        EXPECT_EQ(0, mkdir(dir.file(name).c_str(), 0700));
        return name;
    }

    temp_dir dir;
};

std::vector<uint32_t> pulses_of_image(const std::string &name)
{
    const std::string image = file_read(data_file(name));
    std::vector<uint32_t> pulses;
    tape_image_info info;
    EXPECT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(reinterpret_cast<const uint8_t *>(image.data()), image.size(),
                                                  tape_image_clock(0, 0), &pulses, &info));
    return pulses;
}

// The files of the pulses as the decoder reports them.
std::vector<tape_file_record> files_of(const std::vector<uint32_t> &pulses)
{
    dmp_check_list list;
    auto state = std::make_unique<tape_files_state>();
    tape_files_init(*state, tape_machine::c64, tape_video::pal, dmp_check_keep, &list);
    tape_files_feed(*state, pulses);
    tape_files_finish(*state);
    return list.files;
}

// The index of the pulse that begins `position` ticks into the pulses.
size_t pulse_at(const std::vector<uint32_t> &pulses, uint64_t position)
{
    size_t i = 0;
    for (uint64_t t = 0; t < position; ++i)
        t += pulses[i];
    return i;
}

// The index of the first pulse of data byte `at` (after the countdown) of
// the ROM block whose pilot begins `position` ticks into the pulses.
size_t rom_byte_at(const std::vector<uint32_t> &pulses, uint64_t position, size_t at)
{
    size_t i = pulse_at(pulses, position);
    while (pulses[i] < (TAPE_ROM_MEDIUM + TAPE_ROM_LONG) / 2)  // the pilot
        ++i;
    return i + 20 * (9 + at);
}

// Puts a pulse that fits no class into data byte `at` of the ROM block whose
// pilot begins `position` ticks into the pulses: the byte is read with an
// error. The pulse is shorter than the one it replaces: damage later blocks
// first, their positions being those of the undamaged tape.
void lose_byte(std::vector<uint32_t> &pulses, uint64_t position, size_t at)
{
    pulses[rom_byte_at(pulses, position, at) + 2] = TAPE_GLITCH;
}

// The ROMEO tape with data bytes lost: the first list in the data block's
// first copy, the second in its repeat.
std::vector<uint32_t> romeo_losing(const std::vector<size_t> &first, const std::vector<size_t> &repeat)
{
    std::vector<uint32_t> pulses = pulses_of_image("openroms_c64_pal_rom_romeo.tap");
    const std::vector<tape_file_record> files = files_of(pulses);
    EXPECT_EQ(1u, files.size());
    for (size_t at : repeat)
        lose_byte(pulses, files[0].data.copy[1].position, at);
    for (size_t at : first)
        lose_byte(pulses, files[0].data.copy[0].position, at);
    return pulses;
}

// The same tape on a deck that runs 4 % slow.
std::vector<uint32_t> slower(std::vector<uint32_t> pulses)
{
    for (uint32_t &p : pulses)
        p = static_cast<uint32_t>(p * 104ull / 100);
    return pulses;
}

const char romeo_head[] = "ROM loader \"ROMEO & JULIET\" $0801-$0abf";

// Capture A loses a data byte in both copies and another in each; capture
// B (a tape image of a slower deck) loses other bytes the same way. Neither
// capture reads the program, nor does either combine its own copies; across
// them every byte is read, and extract writes the program itself.
TEST_F(dmp_captures_cli, a_file_bad_in_every_capture_is_combined_across_them)
{
    const std::string a = put_dump("a.dmp", romeo_losing({100, 200}, {100, 300}));
    put_dump("b.dmp", slower(romeo_losing({400, 500}, {400, 600})));
    ASSERT_EQ(0, run({"tap", "b.dmp", "-o", "b.tap"}).status);
    for (const char *one : {"a.dmp", "b.tap"}) {
        process_result f = run({"files", one});
        EXPECT_EQ(2, f.status) << one << f.out;
        EXPECT_NE(std::string::npos, f.out.find("data 2 bad bytes, 2 bad bytes\n")) << one << f.out;
    }

    process_result c = run({"compare", "a.dmp", "b.tap"});
    EXPECT_EQ(0, c.status) << c.err;
    EXPECT_EQ("Capture 1: a.dmp: bad: 1 file, 0 good, 1 bad (ROMEO & JULIET: data copy 1 2 bad bytes, copy 2 2 bad "
              "bytes); 100.0% of the tape recognised\n"
              "Capture 2: b.tap: bad: 1 file, 0 good, 1 bad (ROMEO & JULIET: data copy 1 2 bad bytes, copy 2 2 bad "
              "bytes); 100.0% of the tape recognised\n"
              "recovered: " + std::string(romeo_head) +
                  ": 1 bad, 2 bad; combined from 4 copies in 2 captures, 79a3b980\n"
                  "recovered: 2 captures, 1 file, 1 good (1 combined across captures), 0 bad\n",
              c.out);

    make_dir("clean");
    ASSERT_EQ(0, run({"extract", data_file("openroms_c64_pal_rom_romeo.tap"), "-d", "clean"}).status);
    make_dir("out");
    process_result x = run({"extract", "a.dmp", "b.tap", "-d", "out"});
    EXPECT_EQ(0, x.status) << x.err;
    EXPECT_EQ("Wrote ROMEO_JULIET.prg (704 bytes), combined from 4 copies in 2 captures: " + std::string(romeo_head) +
                  ": recovered\n"
                  "recovered: 2 captures, 1 file, 1 good (1 combined across captures), 0 bad\n"
                  "1 of 1 file written to out\n",
              x.out);
    EXPECT_EQ(file_read(dir.file("clean/ROMEO_JULIET.prg")), file_read(dir.file("out/ROMEO_JULIET.prg")));
}

// Both captures lose the same two bytes in every copy: no combination
// gives them. Nothing is written under the program's own name; the bytes
// as well as they were had go to a name that marks them bad, and the map
// beside it names the two bytes, at their offsets in that file.
TEST_F(dmp_captures_cli, bytes_lost_in_every_copy_are_named_in_the_map)
{
    put_dump("a.dmp", romeo_losing({100, 200}, {100, 200}));
    put_dump("b.dmp", slower(romeo_losing({100, 200, 300}, {100, 200})));
    process_result c = run({"compare", "a.dmp", "b.dmp"});
    EXPECT_EQ(2, c.status);
    EXPECT_NE(std::string::npos, c.out.find("\nbad: " + std::string(romeo_head) + ": 1 bad, 2 bad; 2 bytes still "
                                            "unread\nbad: 2 captures, 1 file, 0 good, 1 bad\n"))
        << c.out;

    make_dir("out");
    process_result x = run({"extract", "a.dmp", "b.dmp", "-d", "out"});
    EXPECT_EQ(2, x.status) << x.err;
    EXPECT_EQ(0u, x.out.find("Wrote ROMEO_JULIET.bad.prg (704 bytes) and its map ROMEO_JULIET.bad.prg.map, 2 bytes "
                             "still unread: "))
        << x.out;
    EXPECT_FALSE(file_exists(dir.file("out/ROMEO_JULIET.prg")));
    EXPECT_EQ(704u, file_read(dir.file("out/ROMEO_JULIET.bad.prg")).size());
    EXPECT_EQ("# Map of ROMEO_JULIET.bad.prg: bytes that no copy of any capture gave for sure\n"
              "# current_pos  current_status  current_pass\n"
              "0x00000000     +               1\n"
              "#      pos        size  status\n"
              "0x00000000  0x00000066  +\n"
              "0x00000066  0x00000001  -\n"
              "0x00000067  0x00000063  +\n"
              "0x000000CA  0x00000001  -\n"
              "0x000000CB  0x000001F5  +\n",
              file_read(dir.file("out/ROMEO_JULIET.bad.prg.map")));
    // Every byte but those two is the program's.
    make_dir("clean");
    ASSERT_EQ(0, run({"extract", data_file("openroms_c64_pal_rom_romeo.tap"), "-d", "clean"}).status);
    std::string bad = file_read(dir.file("out/ROMEO_JULIET.bad.prg"));
    std::string good = file_read(dir.file("clean/ROMEO_JULIET.prg"));
    bad[0x66] = good[0x66];
    bad[0xCA] = good[0xCA];
    EXPECT_EQ(good, bad);
}

// A capture that stopped inside the data block still gives the bytes it
// read before the stop: with them, the two copies of a capture that lost
// the same two bytes in both combine.
TEST_F(dmp_captures_cli, a_capture_cut_short_gives_the_bytes_it_holds)
{
    put_dump("a.dmp", romeo_losing({100, 200}, {100, 200}));
    std::vector<uint32_t> stopped = pulses_of_image("openroms_c64_pal_rom_romeo.tap");
    const std::vector<tape_file_record> files = files_of(stopped);
    ASSERT_EQ(1u, files.size());
    stopped.resize(rom_byte_at(stopped, files[0].data.copy[0].position, 350));
    put_dump("b.dmp", stopped);
    process_result f = run({"files", "b.dmp"});
    EXPECT_NE(std::string::npos, f.out.find("data cut short after ")) << f.out;
    make_dir("out");
    process_result x = run({"extract", "a.dmp", "b.dmp", "-d", "out"});
    EXPECT_EQ(0, x.status) << x.out << x.err;
    EXPECT_EQ(0u, x.out.find("Wrote ROMEO_JULIET.prg (704 bytes), combined from 3 copies in 2 captures: ")) << x.out;
    make_dir("clean");
    ASSERT_EQ(0, run({"extract", data_file("openroms_c64_pal_rom_romeo.tap"), "-d", "clean"}).status);
    EXPECT_EQ(file_read(dir.file("clean/ROMEO_JULIET.prg")), file_read(dir.file("out/ROMEO_JULIET.prg")));
}

// A Wildload file of 700 bytes at $1000: its data are saved from the last
// byte down. Cut after `cut` bytes of its data block (0: not cut), a pulse
// that fits no class in data byte `lost` (counted in tape order; none when
// negative).
std::vector<uint32_t> wildload_tape(uint32_t cut, int lost)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *f = tape_add_file(&tape, tape_format_of(tape_loader::wildload), nullptr, 0);
    EXPECT_NE(nullptr, f);
    std::vector<uint32_t> pulses;
    if (f == nullptr)
        return pulses;
    f->data_size = 700;
    f->start_address = 0x1000;
    if (cut > 0) {
        f->cut_block = TAPE_BLOCK_DATA;
        f->cut_bytes = cut;
    }
    if (lost >= 0) {
        EXPECT_TRUE(tape_add_damage(f, TAPE_BLOCK_DATA, static_cast<uint32_t>(lost)));
    }
    tape_synthesize(&tape, &pulses);
    return pulses;
}

// A capture cut inside a block of data saved backwards holds the block's
// last bytes (at $12bc down to $1190): across captures they take their
// places at those addresses. With another capture that lost one of them
// ($125b, the 100th on tape) the program is had whole; with one that lost
// one the cut capture never read ($10c7), that byte alone is still unread.
TEST_F(dmp_captures_cli, a_cut_capture_of_data_saved_backwards_gives_its_bytes_at_their_addresses)
{
    put_dump("clean.dmp", wildload_tape(0, -1));
    make_dir("clean");
    ASSERT_EQ(0, run({"extract", "clean.dmp", "-d", "clean"}).status);
    const std::string program = file_read(dir.file("clean/file-1.prg"));
    ASSERT_EQ(702u, program.size());
    put_dump("cut.dmp", wildload_tape(300, -1));
    process_result f = run({"files", "cut.dmp"});
    EXPECT_NE(std::string::npos, f.out.find("data cut short after 300 bytes")) << f.out;

    put_dump("lost-read.dmp", wildload_tape(0, 100));
    make_dir("whole");
    process_result x = run({"extract", "cut.dmp", "lost-read.dmp", "-d", "whole"});
    EXPECT_EQ(0, x.status) << x.out << x.err;
    EXPECT_EQ(0u, x.out.find("Wrote file-1.prg (702 bytes), combined from 2 copies in 2 captures: ")) << x.out;
    EXPECT_EQ(program, file_read(dir.file("whole/file-1.prg")));

    put_dump("lost-unread.dmp", wildload_tape(0, 500));
    make_dir("part");
    x = run({"extract", "cut.dmp", "lost-unread.dmp", "-d", "part"});
    EXPECT_EQ(2, x.status) << x.out << x.err;
    EXPECT_EQ(0u, x.out.find("Wrote file-1.bad.prg (702 bytes) and its map file-1.bad.prg.map, 1 byte still unread: "))
        << x.out;
    EXPECT_NE(std::string::npos, file_read(dir.file("part/file-1.bad.prg.map")).find("0x000000C9  0x00000001  -\n"));
    std::string bad = file_read(dir.file("part/file-1.bad.prg"));
    ASSERT_EQ(program.size(), bad.size());
    bad[2 + 0xc7] = program[2 + 0xc7];
    EXPECT_EQ(program, bad);
}

// A capture of another tape shares no file with the first: it is refused,
// and nothing is written.
TEST_F(dmp_captures_cli, a_capture_of_another_tape_is_refused)
{
    make_dir("out");
    const std::string romeo = data_file("openroms_c64_pal_rom_romeo.tap");
    const std::string other = data_file("sigrok_c64_realhw_rom_h.tap");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"compare", romeo, other}, {"extract", romeo, other, "-d", "out"}}) {
        process_result p = run(args);
        EXPECT_EQ(1, p.status) << args[0];
        EXPECT_EQ("", p.out) << args[0];
        EXPECT_NE(std::string::npos,
                  p.err.find("\nzolvik-dmp: " + other + ": not the same tape as " + romeo + ": no file matches\n"))
            << p.err;
    }
    EXPECT_EQ("", process_run({"ls", "-A", "out"}, dir.path()).out);
}

// A capture that can be read only once: a pipe, fed the tape image once;
// any later reader gets an empty stream at once. Extract takes the program
// from it (the first capture where it is clean), and of the other
// capture's good copy, staged while it was read, nothing stays behind.
TEST_F(dmp_captures_cli, extract_reads_each_capture_once)
{
    const std::string romeo = data_file("openroms_c64_pal_rom_romeo.tap");
    const std::string pipe = dir.file("pipe.tap");
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    const std::string image = file_read(romeo);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        int fd = open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            EXPECT_EQ(static_cast<ssize_t>(image.size()), write(fd, image.data(), image.size()));
            close(fd);
        }
        while (!done) {
            fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    make_dir("out");
    process_result x = run({"extract", "pipe.tap", romeo, "-d", "out"});
    done = true;
    feeder.join();
    EXPECT_EQ(0, x.status) << x.out << x.err;
    EXPECT_EQ("Wrote ROMEO_JULIET.prg (704 bytes) from capture 1: " + std::string(romeo_head) + ": clean\n"
              "clean: 2 captures, 1 file, 1 good, 0 bad\n"
              "1 of 1 file written to out\n",
              x.out);
    EXPECT_EQ("ROMEO_JULIET.prg\n", process_run({"ls", "-A", "out"}, dir.path()).out);
    make_dir("clean");
    ASSERT_EQ(0, run({"extract", romeo, "-d", "clean"}).status);
    EXPECT_EQ(file_read(dir.file("clean/ROMEO_JULIET.prg")), file_read(dir.file("out/ROMEO_JULIET.prg")));
}

// The names in a directory, "." and ".." left out.
std::vector<std::string> names_in(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A stop signal while the captures are read: the file staged from the
// first capture goes with it. The second capture is a pipe that gives
// nothing, where extract waits until the signal.
TEST_F(dmp_captures_cli, a_stop_signal_leaves_no_staged_file)
{
    const std::string romeo = data_file("openroms_c64_pal_rom_romeo.tap");
    ASSERT_EQ(0, mkfifo(dir.file("pipe.tap").c_str(), 0600));
    make_dir("out");
    child_process child;
    ASSERT_TRUE(child_start(&child, {ZOLVIK_DMP_BINARY, "extract", romeo, "pipe.tap", "-d", "out"}, dir.path()));
    // The pipe opens for writing once extract, done with the first capture,
    // opens it for reading; held open without a byte, it keeps it waiting.
    int fd = -1;
    for (int i = 0; i < 2000 && fd < 0; ++i) {
        fd = open(dir.file("pipe.tap").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(0, fd) << "extract reads the pipe";
    EXPECT_EQ(1u, names_in(dir.file("out")).size()) << "the first capture's program is staged";
    kill(child.pid, SIGTERM);
    const process_result p = child_finish(&child);
    if (fd >= 0)
        close(fd);
    EXPECT_EQ(128 + SIGTERM, p.status) << p.out << p.err;
    EXPECT_EQ(std::vector<std::string>{}, names_in(dir.file("out")));
}

// ---- Captures that disagree, and files missing from one ----------------------------

// A synthesized tape of ROM loader files of 300 bytes each, the names given;
// seed gives its data and its jitter, speed the deck's error in percent.
std::vector<uint32_t> synth_tape(const std::vector<std::string> &names, uint32_t seed, int32_t speed = 0)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = seed;
    tape.speed_percent = speed;
    for (const std::string &name : names) {
        tape_file *file = tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>(name.data()),
                                        name.size());
        file->data_size = 300;
        file->gap_ms = 500;
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    return pulses;
}

// The data of each file as extract writes it, with the positions of its
// data copies.
struct file_data {
    byte_list bytes;
    uint64_t copy[2];
};

void keep_data(const tape_file_record &file, void *context)
{
    byte_list bytes(65536);
    bytes.resize(tape_files_extract(file, bytes));
    static_cast<std::vector<file_data> *>(context)->push_back({bytes, {file.data.copy[0].position,
                                                                       file.data.copy[1].position}});
}

std::vector<file_data> data_of(const std::vector<uint32_t> &pulses)
{
    std::vector<file_data> files;
    auto state = std::make_unique<tape_files_state>();
    tape_files_init(*state, tape_machine::c64, tape_video::pal, keep_data, &files);
    tape_files_feed(*state, pulses);
    tape_files_finish(*state);
    return files;
}

// Two silent errors in each data copy of the file: the same two bits
// swapped in two bytes, so that the check byte still agrees. The copies
// pass, with two wrong bytes.
std::vector<uint32_t> passing_by_chance(std::vector<uint32_t> pulses, size_t file)
{
    const file_data f = data_of(pulses)[file];
    std::vector<size_t> at;
    for (size_t i = 10; at.size() < 2; ++i)
        if (((f.bytes[i] ^ f.bytes[i] >> 1) & 1) != 0)
            at.push_back(i);
    for (uint64_t copy : f.copy)
        for (size_t i : at)
            silent_error_swap_low_bits(pulses, copy, i);
    return pulses;
}

std::string crc_of(const byte_list &bytes)
{
    char text[16];
    snprintf(text, sizeof text, "%08x", crc32_update(0, bytes));
    return text;
}

// Copies that each pass their check but differ: when the captures agree on
// another file, a check passed by chance; when on none, they are not of one
// tape. With a third capture, the copy that most captures agree on is
// taken; with two, none is.
TEST_F(dmp_captures_cli, good_copies_that_differ_are_said_so_and_most_captures_decide)
{
    const std::vector<uint32_t> tape = synth_tape({"ONE", "TWO"}, 3);
    const std::vector<file_data> truth = data_of(tape);
    const std::vector<file_data> wrong = data_of(passing_by_chance(tape, 1));
    ASSERT_NE(truth[1].bytes, wrong[1].bytes);
    put_dump("a.dmp", tape);
    put_dump("b.dmp", passing_by_chance(synth_tape({"ONE", "TWO"}, 3, 5), 1));
    put_dump("c.dmp", synth_tape({"ONE", "TWO"}, 3, -4));
    put_dump("other.dmp", synth_tape({"ONE", "TWO"}, 4));
    const std::string one = "ROM loader \"ONE\" $0801-$092d: ";
    const std::string two = "ROM loader \"TWO\" $0801-$092d: ";
    const std::string right = crc_of(truth[1].bytes);
    const std::string bad = crc_of(wrong[1].bytes);

    process_result p = run({"compare", "a.dmp", "b.dmp"});
    EXPECT_EQ(2, p.status);
    EXPECT_NE(std::string::npos, p.out.find("\nclean: " + one + "1 clean " + crc_of(truth[0].bytes) + ", 2 clean " +
                                            crc_of(truth[0].bytes) + "\nbad: " + two + "1 clean " + right +
                                            ", 2 clean " + bad +
                                            "; copies that passed differ: a check passed by chance\n"))
        << p.out;
    make_dir("two");
    p = run({"extract", "a.dmp", "b.dmp", "-d", "two"});
    EXPECT_EQ(2, p.status);
    EXPECT_NE(std::string::npos,
              p.out.find("\nNot written, copies that passed differ and most captures agree on none: " + two + "bad\n"))
        << p.out;
    EXPECT_FALSE(file_exists(dir.file("two/TWO.prg")));

    p = run({"compare", "a.dmp", "b.dmp", "c.dmp"});
    EXPECT_EQ(0, p.status);
    EXPECT_NE(std::string::npos, p.out.find("\nrecovered: " + two + "1 clean " + right + ", 2 clean " + bad +
                                            ", 3 clean " + right +
                                            "; copies that passed differ: a check passed by chance; the copy most "
                                            "captures agree on taken\n"))
        << p.out;
    make_dir("three");
    p = run({"extract", "b.dmp", "a.dmp", "c.dmp", "-d", "three"});
    EXPECT_EQ(0, p.status) << p.out;
    EXPECT_EQ(std::string(truth[1].bytes.begin(), truth[1].bytes.end()), file_read(dir.file("three/TWO.prg")).substr(2));

    // Another recording of the same names, with other data.
    p = run({"compare", "a.dmp", "other.dmp"});
    EXPECT_EQ(2, p.status);
    EXPECT_NE(std::string::npos, p.out.find(two + "1 clean " + right + ", 2 clean ")) << p.out;
    EXPECT_NE(std::string::npos, p.out.find("; copies that passed differ: not the same tape\nbad: 2 captures, 2 files, "
                                            "0 good, 2 bad\n"))
        << p.out;
}

// A file that one capture lacks (the capture began late, or the deck
// skipped it) shows as missing there, and the others still match and stay
// in tape order; one capture holding each file clean makes the set clean.
TEST_F(dmp_captures_cli, a_file_missing_from_a_capture_shows_as_missing)
{
    const std::vector<std::string> names = {"ONE", "TWO", "THREE", "FOUR", "FIVE"};
    const std::vector<uint32_t> whole = synth_tape(names, 3);
    std::vector<tape_file_record> files = files_of(whole);
    ASSERT_EQ(5u, files.size());
    std::vector<std::ptrdiff_t> at;  // the first pulse of each file
    for (const tape_file_record &f : files)
        at.push_back(static_cast<std::ptrdiff_t>(pulse_at(whole, f.position)));
    // A began at TWO and skipped FOUR; B skipped TWO.
    std::vector<uint32_t> a(whole.begin() + at[1], whole.begin() + at[3]);
    a.insert(a.end(), whole.begin() + at[4], whole.end());
    std::vector<uint32_t> b(whole.begin(), whole.begin() + at[1]);
    b.insert(b.end(), whole.begin() + at[2], whole.end());
    put_dump("a.dmp", a);
    put_dump("b.dmp", slower(b));
    process_result p = run({"compare", "a.dmp", "b.dmp"});
    EXPECT_EQ(0, p.status) << p.out;
    const std::vector<file_data> data = data_of(whole);
    const char *cells[5] = {"1 missing, 2 clean", "1 clean, 2 missing", "1 clean, 2 clean", "1 missing, 2 clean",
                            "1 clean, 2 clean"};
    std::string expected;
    for (size_t i = 0; i < 5; ++i) {
        std::string cell = cells[i];
        const std::string crc = " " + crc_of(data[i].bytes);
        for (size_t c = cell.find("clean"); c != std::string::npos; c = cell.find("clean", c + 1))
            cell.insert(c + 5, crc);
        expected += "clean: ROM loader \"" + names[i] + "\" $0801-$092d: " + cell + "\n";
    }
    EXPECT_NE(std::string::npos, p.out.find("\n" + expected + "clean: 2 captures, 5 files, 5 good, 0 bad\n")) << p.out;

    if (!require_program("python3", "python3"))
        return;
    p = run({"compare", "a.dmp", "b.dmp", "--json"});
    EXPECT_EQ(0, p.status);
    ASSERT_TRUE(file_write(dir.file("report.json"), p.out));
    const char script[] =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(d['verdict'], d['status'], [c['file'] for c in d['captures']], d['summary']['files'],\n"
        "      [[c['verdict'] for c in f['captures']] for f in d['files']], [f['source'] for f in d['files']],\n"
        "      d['files'][2]['crc32'], d['files'][2]['data_size'], d['files'][2]['combined'])\n";
    EXPECT_EQ("clean 0 ['a.dmp', 'b.dmp'] 5 [['missing', 'clean'], ['clean', 'missing'], ['clean', 'clean'], "
              "['missing', 'clean'], ['clean', 'clean']] [2, 1, 1, 2, 1] " + crc_of(data[2].bytes) + " 300 None\n",
              process_run({"python3", "-c", script, dir.file("report.json")}, dir.path()).out);
}

// ---- Each file from the best capture ----------------------------------------------

// A tape of a ROM loader file, a Turbo Tape 250 file and a Turrican file,
// with the data bytes given lost in each (the ROM file's in its first copy).
std::vector<uint32_t> three_loaders(const std::vector<uint32_t> (&lost)[3], int32_t speed)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = 7;
    tape.speed_percent = speed;
    const tape_format formats[3] = {TAPE_FORMAT_ROM, TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN};
    const char *names[3] = {"ONE", "GAME", "LEVEL"};
    for (size_t i = 0; i < 3; ++i) {
        tape_file *file = tape_add_file(&tape, formats[i], reinterpret_cast<const uint8_t *>(names[i]),
                                        std::string(names[i]).size());
        file->data_size = 300;
        file->gap_ms = 500;
        for (uint32_t at : lost[i])
            EXPECT_TRUE(tape_add_damage(file, TAPE_BLOCK_DATA, at));
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    return pulses;
}

// A file good in a capture is taken from the capture where it is clean; a
// turbo file (one copy of each block) lost at other bytes in each capture
// is combined from its two copies, one a capture; one byte lost in both
// comes from the check byte. The second capture is of both edges and a
// faster deck.
TEST_F(dmp_captures_cli, each_file_from_the_best_capture_whatever_the_loader_or_the_sampling)
{
    put_dump("clean.dmp", three_loaders({{}, {}, {}}, 0));
    put_dump("a.dmp", three_loaders({{7}, {10, 20}, {5}}, 0));
    std::vector<uint32_t> b = three_loaders({{}, {30, 40}, {5}}, 3);
    tape_split_half_waves(&b);
    byte_list dump;
    tape_write_dump(b, 2, 0, 0, &dump);
    ASSERT_TRUE(file_write(dir.file("b.dmp"), std::string(dump.begin(), dump.end())));

    make_dir("clean");
    ASSERT_EQ(0, run({"extract", "clean.dmp", "-d", "clean"}).status);
    make_dir("out");
    process_result x = run({"extract", "a.dmp", "b.dmp", "-d", "out"});
    EXPECT_EQ(0, x.status) << x.out << x.err;
    EXPECT_EQ("Wrote ONE.prg (302 bytes) from capture 2: ROM loader \"ONE\" $0801-$092d: clean\n"
              "Wrote GAME.prg (302 bytes), combined from 2 copies in 2 captures: Turbo Tape 250 \"GAME\" "
              "$0801-$092d: recovered\n"
              "Wrote LEVEL.prg (302 bytes), combined from 2 copies in 2 captures and the check byte: Turrican loader "
              "\"LEVEL\" $0801-$092d: recovered\n"
              "recovered: 2 captures, 3 files, 3 good (2 combined across captures), 0 bad\n"
              "3 of 3 files written to out\n",
              x.out);
    for (const char *name : {"ONE.prg", "GAME.prg", "LEVEL.prg"})
        EXPECT_EQ(file_read(dir.file(std::string("clean/") + name)), file_read(dir.file(std::string("out/") + name)))
            << name;
}

// A tape of two loaders that save no check byte and one that does, the
// last lost at a byte, another in each capture.
std::vector<uint32_t> unchecked_tape(uint32_t lost, int32_t speed)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.speed_percent = speed;
    for (tape_loader loader : {tape_loader::anirog, tape_loader::jetload, tape_loader::hitec}) {
        tape_file *file = tape_add_file(&tape, tape_format_of(loader), reinterpret_cast<const uint8_t *>("X"), 1);
        EXPECT_NE(nullptr, file);
        if (file != nullptr && loader == tape_loader::hitec) {
            EXPECT_TRUE(tape_add_damage(file, TAPE_BLOCK_DATA, lost));
        }
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    return pulses;
}

// Files of a loader without a check byte are good in the set but never
// said checked: the set's summary counts them apart, as files does, beside
// the file combined across the captures.
TEST_F(dmp_captures_cli, files_without_a_check_are_counted_apart)
{
    put_dump("a.dmp", unchecked_tape(10, 0));
    put_dump("b.dmp", unchecked_tape(20, 2));
    const std::string summary =
        "recovered: 2 captures, 3 files, 3 good (1 combined across captures, 2 without a check), 0 bad\n";
    process_result c = run({"compare", "a.dmp", "b.dmp"});
    EXPECT_EQ(0, c.status) << c.out << c.err;
    EXPECT_NE(std::string::npos, c.out.find("\n" + summary)) << c.out;
    make_dir("out");
    process_result x = run({"extract", "a.dmp", "b.dmp", "-d", "out"});
    EXPECT_EQ(0, x.status) << x.out << x.err;
    EXPECT_NE(std::string::npos, x.out.find("\n" + summary)) << x.out;
}

// ---- The set's verdict --------------------------------------------------------------

// The tape and a ROM loader pilot after it that leads to no block (a block
// lost whole), then a second of silence.
std::vector<uint32_t> with_lost_block(std::vector<uint32_t> pulses)
{
    pulses.insert(pulses.end(), 5000, TAPE_ROM_SHORT);
    pulses.push_back(TAPE_ROM_LONG);
    pulses.push_back(2000000);
    return pulses;
}

// Every file good but a pilot that led to no block: the set is unverified
// only when no capture accounts for the whole tape.
TEST_F(dmp_captures_cli, the_set_is_unverified_when_no_capture_is_recognised_whole)
{
    const std::vector<uint32_t> tape = synth_tape({"ONE", "TWO"}, 3);
    put_dump("noisy1.dmp", with_lost_block(tape));
    put_dump("noisy2.dmp", slower(with_lost_block(tape)));
    put_dump("whole.dmp", tape);
    process_result f = run({"files", "noisy1.dmp"});
    EXPECT_EQ(3, f.status) << f.out;

    process_result p = run({"compare", "noisy1.dmp", "noisy2.dmp"});
    EXPECT_EQ(3, p.status) << p.out;
    EXPECT_NE(std::string::npos,
              p.out.find("\nunverified: 2 captures, 2 files, 2 good, 0 bad; no capture recognised whole\n"))
        << p.out;
    p = run({"compare", "noisy1.dmp", "whole.dmp", "noisy2.dmp"});
    EXPECT_EQ(0, p.status) << p.out;
    EXPECT_NE(std::string::npos, p.out.find("\nclean: 3 captures, 2 files, 2 good, 0 bad\n")) << p.out;
}

// A ROM loader file of 400 bytes, its blocks damaged as given (both copies
// of a block at each byte).
std::vector<uint32_t> game_losing(tape_block block, tape_block repeat, const std::vector<uint32_t> &bytes)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = 2;
    tape_file *file = tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("GAME"), 4);
    file->data_size = 400;
    for (uint32_t at : bytes) {
        EXPECT_TRUE(block == TAPE_BLOCK_NONE || tape_add_damage(file, block, at));
        EXPECT_TRUE(repeat == TAPE_BLOCK_NONE || tape_add_damage(file, repeat, at));
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    return pulses;
}

// One capture lost the header's end address in both copies (its data
// reads well), the other two data bytes in both copies: the header of the
// one and the data of the other give the program. Headers lost in both
// captures at other bytes combine as data does.
TEST_F(dmp_captures_cli, headers_and_data_combine_across_captures)
{
    put_dump("clean.dmp", game_losing(TAPE_BLOCK_NONE, TAPE_BLOCK_NONE, {}));
    put_dump("a.dmp", game_losing(TAPE_BLOCK_HEADER, TAPE_BLOCK_HEADER_REPEAT, {3, 40}));
    put_dump("b.dmp", game_losing(TAPE_BLOCK_DATA, TAPE_BLOCK_DATA_REPEAT, {3, 40}));
    process_result f = run({"files", "a.dmp"});
    EXPECT_NE(std::string::npos, f.out.find("$0801-?")) << f.out;
    make_dir("clean");
    ASSERT_EQ(0, run({"extract", "clean.dmp", "-d", "clean"}).status);
    make_dir("out");
    process_result x = run({"extract", "a.dmp", "b.dmp", "-d", "out"});
    EXPECT_EQ(0, x.status) << x.out;
    EXPECT_EQ(0u, x.out.find("Wrote GAME.prg (402 bytes), combined from 4 copies in 2 captures: ROM loader \"GAME\" "
                             "$0801-$0991: recovered\n"))
        << x.out;
    EXPECT_EQ(file_read(dir.file("clean/GAME.prg")), file_read(dir.file("out/GAME.prg")));

    // Both captures lost two bytes of the header's copies, other bytes in
    // each: the header copies of both combine, and give the address.
    put_dump("b.dmp", slower(game_losing(TAPE_BLOCK_HEADER, TAPE_BLOCK_HEADER_REPEAT, {4, 41})));
    make_dir("headers");
    x = run({"extract", "a.dmp", "b.dmp", "-d", "headers"});
    EXPECT_EQ(0, x.status) << x.out;
    EXPECT_EQ(0u, x.out.find("Wrote GAME.prg (402 bytes), combined from 4 copies in 2 captures (the header from 4 "
                             "copies): ROM loader \"GAME\" $0801-$0991: recovered\n"))
        << x.out;
    EXPECT_EQ(file_read(dir.file("clean/GAME.prg")), file_read(dir.file("headers/GAME.prg")));
}

}  // namespace
