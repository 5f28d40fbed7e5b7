// zolvik-sim --tape: a real tape image, or a dump, played to the real tool as
// the device would stream it, and a long dump played in the same memory as a
// short one.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "format/tape_image.h"
#include "process.h"
#include "tape.h"

namespace {

std::string tape_text(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class sim_tape_play : public ::testing::Test {
protected:
    // Plays the file with the emulator and dumps it with the tool: what the
    // tool saved, and the emulator's run (its status, messages, memory).
    std::string capture(const std::string &file, process_result *device)
    {
        const std::string link = dir.file("tty");
        child_process sim;
        EXPECT_TRUE(child_start(&sim, {ZOLVIK_SIM_BINARY, "--link", link, "--tape", file}, dir.path()));
        for (int i = 0; i < 1000 && !file_exists(link); ++i)
            usleep(10000);
        process_result tool = process_run({ZOLVIK_BINARY, "-o", "live.dmp", link}, dir.path());
        *device = child_finish(&sim);
        EXPECT_EQ(0, tool.status) << tool.out << tool.err << device->err;
        EXPECT_EQ(0, device->status) << device->err;
        std::string saved = file_read(dir.file("live.dmp"));
        unlink(dir.file("live.dmp").c_str());
        return saved;
    }

    temp_dir dir;
};

// The dump of a real tape image, as zolvik-tape's reader converts it apart
// from the emulator's: the image's own machine and video standard, one edge.
std::string tape_converted(const std::string &path)
{
    std::string text = file_read(path);
    std::vector<uint8_t> image(text.begin(), text.end());
    tape_image_info info;
    EXPECT_EQ(TAPE_IMAGE_OK, tape_image_read_header(image.data(), image.size(), &info));
    std::vector<uint32_t> pulses;
    EXPECT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(image.data(), image.size(),
                                                  tape_image_clock(info.machine, info.video), &pulses, &info));
    std::vector<uint8_t> dump;
    tape_write_dump(pulses, 0, info.machine, info.video, &dump);
    return tape_text(dump);
}

TEST_F(sim_tape_play, streams_a_tape_image_or_a_dump_as_the_device_would)
{
    for (const char *name : {"openroms_c64_pal_tt250_romeo.tap", "openroms_c64_ntsc_rom_romeo.tap"}) {
        SCOPED_TRACE(name);
        const std::string image = std::string(ZOLVIK_TEST_DATA) + "/" + name;
        const std::string expected = tape_converted(image);
        ASSERT_GT(expected.size(), 20000u);
        process_result device;
        EXPECT_EQ(expected, capture(image, &device));
        // The same dump, given as a file.
        ASSERT_TRUE(file_write(dir.file("tape.dmp"), expected));
        EXPECT_EQ(expected, capture(dir.file("tape.dmp"), &device));
    }
}

// Writes a dump of `bytes` bytes of samples, all of one pulse, a block at a
// time: the test's own memory, which a child inherits in its peak, stays
// small.
bool write_long_dump(const std::string &path, size_t bytes)
{
    std::vector<uint8_t> header;
    tape_write_dump({}, 0, 0, 0, &header);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    std::vector<uint8_t> block(65536);
    for (size_t i = 0; i < block.size(); i += 2) {
        block[i] = 780 & 0xFF;
        block[i + 1] = 780 >> 8;
    }
    for (size_t done = 0; ok && done < bytes; done += block.size())
        ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    return std::fclose(f) == 0 && ok;
}

// The dump goes out from the file as it is read: 32 MiB take no more memory
// than 1 MiB.
TEST_F(sim_tape_play, memory_stays_the_same_whatever_the_length_of_the_tape)
{
    const std::string link = dir.file("tty");
    long rss_kb[2] = {};
    const size_t sizes[2] = {1u << 20, 32u << 20};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(write_long_dump(dir.file("long.dmp"), sizes[i]));
        child_process sim;
        ASSERT_TRUE(child_start(&sim, {ZOLVIK_SIM_BINARY, "--link", link, "--tape", "long.dmp"}, dir.path()));
        for (int j = 0; j < 1000 && !file_exists(link); ++j)
            usleep(10000);
        process_result tool = process_run({ZOLVIK_BINARY, "-o", "live.dmp", link}, dir.path());
        process_result device = child_finish(&sim);
        EXPECT_EQ(0, tool.status) << tool.err;
        EXPECT_EQ(0, device.status) << device.err;
        EXPECT_EQ(0, process_run({"cmp", "long.dmp", "live.dmp"}, dir.path()).status);
        rss_kb[i] = device.max_rss_kb;
        unlink(dir.file("live.dmp").c_str());
    }
    EXPECT_LT(rss_kb[1] - rss_kb[0], 16 * 1024) << rss_kb[0] << " kB, then " << rss_kb[1] << " kB";
}

// What cannot be played is refused before the link is made.
TEST_F(sim_tape_play, refuses_what_is_neither_a_dump_nor_a_tape_image)
{
    ASSERT_TRUE(file_write(dir.file("notes.txt"), "not a tape at all"));
    ASSERT_TRUE(file_write(dir.file("cut.tap"), std::string("C64-TAPE-RAW\x01\x00\x00\x00\x03\x00\x00\x00\x00\x10\x27", 23)));
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"--tape", "notes.txt"}, "zolvik-sim: notes.txt: neither a dump nor a tape image\n"},
        {{"--tape", "none.tap"}, "zolvik-sim: none.tap: cannot open the file: No such file or directory\n"},
        {{"--tape", "cut.tap"}, "zolvik-sim: cut.tap: tape image ends inside a long pulse\n"},
        {{"--tape", "x.tap", "--dump", "x.dmp"},
         "zolvik-sim: --dump and --tape each give the tape: give one\nTry 'zolvik-sim --help'.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.err);
        std::vector<std::string> argv = {ZOLVIK_SIM_BINARY, "--link", dir.file("tty")};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        process_result p = process_run(argv, dir.path());
        EXPECT_EQ(1, p.status);
        EXPECT_EQ(r.err, p.err);
        EXPECT_FALSE(file_exists(dir.file("tty")));
    }
}

}  // namespace
