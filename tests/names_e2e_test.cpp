// File names while the tape plays, end to end: the real binary dumps tapes
// streamed by the device emulator, synthesized ones and real tape images, and
// prints the names found, while the output file stays the stream byte for
// byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/tape_image.h"
#include "live_dump.h"
#include "tape.h"

namespace {

class names_e2e : public ::testing::Test {
protected:
    // Streams dump through the emulator into zolvik and returns what the
    // tool printed between "OK." and "Finished!".
    std::string names_printed(const std::vector<uint8_t> &dump)
    {
        process_result r = live_dump(dir.path(), dump);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_read(dir.file("output.dmp")), std::string(dump.begin(), dump.end()));

        const std::string ok = "Press PLAY on tape... OK.\n";
        size_t from = r.out.find(ok);
        size_t to = r.out.find("Finished!\n");
        if (from == std::string::npos || to == std::string::npos || to < from) {
            ADD_FAILURE() << r.out;
            return "";
        }
        from += ok.size();
        return r.out.substr(from, to - from);
    }

    temp_dir dir;
};

void add(tape_desc *tape, tape_format format, const std::string &name)
{
    ASSERT_NE(tape_add_file(tape, format, reinterpret_cast<const uint8_t *>(name.data()), name.size()), nullptr);
}

TEST_F(names_e2e, synthesized_tape_with_all_three_formats)
{
    tape_desc tape;
    tape_desc_init(&tape);
    add(&tape, TAPE_FORMAT_ROM, "HELLO");                       // padded with spaces
    add(&tape, TAPE_FORMAT_TT250, "TURBO\xA0GAME");             // 0xA0 is dropped
    add(&tape, TAPE_FORMAT_TURRICAN, "Level 1  ");              // lower case is dropped
    add(&tape, TAPE_FORMAT_ROM, "A B\x01[X]");                  // a control byte is dropped
    add(&tape, TAPE_FORMAT_TURRICAN, "                ");       // all spaces: an empty name
    add(&tape, TAPE_FORMAT_TT250, "0123456789ABCDEF");          // the full 16 characters
    for (int i = 0; i < tape.file_count; ++i)
        tape.files[i].data_size = 256;
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    std::vector<uint8_t> dump;
    tape_write_dump(pulses, 0, 0, 0, &dump);

    EXPECT_EQ(names_printed(dump), "Filename intercepted: HELLO.\n"
                                   "Filename intercepted: TURBOGAME.\n"
                                   "Filename intercepted: L 1.\n"
                                   "Filename intercepted: A B[X].\n"
                                   "Filename intercepted: .\n"
                                   "Filename intercepted: 0123456789ABCDEF.\n");
}

struct image_case {
    const char *file;
    uint32_t clock;
    const char *names;
};

class names_real_tape : public names_e2e, public ::testing::WithParamInterface<image_case> {};

TEST_P(names_real_tape, real_c64_tape_images)
{
    std::string image = file_read(std::string(ZOLVIK_TEST_DATA) + "/" + GetParam().file);
    ASSERT_FALSE(image.empty());
    std::vector<uint32_t> pulses;
    tape_image_info info;
    ASSERT_EQ(tape_image_to_pulses(reinterpret_cast<const uint8_t *>(image.data()), image.size(), GetParam().clock,
                                   &pulses, &info),
              TAPE_IMAGE_OK);
    std::vector<uint8_t> dump;
    tape_write_dump(pulses, 0, 0, 0, &dump);
    EXPECT_EQ(names_printed(dump), GetParam().names);
}

const char *const romeo = "Filename intercepted: ROMEO & JULIET.\n";

INSTANTIATE_TEST_SUITE_P(
    images, names_real_tape,
    ::testing::Values(image_case{"openroms_c64_pal_rom_romeo.tap", 985248, romeo},
                      image_case{"openroms_c64_ntsc_rom_romeo.tap", 1022727, romeo},
                      image_case{"openroms_c64_pal_rom_romeo_damaged.tap", 985248, romeo},
                      image_case{"openroms_c64_pal_tt250_romeo.tap", 985248, romeo},
                      image_case{"openroms_c128_rom_romeo.tap", 985248, romeo},
                      image_case{"sigrok_c64_realhw_rom_h.tap", 985248, "Filename intercepted: H.\n"}),
    [](const ::testing::TestParamInfo<image_case> &info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

}  // namespace
