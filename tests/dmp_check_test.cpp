// zolvik-dmp files and extract: the whole files of the real tapes of every
// machine and of synthesized tapes with every kind of damage, their verdicts
// and exit statuses, the programs written out and compared with the program
// bytes had independently, and the pieces behind them (half-waves joined,
// names made safe, files never written over).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "crc32.h"
#include "dmp_check.h"
#include "dmp_extract.h"
#include "dmp_file.h"
#include "dmp_tap.h"
#include "format/tape_image.h"
#include "process.h"
#include "silent_error.h"
#include "synth_damage.h"
#include "tape.h"
#include "tape_files.h"

namespace {

typedef std::vector<uint8_t> byte_list;

std::string data_file(const std::string &name)
{
    return std::string(ZOLVIK_TEST_DATA) + "/" + name;
}

// A dump of the mode, machine and video standard that holds the pulses.
byte_list dump_of_pulses(const std::vector<uint32_t> &pulses, int mode = 0)
{
    byte_list dump;
    tape_write_dump(pulses, mode, 0, 0, &dump);
    return dump;
}

// Reads the text with Python's strict JSON reader (no NaN, no trailing data)
// as one object d, and prints the value of the expression: a string as it
// is, anything else as JSON.
process_result json_eval(const temp_dir &dir, const std::string &text, const std::string &expression)
{
    std::string path = dir.file("report.json");
    EXPECT_TRUE(file_write(path, text));
    const char script[] =
        "import json, sys\n"
        "def refuse(name): raise ValueError(name)\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n"
        "assert isinstance(d, dict)\n"
        "v = eval(sys.argv[2])\n"
        "print(v if isinstance(v, str) else json.dumps(v))\n";
    return process_run({"python3", "-c", script, path, expression}, dir.path());
}

// ---- Half-waves joined -------------------------------------------------------

// The files and the account of the tape at path, read as files reads it.
void scanned(const std::string &path, dmp_check_list &list)
{
    dmp_reader in;
    const dmp_input_options own = {-1, -1};
    EXPECT_EQ(DMP_OK, dmp_open_input(&in, path.c_str(), &own));
    auto state = std::make_unique<tape_files_state>();
    dmp_failure failure;
    EXPECT_EQ(DMP_OK, dmp_check_scan(&in, state.get(), &list, &failure));
}

// What a report says of each file, for comparing two decodes.
std::vector<std::string> described(const std::string &path)
{
    dmp_check_list list;
    scanned(path, list);
    std::vector<std::string> lines;
    for (const tape_file_record &file : list.files) {
        char copies[256];
        dmp_check_copies(file, copies, sizeof copies);
        lines.push_back(std::to_string(file.position) + " " + std::string(reinterpret_cast<const char *>(file.name), 16) +
                        " " + std::to_string(file.length) + " " + copies + (file.good ? " good" : " bad"));
    }
    return lines;
}

// A dump of both edges holds half-waves, which fit no class; joined two by
// two they are the pulses of a single-edge dump of the same tape, even across
// a silence longer than 32 bits of counts can hold.
TEST(dmp_check_decode, half_waves_of_both_edges_are_joined_into_the_pulses_of_one)
{
    tape_desc first;
    tape_desc_init(&first);
    first.jitter_percent = 6;
    ASSERT_NE(nullptr, tape_add_file(&first, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("FIRST"), 5));
    tape_desc second = first;
    second.file_count = 0;
    second.seed = 2;
    ASSERT_NE(nullptr, tape_add_file(&second, TAPE_FORMAT_TT250, reinterpret_cast<const uint8_t *>("SECOND"), 6));
    ASSERT_NE(nullptr, tape_add_file(&second, TAPE_FORMAT_TURRICAN, reinterpret_cast<const uint8_t *>("THIRD"), 5));
    second.files[1].noise_pulses = 300;
    std::vector<uint32_t> a;
    std::vector<uint32_t> b;
    tape_synthesize(&first, &a);
    tape_synthesize(&second, &b);

    // Between the tapes, 70,000 samples 0xFFFF: 76 minutes without an edge,
    // run into the first pulse (the first half-wave) of the second tape.
    const byte_list silence(2 * 70000, 0xFF);
    temp_dir dir;
    for (int mode : {0, 2}) {
        std::vector<uint32_t> pa = a;
        std::vector<uint32_t> pb = b;
        if (mode == 2) {
            tape_split_half_waves(&pa);
            tape_split_half_waves(&pb);
        }
        byte_list dump = dump_of_pulses(pa, mode);
        dump.insert(dump.end(), silence.begin(), silence.end());
        byte_list rest = dump_of_pulses(pb, mode);
        dump.insert(dump.end(), rest.begin() + TAPE_DUMP_HEADER_SIZE, rest.end());
        ASSERT_TRUE(file_write(dir.file(mode == 0 ? "single.dmp" : "both.dmp"), std::string(dump.begin(), dump.end())));
    }
    std::vector<std::string> single = described(dir.file("single.dmp"));
    ASSERT_EQ(3u, single.size());
    for (const std::string &line : single)
        EXPECT_NE(std::string::npos, line.find(" good")) << line;
    EXPECT_GT(std::stoull(single[1]), 70000ull * 65536) << "the time of the silence counts";
    EXPECT_EQ(single, described(dir.file("both.dmp")));
}

// ---- Jitter, speed and wow -----------------------------------------------------
//
// Tapes of the synthesizer as a worn tape or a deck plays them: every file
// must read good, from the dump and from the tape image that zolvik-dmp tap
// makes of it (whose values are rounded to 8 cycles), on every seed; and the
// whole tape must be accounted for, its verdict clean or recovered, with no
// pilot or stretch of it left unrecognised.

struct played_case {
    const char *what;
    std::vector<tape_format> formats;
    uint32_t jitter;
    int32_t speed;
    uint32_t wow;
};

void PrintTo(const played_case &c, std::ostream *out)
{
    *out << c.what;
}

// A file of each format in turn, 300 data bytes each, noise in the silence
// before each but the first.
tape_desc played_tape(const played_case &c, uint32_t seed)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = seed;
    tape.jitter_percent = c.jitter;
    tape.speed_percent = c.speed;
    tape.wow_percent = c.wow;
    for (size_t i = 0; i < c.formats.size(); ++i) {
        const char name[] = {'F', 'I', 'L', 'E', ' ', static_cast<char>('1' + i)};
        tape_file *file = tape_add_file(&tape, c.formats[i], reinterpret_cast<const uint8_t *>(name), sizeof name);
        file->data_size = 300;
        file->gap_ms = 500;
        file->noise_pulses = i == 0 ? 0 : 200;
    }
    return tape;
}

// The dump at path made a tape image at tap_path, as zolvik-dmp tap does.
void write_tape_image(const std::string &path, const std::string &tap_path)
{
    dmp_reader in;
    ASSERT_EQ(DMP_OK, dmp_open(&in, path.c_str()));
    FILE *out = fopen(tap_path.c_str(), "wb");
    ASSERT_NE(nullptr, out);
    auto work = std::make_unique<dmp_tap_work>();
    dmp_tap_totals totals;
    dmp_failure failure;
    EXPECT_EQ(DMP_OK, dmp_tap_from_dump(&in, out, work.get(), &totals, &failure));
    fclose(out);
}

class dmp_check_played : public ::testing::TestWithParam<played_case> {};

TEST_P(dmp_check_played, every_file_reads_good_from_the_dump_and_from_its_tape_image)
{
    const played_case &c = GetParam();
    temp_dir dir;
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const tape_desc tape = played_tape(c, seed);
        std::vector<uint32_t> pulses;
        tape_synthesize(&tape, &pulses);
        const byte_list dump = dump_of_pulses(pulses);
        ASSERT_TRUE(file_write(dir.file("t.dmp"), std::string(dump.begin(), dump.end())));
        write_tape_image(dir.file("t.dmp"), dir.file("t.tap"));
        for (const char *input : {"t.dmp", "t.tap"}) {
            SCOPED_TRACE(input);
            const std::vector<std::string> files = described(dir.file(input));
            ASSERT_EQ(c.formats.size(), files.size());
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_NE(std::string::npos, files[i].find(" FILE " + std::to_string(i + 1) + " ")) << files[i];
                EXPECT_NE(std::string::npos, files[i].find(" 300 ")) << files[i];
                EXPECT_EQ(files[i].size() - 5, files[i].rfind(" good")) << files[i];
            }
            dmp_check_list list;
            scanned(dir.file(input), list);
            EXPECT_EQ(0, dmp_check_verdict_status(dmp_check_verdict(list.files, list.cover)));
            EXPECT_EQ(0u, list.cover.stretch_count);
            EXPECT_EQ(0u, list.cover.pilot_count);
        }
    }
}

const std::vector<tape_format> all_formats = {TAPE_FORMAT_ROM, TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN};

INSTANTIATE_TEST_SUITE_P(
    cases, dmp_check_played,
    ::testing::Values(
        // Where the reader with the widest classes of its peers reads them.
        played_case{"rom_with_12_percent_jitter", {TAPE_FORMAT_ROM}, 12, 0, 0},
        played_case{"turbo_with_18_percent_jitter", {TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN}, 18, 0, 0},
        // A deck 10 % fast or slow, with jitter on top.
        played_case{"fast_deck_with_8_percent_jitter", all_formats, 8, 10, 0},
        played_case{"slow_deck_with_8_percent_jitter", all_formats, 8, -10, 0},
        // Where the factor applied grows from 1 to the speed estimated.
        played_case{"deck_5_percent_slow_with_8_percent_jitter", all_formats, 8, -5, 0},
        // A deck whose speed wobbles by 3 % at 1 Hz, and one fast as well.
        played_case{"wow_with_8_percent_jitter", all_formats, 8, 0, 3},
        // A deck a little slow whose wow takes it past where the factor
        // applied leaves 1, and back.
        played_case{"deck_3_percent_slow_with_wow_and_8_percent_jitter", all_formats, 8, -3, 2},
        played_case{"fast_deck_with_wow_and_6_percent_jitter", all_formats, 6, 8, 3},
        // A deck 10 % fast or slow and wobbling as well: a turbo pilot read
        // at the nominal speed breaks off and is found again.
        played_case{"fast_deck_with_wow_and_8_percent_jitter", all_formats, 8, 10, 3},
        played_case{"slow_deck_with_wow_and_8_percent_jitter", all_formats, 8, -10, 3}),
    [](const ::testing::TestParamInfo<played_case> &param) { return std::string(param.param.what); });

// ---- Verdicts and words -------------------------------------------------------

tape_copy copy_of(tape_copy_status status, uint32_t bytes, uint32_t bad_bytes = 0)
{
    tape_copy c{};
    c.status = status;
    c.bytes = bytes;
    c.bad_bytes = bad_bytes;
    c.checksum_ok = status == tape_copy_status::ok;
    return c;
}

tape_file_record rom_file(const char *name, uint16_t start, uint16_t end)
{
    tape_file_record f{};
    f.loader = tape_loader::rom;
    f.has_header = true;
    f.data_expected = true;
    f.file_type = 1;
    memset(f.name, ' ', sizeof f.name);
    memcpy(f.name, name, strlen(name));
    f.start_address = start;
    f.end_address = end;
    f.length = static_cast<uint16_t>(end - start);
    f.header.copy[0] = f.header.copy[1] = copy_of(tape_copy_status::ok, 192);
    f.header.ok = true;
    f.data.copy[0] = f.data.copy[1] = copy_of(tape_copy_status::ok, f.length);
    f.data.ok = true;
    f.good = true;
    return f;
}

struct words_case {
    const char *what;
    tape_file_record file;
    const char *copies;
    int status;  // of a tape of this file alone
};

std::vector<words_case> words_cases()
{
    std::vector<words_case> cases;
    tape_file_record f = rom_file("HELLO", 0x0801, 0x0a00);
    cases.push_back({"clean", f, "header ok, ok; data ok, ok", 0});
    f.data.copy[0] = copy_of(tape_copy_status::read_errors, 511, 3);
    cases.push_back({"one bad copy", f, "header ok, ok; data 3 bad bytes, ok", 0});
    f.data.copy[1] = copy_of(tape_copy_status::cut_short, 100);
    f.data.ok = false;
    f.good = false;
    cases.push_back({"both bad", f, "header ok, ok; data 3 bad bytes, cut short after 100 bytes", 2});
    f.data.copy[1] = copy_of(tape_copy_status::checksum_error, 511);
    f.data.combinable = true;
    f.good = true;
    cases.push_back({"combinable", f, "header ok, ok; data 3 bad bytes, checksum error (combinable)", 0});
    f = rom_file("HELLO", 0x0801, 0x0a00);
    f.data.copy[1] = copy_of(tape_copy_status::cut_short, 20);
    cases.push_back({"good but cut short", f, "header ok, ok; data ok, cut short after 20 bytes", 0});
    f.data.copy[0] = copy_of(tape_copy_status::missing, 0);
    f.data.ok = false;
    f.good = false;
    f.cut_off = true;
    cases.push_back({"cut off by a stop", f, "header ok, ok; data missing, cut short after 20 bytes", 2});
    f = rom_file("SEQ", 0x0801, 0x0a00);
    f.file_type = 4;
    f.data_expected = false;
    f.data = {};
    cases.push_back({"header without data", f, "header ok, ok; no data", 0});
    f.file_type = 1;
    f.data_expected = true;
    f.good = false;
    cases.push_back({"data missing", f, "header ok, ok; data missing", 2});
    f = {};
    f.loader = tape_loader::tt250;
    f.data_expected = true;
    f.length = 300;
    f.data.copy[0] = copy_of(tape_copy_status::checksum_error, 300);
    cases.push_back({"turbo data without a header", f, "header missing; data checksum error", 2});
    return cases;
}

// What the decoder says of a tape whose every pulse it read as part of a
// block, and of one with a stretch that no reader recognised.
tape_cover whole_tape()
{
    tape_cover cover;
    tape_cover_init(cover);
    cover.fed[0] = 100000;
    return cover;
}

tape_cover tape_with_a_stretch()
{
    tape_cover cover = whole_tape();
    cover.unrecognised = 4000;
    cover.stretch_count = 1;
    cover.stretches[0] = {2000000ull * 30, 1000000, 4000, 0};
    return cover;
}

TEST(dmp_check_words, each_copy_and_the_status_of_a_tape)
{
    std::vector<tape_file_record> all;
    for (const words_case &c : words_cases()) {
        SCOPED_TRACE(c.what);
        char copies[256];
        dmp_check_copies(c.file, copies, sizeof copies);
        EXPECT_STREQ(c.copies, copies);
        EXPECT_EQ(c.status, dmp_check_status({c.file}, whole_tape()));
        // Unverified, unless it is worse.
        EXPECT_EQ(c.status == 0 ? 3 : c.status, dmp_check_status({c.file}, tape_with_a_stretch()));
        all.push_back(c.file);
    }
    EXPECT_EQ(2, dmp_check_status(all, whole_tape()));
    // No file found is never a pass.
    EXPECT_EQ(3, dmp_check_status({}, whole_tape()));
}

// Several inputs give the worst status: an error, then a bad or incomplete
// tape, then an unverified one.
TEST(dmp_check_words, the_worst_status_of_several_inputs)
{
    const int order[] = {0, 3, 2, 1};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(order[std::max(a, b)], dmp_check_worst_status(order[a], order[b])) << order[a] << order[b];
        }
    }
}

// The fingerprints are the CRC-32 of zlib and PNG; a tape's is that of its
// files' data one after the other.
TEST(dmp_check_fingerprint, crc32_of_known_data_and_of_data_in_parts)
{
    const std::string check = "123456789";
    const auto bytes = [](const std::string &s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    };
    EXPECT_EQ(0xCBF43926u, crc32_update(0, bytes(check)));
    EXPECT_EQ(0u, crc32_update(0, bytes("")));
    EXPECT_EQ(0x414FA339u, crc32_update(0, bytes("The quick brown fox jumps over the lazy dog")));
    EXPECT_EQ(0xCBF43926u, crc32_update(crc32_update(0, bytes("1234")), bytes("56789")));
    for (size_t cut = 0; cut <= check.size(); ++cut) {
        const std::string a = check.substr(0, cut);
        const std::string b = check.substr(cut);
        EXPECT_EQ(0xCBF43926u, crc32_combine(crc32_update(0, bytes(a)), crc32_update(0, bytes(b)), b.size())) << cut;
    }

    std::vector<tape_file_record> files(3);
    files[0].data_crc = crc32_update(0, bytes("1234"));
    files[0].data_size = 4;
    files[2].data_crc = crc32_update(0, bytes("56789"));
    files[2].data_size = 5;  // files[1] has no data
    EXPECT_EQ(0xCBF43926u, dmp_check_tape_crc(files));
    EXPECT_EQ(0u, dmp_check_tape_crc({}));
}

TEST(dmp_check_words, a_row_per_file_then_the_summary)
{
    tape_file_record hello = rom_file("HELLO", 0x0801, 0x0a00);
    hello.position = 75 * 2000000 + 200000;
    hello.data.copy[0] = copy_of(tape_copy_status::read_errors, 511, 3);
    hello.data_crc = 0x0123abcd;
    hello.data_size = 511;
    tape_file_record turbo{};
    turbo.loader = tape_loader::turrican;
    turbo.data_expected = true;
    turbo.length = 300;
    turbo.position = 600u * 2000000;
    turbo.data.copy[0] = copy_of(tape_copy_status::checksum_error, 300);
    tape_file_record odd = rom_file("A\x01\xC1", 0xc000, 0xc010);
    odd.position = 100 * 2000000;

    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    ASSERT_NE(nullptr, out);
    dmp_check_print({hello, odd, turbo}, tape_with_a_stretch(), out);
    tape_cover nothing;
    tape_cover_init(nothing);
    dmp_check_print({}, nothing, out);
    fclose(out);
    std::string printed(text, size);
    free(text);
    EXPECT_EQ("Position  Loader               Name                Type  Address      Length  CRC32     Verdict     Copies\n"
              "01:15.1   ROM loader           \"HELLO\"             1     $0801-$0a00     511  0123abcd  good        "
              "header ok, ok; data 3 bad bytes, ok\n"
              "01:40.0   ROM loader           \"A{$01}a\"           1     $c000-$c010      16  -         good        "
              "header ok, ok; data ok, ok\n"
              "10:00.0   Turrican loader      (no header)         -     -               300  -         bad         "
              "header missing; data checksum error\n"
              "Unrecognised: 00:30.0 (4000 pulses, 0.5 s)\n"
              "bad: 3 files, 2 good, 1 bad (HELLO: data copy 1 3 bad bytes, copy 2 ok; (no header): header missing, "
              "data checksum error); 96.0% of the tape recognised; 1 unrecognised stretch: 00:30.0 (4000 pulses, "
              "0.5 s)\n"
              "Tape CRC32: 0123abcd (511 bytes of data)\n"
              "unverified: no files found; 0.0% of the tape recognised\n",
              printed);
}

// ---- Names and files ------------------------------------------------------------

TEST(dmp_extract_names, petscii_names_made_safe_for_a_file_name)
{
    struct row {
        const char *name;  // up to 16 PETSCII bytes, padded with spaces
        const char *safe;
    };
    const row rows[] = {
        {"ROMEO & JULIET", "ROMEO_JULIET"},
        {"  LEADING", "LEADING"},
        {"V1.2-FINAL", "V1.2-FINAL"},
        {".HIDDEN", "HIDDEN"},
        {"-RF", "RF"},
        {"../../ETC", "ETC"},
        {"A/B\\C", "ABC"},
        {"\xC1\xC2 \xDA", "ab_z"},
        {"A\xA0\xA0" "B\xA0", "A_B"},
        {"", "file-3"},
        {"\x01\x02/*?", "file-3"},
        {"0123456789ABCDEF", "0123456789ABCDEF"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t name[tape_files_name_size];
        memset(name, ' ', sizeof name);
        memcpy(name, r.name, strlen(r.name));
        char safe[64];
        size_t n = dmp_extract_safe_name(name, 3, safe, sizeof safe);
        EXPECT_STREQ(r.safe, safe);
        EXPECT_EQ(strlen(r.safe), n);
    }
}

TEST(dmp_extract_files, a_name_taken_gets_the_next_number_and_nothing_is_written_over)
{
    temp_dir dir;
    ASSERT_TRUE(file_write(dir.file("GAME.prg"), "mine"));
    ASSERT_EQ(0, symlink("elsewhere.prg", dir.file("GAME-2.prg").c_str()));
    int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const uint8_t bytes[] = {0x01, 0x08, 0xAA};
    char used[64];
    EXPECT_EQ(0, dmp_extract_write(fd, "GAME", bytes, sizeof bytes, used, sizeof used));
    EXPECT_STREQ("GAME-3.prg", used);
    EXPECT_EQ(0, dmp_extract_write(fd, "GAME", bytes, 2, used, sizeof used));
    EXPECT_STREQ("GAME-4.prg", used);
    EXPECT_EQ(0, dmp_extract_write(fd, "OTHER", bytes, 1, used, sizeof used));
    EXPECT_STREQ("OTHER.prg", used);
    close(fd);
    EXPECT_EQ("mine", file_read(dir.file("GAME.prg")));
    EXPECT_EQ(std::string("\x01\x08\xAA", 3), file_read(dir.file("GAME-3.prg")));
    EXPECT_EQ(std::string("\x01\x08", 2), file_read(dir.file("GAME-4.prg")));
    EXPECT_FALSE(file_exists(dir.file("elsewhere.prg"))) << "a symlink was written through";
    EXPECT_EQ((std::vector<std::string>{"GAME-2.prg", "GAME-3.prg", "GAME-4.prg", "GAME.prg", "OTHER.prg"}),
              dir_names(dir.path()));
}

// ---- The program -----------------------------------------------------------------

class dmp_check_cli : public ::testing::Test {
protected:
    process_result run(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {ZOLVIK_DMP_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return process_run(argv, dir.path());
    }

    std::string put(const std::string &name, const byte_list &bytes)
    {
        EXPECT_TRUE(file_write(dir.file(name), std::string(bytes.begin(), bytes.end())));
        return name;
    }

    temp_dir dir;
};

const char heading[] =
    "Position  Loader               Name                Type  Address      Length  CRC32     Verdict     Copies\n";

struct real_tape {
    const char *file;
    const char *machine;
    const char *video;
    const char *row;
    const char *summary;
    const char *crc;  // of the program's 702 bytes (11 of the real C64's), without its load address
};

void PrintTo(const real_tape &t, std::ostream *out)
{
    *out << t.file;
}

class dmp_check_real : public dmp_check_cli, public ::testing::WithParamInterface<real_tape> {};

// The real tapes of every machine, read as the machine they were saved on:
// the file with its addresses, fingerprint and every copy's status, every
// pulse recognised, and status 0.
TEST_P(dmp_check_real, tape_gives_its_file_and_status_0)
{
    const real_tape &t = GetParam();
    process_result p = run({"files", data_file(t.file), "--machine", t.machine, "--video", t.video});
    EXPECT_EQ(0, p.status) << p.err;
    const std::string bytes = std::string(t.file).find("realhw") != std::string::npos ? "11" : "702";
    EXPECT_EQ(std::string(heading) + t.row + "\n" + t.summary + "; 100.0% of the tape recognised\nTape CRC32: " +
                  t.crc + " (" + bytes + " bytes of data)\n",
              p.out);
    // The real capture's header gives a wrong size: the image is read whole,
    // with a word about it.
    const std::string err = std::string(t.file) == "sigrok_c64_realhw_rom_h.tap"
                                ? "zolvik-dmp: " + data_file(t.file) +
                                      ": warning: the tape image's header gives 4 data bytes, the file holds 41758; "
                                      "the file's length is used\n"
                                : "";
    EXPECT_EQ(err, p.err);
}

#define ROMEO_ROW(position, loader, address, crc)                                                                      \
    position "   " loader "\"ROMEO & JULIET\"    1     " address "     702  " crc "  good        "

INSTANTIATE_TEST_SUITE_P(
    tapes, dmp_check_real,
    ::testing::Values(
        real_tape{"openroms_c64_pal_rom_romeo.tap", "c64", "pal",
                  ROMEO_ROW("00:00.0", "ROM loader           ", "$0801-$0abf", "79a3b980") "header ok, ok; data ok, ok",
                  "clean: 1 file, 1 good, 0 bad", "79a3b980"},
        real_tape{"openroms_c64_ntsc_rom_romeo.tap", "c64", "ntsc",
                  ROMEO_ROW("00:00.0", "ROM loader           ", "$0801-$0abf", "79a3b980") "header ok, ok; data ok, ok",
                  "clean: 1 file, 1 good, 0 bad", "79a3b980"},
        real_tape{"openroms_c128_rom_romeo.tap", "c64", "pal",
                  ROMEO_ROW("00:00.0", "ROM loader           ", "$1c01-$1ebf", "561a1f5e") "header ok, ok; data ok, ok",
                  "clean: 1 file, 1 good, 0 bad", "561a1f5e"},
        real_tape{"openroms_vic20_pal_rom_romeo.tap", "vic20", "pal",
                  ROMEO_ROW("00:00.3", "ROM loader           ", "$1001-$12bf", "4c8d7d14") "header ok, ok; data ok, ok",
                  "clean: 1 file, 1 good, 0 bad", "4c8d7d14"},
        real_tape{"openroms_vic20_ntsc_rom_romeo.tap", "vic20", "ntsc",
                  ROMEO_ROW("00:00.4", "ROM loader           ", "$1201-$14bf", "cf3150b1") "header ok, ok; data ok, ok",
                  "clean: 1 file, 1 good, 0 bad", "cf3150b1"},
        real_tape{"openroms_plus4_pal_rom_romeo.tap", "c16", "pal",
                  ROMEO_ROW("00:00.0", "ROM loader           ", "$1001-$12bf", "4c8d7d14") "header ok, ok; data ok, ok",
                  "clean: 1 file, 1 good, 0 bad", "4c8d7d14"},
        real_tape{"openroms_plus4_ntsc_rom_romeo.tap", "c16", "ntsc",
                  ROMEO_ROW("00:00.0", "ROM loader           ", "$1001-$12bf", "4c8d7d14") "header ok, ok; data ok, ok",
                  "clean: 1 file, 1 good, 0 bad", "4c8d7d14"},
        // Four bytes damaged in the first data copy: good through its repeat.
        real_tape{"openroms_c64_pal_rom_romeo_damaged.tap", "c64", "pal",
                  ROMEO_ROW("00:00.0", "ROM loader           ", "$0801-$0abf", "79a3b980") "header ok, ok; data 3 bad bytes, ok",
                  "recovered: 1 file, 1 good, 0 bad (ROMEO & JULIET: data copy 1 3 bad bytes, copy 2 ok)", "79a3b980"},
        real_tape{"openroms_c64_pal_tt250_romeo.tap", "c64", "pal",
                  ROMEO_ROW("00:00.0", "Turbo Tape 250       ", "$0801-$0abf", "79a3b980") "header ok; data ok",
                  "clean: 1 file, 1 good, 0 bad", "79a3b980"},
        real_tape{"sigrok_c64_realhw_rom_h.tap", "c64", "pal",
                  "00:00.0   ROM loader           \"H\"                 1     $0801-$080c      11  5d5dc0ed  good        "
                  "header ok, ok; data ok, ok",
                  "clean: 1 file, 1 good, 0 bad", "5d5dc0ed"}),
    [](const ::testing::TestParamInfo<real_tape> &param) {
        std::string name = param.param.file;
        return name.substr(0, name.find('.'));
    });

// An independent reader of a C64 ROM loader tape image, written here from
// the format's description: each pulse classed by its tape image byte (short
// $24-$38, medium $39-$4B, long $4C-$68), a byte a marker (long, medium) and
// nine bit pairs, (short, medium) for 0 and (medium, short) for 1: eight
// data bits, least significant first, and an odd parity bit. A block ends
// at its end marker (long, short) or anything else that is no byte. Returns
// the blocks, countdown and check byte included.
std::vector<byte_list> rom_blocks_of_image(const std::string &image)
{
    enum { other, s, m, l };
    std::vector<int> p;
    for (size_t i = 20; i < image.size(); ++i) {
        const auto v = static_cast<uint8_t>(image[i]);
        p.push_back(v < 0x24 ? other : v < 0x39 ? s : v < 0x4C ? m : v < 0x69 ? l : other);
        if (v == 0)
            i += 3;
    }
    std::vector<byte_list> blocks;
    byte_list block;
    size_t i = 0;
    while (i + 20 <= p.size()) {
        int byte = 0;
        int ones = 0;
        bool whole = p[i] == l && p[i + 1] == m;
        for (int bit = 0; bit < 9 && whole; ++bit) {
            const int a = p[i + 2 + 2 * bit];
            const int b = p[i + 3 + 2 * bit];
            whole = (a == s && b == m) || (a == m && b == s);
            ones += a == m;
            byte |= (a == m && bit < 8) ? 1 << bit : 0;
        }
        if (whole) {
            EXPECT_EQ(1, ones % 2) << "parity of the byte at pulse " << i;
            block.push_back(static_cast<uint8_t>(byte));
            i += 20;
            continue;
        }
        if (!block.empty())
            blocks.push_back(block);
        block.clear();
        ++i;
    }
    return blocks;
}

// The programs written from the clean tape, the damaged one (through its
// repeat) and the Turbo Tape 250 one are the same bytes, and those of the
// independent reader: the load address from the header, then the first
// data copy without its countdown and its check byte, which agrees.
TEST_F(dmp_check_cli, extracted_programs_are_the_program_on_the_tape)
{
    const char *tapes[] = {"openroms_c64_pal_rom_romeo.tap", "openroms_c64_pal_rom_romeo_damaged.tap",
                           "openroms_c64_pal_tt250_romeo.tap"};
    for (const char *tape : tapes) {
        SCOPED_TRACE(tape);
        ASSERT_EQ(0, mkdir(dir.file(tape).c_str(), 0700));
        process_result p = run({"extract", data_file(tape), "-d", tape});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(0u, p.out.find("Wrote ROMEO_JULIET.prg (704 bytes): ")) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("\n1 of 1 file written to " + std::string(tape) + "\n")) << p.out;
    }
    std::string program = file_read(dir.file(std::string(tapes[0]) + "/ROMEO_JULIET.prg"));
    EXPECT_EQ(program, file_read(dir.file(std::string(tapes[1]) + "/ROMEO_JULIET.prg")));
    EXPECT_EQ(program, file_read(dir.file(std::string(tapes[2]) + "/ROMEO_JULIET.prg")));

    std::vector<byte_list> blocks = rom_blocks_of_image(file_read(data_file(tapes[0])));
    ASSERT_EQ(4u, blocks.size());
    ASSERT_EQ(9u + 192 + 1, blocks[0].size());
    const byte_list &data = blocks[2];
    ASSERT_EQ(9u + 702 + 1, data.size());
    uint8_t check = 0;
    for (size_t i = 9; i + 1 < data.size(); ++i)
        check ^= data[i];
    EXPECT_EQ(check, data.back());
    byte_list expected = {blocks[0][9 + 1], blocks[0][9 + 2]};
    expected.insert(expected.end(), data.begin() + 9, data.end() - 1);
    EXPECT_EQ(std::string(expected.begin(), expected.end()), program);
    // A BASIC program at $0801 whose first line is 10 REM "TWO HOUSEHOLDS,".
    EXPECT_EQ(0u, program.find(std::string("\x01\x08\x17\x08\x0a\x00\x8f TWO HOUSEHOLDS,", 18)));

    // The fingerprint is the CRC-32 of the program as written, without its
    // load address, as zlib computes it; the tape's, with one file, the same.
    if (require_program("python3", "python3")) {
        process_result j = run({"files", data_file(tapes[0]), "--json"});
        const std::string prg = dir.file(std::string(tapes[0]) + "/ROMEO_JULIET.prg");
        const std::string zlib = "'%08x' % __import__('zlib').crc32(open('" + prg + "', 'rb').read()[2:])";
        EXPECT_EQ("true\n", json_eval(dir, j.out, "d['files'][0]['crc32'] == d['tape']['crc32'] == " + zlib).out);
    }

    // SAVE "H" of a real C64: the program 10 PRINT"H".
    process_result p = run({"extract", data_file("sigrok_c64_realhw_rom_h.tap")});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(std::string("\x01\x08\x0a\x08\x0a\x00\x99\x22\x48\x22\x00\x00\x00", 13), file_read(dir.file("H.prg")));
}

// The damaged tape's first data copy has three bad bytes; its repeat gets a
// wrong byte that reads without error. Extract combines the copies into the
// program itself, not the repeat's wrong byte.
TEST_F(dmp_check_cli, read_errors_in_one_copy_and_a_silent_error_in_the_other_extract_the_program)
{
    const std::string image = file_read(data_file("openroms_c64_pal_rom_romeo_damaged.tap"));
    std::vector<uint32_t> pulses;
    tape_image_info info;
    ASSERT_EQ(TAPE_IMAGE_OK, tape_image_to_pulses(reinterpret_cast<const uint8_t *>(image.data()), image.size(),
                                                  tape_image_clock(0, 0), &pulses, &info));
    dmp_check_list list;
    {
        put("damaged.dmp", dump_of_pulses(pulses));
        ASSERT_EQ(0, run({"extract", "damaged.dmp"}).status);
        auto state = std::make_unique<tape_files_state>();
        tape_files_init(*state, tape_machine::c64, tape_video::pal, dmp_check_keep, &list);
        tape_files_feed(*state, pulses);
        tape_files_finish(*state);
        ASSERT_EQ(1u, list.files.size());
    }
    const std::string program = file_read(dir.file("ROMEO_JULIET.prg"));
    size_t at = 100;  // a byte whose bits 0 and 1 differ
    while (((program[2 + at] ^ program[2 + at] >> 1) & 1) == 0)
        ++at;
    silent_error_swap_low_bits(pulses, list.files[0].data.copy[1].position, at);
    put("silent.dmp", dump_of_pulses(pulses));
    ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0700));
    process_result p = run({"extract", "silent.dmp", "-d", "out"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(0u, p.out.find("Wrote ROMEO_JULIET.prg (704 bytes), combined from both copies: ROM loader \"ROMEO & "
                             "JULIET\" $0801-$0abf: good (data copy 1 3 bad bytes, copy 2 checksum error, "
                             "combinable)\n"))
        << p.out;
    EXPECT_EQ(program, file_read(dir.file("out/ROMEO_JULIET.prg")));
    process_result f = run({"files", "silent.dmp"});
    EXPECT_EQ(0, f.status) << f.err;
    EXPECT_NE(std::string::npos, f.out.find("\nrecovered: 1 file, 1 good, 0 bad (")) << f.out;
}

// An existing file is never written over, nor a symlink followed: the
// program takes the next free name.
TEST_F(dmp_check_cli, extract_never_writes_over_a_file)
{
    ASSERT_TRUE(file_write(dir.file("ROMEO_JULIET.prg"), "mine"));
    ASSERT_EQ(0, symlink("target.prg", dir.file("ROMEO_JULIET-2.prg").c_str()));
    process_result p = run({"extract", data_file("openroms_c64_pal_rom_romeo.tap"), "-d", "."});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ("Wrote ROMEO_JULIET-3.prg (704 bytes): ROM loader \"ROMEO & JULIET\" $0801-$0abf: good\n"
              "clean: 1 file, 1 good, 0 bad; 100.0% of the tape recognised\n"
              "1 of 1 file written to .\n",
              p.out);
    EXPECT_EQ("mine", file_read(dir.file("ROMEO_JULIET.prg")));
    EXPECT_FALSE(file_exists(dir.file("target.prg")));
    EXPECT_EQ(704u, file_read(dir.file("ROMEO_JULIET-3.prg")).size());
}

TEST_F(dmp_check_cli, extract_fails_for_a_directory_or_a_file_it_cannot_write)
{
    const std::string tape = data_file("openroms_c64_pal_rom_romeo.tap");
    ASSERT_TRUE(file_write(dir.file("plain"), ""));
    struct row {
        const char *dir;
        const char *message;
    };
    const row rows[] = {
        {"missing", "zolvik-dmp: missing: cannot open the directory: No such file or directory\n"},
        {"plain", "zolvik-dmp: plain: cannot open the directory: Not a directory\n"},
    };
    for (const row &r : rows) {
        process_result p = run({"extract", tape, "-d", r.dir});
        EXPECT_EQ(1, p.status);
        EXPECT_EQ(r.message, p.err);
        EXPECT_EQ("", p.out);
    }

    // A disk that fills up: the file is removed, the error said, status 1.
    child_setup setup;
    setup.file_size_limit = 100;
    process_result p = process_run_with({ZOLVIK_DMP_BINARY, "extract", tape}, dir.path(), setup);
    EXPECT_EQ(1, p.status);
    EXPECT_EQ(0u, p.out.find("Not written, ROMEO_JULIET.prg: File too large: ROM loader \"ROMEO & JULIET\""))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("\n0 of 1 file written to .\n")) << p.out;
    EXPECT_EQ((std::vector<std::string>{"plain"}), dir_names(dir.path()));
}

// ---- Synthesized damage through the program ---------------------------------------

// The cases of synth_damage.h, which tape_files_test runs through the
// decoder: the dump of a case's tape.
byte_list synth_dump(tape_format format, void (*damage)(tape_file *))
{
    const tape_desc tape = synth_damage_tape(format, damage);
    EXPECT_EQ(nullptr, tape_file_problem(&tape.files[0]));
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    return dump_of_pulses(pulses);
}

class dmp_check_synth : public dmp_check_cli, public ::testing::WithParamInterface<synth_damage_case> {};

TEST_P(dmp_check_synth, damage_gives_its_verdict_status_and_extraction)
{
    const synth_damage_case &c = GetParam();
    put("clean.dmp", synth_dump(c.format, nullptr));
    put("damaged.dmp", synth_dump(c.format, c.damage));
    ASSERT_EQ(0, mkdir(dir.file("clean").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0700));
    ASSERT_EQ(0, run({"extract", "clean.dmp", "-d", "clean"}).status);

    process_result p = run({"files", "damaged.dmp"});
    EXPECT_EQ(c.status, p.status) << p.err;
    ASSERT_EQ(0u, p.out.find(heading)) << p.out;
    const size_t row = strlen(heading);
    const std::string line = p.out.substr(row, p.out.find('\n', row) - row);
    std::string tail = std::string(c.verdict) + "  " + c.copies;
    tail.insert(strlen(c.verdict), 10 - strlen(c.verdict), ' ');
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(tail, line.substr(line.size() - tail.size())) << p.out;

    p = run({"extract", "damaged.dmp", "-d", "out"});
    EXPECT_EQ(c.status, p.status) << p.err;
    EXPECT_EQ(0u, p.out.find(c.extract)) << p.out;
    if (c.written) {
        EXPECT_EQ(file_read(dir.file("clean/SYNTH.prg")), file_read(dir.file("out/SYNTH.prg")));
        EXPECT_EQ(302u, file_read(dir.file("out/SYNTH.prg")).size());
    } else {
        EXPECT_EQ(std::vector<std::string>{}, dir_names(dir.file("out")));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, dmp_check_synth, ::testing::ValuesIn(synth_damage_cases()),
                         [](const ::testing::TestParamInfo<synth_damage_case> &param) {
                             return std::string(param.param.what);
                         });

// ---- What was not read ------------------------------------------------------------

// Pulses of the lengths loaders use, in no loader's order.
std::vector<uint32_t> signal_pulses(size_t n, uint32_t seed)
{
    std::vector<uint32_t> pulses;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        pulses.push_back(((seed >> 16) & 1) != 0 ? TAPE_TT250_ONE : TAPE_TT250_ZERO);
    }
    return pulses;
}

struct unread_case {
    const char *what;
    std::vector<uint32_t> after;  // pulses after a good ROM file
    const char *listed;           // the line that lists what was not read
    const char *summary;          // the beginning of the summary line
};

// A good file followed by what no reader reads: the rest of the tape in a
// loader the tool does not know, or a block lost after its pilot. The file
// alone would say "good"; the tape is unverified, status 3.
TEST_F(dmp_check_cli, what_was_not_read_leaves_the_tape_unverified)
{
    tape_desc tape;
    tape_desc_init(&tape);
    ASSERT_NE(nullptr, tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("BOOT"), 4));
    std::vector<uint32_t> boot;
    tape_synthesize(&tape, &boot);
    std::vector<uint32_t> lost(5000, TAPE_ROM_SHORT);
    lost.push_back(TAPE_ROM_LONG);
    const std::vector<uint32_t> garbage = signal_pulses(4000, 3);
    lost.insert(lost.end(), garbage.begin(), garbage.end());
    const unread_case cases[] = {
        // From the end of the file's last block: its trailing silence, the
        // pulses and the silence after them.
        {"a loader no reader knows", signal_pulses(40000, 1), "\nUnrecognised: 00:27.9 (40002 pulses, 12.3 s)\n",
         "unverified: 1 file, 1 good, 0 bad; 60.7% of the tape recognised; 1 unrecognised stretch: 00:27.9 (40002 "
         "pulses, 12.3 s)\n"},
        // The pilot (with the long pulse that ends it) after the silence.
        {"a block lost after its pilot", lost, "\nPilot without a block: ROM loader 00:28.4 (5001 pulses, 1.9 s)\n",
         "unverified: 1 file, 1 good, 0 bad; 87.2% of the tape recognised; 1 unrecognised stretch: 00:27.9 (9003 "
         "pulses, 4.5 s); 1 pilot without a block: ROM loader 00:28.4 (5001 pulses, 1.9 s)\n"},
    };
    for (const unread_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> pulses = boot;
        pulses.insert(pulses.end(), c.after.begin(), c.after.end());
        pulses.push_back(2000000);  // a second of silence
        put("unread.dmp", dump_of_pulses(pulses));
        process_result p = run({"files", "unread.dmp"});
        EXPECT_EQ(3, p.status) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  good        header ok, ok; data ok, ok\n")) << p.out;
        EXPECT_NE(std::string::npos, p.out.find(c.listed)) << p.out;
        EXPECT_NE(std::string::npos, p.out.find(std::string("\n") + c.summary)) << p.out;
    }
}

// ---- Several inputs, JSON, errors ------------------------------------------------

TEST_F(dmp_check_cli, several_inputs_each_with_a_heading_and_the_worst_status)
{
    put("good.dmp", synth_dump(TAPE_FORMAT_ROM, nullptr));
    put("bad.dmp", synth_dump(TAPE_FORMAT_TT250, [](tape_file *f) { f->bad_checksum = true; }));
    process_result p = run({"files", "good.dmp", "bad.dmp"});
    EXPECT_EQ(2, p.status);
    EXPECT_EQ(0u, p.out.find(std::string("good.dmp:\n") + heading)) << p.out;
    EXPECT_NE(std::string::npos, p.out.find(" bytes of data)\n\nbad.dmp:\n" + std::string(heading))) << p.out;
    EXPECT_NE(std::string::npos,
              p.out.find("bad: 1 file, 0 good, 1 bad (SYNTH: data checksum error); 100.0% of the tape recognised\n"))
        << p.out;

    // An input that cannot be read: its message, the others reported, status 1.
    p = run({"files", "bad.dmp", "none.dmp", "good.dmp"});
    EXPECT_EQ(1, p.status);
    EXPECT_EQ("zolvik-dmp: none.dmp: cannot open the file: No such file or directory\n", p.err);
    EXPECT_NE(std::string::npos, p.out.find("\n\nnone.dmp:\n\ngood.dmp:\n" + std::string(heading))) << p.out;
}

TEST_F(dmp_check_cli, json_reports_read_as_json)
{
    ASSERT_TRUE(require_program("python3", "python3"));
    put("bad.dmp", synth_dump(TAPE_FORMAT_ROM, [](tape_file *f) {
            tape_add_damage(f, TAPE_BLOCK_DATA, 5);
            tape_add_damage(f, TAPE_BLOCK_DATA, 6);
            tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 5);
            tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 6);
        }));
    put("noise.dmp", dump_of_pulses(std::vector<uint32_t>(5000, 300)));
    struct row {
        std::vector<std::string> args;
        const char *expression;
        const char *value;
    };
    const std::string damaged = data_file("openroms_c64_pal_rom_romeo_damaged.tap");
    const row rows[] = {
        {{"files", damaged}, "[d['tape_image'], d['machine'], d['video'], d['both_edges'], d['status']]",
         "[{\"version\": 1, \"machine\": 0, \"video\": 0}, \"C64/Generic\", \"PAL\", false, 0]"},
        {{"files", damaged},
         "[(f['name'], f['type'], f['start'], f['end'], f['length'], f['time'], f['good'], f['cut_short']) for f in "
         "d['files']]",
         "[[\"ROMEO & JULIET\", 1, 2049, 2751, 702, \"00:00.0\", true, false]]"},
        {{"files", damaged}, "[[c['status'], c['text'], c['bytes'], c['bad_bytes']] for c in d['files'][0]['data']['copies']]",
         "[[\"read_errors\", \"3 bad bytes\", 702, 3], [\"ok\", \"ok\", 702, 0]]"},
        {{"files", damaged}, "d['summary']",
         "{\"files\": 1, \"good\": 1, \"unchecked\": 0, \"bad\": 0, \"incomplete\": 0, \"cut_short\": 0, \"line\": \"recovered: 1 file, 1 "
         "good, 0 bad (ROMEO & JULIET: data copy 1 3 bad bytes, copy 2 ok); 100.0% of the tape recognised\"}"},
        {{"files", damaged},
         "[d['verdict'], d['files'][0]['verdict'], d['files'][0]['crc32'], d['files'][0]['data_size'], d['tape']]",
         "[\"recovered\", \"recovered\", \"79a3b980\", 702, {\"pulses\": 69395, \"recognised_pulses\": 69395, "
         "\"recognised_percent\": 100.0, \"unrecognised_count\": 0, \"unrecognised\": [], "
         "\"pilots_without_block_count\": 0, \"pilots_without_block\": [], \"crc32\": \"79a3b980\", "
         "\"data_size\": 702}]"},
        {{"files", "noise.dmp"}, "[d['verdict'], d['status'], d['files'], d['tape']['unrecognised']]",
         "[\"unverified\", 3, [], [{\"time\": \"00:00.0\", \"seconds\": 0.0, \"pulses\": 5000, \"length_seconds\": 0.75}]]"},
        {{"files", "bad.dmp"}, "[d['tape_image'], d['status'], d['files'][0]['data']['ok'], d['files'][0]['line']]",
         "[null, 2, false, \"ROM loader \\\"SYNTH\\\" $0801-$092d: bad (data copy 1 2 bad bytes, copy 2 2 bad bytes)\"]"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.expression);
        std::vector<std::string> args = r.args;
        args.push_back("--json");
        process_result p = run(args);
        process_result read = json_eval(dir, p.out, r.expression);
        EXPECT_EQ(0, read.status) << read.err << p.out;
        EXPECT_EQ(std::string(r.value) + "\n", read.out);
    }

    // Several inputs: an object a line, each read alone.
    process_result p = run({"files", damaged, "bad.dmp", "--json"});
    EXPECT_EQ(2, p.status);
    const size_t end = p.out.find('\n');
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(p.out.size(), p.out.find('\n', end + 1) + 1) << "two lines";
    EXPECT_EQ("0\n", json_eval(dir, p.out.substr(0, end + 1), "d['status']").out);
    EXPECT_EQ("2\n", json_eval(dir, p.out.substr(end + 1), "d['status']").out);
}

TEST_F(dmp_check_cli, an_address_no_header_copy_could_read_is_shown_unknown)
{
    put("end.dmp", synth_dump(TAPE_FORMAT_ROM, [](tape_file *f) {
            for (uint32_t at : {3u, 4u}) {
                tape_add_damage(f, TAPE_BLOCK_HEADER, at);
                tape_add_damage(f, TAPE_BLOCK_HEADER_REPEAT, at);
            }
        }));
    process_result p = run({"files", "end.dmp"});
    EXPECT_EQ(2, p.status);
    EXPECT_EQ(std::string(heading) +
                  "00:00.5   ROM loader           \"SYNTH\"             1     $0801-?         300  f6678d12  bad         "
                  "header 2 bad bytes, 2 bad bytes; data ok, ok\n"
                  "bad: 1 file, 0 good, 1 bad (SYNTH: address unreadable, header copy 1 2 bad bytes, copy 2 2 bad "
                  "bytes); 100.0% of the tape recognised\n"
                  "Tape CRC32: f6678d12 (300 bytes of data)\n",
              p.out);
    p = run({"files", "end.dmp", "--json"});
    process_result read = json_eval(dir, p.out, "[d['files'][0][k] for k in ('start', 'end', 'length', 'line')]");
    EXPECT_EQ(0, read.status) << read.err << p.out;
    EXPECT_EQ("[2049, null, 300, \"ROM loader \\\"SYNTH\\\" $0801-?: bad (address unreadable; header copy 1 2 bad "
              "bytes, copy 2 2 bad bytes)\"]\n",
              read.out);
}

// A dump of a tape of one file of each loader given, at the deck's speed
// error and jitter; a damage hook may change the files.
byte_list loaders_dump(std::initializer_list<tape_loader> loaders, int32_t speed_percent = 0,
                       uint32_t jitter_percent = 4, void (*damage)(tape_file *) = nullptr)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.speed_percent = speed_percent;
    tape.jitter_percent = jitter_percent;
    for (tape_loader loader : loaders) {
        tape_file *f = tape_add_file(&tape, tape_format_of(loader), reinterpret_cast<const uint8_t *>("X"), 1);
        EXPECT_NE(nullptr, f);
        if (damage != nullptr && f != nullptr)
            damage(f);
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    return dump_of_pulses(pulses);
}

// A dump of one file of `size` bytes at 0x1000 named "NOVA GAME", saved with
// a loader.
byte_list one_file_dump(tape_loader loader, uint32_t size)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *f = tape_add_file(&tape, tape_format_of(loader), reinterpret_cast<const uint8_t *>("NOVA GAME"), 9);
    EXPECT_NE(nullptr, f);
    if (f != nullptr) {
        f->data_size = size;
        f->start_address = 0x1000;
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    return dump_of_pulses(pulses);
}

// Novaload: the name it saves with its length, and a program joined from its
// sub-blocks without their check bytes: the same program as Freeload's
// continuous block of the same synthesized data.
TEST_F(dmp_check_cli, novaload_file_is_listed_by_its_name_and_extracted_without_its_check_bytes)
{
    put("nova.dmp", one_file_dump(tape_loader::novaload, 700));
    put("free.dmp", one_file_dump(tape_loader::freeload, 700));
    process_result p = run({"files", "nova.dmp"});
    EXPECT_EQ(0, p.status) << p.out;
    EXPECT_NE(std::string::npos,
              p.out.find("  Novaload             \"NOVA GAME\"         -     $1000-$12bc     700  "))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("  good        header ok; data ok\n")) << p.out;
    ASSERT_EQ(0, mkdir(dir.file("nova").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("free").c_str(), 0700));
    p = run({"extract", "nova.dmp", "-d", "nova"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(0u, p.out.find("Wrote NOVA_GAME.prg (702 bytes): Novaload \"NOVA GAME\" $1000-$12bc: good\n")) << p.out;
    ASSERT_EQ(0, run({"extract", "free.dmp", "-d", "free"}).status);
    const std::string program = file_read(dir.file("nova/NOVA_GAME.prg"));
    EXPECT_EQ(std::string("\x00\x10", 2), program.substr(0, 2));
    EXPECT_EQ(file_read(dir.file("free/file-1.prg")), program) << "Freeload saves no name";
}

// A tape of a file of every loader: every row of the table starts its Name
// column where the heading's Name starts, whatever the length of its
// loader's name, so that a script can cut the table by columns; and every
// loader is listed.
TEST_F(dmp_check_cli, files_table_lines_up_its_columns_whatever_the_loader)
{
    tape_desc tape;
    tape_desc_init(&tape);
    for (const tape_loader_row &row : tape_loaders)
        ASSERT_NE(nullptr, tape_add_file(&tape, tape_format_of(row.id), reinterpret_cast<const uint8_t *>("X"), 1));
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    put("every.dmp", dump_of_pulses(pulses));
    const process_result p = run({"files", "every.dmp"});
    const size_t heading_end = p.out.find('\n');
    ASSERT_NE(std::string::npos, heading_end) << p.out;
    const std::string heading = p.out.substr(0, heading_end);
    const size_t name_at = heading.find(" Name ") + 1;
    ASSERT_EQ(0u, heading.find("Position  Loader ")) << heading;
    std::vector<std::string> listed;
    for (size_t at = heading_end + 1, end; (end = p.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = p.out.substr(at, end - at);
        if (line.size() < 3 || line[2] != ':')
            break;
        EXPECT_EQ(name_at, line.find_first_of("\"(")) << line << "\n" << p.out;
        const std::string loader = line.substr(10, name_at - 10);
        listed.push_back(loader.substr(0, loader.find_last_not_of(' ') + 1));
    }
    for (const tape_loader_row &row : tape_loaders)
        EXPECT_NE(listed.end(), std::find(listed.begin(), listed.end(), row.name)) << row.name << "\n" << p.out;
}

// Novaload Special and Ocean/Imagine: chains of sub-blocks that carry their
// page. A file is listed from its first page to the end of its last, and
// extracted without the pages and check bytes: Freeload's program of the
// same synthesized data, filled up with 0 to the page's end.
TEST_F(dmp_check_cli, chain_of_pages_is_listed_and_extracted_as_one_program)
{
    put("free.dmp", one_file_dump(tape_loader::freeload, 700));
    ASSERT_EQ(0, mkdir(dir.file("free").c_str(), 0700));
    ASSERT_EQ(0, run({"extract", "free.dmp", "-d", "free"}).status);
    const std::string program = file_read(dir.file("free/file-1.prg")) + std::string(68, '\0');
    const struct {
        tape_loader loader;
        const char *line;
        const char *verdict;
    } cases[] = {
        {tape_loader::novaload_special, "  Novaload Special     \"\"                  -     $1000-$1300     768  ",
         "  good        header ok; data ok\n"},
        {tape_loader::ocean_f2, "  Ocean/Imagine F2/F3  \"\"                  -     $1000-$1300     768  ",
         "  unchecked   header ok; data read without pulse errors\n"},
    };
    for (const auto &c : cases) {
        const std::string key = tape_loader_of(c.loader).key;
        put(key + ".dmp", one_file_dump(c.loader, 700));
        process_result p = run({"files", key + ".dmp"});
        EXPECT_EQ(0, p.status) << p.out;
        EXPECT_NE(std::string::npos, p.out.find(c.line)) << p.out;
        EXPECT_NE(std::string::npos, p.out.find(c.verdict)) << p.out;
        ASSERT_EQ(0, mkdir(dir.file(key).c_str(), 0700));
        p = run({"extract", key + ".dmp", "-d", key});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(program, file_read(dir.file(key + "/file-1.prg"))) << key << ": " << p.out;
    }
}

// Burner: its boot, a file of the ROM loader, is listed before it and
// extracted as its own program; the Burner file after it is read with the
// boot's parameters, unchecked (Burner saves no check byte), and extract
// writes its program. Without the boot, nothing reads the blocks: the tape
// is unverified, its Burner stretch unrecognised.
TEST_F(dmp_check_cli, burner_file_is_read_after_its_boot_and_not_without_it)
{
    put("burner.dmp", one_file_dump(tape_loader::burner, 700));
    process_result p = run({"files", "burner.dmp"});
    EXPECT_EQ(0, p.status) << p.out;
    EXPECT_NE(std::string::npos, p.out.find("  ROM loader           \"NOVA GAME\"         1     $02a7-$02c7      32  "))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("  Burner               \"\"                  -     $1000-$12bc     700  "))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("  unchecked   header ok; data read without pulse errors\n")) << p.out;
    ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0700));
    p = run({"extract", "burner.dmp", "-d", "out"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_NE(std::string::npos, p.out.find("Wrote file-2.prg (702 bytes): Burner \"\" $1000-$12bc: unchecked")) << p.out;
    EXPECT_EQ(std::string("\x00\x10", 2), file_read(dir.file("out/file-2.prg")).substr(0, 2));

    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *f = tape_add_file(&tape, tape_format_of(tape_loader::burner), reinterpret_cast<const uint8_t *>("X"), 1);
    ASSERT_NE(nullptr, f);
    f->no_boot = true;
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    put("late.dmp", dump_of_pulses(pulses));
    p = run({"files", "late.dmp"});
    EXPECT_EQ(3, p.status) << p.out;
    EXPECT_EQ(std::string::npos, p.out.find("Burner")) << p.out;
    EXPECT_NE(std::string::npos, p.out.find("\nunverified: no files found; ")) << p.out;
}

// Visiload, from a dump and from its tape image: after its boot (a ROM
// file of $121 bytes) a chain of blocks, the second file chained after the
// first in another framing, with the one-byte blocks that set it between
// them; each a file, unchecked, and the first extracted as the program that
// Burner saves of the same data.
TEST_F(dmp_check_cli, visiload_chain_is_listed_block_by_block_and_extracted)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *f =
        tape_add_file(&tape, tape_format_of(tape_loader::visiload), reinterpret_cast<const uint8_t *>("NOVA GAME"), 9);
    ASSERT_NE(nullptr, f);
    f->data_size = 700;
    f->start_address = 0x1000;
    f = tape_add_file(&tape, tape_format_of(tape_loader::visiload), reinterpret_cast<const uint8_t *>("L2"), 2);
    ASSERT_NE(nullptr, f);
    f->data_size = 300;
    f->start_address = 0x4000;
    f->no_boot = true;
    f->boot.lsb_first = true;
    f->boot.lead_bits = 0;
    f->boot.header_lead = 1;
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    put("visi.dmp", dump_of_pulses(pulses));
    put("burner.dmp", one_file_dump(tape_loader::burner, 700));
    ASSERT_EQ(0, run({"tap", "visi.dmp", "-o", "visi.tap"}).status);
    for (const char *capture : {"visi.dmp", "visi.tap"}) {
        SCOPED_TRACE(capture);
        const process_result p = run({"files", capture});
        EXPECT_EQ(0, p.status) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  ROM loader           \"NOVA GAME\"         1     $02a7-$03c8     289  "))
            << p.out;
        for (const char *block : {"$1000-$12bc     700", "$034b-$034c       1", "$03a4-$03a5       1",
                                  "$0347-$0348       1", "$4000-$412c     300"})
            EXPECT_NE(std::string::npos, p.out.find(std::string("  Visiload             \"\"                  -     ") +
                                                    block + "  "))
                << block << "\n" << p.out;
        EXPECT_NE(std::string::npos, p.out.find("clean: 6 files, 6 good (5 without a check), 0 bad; 100.0% of the tape"))
            << p.out;
    }
    ASSERT_EQ(0, mkdir(dir.file("visi").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("burner").c_str(), 0700));
    const process_result p = run({"extract", "visi.tap", "-d", "visi"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_NE(std::string::npos, p.out.find("Wrote file-2.prg (702 bytes): Visiload \"\" $1000-$12bc: unchecked")) << p.out;
    ASSERT_EQ(0, run({"extract", "burner.dmp", "-d", "burner"}).status);
    EXPECT_EQ(file_read(dir.file("burner/file-2.prg")), file_read(dir.file("visi/file-2.prg")));
}

// Cyberload F3, either timing, from a dump and from its tape image: after
// its boot, a program of 700 bytes in three blocks, each a file of its own
// at consecutive pages, good; extract writes each block's program, and the
// three hold Freeload's program of the same data.
TEST_F(dmp_check_cli, cyberload_f3_program_is_read_block_by_block_from_a_dump_and_its_tape_image)
{
    put("free.dmp", one_file_dump(tape_loader::freeload, 700));
    ASSERT_EQ(0, mkdir(dir.file("free").c_str(), 0700));
    ASSERT_EQ(0, run({"extract", "free.dmp", "-d", "free"}).status);
    const std::string program = file_read(dir.file("free/file-1.prg"));
    for (const tape_loader loader : {tape_loader::cyberload_f3_t1, tape_loader::cyberload_f3_t2}) {
        const std::string key = tape_loader_of(loader).key;
        const std::string name = tape_loader_of(loader).name;
        put(key + ".dmp", one_file_dump(loader, 700));
        ASSERT_EQ(0, run({"tap", key + ".dmp", "-o", key + ".tap"}).status);
        for (const std::string &tape : {key + ".dmp", key + ".tap"}) {
            SCOPED_TRACE(tape);
            process_result p = run({"files", tape});
            EXPECT_EQ(0, p.status) << p.out;
            for (const char *rest : {"      \"\"                  -     $1000-$1100     256  ",
                                     "      \"\"                  -     $1100-$1200     256  ",
                                     "      \"\"                  -     $1200-$12bc     188  "})
                EXPECT_NE(std::string::npos, p.out.find("  " + name + rest)) << rest << "\n" << p.out;
            EXPECT_NE(std::string::npos, p.out.find("\nclean: 4 files, 4 good, 0 bad;")) << p.out;
            const std::string out = tape + ".out";
            ASSERT_EQ(0, mkdir(dir.file(out).c_str(), 0700));
            p = run({"extract", tape, "-d", out});
            EXPECT_EQ(0, p.status) << p.err;
            std::string joined = file_read(dir.file(out + "/file-2.prg"));
            for (const char *prg : {"/file-3.prg", "/file-4.prg"})
                joined += file_read(dir.file(out + prg)).substr(2);
            EXPECT_EQ(program, joined);
        }
    }
}

// Burner Mastertronic, from a dump and from its tape image: read after its
// boot, unchecked, and extracted as the program that Burner saves of the
// same data, without the 3 bytes after the data that its block holds.
TEST_F(dmp_check_cli, burner_mastertronic_file_is_extracted_without_the_bytes_after_its_data)
{
    put("var.dmp", one_file_dump(tape_loader::burner_var, 700));
    put("burner.dmp", one_file_dump(tape_loader::burner, 700));
    ASSERT_EQ(0, run({"tap", "var.dmp", "-o", "var.tap"}).status);
    for (const char *capture : {"var.dmp", "var.tap"}) {
        SCOPED_TRACE(capture);
        const process_result p = run({"files", capture});
        EXPECT_EQ(0, p.status) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  Burner Mastertronic  \"\"                  -     $1000-$12bc     700  "))
            << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  unchecked   header ok; data read without pulse errors\n")) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("100.0% of the tape recognised")) << p.out;
    }
    ASSERT_EQ(0, mkdir(dir.file("var").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("burner").c_str(), 0700));
    const process_result p = run({"extract", "var.tap", "-d", "var"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_NE(std::string::npos, p.out.find("Wrote file-2.prg (702 bytes): Burner Mastertronic \"\" $1000-$12bc: unchecked"))
        << p.out;
    ASSERT_EQ(0, run({"extract", "burner.dmp", "-d", "burner"}).status);
    EXPECT_EQ(file_read(dir.file("burner/file-2.prg")), file_read(dir.file("var/file-2.prg")));
}

// Rack-It, from a dump and from its tape image: its boot, the data of a
// file of the ROM loader at $0316, is listed before it; the Rack-It file is
// read with the boot's parameters, its check good, and extracted
// deciphered: the program that Burner saves of the same data.
TEST_F(dmp_check_cli, rackit_file_is_read_after_its_boot_and_extracted_deciphered)
{
    put("rackit.dmp", one_file_dump(tape_loader::rackit, 700));
    put("burner.dmp", one_file_dump(tape_loader::burner, 700));
    ASSERT_EQ(0, run({"tap", "rackit.dmp", "-o", "rackit.tap"}).status);
    for (const char *capture : {"rackit.dmp", "rackit.tap"}) {
        SCOPED_TRACE(capture);
        const process_result p = run({"files", capture});
        EXPECT_EQ(0, p.status) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  ROM loader           \"NOVA GAME\"         3     $0316-$0336      32  "))
            << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  Rack-It              \"\"                  -     $1000-$12bc     700  "))
            << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  good        header ok; data ok\n")) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("100.0% of the tape recognised")) << p.out;
    }
    ASSERT_EQ(0, mkdir(dir.file("rackit").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("burner").c_str(), 0700));
    const process_result p = run({"extract", "rackit.tap", "-d", "rackit"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_NE(std::string::npos, p.out.find("Wrote file-2.prg (702 bytes): Rack-It \"\" $1000-$12bc: good")) << p.out;
    ASSERT_EQ(0, run({"extract", "burner.dmp", "-d", "burner"}).status);
    EXPECT_EQ(file_read(dir.file("burner/file-2.prg")), file_read(dir.file("rackit/file-2.prg")));
}

// Loaders that share Freeload's or Microload's pilot and sync, from a dump
// and from its tape image: each file is listed under its own loader (not
// the lookalike that reads the same block), and extracted as the program
// that Freeload saves of the same data; Rainbow Arts F2 names it with the 3
// bytes of the name that it saves, and Ocean New Tape F4 leaves out the
// padding after its data.
TEST_F(dmp_check_cli, lookalikes_of_freeload_and_microload_are_listed_and_extracted_as_their_own)
{
    put("free.dmp", one_file_dump(tape_loader::freeload, 700));
    ASSERT_EQ(0, mkdir(dir.file("free").c_str(), 0700));
    ASSERT_EQ(0, run({"extract", "free.dmp", "-d", "free"}).status);
    const std::string program = file_read(dir.file("free/file-1.prg"));
    ASSERT_EQ(702u, program.size());
    const struct {
        tape_loader loader;
        const char *line;  // of the table
        const char *prg;   // the file that extract writes
    } cases[] = {
        {tape_loader::oceannew_f1_t1, "  Ocean New Tape F1 T1 \"\"                  -     $1000-$12bc     700  ", "file-1.prg"},
        {tape_loader::oceannew_f1_t2, "  Ocean New Tape F1 T2 \"\"                  -     $1000-$12bc     700  ", "file-1.prg"},
        {tape_loader::oceannew_f2, "  Ocean New Tape F2    \"\"                  -     $1000-$12bc     700  ", "file-1.prg"},
        // Its data padded to whole pages on the tape, the padding left out.
        {tape_loader::oceannew_f4, "  Ocean New Tape F4    \"\"                  -     $1000-$12bc     700  ", "file-1.prg"},
        {tape_loader::rainbowarts_f1, "  Rainbow Arts F1      \"\"                  -     $1000-$12bc     700  ", "file-1.prg"},
        {tape_loader::rainbowarts_f2, "  Rainbow Arts F2      \"NOV\"               -     $1000-$12bc     700  ", "NOV.prg"},
    };
    for (const auto &c : cases) {
        const std::string key = tape_loader_of(c.loader).key;
        SCOPED_TRACE(key);
        put(key + ".dmp", one_file_dump(c.loader, 700));
        ASSERT_EQ(0, run({"tap", key + ".dmp", "-o", key + ".tap"}).status);
        for (const std::string &file : {key + ".dmp", key + ".tap"}) {
            SCOPED_TRACE(file);
            process_result p = run({"files", file});
            EXPECT_EQ(0, p.status) << p.out;
            EXPECT_NE(std::string::npos, p.out.find(c.line)) << p.out;
            EXPECT_NE(std::string::npos, p.out.find("\nclean: 1 file, 1 good, 0 bad;")) << p.out;
            const std::string out = file + ".out";
            ASSERT_EQ(0, mkdir(dir.file(out).c_str(), 0700));
            ASSERT_EQ(0, run({"extract", file, "-d", out}).status);
            EXPECT_EQ(program, file_read(dir.file(out + "/" + c.prg)));
        }
    }
}

// Pavloda, whose 1 bits are pairs of short pulses, and Wildload, whose data
// is saved backwards and keyed with its addresses: the same file from the
// dump and from its tape image, and the program that extract writes is
// Freeload's of the same synthesized data.
TEST_F(dmp_check_cli, pavloda_and_wildload_files_are_read_from_a_dump_and_its_tape_image_alike)
{
    put("free.dmp", one_file_dump(tape_loader::freeload, 700));
    ASSERT_EQ(0, mkdir(dir.file("free").c_str(), 0700));
    ASSERT_EQ(0, run({"extract", "free.dmp", "-d", "free"}).status);
    struct loader_case {
        tape_loader loader;
        std::string key, name;
    };
    for (const loader_case &c : {loader_case{tape_loader::pavloda, "pav", "Pavloda             "},
                                 loader_case{tape_loader::wildload, "wild", "Wildload            "}}) {
        SCOPED_TRACE(c.key);
        put(c.key + ".dmp", one_file_dump(c.loader, 700));
        ASSERT_EQ(0, run({"tap", c.key + ".dmp", "-o", c.key + ".tap"}).status);
        for (const std::string &tape : {c.key + ".dmp", c.key + ".tap"}) {
            const process_result p = run({"files", tape});
            EXPECT_EQ(0, p.status) << p.out;
            EXPECT_NE(std::string::npos, p.out.find("  " + c.name + " \"\"                  -     $1000-$12bc     700  "))
                << tape << "\n" << p.out;
            EXPECT_NE(std::string::npos, p.out.find("  good        header ok; data ok\n")) << tape << "\n" << p.out;
        }
        ASSERT_EQ(0, mkdir(dir.file(c.key).c_str(), 0700));
        const process_result p = run({"extract", c.key + ".tap", "-d", c.key});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(0u, p.out.find("Wrote file-1.prg (702 bytes): " + std::string(tape_loader_of(c.loader).name) +
                                 " \"\" $1000-$12bc: good\n"))
            << p.out;
        EXPECT_EQ(file_read(dir.file("free/file-1.prg")), file_read(dir.file(c.key + "/file-1.prg")));
    }
}

// Mega-Save T1 (its sync of 156 bytes) and Palace F1 and F2 (a chain of
// blocks of 256 bytes, no address but the block numbers): each file is read
// from a dump and from its tape image alike, and extracted as the program
// that Freeload saves of the same data (whole pages, so that Palace's last
// block holds no filling).
TEST_F(dmp_check_cli, megasave_and_palace_files_are_read_from_a_dump_and_its_tape_image_alike)
{
    put("free.dmp", one_file_dump(tape_loader::freeload, 768));
    ASSERT_EQ(0, mkdir(dir.file("free").c_str(), 0700));
    ASSERT_EQ(0, run({"extract", "free.dmp", "-d", "free"}).status);
    struct loader_case {
        tape_loader loader;
        std::string key, name;
    };
    for (const loader_case &c : {loader_case{tape_loader::megasave_t1, "mega", "Mega-Save T1        "},
                                 loader_case{tape_loader::palace_f1, "pal1", "Palace F1           "},
                                 loader_case{tape_loader::palace_f2, "pal2", "Palace F2           "}}) {
        SCOPED_TRACE(c.key);
        put(c.key + ".dmp", one_file_dump(c.loader, 768));
        ASSERT_EQ(0, run({"tap", c.key + ".dmp", "-o", c.key + ".tap"}).status);
        for (const std::string &tape : {c.key + ".dmp", c.key + ".tap"}) {
            const process_result p = run({"files", tape});
            EXPECT_EQ(0, p.status) << p.out;
            EXPECT_NE(std::string::npos, p.out.find("  " + c.name + " \"\"                  -     $1000-$1300     768  "))
                << tape << "\n" << p.out;
            EXPECT_NE(std::string::npos, p.out.find("  good        header ok; data ok\n")) << tape << "\n" << p.out;
            EXPECT_NE(std::string::npos, p.out.find("\nclean: 1 file, 1 good, 0 bad;")) << tape << "\n" << p.out;
        }
        ASSERT_EQ(0, mkdir(dir.file(c.key).c_str(), 0700));
        const process_result p = run({"extract", c.key + ".tap", "-d", c.key});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(file_read(dir.file("free/file-1.prg")), file_read(dir.file(c.key + "/file-1.prg")));
    }
}

// Snakeload 5.0 at its two timings and 5.1, and the Ace of Aces loader: the
// same file from the dump and from its tape image, listed under its own
// loader (with its name where it saves one), and the program that extract
// writes is Freeload's of the same synthesized data.
TEST_F(dmp_check_cli, snakeload_and_aces_files_are_read_from_a_dump_and_its_tape_image_alike)
{
    put("free.dmp", one_file_dump(tape_loader::freeload, 700));
    ASSERT_EQ(0, mkdir(dir.file("free").c_str(), 0700));
    ASSERT_EQ(0, run({"extract", "free.dmp", "-d", "free"}).status);
    struct loader_case {
        tape_loader loader;
        std::string name, prg;
    };
    for (const loader_case &c : {loader_case{tape_loader::snakeload50_t1, "", "file-1.prg"},
                                 loader_case{tape_loader::snakeload50_t2, "", "file-1.prg"},
                                 loader_case{tape_loader::snakeload51, "", "file-1.prg"},
                                 loader_case{tape_loader::aces, "NOVA GAME", "NOVA_GAME.prg"}}) {
        const std::string key = tape_loader_of(c.loader).key;
        const std::string loader = tape_loader_of(c.loader).name;
        SCOPED_TRACE(key);
        put(key + ".dmp", one_file_dump(c.loader, 700));
        ASSERT_EQ(0, run({"tap", key + ".dmp", "-o", key + ".tap"}).status);
        const std::string listed = "  " + loader + std::string(20 - loader.size(), ' ') + " \"" + c.name + "\"" +
                                   std::string(18 - c.name.size(), ' ') + "-     $1000-$12bc     700  ";
        for (const std::string &tape : {key + ".dmp", key + ".tap"}) {
            const process_result p = run({"files", tape});
            EXPECT_EQ(0, p.status) << p.out;
            EXPECT_NE(std::string::npos, p.out.find(listed)) << tape << "\n" << p.out;
            EXPECT_NE(std::string::npos, p.out.find("  good        header ok; data ok\n")) << tape << "\n" << p.out;
        }
        ASSERT_EQ(0, mkdir(dir.file(key).c_str(), 0700));
        const process_result p = run({"extract", key + ".tap", "-d", key});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(0u, p.out.find("Wrote " + c.prg + " (702 bytes): " + loader + " \"" + c.name + "\" $1000-$12bc: good\n"))
            << p.out;
        EXPECT_EQ(file_read(dir.file("free/file-1.prg")), file_read(dir.file(key + "/" + c.prg)));
    }
}

// Bleepload: a chain of blocks is one file, listed and extracted as the
// program joined from its blocks, from a dump and from its tape image alike:
// the same program as Freeload's continuous block of the same data.
TEST_F(dmp_check_cli, bleepload_chain_is_one_file_from_a_dump_and_from_its_tape_image)
{
    put("bleep.dmp", one_file_dump(tape_loader::bleepload, 700));
    put("free.dmp", one_file_dump(tape_loader::freeload, 700));
    ASSERT_EQ(0, run({"tap", "bleep.dmp", "-o", "bleep.tap"}).status);
    for (const char *capture : {"bleep.dmp", "bleep.tap"}) {
        SCOPED_TRACE(capture);
        const process_result p = run({"files", capture});
        EXPECT_EQ(0, p.status) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  Bleepload            \"\"                  -     $1000-$12bc     700  "))
            << p.out;
        EXPECT_NE(std::string::npos, p.out.find("  good        header ok; data ok\n")) << p.out;
        EXPECT_NE(std::string::npos, p.out.find("100.0% of the tape recognised")) << p.out;
    }
    ASSERT_EQ(0, mkdir(dir.file("bleep").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("free").c_str(), 0700));
    process_result p = run({"extract", "bleep.tap", "-d", "bleep"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(0u, p.out.find("Wrote file-1.prg (702 bytes): Bleepload \"\" $1000-$12bc: good\n")) << p.out;
    ASSERT_EQ(0, run({"extract", "free.dmp", "-d", "free"}).status);
    EXPECT_EQ(file_read(dir.file("free/file-1.prg")), file_read(dir.file("bleep/file-1.prg")));
}

// A loader that saves no check byte: its files read without error are
// "unchecked", their data "read without pulse errors", never "ok", in the
// table, in JSON and in the file's line; the tape is clean, its good files
// without a check counted apart. One with a lost byte is bad.
TEST_F(dmp_check_cli, files_of_a_loader_without_a_check_byte_are_never_said_checked)
{
    ASSERT_TRUE(require_program("python3", "python3"));
    put("mixed.dmp", loaders_dump({tape_loader::anirog, tape_loader::jetload, tape_loader::hitec}));
    process_result p = run({"files", "mixed.dmp"});
    EXPECT_EQ(0, p.status) << p.out;
    EXPECT_NE(std::string::npos,
              p.out.find("Anirog loader        \"\"                  -     $0801-$0a01     512  1fcd67ff  unchecked   "
                         "header ok; data read without pulse errors\n"))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("  Jetload              \"\"                  -     $0801-$0a01     512  "))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("  Hi-Tec loader        \"\"                  -     $0801-$0a01     512  "))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("  good        header ok; data ok\n")) << "Hi-Tec has a check byte\n"
                                                                                    << p.out;
    EXPECT_EQ(p.out.find("data ok"), p.out.rfind("data ok")) << "only Hi-Tec's data is ok\n" << p.out;
    EXPECT_EQ(std::string::npos, p.out.find("Jetload              \"\"                  1     $0801-$0a01     512  b30aad67  good"))
        << p.out;
    EXPECT_NE(std::string::npos,
              p.out.find("\nclean: 3 files, 3 good (2 without a check), 0 bad; 100.0% of the tape recognised\n"))
        << p.out;

    p = run({"files", "mixed.dmp", "--json"});
    const struct {
        const char *expression;
        const char *value;
    } rows[] = {
        {"[(f['unchecked'], f['verdict'], f['data']['checked'], f['data']['copies'][0]['status'], "
         "f['data']['copies'][0]['text']) for f in d['files']]",
         "[[true, \"clean\", false, \"unchecked\", \"read without pulse errors\"], [true, \"clean\", false, "
         "\"unchecked\", \"read without pulse errors\"], [false, \"clean\", true, \"ok\", \"ok\"]]"},
        {"d['files'][1]['line']", "Jetload \"\" $0801-$0a01: unchecked (data read without pulse errors)"},
        {"[d['summary']['good'], d['summary']['unchecked'], d['status']]", "[3, 2, 0]"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.expression);
        process_result read = json_eval(dir, p.out, r.expression);
        EXPECT_EQ(0, read.status) << read.err << p.out;
        EXPECT_EQ(std::string(r.value) + "\n", read.out);
    }

    put("lost.dmp", loaders_dump({tape_loader::anirog}, 0, 4, [](tape_file *f) {
            tape_add_damage(f, TAPE_BLOCK_DATA, 100);
        }));
    p = run({"files", "lost.dmp"});
    EXPECT_EQ(2, p.status) << p.out;
    EXPECT_NE(std::string::npos, p.out.find("  bad         header ok; data 1 bad byte\n")) << p.out;
}

// The Hi-Tec and Virgin loaders save the same pilot, sync and header at
// timings 12 % apart: a Virgin tape on a deck 8 % slow fits both as well, and
// both read every byte alike. The file is reported once, under the first
// loader, with the other named, in the table, the line and JSON; on a deck
// of the right speed the Virgin loader alone reads it.
TEST_F(dmp_check_cli, a_file_two_loaders_read_alike_names_both)
{
    ASSERT_TRUE(require_program("python3", "python3"));
    put("slow.dmp", loaders_dump({tape_loader::virgin}, -8, 0));
    process_result p = run({"files", "slow.dmp"});
    EXPECT_EQ(0, p.status) << p.out;
    EXPECT_NE(std::string::npos,
              p.out.find("  Hi-Tec loader        \"\"                  -     $0801-$0a01     512  1fcd67ff  good        "
                         "header ok; data ok; Hi-Tec loader or Virgin loader: the same blocks read alike\n"))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("\nclean: 1 file, 1 good, 0 bad;")) << p.out;
    p = run({"files", "slow.dmp", "--json"});
    process_result read = json_eval(dir, p.out, "[(f['loader'], f['also'], f['line']) for f in d['files']]");
    EXPECT_EQ("[[\"Hi-Tec loader\", \"Virgin loader\", \"Hi-Tec loader \\\"\\\" $0801-$0a01: good (Hi-Tec loader or "
              "Virgin loader: the same blocks read alike)\"]]\n",
              read.out)
        << read.err;

    put("true.dmp", loaders_dump({tape_loader::virgin}, 0, 0));
    p = run({"files", "true.dmp", "--json"});
    read = json_eval(dir, p.out, "[(f['loader'], f['also'], f['line']) for f in d['files']]");
    EXPECT_EQ("[[\"Virgin loader\", null, \"Virgin loader \\\"\\\" $0801-$0a01: good\"]]\n", read.out) << read.err;
}

TEST_F(dmp_check_cli, a_sequential_file_is_one_row_and_one_file_of_its_blocks)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *seq = tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("NOTES"), 5);
    seq->seq = true;
    seq->data_size = 400;
    tape_add_damage(seq, TAPE_BLOCK_DATA, 193 + 50);  // the second block's first copy
    tape_file *end = tape_add_file(&tape, TAPE_FORMAT_ROM, reinterpret_cast<const uint8_t *>("END"), 3);
    end->file_type = 5;
    end->data_size = 0;
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    put("seq.dmp", dump_of_pulses(pulses));

    process_result p = run({"files", "seq.dmp"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(std::string(heading) +
                  "00:01.0   ROM loader           \"NOTES\"             4 SEQ $033c-$03fc     573  bcf403b1  good        "
                  "header ok, ok; data 1 bad byte, ok\n"
                  "01:01.0   ROM loader           \"END\"               5 EOT $0801-$0801       -  -         good        "
                  "header ok, ok; no data\n"
                  "recovered: 2 files, 2 good, 0 bad (NOTES: data copy 1 1 bad byte, copy 2 ok); 100.0% of the tape "
                  "recognised\n"
                  "Tape CRC32: bcf403b1 (573 bytes of data)\n",
              p.out);
    p = run({"files", "seq.dmp", "--json"});
    process_result read = json_eval(
        dir, p.out,
        "[[f[k] for k in ('sequential', 'end_of_tape', 'blocks', 'bad_blocks', 'line')] for f in d['files']]");
    EXPECT_EQ(0, read.status) << read.err << p.out;
    EXPECT_EQ("[[true, false, 3, 0, \"ROM loader \\\"NOTES\\\" sequential file of 3 blocks: good (data copy 1 1 bad "
              "byte, copy 2 ok)\"], [false, true, null, null, \"ROM loader end-of-tape marker \\\"END\\\": good\"]]\n",
              read.out);

    ASSERT_EQ(0, mkdir(dir.file("out").c_str(), 0700));
    p = run({"extract", "seq.dmp", "-d", "out"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(0u, p.out.find("Wrote NOTES.seq (573 bytes): ROM loader \"NOTES\" sequential file of 3 blocks: good"))
        << p.out;
    EXPECT_NE(std::string::npos, p.out.find("\nNothing to write, the end-of-tape marker: ")) << p.out;
    EXPECT_EQ((std::vector<std::string>{"NOTES.seq"}), dir_names(dir.file("out")));
    // The text, then 0 to the end of the last block.
    const std::string text = file_read(dir.file("out/NOTES.seq"));
    ASSERT_EQ(573u, text.size());
    EXPECT_EQ(400u, text.find('\0'));
    EXPECT_EQ(std::string(173, '\0'), text.substr(400));
    // The row's fingerprint is that of the file written.
    EXPECT_EQ(0xbcf403b1u, crc32_update(0, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()),
                                                                   text.size())));
}

TEST_F(dmp_check_cli, inputs_that_give_no_files_or_cannot_be_read)
{
    // A tape without files is never a pass: unverified, status 3, with the
    // stretch that was not recognised; a tape image read as a machine that
    // its timing does not fit tells how to read it as another.
    std::vector<uint32_t> noise(5000, 300);
    put("noise.dmp", dump_of_pulses(noise));
    process_result p = run({"files", "noise.dmp"});
    EXPECT_EQ(3, p.status);
    EXPECT_EQ("Unrecognised: 00:00.0 (5000 pulses, 0.7 s)\n"
              "unverified: no files found; 0.0% of the tape recognised; 1 unrecognised stretch: 00:00.0 (5000 pulses, "
              "0.7 s)\n",
              p.out);
    p = run({"files", data_file("openroms_plus4_pal_rom_romeo.tap")});
    EXPECT_EQ(3, p.status);
    // Its pilots lead to no block of the C64's, and its blocks are a signal
    // that no C64 loader reads: most of their pulses fall into the classes
    // of one turbo loader or another.
    EXPECT_EQ(0u, p.out.find("Unrecognised: 00:00.0 (70588 pulses, 41.5 s)\n"
                             "Pilot without a block: ROM loader 00:00.0 (16382 pulses, 7.1 s)\n"))
        << p.out;
    EXPECT_NE(std::string::npos,
              p.out.find("\nunverified: no files found; 0.0% of the tape recognised; 1 unrecognised stretch: "
                         "00:00.0 (70588 pulses, 41.5 s); 8 pilots without a block: "))
        << p.out;
    EXPECT_NE(std::string::npos,
              p.out.find(" and 5 more\nRead as C64/Generic PAL; --machine and --video read a tape image as another "
                         "machine.\n"))
        << p.out;

    // A header that gives no machine to decode with; --machine for a dump;
    // a tape image cut off inside a long pulse (the report, then the error).
    byte_list unknown = dump_of_pulses(noise);
    unknown[13] = 7;
    put("unknown.dmp", unknown);
    const char cut[] = "C64-TAPE-RAW\x01\x00\x00\x00\x03\x00\x00\x00\x30\x00\x10";
    ASSERT_TRUE(file_write(dir.file("cut.tap"), std::string(cut, sizeof cut - 1)));
    struct row {
        std::vector<std::string> args;
        const char *out;
        const char *err;
    };
    const row rows[] = {
        {{"files", "unknown.dmp"}, "", "zolvik-dmp: unknown.dmp: unknown machine type in the header (0, 1 and 2 are known)\n"},
        {{"extract", "unknown.dmp"}, "",
         "zolvik-dmp: unknown.dmp: unknown machine type in the header (0, 1 and 2 are known)\n"},
        {{"files", "noise.dmp", "--machine", "vic20"}, "",
         "zolvik-dmp: noise.dmp: --machine and --video are for tape images; a dump's header gives its machine\n"},
        {{"files", "cut.tap"},
         "unverified: no files found; 100.0% of the tape recognised\nRead as C64/Generic PAL; --machine and --video "
         "read a tape image as another machine.\n",
         "zolvik-dmp: cut.tap: tape image ends inside a long pulse\n"},
        {{"extract", "cut.tap"}, "unverified: no files found; 100.0% of the tape recognised\n",
         "zolvik-dmp: cut.tap: tape image ends inside a long pulse\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        p = run(r.args);
        EXPECT_EQ(1, p.status);
        EXPECT_EQ(r.out, p.out);
        EXPECT_EQ(r.err, p.err);
    }
    ASSERT_TRUE(require_program("python3", "python3"));
    p = run({"files", "cut.tap", "--json"});
    EXPECT_EQ(1, p.status);
    EXPECT_EQ("[[], 1, \"tape image ends inside a long pulse\"]\n",
              json_eval(dir, p.out, "[d['files'], d['status'], d['error']]").out);
    unlink(dir.file("report.json").c_str());
    EXPECT_EQ((std::vector<std::string>{"cut.tap", "noise.dmp", "unknown.dmp"}), dir_names(dir.path()));
}

}  // namespace
