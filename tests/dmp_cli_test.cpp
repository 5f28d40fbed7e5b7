// The zolvik-dmp program: its commands on real files, every error with its
// message and status, memory that does not grow with the file, and the names
// found offline against the names that the real tool printed while the
// device emulator streamed the same tape.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "format/tape_image.h"
#include "live_dump.h"
#include "process.h"
#include "raw_dump.h"
#include "tape.h"

namespace {

typedef std::vector<uint8_t> byte_list;

std::string text_of(const byte_list &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Lines of text that begin with prefix.
std::string lines_starting(const std::string &text, const std::string &prefix)
{
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, prefix.size(), prefix) == 0)
            result += text.substr(at, end - at);
        at = end;
    }
    return result;
}

class dmp_cli : public ::testing::Test {
protected:
    process_result run(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {ZOLVIK_DMP_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return process_run(argv, dir.path());
    }

    std::string put(const std::string &name, const byte_list &bytes)
    {
        std::string path = dir.file(name);
        EXPECT_TRUE(file_write(path, text_of(bytes)));
        return path;
    }

    // A real tape image converted to a dump of the machine, as dump_name.
    std::string converted(const char *image, const char *machine, const char *video, const char *dump_name)
    {
        process_result p = run({"dmp", std::string(ZOLVIK_TEST_DATA) + "/" + image, "-o", dump_name, "--machine",
                                machine, "--video", video});
        EXPECT_EQ(0, p.status) << p.err;
        return dump_name;
    }

    temp_dir dir;
};

// ---- Errors ----------------------------------------------------------------

TEST_F(dmp_cli, bad_dumps_get_a_message_and_status_1_from_every_command)
{
    byte_list good = dump_of(0, 0, 0, {780, 780});
    byte_list odd = good;
    odd.push_back(0x12);
    byte_list signature = good;
    signature[0] = 'X';
    struct row {
        const char *what;
        const byte_list *bytes;  // nullptr: no file
        const char *message;
    };
    const byte_list empty;
    const byte_list short_header(good.begin(), good.begin() + 19);
    const row rows[] = {
        {"missing file", nullptr, "cannot open the file: No such file or directory"},
        {"empty file", &empty, "empty file: not a dump"},
        {"short header", &short_header, "file too short for a dump header (20 bytes)"},
        {"wrong signature", &signature, "not a dump: the signature \"ZOLV-TAP-RAW\" is missing"},
        {"odd sample bytes", &odd, "odd number of sample bytes: the file ends in half a sample"},
    };
    for (const row &r : rows) {
        std::string path = dir.file("bad.dmp");
        unlink(path.c_str());
        if (r.bytes != nullptr)
            put("bad.dmp", *r.bytes);
        const std::vector<std::vector<std::string>> commands = {
            {"info", path}, {"names", path}, {"tap", path, "-o", "out.tap"}, {"histogram", path}};
        for (const std::vector<std::string> &command : commands) {
            SCOPED_TRACE(std::string(r.what) + ", " + command[0]);
            process_result p = run(command);
            EXPECT_EQ(1, p.status);
            EXPECT_EQ("zolvik-dmp: " + path + ": " + r.message + "\n", p.err);
            EXPECT_EQ("", p.out);
            EXPECT_FALSE(file_exists(dir.file("out.tap")));
        }
    }
}

TEST_F(dmp_cli, bad_tape_images_get_a_message_and_status_1_and_leave_no_dump)
{
    byte_list good = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 0, 0, 0, 5, 0, 0, 0, 0x30};
    byte_list signature = good;
    signature[0] = 'D';
    byte_list version = good;
    version[12] = 3;
    byte_list machine = good;
    machine[13] = 4;
    byte_list truncated = good;
    truncated.insert(truncated.end(), {0x00, 0x10});
    struct row {
        const char *what;
        byte_list bytes;
        std::vector<std::string> options;
        const char *message;
    };
    const row rows[] = {
        {"short header", byte_list(good.begin(), good.begin() + 10), {},
         "file too short for a tape image header (20 bytes)"},
        {"signature", signature, {}, "not a tape image: the signature \"C64-TAPE-RAW\" is missing"},
        {"version", version, {}, "unknown tape image version (0, 1 and 2 are known)"},
        {"machine", machine, {}, "unknown machine or video standard: no clock to convert with"},
        {"truncated long pulse", truncated, {}, "tape image ends inside a long pulse"},
        {"truncated, another machine", truncated, {"--machine", "vic20"}, "tape image ends inside a long pulse"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = put("bad.tap", r.bytes);
        std::vector<std::string> args = {"dmp", path, "-o", "out.dmp"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        process_result p = run(args);
        EXPECT_EQ(1, p.status);
        EXPECT_EQ("zolvik-dmp: " + path + ": " + r.message + "\n", p.err);
        EXPECT_FALSE(file_exists(dir.file("out.dmp"))) << "a failed conversion leaves no output";
    }
    process_result p = run({"dmp", dir.file("none.tap"), "-o", "out.dmp"});
    EXPECT_EQ(1, p.status);
    EXPECT_EQ("zolvik-dmp: " + dir.file("none.tap") + ": cannot open the file: No such file or directory\n", p.err);
    EXPECT_FALSE(file_exists(dir.file("out.dmp")));
}

TEST_F(dmp_cli, wrong_command_lines_get_a_message_and_status_1)
{
    std::string dump = put("a.dmp", dump_of(0, 0, 0, {780}));
    struct row {
        std::vector<std::string> args;
        const char *message;
    };
    const row rows[] = {
        {{}, "no command given"},
        {{"play", dump}, "unknown command: play"},
        {{"info"}, "no input file given"},
        {{"tap", dump}, "the output file is missing (-o FILE)"},
        {{"dmp", dump}, "the output file is missing (-o FILE)"},
        {{"info", dump, "-o", "x"}, "-o is for tap and dmp"},
        {{"info", dump, "extra"}, "one input file only: extra"},
        {{"histogram", dump, "--bin", "0"}, "--bin takes 1 to 64: 0"},
        {{"histogram", dump, "--bin", "65"}, "--bin takes 1 to 64: 65"},
        {{"names", dump, "--svg", "x.svg"}, "--bin and --svg are for histogram"},
        {{"dmp", dump, "-o", "x", "--machine", "c128"}, "--machine takes c64, vic20 or c16: c128"},
        {{"dmp", dump, "-o", "x", "--video", "secam"}, "--video takes pal or ntsc: secam"},
        {{"tap", dump, "-o", "x", "--video", "pal"},
         "--machine and --video are for info, names, files, extract, compare, histogram and dmp"},
        {{"tap", dump, "-o"}, "-o needs a file"},
        {{"names", dump, "-x"}, "unknown option: -x"},
        {{"names", dump, "--log"}, "--log is for histogram"},
        {{"tap", dump, "-o", "x", "--json"}, "--json is for info, names, files, compare and histogram"},
        {{"extract", dump, "--json"}, "--json is for info, names, files, compare and histogram"},
        {{"files", dump, "-d", "x"}, "-d is for extract"},
        {{"extract", dump, "-d"}, "-d needs a directory"},
        {{"compare", dump}, "compare takes two captures or more"},
        {{"files"}, "no input file given"},
        {{"info", dump, "--force"}, "--force is for histogram, tap and dmp"},
        {{"histogram", dump, "--force=yes"}, "--force takes no value"},
        {{"info", dump, "--machine"}, "--machine needs c64, vic20 or c16"},
        {{"histogram", dump, "--bin=0"}, "--bin takes 1 to 64: 0"},
        {{"names", dump, "--nosuch"}, "unknown option: --nosuch"},
        {{"names", "-xyz", dump}, "unknown option: -x"},
        {{"tap", "--", dump, "-o", "x"}, "one input file only: -o"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        process_result p = run(r.args);
        EXPECT_EQ(1, p.status);
        EXPECT_EQ(std::string("zolvik-dmp: ") + r.message + "\nTry 'zolvik-dmp --help'.\n", p.err);
        EXPECT_EQ("", p.out);
    }
    process_result help = run({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("Usage: zolvik-dmp info FILE [--json]\n"));
}

// An option's value as the next word or after "=" (a letter's also joined
// to it), and options before the command or between the inputs: the same run.
TEST_F(dmp_cli, options_are_read_in_every_form_and_place)
{
    std::string dump = put("a.dmp", dump_of(0, 0, 0, {780, 780, 1072, 1400}));
    process_result first = run({"histogram", dump, "--bin", "8", "--log"});
    ASSERT_EQ(0, first.status) << first.err;
    const std::vector<std::string> forms[] = {
        {"histogram", dump, "--bin=8", "--log"},
        {"--log", "histogram", "--bin", "8", dump},
        {"--bin=8", "--log", "histogram", "--", dump},
        {"histogram", dump, "--bi=8", "--lo"},
    };
    for (const std::vector<std::string> &form : forms) {
        SCOPED_TRACE(form[0] + " " + form[1]);
        process_result p = run(form);
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(first.out, p.out);
    }
    EXPECT_EQ(0, run({"tap", dump, "-onew.tap"}).status);
    EXPECT_TRUE(file_exists(dir.file("new.tap")));
    EXPECT_EQ(0, run({"tap", "--force", dump, "-o", "new.tap"}).status);
}

TEST_F(dmp_cli, outputs_that_cannot_be_written)
{
    byte_list bytes = dump_of(0, 0, 0, {780, 1072});
    std::string dump = put("a.dmp", bytes);

    // The output would be the input: refused before the input is touched.
    process_result p = run({"tap", dump, "-o", dump});
    EXPECT_EQ(1, p.status);
    EXPECT_EQ("zolvik-dmp: " + dump + ": the output would overwrite the input\n", p.err);
    EXPECT_EQ(text_of(bytes), file_read(dump));

    // A full device, written into with --force: the write error, and the
    // device stays.
    p = run({"tap", dump, "-o", "/dev/full", "--force"});
    EXPECT_EQ(1, p.status);
    EXPECT_EQ("zolvik-dmp: /dev/full: write error: No space left on device\n", p.err);
    struct stat st;
    EXPECT_EQ(0, stat("/dev/full", &st));

    // A directory that does not exist.
    p = run({"histogram", dump, "--svg", dir.file("no/such.svg")});
    EXPECT_EQ(1, p.status);
    EXPECT_EQ("zolvik-dmp: " + dir.file("no/such.svg") + ": cannot create the file: No such file or directory\n",
              p.err);

    // A header field that the device never writes: tap refuses, names and
    // histogram warn and go on, info shows it and fails.
    bytes[13] = 7;
    dump = put("machine.dmp", bytes);
    const std::string message = "unknown machine type in the header (0, 1 and 2 are known)";
    p = run({"tap", dump, "-o", "out.tap"});
    EXPECT_EQ(1, p.status);
    EXPECT_EQ("zolvik-dmp: " + dump + ": " + message + "\n", p.err);
    EXPECT_FALSE(file_exists(dir.file("out.tap")));
    p = run({"names", dump});
    EXPECT_EQ(0, p.status);
    EXPECT_EQ("zolvik-dmp: " + dump + ": warning: " + message + "\n", p.err);
    p = run({"info", dump});
    EXPECT_EQ(1, p.status);
    EXPECT_NE(p.out.find("Machine:       unknown (7)\n"), std::string::npos) << p.out;
    EXPECT_EQ("zolvik-dmp: " + dump + ": " + message + "\n", p.err);
}

// Paths given by the user reach the terminal with their control bytes
// escaped, in errors and in reports alike.
TEST_F(dmp_cli, control_bytes_in_the_paths_given_are_escaped)
{
    put("a\x1b[2J.dmp", dump_of(0, 0, 0, {780, 1072}));
    process_result p = run({"info", "no\x1b]0;owned\x07.dmp"});
    EXPECT_EQ(1, p.status);
    EXPECT_EQ("zolvik-dmp: no\\x1B]0;owned\\x07.dmp: cannot open the file: No such file or directory\n", p.err);
    p = run({"info", "a\x1b[2J.dmp"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(0u, p.out.find("File:          a\\x1B[2J.dmp\n")) << p.out;
    p = run({"tap", "a\x1b[2J.dmp", "-o", "out\x7f.tap"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(0u, p.out.find("out\\x7F.tap: tape image version 1")) << p.out;
}

// ---- Outputs whole or not at all ---------------------------------------------

// A tape image header for version 1, C64 PAL, with its size field.
std::string tap_header(uint32_t size)
{
    std::string header = "C64-TAPE-RAW";
    header += std::string("\x01\x00\x00\x00", 4);
    for (int shift = 0; shift < 32; shift += 8)
        header += static_cast<char>(size >> shift);
    return header;
}

// An output that fails part of the way, whether its input turns out bad at
// the end or the disk fills up (a file size limit makes writes fail as a full
// disk does), leaves the file that it would replace as it was, and nothing
// beside it.
TEST_F(dmp_cli, a_failed_output_leaves_the_file_it_would_replace)
{
    put("a.dmp", dump_of(0, 0, 0, std::vector<uint32_t>(5000, 780)));
    ASSERT_TRUE(file_write(dir.file("good.tap"), tap_header(5000) + std::string(5000, '\x30')));
    ASSERT_TRUE(file_write(dir.file("cut.tap"), tap_header(5002) + std::string(5000, '\x30') + '\0' + '\x10'));
    struct row {
        const char *what;
        std::vector<std::string> args;
        long long file_size_limit;
        const char *message;
    };
    const row rows[] = {
        {"a tape image cut off in its last pulse", {"dmp", "cut.tap", "-o", "out.dmp", "--force"}, -1,
         "cut.tap: tape image ends inside a long pulse"},
        {"a dump to a full disk", {"dmp", "good.tap", "-o", "out.dmp", "--force"}, 4096,
         "out.dmp: write error: File too large"},
        {"a tape image to a full disk", {"tap", "a.dmp", "-o", "out.tap", "--force"}, 4096,
         "out.tap: write error: File too large"},
        {"a picture to a full disk", {"histogram", "a.dmp", "--svg", "out.svg"}, 4096,
         "out.svg: write error: File too large"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string &target = r.args[3];
        const std::string old = "the file of an earlier run\n";
        ASSERT_TRUE(file_write(dir.file(target), old));
        child_setup setup;
        setup.file_size_limit = r.file_size_limit;
        std::vector<std::string> argv = {ZOLVIK_DMP_BINARY};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        process_result p = process_run_with(argv, dir.path(), setup);
        EXPECT_EQ(1, p.status);
        EXPECT_EQ("zolvik-dmp: " + std::string(r.message) + "\n", p.err);
        EXPECT_EQ(old, file_read(dir.file(target)));
        std::vector<std::string> names = {"a.dmp", "cut.tap", "good.tap", target};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, dir_names(dir.path())) << "a temporary file was left";
        unlink(dir.file(target).c_str());
    }
}

// Sets the umask that the children of a test get, and puts the old one back.
class umask_guard {
public:
    explicit umask_guard(mode_t mask) : old_(umask(mask)) {}
    ~umask_guard() { umask(old_); }
    umask_guard(const umask_guard &) = delete;
    umask_guard &operator=(const umask_guard &) = delete;

private:
    mode_t old_;
};

// A finished output takes the place of what was at its path: a symlink is
// replaced itself, and the file it points to is left alone, whether it
// exists or not. A new file gets the mode of any new file under the umask.
TEST_F(dmp_cli, a_finished_output_replaces_a_symlink_itself)
{
    umask_guard mask(027);
    put("a.dmp", dump_of(0, 0, 0, {780, 1072, 0xFFFF, 5}));
    ASSERT_EQ(0, run({"tap", "a.dmp", "-o", "new.tap"}).status);
    ASSERT_EQ(0, run({"histogram", "a.dmp", "--svg", "new.svg"}).status);
    struct stat st;
    ASSERT_EQ(0, stat(dir.file("new.tap").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    const std::string target = "the file that the link points to\n";
    ASSERT_TRUE(file_write(dir.file("target.tap"), target));
    ASSERT_EQ(0, symlink("target.tap", dir.file("link.tap").c_str()));
    ASSERT_EQ(0, symlink("nowhere.svg", dir.file("dangling.svg").c_str()));
    process_result p = run({"tap", "a.dmp", "-o", "link.tap", "--force"});
    EXPECT_EQ(0, p.status) << p.err;
    p = run({"histogram", "a.dmp", "--svg", "dangling.svg"});
    EXPECT_EQ(0, p.status) << p.err;

    for (const char *name : {"link.tap", "dangling.svg"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(0, lstat(dir.file(name).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0640u, st.st_mode & 07777);
    }
    EXPECT_EQ(file_read(dir.file("new.tap")), file_read(dir.file("link.tap")));
    EXPECT_EQ(file_read(dir.file("new.svg")), file_read(dir.file("dangling.svg")));
    EXPECT_EQ(target, file_read(dir.file("target.tap")));
    EXPECT_EQ((std::vector<std::string>{"a.dmp", "dangling.svg", "link.tap", "new.svg", "new.tap", "target.tap"}),
              dir_names(dir.path()));
}

// ---- The commands ------------------------------------------------------------

TEST_F(dmp_cli, info_in_words)
{
    // Mode 3 on a C16 NTSC: 780 and 1072 counts, two 0xFFFF and 100 (one gap
    // of 131,172 counts), 8 counts. Tape time: 133,032 counts, 66.5 ms.
    std::string dump = put("a.dmp", dump_of(3, 2, 1, {780, 1072, 0xFFFF, 0xFFFF, 100, 8}));
    process_result p = run({"info", dump});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ("File:          " + dump +
                  "\n"
                  "Signature:     ZOLV-TAP-RAW\n"
                  "Sampling:      both edges, half-waves, first edge rising (mode 3)\n"
                  "Machine:       C16 (2)\n"
                  "Video:         NTSC (1)\n"
                  "Sample clock:  2000000 Hz\n"
                  "Samples:       6 (2 of them 0xFFFF)\n"
                  "Tape time:     00:00.0\n"
                  "Pulses:        4 (1 of 1024 us or more)\n"
                  // TAP values at the C16 NTSC clock of 894,886 Hz, as histogram
                  // gives them: 390 us, the middle of value 97, is 349.0
                  // cycles, 43.6 units of 8.
                  "Lengths:       shortest 4.0 us, longest 0.066 s, median value 97 (388 us, TAP $2C)\n"
                  "Peaks:         value 1 (4 us, TAP $01, 25.0 % within 12 us), value 97 (388 us, TAP $2C, 25.0 % "
                  "within 12 us), value 134 (536 us, TAP $3C, 25.0 % within 12 us)\n"
                  "In classes:    ROM 50.0 %, TT250 0.0 %, Turrican 0.0 %\n"
                  "Names:         none found; looked for the headers of the ROM loader, Turbo Tape 250 and "
                  "Turrican;\n"
                  "               the header decoders work on C64 pulse lengths, so a VIC20 or C16 tape shows no "
                  "names here; zolvik-dmp files reads its files and their names\n",
              p.out);
    EXPECT_EQ("", p.err);

    dump = put("b.dmp", dump_of(0, 0, 0, {}));
    p = run({"info", dump});
    EXPECT_EQ(0, p.status);
    EXPECT_NE(p.out.find("Sampling:      single edge, full waves (mode 0 or 1; the first edge is not recorded)\n"
                         "Machine:       C64/Generic (0)\n"
                         "Video:         PAL (0)\n"),
              std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("Samples:       0 (0 of them 0xFFFF)\nTape time:     00:00.0\nPulses:        0 (0 of "
                         "1024 us or more)\n"),
              std::string::npos)
        << p.out;
}

// A ROM program header built pulse by pulse: a gap, a pilot of 5,100 short
// pulses, 30 bytes of 20 pulses, and the long pulse on which the name is
// reported.
std::vector<uint32_t> rom_header_samples(const char *name, uint64_t *counts_before_report, size_t *report_sample)
{
    const uint32_t s = 780, m = 1072, l = 1397;
    std::vector<uint32_t> samples = {0xFFFF, 0xFFFF, 0xFFFF, 100};
    samples.insert(samples.end(), 5100, s);
    uint8_t bytes[30] = {0x89, 0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81, 0x03, 0x01, 0x08, 0x00, 0x10};
    memset(bytes + 14, ' ', 16);
    memcpy(bytes + 14, name, strlen(name));
    for (uint8_t byte : bytes) {
        samples.insert(samples.end(), {l, m});
        for (int bit = 0; bit < 8; bit++)
            samples.insert(samples.end(), {byte >> bit & 1 ? m : s, byte >> bit & 1 ? s : m});
        samples.insert(samples.end(), {s, m});
    }
    *report_sample = samples.size();
    *counts_before_report = 3 * 65536 + 100 + 5100ull * s + 30ull * (l + m + 9 * (s + m));
    samples.push_back(l);
    samples.insert(samples.end(), 1000, s);
    return samples;
}

TEST_F(dmp_cli, names_with_the_tape_time_and_sample_of_each_header)
{
    // By hand: 3 x 65,536 + 100 counts of gap, 5,100 x 780 of pilot, 30 bytes
    // of 19,137: 4,748,818 counts before the reporting sample, 2.37 s, and
    // the reporting sample is number 4 + 5,100 + 600.
    uint64_t counts = 0;
    size_t sample = 0;
    std::vector<uint32_t> samples = rom_header_samples("HANDMADE", &counts, &sample);
    EXPECT_EQ(4748818u, counts);
    EXPECT_EQ(5704u, sample);
    // A second header after a minute of silence (1,831 x 0xFFFF).
    std::vector<uint32_t> second = rom_header_samples("SECOND", &counts, &sample);
    samples.insert(samples.end(), 1831 - 3, 0xFFFF);
    samples.insert(samples.end(), second.begin(), second.end());
    // A third after 40,000 pulses of 1,000 counts, in the file's second
    // 64 KiB block, so that the time carries over from block to block.
    std::vector<uint32_t> third = rom_header_samples("THIRD", &counts, &sample);
    samples.insert(samples.end(), 40000, 1000);
    samples.insert(samples.end(), third.begin(), third.end());

    std::string dump = put("a.dmp", dump_of(0, 0, 0, samples));
    process_result p = run({"names", dump});
    EXPECT_EQ(0, p.status) << p.err;
    // The second: the first part's 4,748,818 + 1,397 + 1,000 x 780 counts,
    // 1,828 x 65,536 more of silence, then 4,748,818 again: 130,078,841
    // counts, 65.04 s; sample 5,704 + 1,001 + 1,828 + 5,704. The third: the
    // second part ends at 130,860,238 counts, then 40,000,000 and 4,748,818:
    // 175,609,056 counts, 87.80 s; sample 15,238 + 40,000 + 5,704, at byte
    // 121,904 of the file.
    EXPECT_EQ("Filename intercepted: HANDMADE.\n"
              "  at 00:02.3 (sample 5704)\n"
              "Filename intercepted: SECOND.\n"
              "  at 01:05.0 (sample 14237)\n"
              "Filename intercepted: THIRD.\n"
              "  at 01:27.8 (sample 60942)\n",
              p.out);
    EXPECT_EQ("", p.err);
}

TEST_F(dmp_cli, tap_and_dmp_write_files_and_say_what_they_wrote)
{
    std::string dump = put("a.dmp", dump_of(2, 1, 0, {780, 0xFFFF, 5, 1072}));
    process_result p = run({"tap", dump, "-o", "a.tap"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ("a.tap: tape image version 2, VIC20 PAL (1108405 Hz), 3 pulses (1 as cycle counts), 6 data bytes\n",
              p.out);
    // 780 counts: 54.03 units, 54; 65,541: 36,322.99 cycles; 1,072: 74.26.
    const char tap[] = "C64-TAPE-RAW\x02\x01\x00\x00\x06\x00\x00\x00\x36\x00\xE3\x8D\x00\x4A";
    EXPECT_EQ(std::string(tap, sizeof tap - 1), file_read(dir.file("a.tap")));

    p = run({"dmp", "a.tap", "-o", "b.dmp"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ("b.dmp: 3 pulses, 8 sample bytes\n", p.out);
    // 432 cycles: 779.5 counts; 36,323: 65,541.0; 592: 1,068.2.
    EXPECT_EQ(text_of(dump_of(2, 1, 0, {779, 0xFFFF, 5, 1068})), file_read(dir.file("b.dmp")));

    // An existing output is replaced with --force.
    p = run({"dmp", "a.tap", "-o", "b.dmp", "--machine", "c64", "--video", "ntsc", "--force"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(text_of(dump_of(2, 0, 1, {845, 0xFFFF, 5496, 1158})), file_read(dir.file("b.dmp")));
}

TEST_F(dmp_cli, histogram_counts_as_text_and_as_a_picture)
{
    // 10 pulses of value 97, 5 of 134, 1 of 20, a gap.
    std::vector<uint32_t> samples(10, 780);
    samples.insert(samples.end(), 5, 1072);
    samples.insert(samples.end(), {160, 0xFFFF, 4});
    std::string dump = put("a.dmp", dump_of(0, 0, 0, samples));
    process_result p = run({"histogram", dump, "--bin", "8", "--svg", "a.svg"});
    EXPECT_EQ(0, p.status) << p.err;
    // Against the C64 PAL's classes, with the tape image values at 985,248
    // Hz: 780 counts are 48.03 units ($30), 1,072 counts 66.03 ($42). No
    // file is found on so short a tape: the ROM loader's classes are shown.
    EXPECT_EQ(0u, p.out.find("Pulse lengths: 17 pulses, rows of 8 pulse values (32 us)\n"
                             "Classes of the C64/Generic PAL at 985248 Hz; TAP: tape image values of 8 cycles "
                             "(8.12 us)\n"
                             "         us        TAP     value     pulses\n"
                             "    64-  95    $08-$0C   16- 23          1  ####\n"
                             "    96- 127    $0C-$10   24- 31          0\n"))
        << p.out;
    EXPECT_NE(p.out.find("   384- 415    $2F-$33   96-103         10  " + std::string(40, '#') +
                         "  ROM short  <- ROM short $30 +0.1 %\n"),
              std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("   512- 543    $3F-$43  128-135          5  " + std::string(20, '#') + std::string(20, ' ') +
                         "  ROM medium  <- ROM medium $42 +0.4 %\n"),
              std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("  1024 us or more           1  (gaps, not shown)\n"), std::string::npos) << p.out;
    std::string svg = file_read(dir.file("a.svg"));
    EXPECT_NE(svg.find("(TAP $30, value 97): 10 pulses"), std::string::npos);
    EXPECT_NE(svg.find("(TAP $42, value 134): 5 pulses"), std::string::npos);
    EXPECT_NE(svg.find("Pulse lengths of " + dump), std::string::npos);
}

// The ROM loader's tapes of the VIC-20 and the Plus/4 against their own
// machine's classes, in their own tape image units: the rows that hold the
// peaks, each nominal length marked with the speed measured at it. By hand
// from the images: on the VIC-20 PAL the short pulses are $2B and $2C (344
// and 352 cycles, 620 and 635 counts: values 77 and 79), their mean 630.85
// counts, 43.70 units, 0.7 % short of $2C. The Plus/4's long pulses ($D5,
// 1,922 us) were gaps on the C64's classes, which end at 853 us. Their files
// are all of the ROM loader, so its classes are the only ones shown.
TEST_F(dmp_cli, histogram_of_real_tapes_against_their_machines_classes)
{
    struct row {
        const char *image, *machine, *video;
        std::vector<std::string> lines;
    };
    const std::string b40(40, '#');
    const std::vector<row> rows = {
        {"openroms_vic20_pal_rom_romeo.tap", "vic20", "pal",
         {"Classes of the VIC20 PAL at 1108405 Hz; TAP: tape image values of 8 cycles (7.22 us)\n",
          "   304- 319    $2A-$2C   76- 79      48704  " + b40 +
              "  ROM short  <- ROM short $2C -0.7 %\n",
          "   448- 463    $3E-$40  112-115      15202  " + std::string(13, '#') + std::string(27, ' ') +
              "  ROM medium  <- ROM medium $3F -0.2 %\n",
          "   592- 607    $52-$54  148-151       1791  ##" + std::string(38, ' ') +
              "  ROM long  <- ROM long $54 +0.0 %\n",
          "  1024 us or more           3  (gaps, not shown)\n",
          "  ROM short    nominal $2C ( 318 us)  peak  315.4 us ($2C)   -0.7 %      49282 pulses in the class\n"}},
        {"openroms_vic20_ntsc_rom_romeo.tap", "vic20", "ntsc",
         {"Classes of the VIC20 NTSC at 1022727 Hz; TAP: tape image values of 8 cycles (7.82 us)\n",
          "   336- 351    $2B-$2D   84- 87      48696  " + b40 +
              "  ROM short  <- ROM short $2C -0.2 %\n",
          "   480- 495    $3D-$3F  120-123      15543  " + std::string(13, '#') + std::string(27, ' ') +
              "  ROM medium  <- ROM medium $3F +0.2 %\n",
          "   656- 671    $54-$56  164-167       1828  ##" + std::string(38, ' ') +
              "  ROM long  <- ROM long $54 +0.2 %\n",
          "  1024 us or more           3  (gaps, not shown)\n"}},
        {"openroms_plus4_pal_rom_romeo.tap", "c16", "pal",
         {"Classes of the C16 PAL at 886724 Hz; TAP: tape image values of 8 cycles (9.02 us)\n",
          "   480- 495    $35-$37  120-123      37051  " + b40 + "  ROM short  <- ROM short $36 -0.7 %\n",
          "   960- 975    $6A-$6C  240-243      16271  " + std::string(18, '#') + std::string(22, ' ') +
              "  ROM medium  <- ROM medium $6B +0.0 %\n",
          "  1920-1935    $D5-$D7  480-483       1828  ##" + std::string(38, ' ') +
              "  ROM long  <- ROM long $D5 +0.0 %\n",
          "  2816 us or more           1  (gaps, not shown)\n",
          "  ROM long     nominal $D5 (1922 us)  peak 1922.1 us ($D5)   +0.0 %       1828 pulses in the class\n"}},
        {"openroms_plus4_ntsc_rom_romeo.tap", "c16", "ntsc",
         {"Classes of the C16 NTSC at 894886 Hz; TAP: tape image values of 8 cycles (8.94 us)\n",
          "   480- 495    $36-$37  120-123      37035  " + b40 + "  ROM short  <- ROM short $36 -0.6 %\n",
          "   944- 959    $6A-$6B  236-239      18284  " + std::string(20, '#') + std::string(20, ' ') +
              "  ROM medium  <- ROM medium $6B +0.2 %\n",
          "  1904-1919    $D5-$D7  476-479       1828  ##" + std::string(38, ' ') +
              "  ROM long  <- ROM long $D5 +0.1 %\n",
          "  2816 us or more           1  (gaps, not shown)\n"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.image);
        std::string dump = converted(r.image, r.machine, r.video, "image.dmp");
        process_result p = run({"histogram", dump, "--svg", "image.svg"});
        EXPECT_EQ(0, p.status) << p.err;
        for (const std::string &line : r.lines)
            EXPECT_NE(p.out.find(line), std::string::npos) << line << "\nin\n" << p.out;
        std::string svg = file_read(dir.file("image.svg"));
        EXPECT_NE(svg.find(std::string("classes of the ") + (r.machine[0] == 'v' ? "VIC20 " : "C16 ")),
                  std::string::npos);
        EXPECT_NE(svg.find(">TAP</text>"), std::string::npos);
        unlink(dir.file("image.dmp").c_str());
    }
    // The pictures' classes in their own units: the VIC-20's short pulses
    // from $21 (238 us at 1,108,405 Hz), the C16's long ones to $12C (2,716
    // us at 886,724 Hz), with the nominal $D5 marked where the peak is.
    converted("openroms_vic20_pal_rom_romeo.tap", "vic20", "pal", "vic.dmp");
    ASSERT_EQ(0, run({"histogram", "vic.dmp", "--svg", "vic.svg"}).status);
    EXPECT_NE(file_read(dir.file("vic.svg")).find("ROM short: TAP $21-$33 (238-375 &#181;s)"), std::string::npos);
    converted("openroms_plus4_pal_rom_romeo.tap", "c16", "pal", "plus4.dmp");
    ASSERT_EQ(0, run({"histogram", "plus4.dmp", "--svg", "plus4.svg"}).status);
    std::string svg = file_read(dir.file("plus4.svg"));
    EXPECT_NE(svg.find("ROM long: TAP $8E-$12C (1281-2716 &#181;s)"), std::string::npos);
    EXPECT_NE(svg.find("nominal $D5</title>$D5 +0.0 %</text>"), std::string::npos);
    EXPECT_NE(svg.find("1 of 2816 &#181;s or more not shown"), std::string::npos);
}

// The classes shown are those of the loaders whose files are on the tape,
// in the text, the JSON and the picture alike; on one edge and on both.
TEST_F(dmp_cli, histogram_shows_the_classes_of_the_loaders_on_the_tape)
{
    struct row {
        const char *what;
        std::vector<tape_format> files;
        int mode;
    };
    const std::vector<row> rows = {
        {"ROM loader only", {TAPE_FORMAT_ROM, TAPE_FORMAT_ROM}, 0},
        {"Turbo Tape 250 only, both edges", {TAPE_FORMAT_TT250}, 2},
        {"all three", {TAPE_FORMAT_ROM, TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN}, 0},
        {"all three, both edges", {TAPE_FORMAT_TURRICAN, TAPE_FORMAT_ROM, TAPE_FORMAT_TT250}, 2},
        {"loaders further down the table",
         {tape_format_of(tape_loader::freeload), tape_format_of(tape_loader::hitec), tape_format_of(tape_loader::jetload)},
         0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        tape_desc tape;
        tape_desc_init(&tape);
        bool on_tape[tape_loader_count] = {};
        for (tape_format format : r.files) {
            ASSERT_NE(tape_add_file(&tape, format, reinterpret_cast<const uint8_t *>("F"), 1), nullptr);
            for (const tape_loader_format &f : tape_loader_formats)
                on_tape[static_cast<int>(f.loader)] |= f.format == format;
        }
        std::vector<uint32_t> pulses;
        tape_synthesize(&tape, &pulses);
        if (r.mode >= 2)
            tape_split_half_waves(&pulses);
        byte_list dump;
        tape_write_dump(pulses, r.mode, 0, 0, &dump);
        put("t.dmp", dump);
        const process_result text = run({"histogram", "t.dmp", "--svg", "t.svg"});
        ASSERT_EQ(0, text.status) << text.err;
        const std::string svg = file_read(dir.file("t.svg"));
        // Every class shown has a colour of its own.
        EXPECT_EQ(std::string::npos, svg.find("(null)")) << svg;
        EXPECT_EQ(std::string::npos, svg.find("fill=\"\"")) << svg;
        const process_result json = run({"histogram", "t.dmp", "--json"});
        ASSERT_EQ(0, json.status) << json.err;
        for (int l = 0; l < tape_loader_count; ++l) {
            const std::string name = tape_loaders[l].short_name;
            SCOPED_TRACE(name);
            // Each class's line of the speeds, its lane in the picture.
            for (int c = 0; c < tape_loaders[l].classes; ++c) {
                const std::string speed = "\n  " + name + " " + tape_loaders[l].class_names[c] + " ";
                EXPECT_EQ(on_tape[l], text.out.find(speed) != std::string::npos) << text.out;
            }
            EXPECT_EQ(on_tape[l], svg.find(">" + name + "</text>") != std::string::npos);
            EXPECT_EQ(on_tape[l], json.out.find("{\"loader\":\"" + name + "\"") != std::string::npos) << json.out;
            EXPECT_EQ(on_tape[l], text.out.find(name + " ") != std::string::npos) << text.out;
        }
    }
}

TEST_F(dmp_cli, histogram_on_a_logarithmic_scale_shows_a_single_pulse)
{
    // The Plus/4 tape holds one pulse at 1,376 to 1,407 counts among 37,051
    // in the fullest row: one character of 40, or log(2) / log(37,052) of
    // them, 2.6: three.
    std::string dump = converted("openroms_plus4_pal_rom_romeo.tap", "c16", "pal", "a.dmp");
    const std::string row = "   688- 703    $4C-$4E  172-175          1  ";
    process_result p = run({"histogram", dump});
    EXPECT_NE(p.out.find(row + "#" + std::string(39, ' ') + "  ROM medium\n"), std::string::npos) << p.out;
    p = run({"histogram", dump, "--log", "--svg", "a.svg"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_NE(p.out.find("rows of 4 pulse values (16 us), bars on a logarithmic scale\n"), std::string::npos);
    EXPECT_NE(p.out.find(row + "###" + std::string(37, ' ') + "  ROM medium\n"), std::string::npos) << p.out;
    std::string svg = file_read(dir.file("a.svg"));
    EXPECT_NE(svg.find("pulses on a logarithmic scale"), std::string::npos);
    EXPECT_NE(svg.find(">10000</text>"), std::string::npos) << "the pulse axis by powers of ten";
}

// Why info and names find no name on a VIC20 or C16 tape, and where to look.
const std::string c64_only = "the header decoders work on C64 pulse lengths, so a VIC20 or C16 tape shows no "
                             "names here; zolvik-dmp files reads its files and their names";

// Where info and names say they looked when they found no name.
TEST_F(dmp_cli, no_name_found_says_where_names_are_looked_for)
{
    const std::string note =
        "No file name found: looked for the headers of the ROM loader, Turbo Tape 250 and Turrican;\n" + c64_only +
        ".\n";
    for (const char *machine : {"vic20", "c16"}) {
        SCOPED_TRACE(machine);
        std::string image =
            machine[0] == 'v' ? "openroms_vic20_pal_rom_romeo.tap" : "openroms_plus4_pal_rom_romeo.tap";
        std::string dump = converted(image.c_str(), machine, "pal", "a.dmp");
        process_result p = run({"names", dump});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(note, p.out);
        p = run({"info", dump});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_NE(p.out.find("Names:         none found; looked for the headers of the ROM loader, Turbo Tape 250 and "
                             "Turrican;\n               " + c64_only + "\n"),
                  std::string::npos)
            << p.out;
        // Where they point: files reads the tape's file and its name.
        p = run({"files", dump});
        EXPECT_EQ(0, p.status) << p.out << p.err;
        EXPECT_NE(p.out.find("\"ROMEO & JULIET\""), std::string::npos) << p.out;
        unlink(dir.file("a.dmp").c_str());
    }
    // A name found: no note, and info counts it.
    std::string dump = converted("openroms_c64_pal_rom_romeo.tap", "c64", "pal", "c64.dmp");
    process_result p = run({"names", dump});
    EXPECT_EQ("Filename intercepted: ROMEO & JULIET.\n  at 00:10.6 (sample 27736)\n", p.out);
    p = run({"info", dump});
    EXPECT_NE(p.out.find("Names:         1 found (zolvik-dmp names lists them)\n"), std::string::npos) << p.out;
}

// ---- Tape images as input ------------------------------------------------------

// The text from the line after the one that begins with prefix.
std::string after_line(const std::string &text, const std::string &prefix)
{
    size_t at = text.find(prefix);
    EXPECT_NE(std::string::npos, at) << text;
    at = text.find('\n', at);
    return at == std::string::npos ? "" : text.substr(at + 1);
}

// info, names and histogram read a tape image as the dump that dmp makes of
// it, with the same --machine and --video: the same report, but for the
// file's name and kind in info.
TEST_F(dmp_cli, a_tape_image_reads_as_the_dump_converted_from_it)
{
    // A version 2 image too: a tape of both edges, through tap.
    byte_list both;
    tape_build_demo(&both, 2, 0, 0);
    put("both.dmp", both);
    ASSERT_EQ(0, run({"tap", "both.dmp", "-o", "both.tap"}).status);
    struct image {
        std::string file;
        std::vector<std::string> options;
    };
    const std::string data = std::string(ZOLVIK_TEST_DATA) + "/";
    const image images[] = {
        {data + "openroms_c64_pal_rom_romeo_damaged.tap", {}},
        {data + "openroms_vic20_pal_rom_romeo.tap", {"--machine", "vic20"}},
        {data + "openroms_plus4_ntsc_rom_romeo.tap", {"--machine", "c16", "--video", "ntsc"}},
        {dir.file("both.tap"), {}},
    };
    for (const image &i : images) {
        SCOPED_TRACE(i.file);
        std::vector<std::string> convert = {"dmp", i.file, "-o", "image.dmp", "--force"};
        convert.insert(convert.end(), i.options.begin(), i.options.end());
        ASSERT_EQ(0, run(convert).status);
        for (const char *command : {"info", "names", "histogram"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args = {command, i.file};
            args.insert(args.end(), i.options.begin(), i.options.end());
            process_result direct = run(args);
            process_result converted = run({command, "image.dmp"});
            EXPECT_EQ(0, direct.status) << direct.err;
            EXPECT_EQ(converted.err, direct.err);
            if (std::string(command) == "info") {
                EXPECT_EQ(after_line(converted.out, "Signature:"), after_line(direct.out, "read as the dump"));
            } else {
                EXPECT_EQ(converted.out, direct.out);
            }
        }
    }
    process_result p = run({"info", data + "openroms_vic20_pal_rom_romeo.tap", "--machine", "vic20"});
    EXPECT_NE(std::string::npos,
              p.out.find("\nSignature:     C64-TAPE-RAW, a tape image: version 1, machine 0 and video 0 in its "
                         "header;\n               read as the dump that zolvik-dmp dmp makes of it:\n"
                         "Sampling:      single edge, full waves (mode 0 or 1; the first edge is not recorded)\n"
                         "Machine:       VIC20 (1)\n"))
        << p.out;

    // An image that cannot be read, whatever it is called; --machine for a
    // dump.
    const char bad[] = "C64-TAPE-RAW\x03\x00\x00\x00\x01\x00\x00\x00\x30";
    ASSERT_TRUE(file_write(dir.file("bad.dmp"), std::string(bad, sizeof bad - 1)));
    for (const char *command : {"info", "names", "histogram", "files", "extract"}) {
        SCOPED_TRACE(command);
        p = run({command, "bad.dmp"});
        EXPECT_EQ(1, p.status);
        EXPECT_EQ("zolvik-dmp: bad.dmp: unknown tape image version (0, 1 and 2 are known)\n", p.err);
        EXPECT_EQ("", p.out);
        p = run({command, "image.dmp", "--video", "ntsc"});
        EXPECT_EQ(1, p.status);
        EXPECT_EQ("zolvik-dmp: image.dmp: --machine and --video are for tape images; a dump's header gives its "
                  "machine\n",
                  p.err);
    }
}

TEST_F(dmp_cli, a_tape_image_whose_size_field_is_wrong_is_read_whole_with_a_warning)
{
    // The real capture says 4 data bytes and holds 41,758; copies that say
    // the truth and more than the truth.
    const std::string real = file_read(std::string(ZOLVIK_TEST_DATA) + "/sigrok_c64_realhw_rom_h.tap");
    ASSERT_EQ(real.size(), 20u + 41758u);
    auto with_size = [&real](uint32_t size) {
        std::string image = real;
        for (int i = 0; i < 4; ++i)
            image[16 + i] = static_cast<char>(size >> (8 * i));
        return image;
    };
    ASSERT_TRUE(file_write(dir.file("h.tap"), real));
    ASSERT_TRUE(file_write(dir.file("right.tap"), with_size(41758)));
    ASSERT_TRUE(file_write(dir.file("long.tap"), with_size(100000)));
    const std::string tail = " data bytes, the file holds 41758; the file's length is used\n";
    struct image_case {
        const char *file;
        std::string warning;
    };
    const image_case images[] = {
        {"h.tap", "zolvik-dmp: h.tap: warning: the tape image's header gives 4" + tail},
        {"long.tap", "zolvik-dmp: long.tap: warning: the tape image's header gives 100000" + tail},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"names"}, {"files", "--json"}, {"histogram"}, {"extract", "-d", "h"}, {"dmp", "-o", "h.dmp"}};
    for (const std::vector<std::string> &command : commands) {
        SCOPED_TRACE(command[0]);
        ASSERT_EQ(0, mkdir(dir.file("h").c_str(), 0755));
        std::vector<std::string> args = command;
        args.insert(args.begin() + 1, "right.tap");
        process_result right = run(args);
        EXPECT_EQ(0, right.status) << right.err;
        EXPECT_EQ("", right.err);
        const std::vector<std::string> saved = dir_names(dir.file("h"));
        const std::string dump = file_read(dir.file("h.dmp"));
        for (const image_case &i : images) {
            SCOPED_TRACE(i.file);
            std::filesystem::remove_all(dir.file("h"));
            std::filesystem::remove(dir.file("h.dmp"));
            ASSERT_EQ(0, mkdir(dir.file("h").c_str(), 0755));
            args[1] = i.file;
            process_result wrong = run(args);
            EXPECT_EQ(right.status, wrong.status);
            EXPECT_EQ(i.warning, wrong.err);
            // Read to the file's end, as the image with the right field.
            std::string out = wrong.out;
            for (size_t at; (at = out.find(i.file)) != std::string::npos;)
                out.replace(at, std::strlen(i.file), "right.tap");
            EXPECT_EQ(right.out, out);
            EXPECT_EQ(saved, dir_names(dir.file("h")));
            EXPECT_EQ(dump, file_read(dir.file("h.dmp")));
        }
        std::filesystem::remove_all(dir.file("h"));
        std::filesystem::remove(dir.file("h.dmp"));
    }
}

// ---- JSON --------------------------------------------------------------------

// Reads the text with Python's strict JSON reader (no NaN, no trailing
// data) as one object, and prints the value of the expression on d, the
// object: a string as it is, anything else as JSON.
process_result json_read(const std::string &dir_path, const std::string &text, const std::string &expression)
{
    std::string path = dir_path + "/report.json";
    EXPECT_TRUE(file_write(path, text));
    const char script[] =
        "import json, sys\n"
        "def refuse(name): raise ValueError(name)\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n"
        "assert isinstance(d, dict)\n"
        "v = eval(sys.argv[2])\n"
        "print(v if isinstance(v, str) else json.dumps(v))\n";
    return process_run({"python3", "-c", script, path, expression}, dir_path);
}

TEST_F(dmp_cli, json_reports_read_as_json)
{
    ASSERT_TRUE(require_program("python3", "python3"));
    // A name with a quote and a backslash, in a file whose name has them too
    // and a byte that is not UTF-8.
    uint64_t counts = 0;
    size_t sample = 0;
    std::string weird = "we\"ird\\\xff.dmp";
    put(weird, dump_of(0, 0, 0, rom_header_samples("A\"B\\C", &counts, &sample)));
    struct row {
        std::vector<std::string> args;
        const char *expression;
        const char *value;
    };
    const row rows[] = {
        {{"names", weird, "--json"}, "d['file']", "we\"ird\\\xEF\xBF\xBD.dmp"},
        {{"names", weird, "--json"}, "d['names'][0]['name']", "A\"B\\C"},
        {{"names", weird, "--json"}, "[d['names'][0][k] for k in ('time', 'seconds', 'sample')]",
         "[\"00:02.3\", 2.374409, 5704]"},
        {{"names", weird, "--json"}, "[len(d['names']), d['note']]", "[1, null]"},
        {{"info", weird, "--json"}, "[d['names'], d['pulses'], d['machine']['name'], d['header_problem']]",
         "[1, 6702, \"C64/Generic\", null]"},
        // In TAP values too, as histogram gives them: the ROM loader's short
        // pulses at its nominal $30, and its medium and long ones.
        {{"info", weird, "--json"}, "[d['median_tap']] + [p['tap'] for p in d['peaks']]", "[48, 48, 66, 86]"},
        {{"histogram", weird, "--json"}, "[d['machine'], d['clock'], d['classes'][0]['nominal_tap']]",
         "[\"C64/Generic\", 985248, 48]"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.expression);
        process_result p = run(r.args);
        EXPECT_EQ(0, p.status) << p.err;
        process_result read = json_read(dir.path(), p.out, r.expression);
        EXPECT_EQ(0, read.status) << read.err << p.out;
        EXPECT_EQ(std::string(r.value) + "\n", read.out);
    }

    // The Plus/4 tape: no name, its long pulses at the nominal $D5, and the
    // ROM loader's three classes alone, the only loader on it.
    std::string dump = converted("openroms_plus4_pal_rom_romeo.tap", "c16", "pal", "plus4.dmp");
    process_result p = run({"histogram", dump, "--json", "--bin", "16"});
    EXPECT_EQ(0, p.status) << p.err;
    process_result read = json_read(
        dir.path(), p.out,
        "[d['shown_below_us'], d['beyond'], d['bin'], [c['name'] + ' ' + str(c['nominal_tap']) for c in "
        "d['classes'][:3]], d['classes'][2]['deviation_percent'], len(d['classes']), "
        "[r for r in d['rows'] if r['us'][0] == 1920]]");
    EXPECT_EQ("[2816, 1, 16, [\"short 54\", \"medium 107\", \"long 213\"], 0.02, 3, [{\"us\": [1920, 1983], "
              "\"tap\": [213, 220], \"values\": [480, 495], \"pulses\": 1828, \"classes\": [\"ROM long\"]}]]\n",
              read.out)
        << read.err;
    for (const char *command : {"names", "info"}) {
        SCOPED_TRACE(command);
        p = run({command, dump, "--json"});
        read = json_read(dir.path(), p.out, "[d['note'], d['looked_for']]");
        EXPECT_EQ("[\"" + c64_only + "\", [\"ROM loader\", \"Turbo Tape 250\", \"Turrican\"]]\n",
                  read.out)
            << read.err;
    }

    // A header that the device never writes: the report, then the failure.
    byte_list bytes = dump_of(0, 0, 0, {780});
    bytes[13] = 7;
    put("machine.dmp", bytes);
    p = run({"info", "machine.dmp", "--json"});
    EXPECT_EQ(1, p.status);
    read = json_read(dir.path(), p.out, "[d['machine'], d['header_problem'], d['shortest_us']]");
    EXPECT_EQ("[{\"code\": 7, \"name\": \"unknown\"}, \"unknown machine type in the header (0, 1 and 2 are known)\", "
              "390.0]\n",
              read.out)
        << read.err;
}

// ---- Outputs that exist --------------------------------------------------------

// -o refuses to replace a file, as the tool refuses to write over a dump,
// unless --force is given; nothing is written or left behind.
TEST_F(dmp_cli, an_existing_output_is_replaced_only_with_force)
{
    put("a.dmp", dump_of(0, 0, 0, {780, 1072}));
    const char tap[] = "C64-TAPE-RAW\x01\x00\x00\x00\x01\x00\x00\x00\x30";
    ASSERT_TRUE(file_write(dir.file("a.tap"), std::string(tap, sizeof tap - 1)));
    const std::string old = "the file of an earlier run\n";
    ASSERT_EQ(0, symlink("nowhere.tap", dir.file("dangling.tap").c_str()));
    struct row {
        std::vector<std::string> args;
        const char *target;
    };
    const row rows[] = {
        {{"tap", "a.dmp", "-o", "out.tap"}, "out.tap"},
        {{"dmp", "a.tap", "-o", "out.dmp"}, "out.dmp"},
        {{"tap", "a.dmp", "-o", "dangling.tap"}, "dangling.tap"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.target);
        if (std::string(r.target) != "dangling.tap") {
            ASSERT_TRUE(file_write(dir.file(r.target), old));
        }
        process_result p = run(r.args);
        EXPECT_EQ(1, p.status);
        EXPECT_EQ(std::string("zolvik-dmp: ") + r.target + ": exists; use --force to replace it\n", p.err);
        EXPECT_EQ("", p.out);
        struct stat st;
        ASSERT_EQ(0, lstat(dir.file(r.target).c_str(), &st));
        if (S_ISLNK(st.st_mode))
            EXPECT_FALSE(file_exists(dir.file("nowhere.tap")));
        else
            EXPECT_EQ(old, file_read(dir.file(r.target)));

        std::vector<std::string> forced = r.args;
        forced.push_back("--force");
        p = run(forced);
        EXPECT_EQ(0, p.status) << p.err;
        ASSERT_EQ(0, lstat(dir.file(r.target).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_NE(old, file_read(dir.file(r.target)));
    }
    EXPECT_EQ((std::vector<std::string>{"a.dmp", "a.tap", "dangling.tap", "out.dmp", "out.tap"}), dir_names(dir.path()))
        << "a temporary file was left";

    // The picture of --svg is made from the dump again at will: replaced.
    ASSERT_TRUE(file_write(dir.file("a.svg"), old));
    process_result p = run({"histogram", "a.dmp", "--svg", "a.svg"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_NE(old, file_read(dir.file("a.svg")));
}

// Something at the path that is no regular file (a device, directly or
// through a symlink) is refused without --force, for -o and --svg alike, and
// written into with it. "-" is standard output where the command writes in
// order (dmp, its summary then on standard error) and refused elsewhere:
// there is no file named "-" afterwards.
TEST_F(dmp_cli, devices_and_standard_output_as_outputs)
{
    put("a.dmp", dump_of(0, 0, 0, {780, 1072}));
    const char tap[] = "C64-TAPE-RAW\x01\x00\x00\x00\x01\x00\x00\x00\x30";
    ASSERT_TRUE(file_write(dir.file("a.tap"), std::string(tap, sizeof tap - 1)));
    ASSERT_EQ(0, symlink("/dev/null", dir.file("null-link").c_str()));
    const std::string not_regular = ": exists and is not a regular file; use --force to write into it\n";
    const std::string no_stdout = ": this output cannot go to standard output; give a file\n";
    struct row {
        std::vector<std::string> args;
        std::string err;  // the refusal; empty: it succeeds
    };
    const row rows[] = {
        {{"tap", "a.dmp", "-o", "/dev/null"}, "zolvik-dmp: /dev/null" + not_regular},
        {{"dmp", "a.tap", "-o", "null-link"}, "zolvik-dmp: null-link" + not_regular},
        {{"histogram", "a.dmp", "--svg", "/dev/null"}, "zolvik-dmp: /dev/null" + not_regular},
        {{"tap", "a.dmp", "-o", "/dev/null", "--force"}, ""},
        {{"dmp", "a.tap", "-o", "null-link", "--force"}, ""},
        {{"histogram", "a.dmp", "--svg", "/dev/null", "--force"}, ""},
        {{"tap", "a.dmp", "-o", "-"}, "zolvik-dmp: -" + no_stdout},
        {{"histogram", "a.dmp", "--svg", "-"}, "zolvik-dmp: -" + no_stdout},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[3] + (r.args.size() > 4 ? " --force" : ""));
        process_result p = run(r.args);
        EXPECT_EQ(r.err.empty() ? 0 : 1, p.status) << p.err;
        EXPECT_EQ(r.err, p.err);
        EXPECT_EQ((std::vector<std::string>{"a.dmp", "a.tap", "null-link"}), dir_names(dir.path()));
    }

    ASSERT_EQ(0, run({"dmp", "a.tap", "-o", "file.dmp"}).status);
    process_result p = run({"dmp", "a.tap", "-o", "-"});
    EXPECT_EQ(0, p.status) << p.err;
    EXPECT_EQ(file_read(dir.file("file.dmp")), p.out);
    EXPECT_EQ("-: 1 pulses, 2 sample bytes\n", p.err);
    EXPECT_EQ((std::vector<std::string>{"a.dmp", "a.tap", "file.dmp", "null-link"}), dir_names(dir.path()));
}

// --force replaces a file and keeps its mode, whatever the umask gives a new
// file.
TEST_F(dmp_cli, force_keeps_the_mode_of_the_file_it_replaces)
{
    umask_guard mask(022);
    put("a.dmp", dump_of(0, 0, 0, {780, 1072}));
    for (mode_t mode : {0600u, 0640u, 0664u}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(file_write(dir.file("out.tap"), "old"));
        ASSERT_EQ(0, chmod(dir.file("out.tap").c_str(), mode));
        process_result p = run({"tap", "a.dmp", "-o", "out.tap", "--force"});
        EXPECT_EQ(0, p.status) << p.err;
        struct stat st;
        ASSERT_EQ(0, stat(dir.file("out.tap").c_str(), &st));
        EXPECT_EQ(mode, st.st_mode & 07777);
        EXPECT_NE("old", file_read(dir.file("out.tap")));
    }
}

// A conversion whose input is a FIFO that the test feeds: it waits in the
// middle of its work for as long as the test likes, its temporary output
// already there.
class dmp_cli_held : public dmp_cli {
protected:
    void SetUp() override
    {
        fifo = dir.file("in.tap");
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    }

    // Starts `dmp in.tap -o out.dmp` and feeds it the header and the first
    // bytes; returns once its temporary output is there.
    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {ZOLVIK_DMP_BINARY, "dmp", "in.tap", "-o", "out.dmp"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(child_start(&child, argv, dir.path()));
        feed = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        std::string first = tap_header(2000) + std::string(1000, '\x30');
        ASSERT_EQ(static_cast<ssize_t>(first.size()), write(feed, first.data(), first.size()));
        for (int i = 0; i < 1000 && temporary_files() == 0; i++)
            usleep(10000);
        ASSERT_EQ(1u, temporary_files()) << "the conversion made no temporary output";
    }

    // Feeds the rest, if asked to, and waits for the end.
    process_result finish(bool rest_of_input = true)
    {
        std::string rest(1000, '\x30');
        if (rest_of_input) {
            EXPECT_EQ(static_cast<ssize_t>(rest.size()), write(feed, rest.data(), rest.size()));
        }
        close(feed);
        feed = -1;
        return child_finish(&child);
    }

    size_t temporary_files() const
    {
        size_t count = 0;
        for (const std::string &name : dir_names(dir.path()))
            count += name.rfind(".out.dmp.", 0) == 0 ? 1 : 0;
        return count;
    }

    void TearDown() override
    {
        if (feed >= 0)
            close(feed);
    }

    std::string fifo;
    child_process child;
    int feed = -1;
};

// Without --force, a file that appears at the output's path while the
// conversion runs is kept, and the conversion fails as for a file that was
// there from the start; with --force it is replaced.
TEST_F(dmp_cli_held, a_file_that_appears_meanwhile_is_replaced_only_with_force)
{
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        unlink(dir.file("out.dmp").c_str());
        start(force ? std::vector<std::string>{"--force"} : std::vector<std::string>{});
        ASSERT_TRUE(file_write(dir.file("out.dmp"), "appeared meanwhile"));
        process_result p = finish();
        EXPECT_EQ(force ? 0 : 1, p.status) << p.err;
        if (force) {
            EXPECT_EQ(4020u, file_read(dir.file("out.dmp")).size());
        } else {
            EXPECT_EQ("zolvik-dmp: out.dmp: exists; use --force to replace it\n", p.err);
            EXPECT_EQ("appeared meanwhile", file_read(dir.file("out.dmp")));
        }
        EXPECT_EQ(0u, temporary_files()) << "a temporary file was left";
    }
}

// A stop signal in the middle of a conversion ends it with nothing left: no
// temporary file, no output.
TEST_F(dmp_cli_held, a_stop_signal_leaves_no_temporary_file)
{
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(strsignal(signo));
        start();
        ASSERT_EQ(0, kill(child.pid, signo));
        process_result p = finish(false);
        EXPECT_EQ(128 + signo, p.status) << p.err;
        EXPECT_EQ(0u, temporary_files()) << "a temporary file was left";
        EXPECT_FALSE(file_exists(dir.file("out.dmp")));
    }
}

// ---- Memory ------------------------------------------------------------------

TEST_F(dmp_cli, memory_stays_the_same_whatever_the_size_of_the_file)
{
    // The same tape, 1 and 48 times over: the larger file must not need
    // memory in proportion (it would need 48 MB more if read whole).
    tape_desc tape;
    tape_demo(&tape);
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    byte_list once;
    tape_write_dump(pulses, 0, 0, 0, &once);
    byte_list many = once;
    while (many.size() < (48u << 20))
        many.insert(many.end(), once.begin() + 20, once.end());
    std::string small = put("small.dmp", once);
    std::string large = put("large.dmp", many);
    many.clear();
    many.shrink_to_fit();

    for (const char *command : {"names", "tap", "histogram", "files"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args_small = {command, small};
        std::vector<std::string> args_large = {command, large};
        if (strcmp(command, "tap") == 0) {
            args_small.insert(args_small.end(), {"-o", "small.tap"});
            args_large.insert(args_large.end(), {"-o", "large.tap"});
        }
        process_result a = run(args_small);
        process_result b = run(args_large);
        EXPECT_EQ(0, a.status) << a.err;
        EXPECT_EQ(0, b.status) << b.err;
        EXPECT_LT(b.max_rss_kb - a.max_rss_kb, 8 * 1024) << a.max_rss_kb << " kB, then " << b.max_rss_kb << " kB";
    }
    std::string tap = dir.file("large.tap");
    process_result back = run({"dmp", tap, "-o", "back.dmp"});
    EXPECT_EQ(0, back.status) << back.err;
    process_result small_back = run({"dmp", dir.file("small.tap"), "-o", "small_back.dmp"});
    EXPECT_LT(back.max_rss_kb - small_back.max_rss_kb, 8 * 1024);
}

// ---- Offline names equal the live dump's -----------------------------------

class dmp_live : public dmp_cli {
protected:
    // Streams the dump through the emulator into zolvik and returns what the
    // tool printed; the file it saved is left as output.dmp.
    std::string live_names(const byte_list &dump, const std::vector<std::string> &options = {})
    {
        process_result r = live_dump(dir.path(), dump, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_read(dir.file("output.dmp")), text_of(dump));
        return lines_starting(r.out, "Filename intercepted: ");
    }

    // zolvik-dmp names on the saved file: its name lines, each checked to be
    // followed by its place on the tape.
    std::string offline_names()
    {
        process_result p = run({"names", "output.dmp"});
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ(lines_starting(p.out, "Filename intercepted: ").size() > 0,
                  lines_starting(p.out, "  at ").size() > 0);
        size_t at = 0;
        while ((at = p.out.find("Filename intercepted: ", at)) != std::string::npos) {
            size_t next = p.out.find('\n', at) + 1;
            EXPECT_EQ(0, p.out.compare(next, 5, "  at ")) << p.out;
            at = next;
        }
        unlink(dir.file("output.dmp").c_str());
        return lines_starting(p.out, "Filename intercepted: ");
    }
};

TEST_F(dmp_live, synthesized_tape_of_all_three_formats)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 6;
    const char *names[] = {"ROM ONE", "TWO\xA0turbo", "TURRICAN 3", "A B\x01[X]", "", "0123456789ABCDEF"};
    const tape_format formats[] = {TAPE_FORMAT_ROM,      TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN,
                                   TAPE_FORMAT_ROM,      TAPE_FORMAT_TURRICAN, TAPE_FORMAT_TT250};
    for (int i = 0; i < 6; i++) {
        tape_file *f = tape_add_file(&tape, formats[i], reinterpret_cast<const uint8_t *>(names[i]), strlen(names[i]));
        ASSERT_NE(f, nullptr);
        f->data_size = 200;
        f->noise_pulses = 300;
    }
    tape.files[2].glitch_byte = 20;  // this header is lost, live and offline
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    byte_list dump;
    tape_write_dump(pulses, 0, 0, 0, &dump);

    std::string live = live_names(dump);
    EXPECT_EQ("Filename intercepted: ROM ONE.\n"
              "Filename intercepted: TWO.\n"
              "Filename intercepted: A B[X].\n"
              "Filename intercepted: .\n"
              "Filename intercepted: 0123456789ABCDEF.\n",
              live);
    EXPECT_EQ(live, offline_names());
}

TEST_F(dmp_live, the_demo_tape_sampled_on_both_edges)
{
    // Half-waves do not fit the classes: what the live dump finds (or not),
    // the offline scan finds too.
    byte_list dump;
    tape_build_demo(&dump, 2, 0, 0);
    std::string live = live_names(dump, {"-b"});
    EXPECT_EQ(live, offline_names());
}

TEST_F(dmp_live, real_tape_images_converted_by_zolvik_dmp)
{
    struct image {
        const char *file;
        const char *machine;
        const char *video;
    };
    const image images[] = {
        {"openroms_c64_pal_tt250_romeo.tap", "c64", "pal"},
        {"openroms_c64_pal_rom_romeo_damaged.tap", "c64", "pal"},
        {"sigrok_c64_realhw_rom_h.tap", "c64", "pal"},
    };
    for (const image &i : images) {
        SCOPED_TRACE(i.file);
        process_result p = run({"dmp", std::string(ZOLVIK_TEST_DATA) + "/" + i.file, "-o", "image.dmp", "--force",
                                "--machine", i.machine, "--video", i.video});
        ASSERT_EQ(0, p.status) << p.err;
        std::string bytes = file_read(dir.file("image.dmp"));
        std::string live = live_names(byte_list(bytes.begin(), bytes.end()));
        EXPECT_NE("", live);
        EXPECT_EQ(live, offline_names());
    }
}

}  // namespace
