// Tests of the embedded firmware image: the file written for the programmer,
// the stand-in device program, and the build's check of the image.
#include "firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "hex_image.h"
#include "process.h"

namespace {

// Name of the image file the save writes inside its own new directory; the tests also use it to
// plant a file or link of the same name in the working directory and in a foreign directory.
const char *const firmware_test_file = "zolvik32u4.hex";
// The image the build embeds, and the stand-in committed with the sources.
const char *const firmware_test_embedded = ZOLVIK_FIRMWARE_HEX;
// The committed image under the source tree, which the FirmwareStandIn tests and every
// FirmwareCheck case read, and which the check cases edit into broken copies.
const std::string firmware_test_standin = std::string(ZOLVIK_SOURCE_DIR) + "/firmware/zolvik32u4.hex";

// Each test runs in a fresh working directory with TMPDIR set to a fresh
// directory of its own, and returns to ours after.
class FirmwareFile : public ::testing::Test {
protected:
    // Records the working directory before anything changes, so TearDown can return to it; work
    // and tmp are made inside dir_, tmp with mode 0700 so the save accepts it unless a test
    // changes its mode.
    void SetUp() override
    {
        // getcwd returns null if the path does not fit in old_cwd_'s 4096 bytes; the test then
        // stops before changing directory or TMPDIR.
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_EQ(mkdir(work().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tmp().c_str(), 0700), 0);
        ASSERT_EQ(chdir(work().c_str()), 0);
        // Keeps an unset TMPDIR apart from an empty one, so TearDown unsets it rather than setting
        // it to "".
        const char *old = getenv("TMPDIR");
        had_tmpdir_ = old != nullptr;
        old_tmpdir_ = old != nullptr ? old : "";
        ASSERT_EQ(setenv("TMPDIR", tmp().c_str(), 1), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_cwd_), 0);
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Both paths are built from dir_ on each call; work is the working directory during the test
    // and tmp is what TMPDIR names.
    std::string work() const { return dir_.file("work"); }
    std::string tmp() const { return dir_.file("tmp"); }

    // Lists only the entries directly in the directory, sorted so that comparisons with an
    // expected list do not depend on the order the directory iterator returns.
    static std::vector<std::string> names_in(const std::string &directory)
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    char old_cwd_[4096];
    bool had_tmpdir_ = false;
    std::string old_tmpdir_;
    temp_dir dir_;
};

// The save must return 1, make a directory named like the canonical TMPDIR plus "/zolvik-update."
// plus six characters, put the image there and nothing in the working directory; unlinking must
// then leave tmp empty.
TEST_F(FirmwareFile, SaveWritesTheImageAndOneNulIntoAPrivateDirectoryInTmpdir)
{
    firmware_file image;
    ASSERT_EQ(firmware_save_firmware(&image), 1);
    std::string directory = image.directory;
    // An absolute path, with the links of TMPDIR resolved, for the programmer.
    std::string prefix = std::filesystem::canonical(tmp()).string() + "/zolvik-update.";
    ASSERT_EQ(directory.rfind(prefix, 0), 0u) << directory;
    // Exactly six characters follow the prefix; for a prefix of length p the directory's name has
    // length p + 6.
    EXPECT_EQ(directory.size(), prefix.size() + 6) << directory;
    EXPECT_EQ(std::string(image.path), directory + "/" + firmware_test_file);
    struct stat st;
    ASSERT_EQ(lstat(image.directory, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 07777 drops the file-type bits of st_mode and keeps the permission, setuid,
    // setgid and sticky bits, so 0700 means no extra bits are set.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "only its owner may enter the directory";
    std::string written = file_read(image.path);
    // 14958 bytes of image text, the committed image's size checked below, plus the one NUL.
    ASSERT_EQ(written.size(), 14959u);
    EXPECT_EQ(written.substr(written.size() - 3), std::string("\r\n\0", 3));
    // The embedded object is the image file byte for byte, then the NUL.
    EXPECT_EQ(written, file_read(firmware_test_embedded) + '\0');
    EXPECT_TRUE(names_in(work()).empty()) << "nothing goes into the working directory";
    firmware_unlink_firmware(&image);
    EXPECT_TRUE(names_in(tmp()).empty());
}

// A link in the working directory under the image's name must be followed neither by the save nor
// by the unlink; the lstat at the end shows the link itself is still in place.
TEST_F(FirmwareFile, AFileOrALinkOfTheSameNameInTheWorkingDirectoryIsNeverTouched)
{
    ASSERT_TRUE(file_write("target", "the link's target"));
    ASSERT_EQ(symlink("target", firmware_test_file), 0);
    firmware_file image;
    ASSERT_EQ(firmware_save_firmware(&image), 1);
    EXPECT_EQ(file_read("target"), "the link's target");
    firmware_unlink_firmware(&image);
    EXPECT_EQ(file_read("target"), "the link's target");
    struct stat st;
    EXPECT_EQ(lstat(firmware_test_file, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Whether a temporary directory of the mode may hold the image's directory:
// not where others may rename it away and put their own under its name.
struct firmware_parent_case {
    const char *name;
    mode_t mode;
    // Whether a save with tmp at this mode is expected to succeed.
    bool taken;
};

// Modes 0700, 0755 and 01777 are accepted; 0777, 0770 and 0733 all let the group write and none
// has the sticky bit 01000, so all three are refused.
const firmware_parent_case firmware_parent_cases[] = {
    {"private", 0700, true},
    {"others_read", 0755, true},
    {"shared_with_the_sticky_bit", 01777, true},
    {"others_write", 0777, false},
    {"group_writes", 0770, false},
    {"others_write_no_search", 0733, false},
};

// One tmp is reused: each pass sets its mode and then checks that neither an accepted nor a
// refused save leaves anything in it; a refused save reports the canonical tmp in image.parent and
// leaves image.path empty.
TEST_F(FirmwareFile, ATemporaryDirectoryOthersMayWriteWithoutTheStickyBitIsRefused)
{
    for (const firmware_parent_case &c : firmware_parent_cases) {
        SCOPED_TRACE(c.name);
        // The owner keeps rwx in every mode of the table, so an accepted save can still create its
        // directory.
        ASSERT_EQ(chmod(tmp().c_str(), c.mode), 0);
        firmware_file image;
        EXPECT_EQ(firmware_save_firmware(&image), c.taken ? 1 : 0);
        if (!c.taken) {
            EXPECT_STREQ(image.failure, "others may write to the temporary directory and it has no sticky bit");
            EXPECT_EQ(std::string(image.parent), std::filesystem::canonical(tmp()).string());
            EXPECT_STREQ(image.path, "");
        }
        firmware_unlink_firmware(&image);
        EXPECT_TRUE(names_in(tmp()).empty());
    }
}

// With TMPDIR unset the save falls back to P_tmpdir from <cstdio>, again resolved to its canonical
// path.
TEST_F(FirmwareFile, WithoutTmpdirTheSystemTemporaryDirectoryIsUsed)
{
    ASSERT_EQ(unsetenv("TMPDIR"), 0);
    firmware_file image;
    ASSERT_EQ(firmware_save_firmware(&image), 1);
    std::string expected = std::filesystem::canonical(P_tmpdir).string() + "/zolvik-update.";
    EXPECT_EQ(std::string(image.directory).rfind(expected, 0), 0u) << image.directory;
    std::string directory = image.directory;
    firmware_unlink_firmware(&image);
    EXPECT_FALSE(std::filesystem::exists(directory));
}

// The directory renamed away after the save and a link to another directory,
// which holds a file of the image's name, put under its name: the cleanup
// removes the image from the directory it made, wherever that now is, and
// neither follows the link nor removes it.
TEST_F(FirmwareFile, CleanupNeverFollowsANameChangedMeanwhile)
{
    const std::string victim = dir_.file("victim");
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    ASSERT_TRUE(file_write(victim + "/" + firmware_test_file, "someone else's"));
    firmware_file image;
    ASSERT_EQ(firmware_save_firmware(&image), 1);
    const std::string moved = tmp() + "/moved";
    // Moves the save's directory within tmp, which frees its old name for the link.
    ASSERT_EQ(rename(image.directory, moved.c_str()), 0);
    // The link now sits at the exact path image.directory holds and points at victim, which holds
    // a file of the image's name.
    ASSERT_EQ(symlink(victim.c_str(), image.directory), 0);
    const std::string link = image.directory;

    firmware_unlink_firmware(&image);

    EXPECT_EQ(file_read(victim + "/" + firmware_test_file), "someone else's");
    struct stat st;
    EXPECT_EQ(lstat(link.c_str(), &st), 0) << "the link is not the cleanup's to remove";
    // The image being gone from moved shows the cleanup reached the directory it made and did not
    // go by its old name.
    EXPECT_FALSE(file_exists(moved + "/" + firmware_test_file)) << "the image was left behind";
}

TEST_F(FirmwareFile, SaveFailsWhereNoFileCanBeCreated)
{
    // A temporary directory that has been removed takes no new file, whoever
    // runs the test (permission bits would not stop root).
    ASSERT_EQ(rmdir(tmp().c_str()), 0);
    firmware_file image;
    // With tmp removed the save returns 0 and reports why through image.failure and image.error,
    // here ENOENT.
    EXPECT_EQ(firmware_save_firmware(&image), 0);
    EXPECT_STREQ(image.path, "");
    EXPECT_STREQ(image.failure, "cannot open the temporary directory");
    EXPECT_EQ(image.error, ENOENT);
}

TEST_F(FirmwareFile, UnlinkRemovesTheImageAndItsDirectoryOnlyAndCanBeRepeated)
{
    ASSERT_TRUE(file_write(tmp() + "/other.hex", "keep"));
    firmware_file image;
    {
        // The guard runs the cleanup when this scope closes, even if an ASSERT inside returns
        // early.
        firmware_file_guard removing(&image);
        ASSERT_EQ(firmware_save_firmware(&image), 1);
        ASSERT_TRUE(file_exists(image.path));
    }
    // Only the unrelated file is left: the guard removed the image and its directory and nothing
    // else.
    EXPECT_EQ(names_in(tmp()), std::vector<std::string>{"other.hex"});
    // A second unlink after the guard's must neither fail nor touch other.hex.
    firmware_unlink_firmware(&image);
    EXPECT_TRUE(file_exists(tmp() + "/other.hex"));
}

// Splits on CR LF only; "a\r\nb" gives {"a", "b"}, and "a\r\n" gives just {"a"}, since the loop
// stops when start reaches the end.
std::vector<std::string> firmware_test_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Each of the first 331 lines is one 16-byte data record of 43 characters: ':' plus 2 count, 4
// address, 2 type, 32 data and 2 checksum digits; two shorter data records and the end-of-file
// record make 334 lines.
TEST(FirmwareStandIn, HasTheRecordLayoutOfVersion24)
{
    std::string text = file_read(firmware_test_standin);
    ASSERT_EQ(text.size(), 14958u);
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<std::string> lines = firmware_test_lines(text);
    ASSERT_EQ(lines.size(), 334u);
    for (size_t i = 0; i < 331; i++) {
        ASSERT_EQ(lines[i].size(), 43u) << "line " << i + 1;
        ASSERT_EQ(lines[i].substr(0, 3), ":10") << "line " << i + 1;
    }
    EXPECT_EQ(lines[331].substr(0, 9), ":0414B000");
    EXPECT_EQ(lines[332].substr(0, 9), ":0814B400");
    EXPECT_EQ(lines[333], ":00000001FF");
    // Only upper-case hexadecimal digits, colons, CR and LF may appear anywhere in the text.
    EXPECT_EQ(text.find_first_not_of(":0123456789ABCDEF\r\n"), std::string::npos);
}

TEST(FirmwareStandIn, JumpsToTheBootloaderAndIsErasedFillerElsewhere)
{
    // 331 full records fill bytes 0 to 5295 (0x14B0), the records at 0x14B0 and 0x14B4 add 4 and 8
    // bytes, so end, the byte after the highest written, is 0x14B4 + 8 = 5308.
    unsigned char flash[32768];
    size_t end = 0;
    ASSERT_TRUE(hex_image_flash(file_read(firmware_test_standin), flash, sizeof flash, &end));
    ASSERT_EQ(end, 5308u);
    const unsigned char jump[] = {0x0C, 0x94, 0x00, 0x38};
    EXPECT_EQ(std::string(flash, flash + 4), std::string(jump, jump + 4));
    // Every byte between the four-byte jump and end must be 0xFF.
    EXPECT_EQ(std::string(flash + 4, flash + end), std::string(end - 4, '\xFF'));

    // What the AVR disassembler makes of the program: JMP to byte address
    // 0x7000, the first byte of the 4 KB boot section.
    ASSERT_TRUE(require_program("avr-objdump", "binutils-avr"));
    temp_dir dir;
    ASSERT_TRUE(file_write(dir.file("program.bin"), std::string(flash, flash + end)));
    process_result r =
        process_run({"avr-objdump", "-m", "avr5", "-D", "-b", "binary", "program.bin"}, dir.path());
    ASSERT_EQ(r.status, 0) << "avr-objdump (binutils-avr) failed or is missing\n" << r.err;
    // avr-objdump prints the instruction at offset 0 on a line starting "   0:\t"; the line up to
    // the next newline is taken.
    size_t first = r.out.find("   0:\t");
    ASSERT_NE(first, std::string::npos) << r.out;
    std::string line = r.out.substr(first, r.out.find('\n', first) - first);
    EXPECT_NE(line.find("0c 94 00 38"), std::string::npos) << line;
    EXPECT_NE(line.find("jmp\t0x7000"), std::string::npos) << line;
}

TEST(FirmwareStandIn, IsWhatItsGeneratorWrites)
{
    temp_dir dir;
    // Runs the generator script in CMake's script mode with OUT pointing into a fresh directory;
    // the committed image must equal what it writes, byte for byte.
    process_result r = process_run({ZOLVIK_CMAKE_COMMAND, "-DOUT=" + dir.file("standin.hex"), "-P",
                                    std::string(ZOLVIK_SOURCE_DIR) + "/firmware/make_standin.cmake"},
                                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_read(dir.file("standin.hex")), file_read(firmware_test_standin));
}

// The build's check, run on broken copies of the stand-in.
struct firmware_check_case {
    const char *name;
    // Takes the committed text and returns a broken copy; line is the 1-based line the check must
    // name and message the text that follows "path:line: ".
    std::string (*edit)(std::string text);
    int line;
    const char *message;
};

// Replaces only the first occurrence; if from is absent the text comes back unchanged.
std::string firmware_test_replace(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Offset of the start of line n (1-based), lines ending in CR LF.
size_t firmware_test_line_start(const std::string &text, int n)
{
    size_t at = 0;
    for (int i = 1; i < n; i++)
        at = text.find("\r\n", at) + 2;
    return at;
}

std::string firmware_test_erase_line(std::string text, int n)
{
    // Removes line n together with its CR LF, so every later line moves up by one.
    size_t start = firmware_test_line_start(text, n);
    return text.erase(start, text.find("\r\n", start) + 2 - start);
}

const firmware_check_case firmware_check_cases[] = {
    {"empty", [](std::string) { return std::string(); }, 1, "empty file, no end-of-file record"},
    {"lower_case_digit", [](std::string t) { return firmware_test_replace(t, ":10001000FF", ":10001000ff"); },
     2, "lower-case hexadecimal digit"},
    {"stray_character", [](std::string t) { return firmware_test_replace(t, ":10001000", ":1000 1000"); }, 2,
     "character other than ':', a hexadecimal digit or CR LF"},
    {"trailing_nul", [](std::string t) { return t + '\0'; }, 335,
     "character other than ':', a hexadecimal digit or CR LF"},
    {"lf_line_ends",
     [](std::string t) {
         std::string out;
         for (char c : t)
             if (c != '\r')
                 out += c;
         return out;
     },
     1, "line does not end in CR LF"},
    {"no_final_line_end", [](std::string t) { return t.substr(0, t.size() - 2); }, 334,
     "line does not end in CR LF"},
    {"bad_checksum",
     [](std::string t) {
         // Changes only the checksum of the third record, the one at 0x0020.
         return firmware_test_replace(t, ":10002000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFE0",
                                      ":10002000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00");
     },
     3, "checksum 0x00 is wrong, expected 0xE0"},
    {"byte_count_mismatch", [](std::string t) { return firmware_test_replace(t, ":10001000", ":11001000"); },
     2, "byte count 17 does not match the 16 data bytes of the record"},
    {"gap", [](std::string t) { return firmware_test_erase_line(t, 7); }, 7,
     "data at 0x0070 do not follow the previous record, expected 0x0060"},
    {"descending",
     [](std::string t) {
         // Lines 2 and 3 swapped; each is 45 characters with its line end.
         return t.substr(0, 45) + t.substr(90, 45) + t.substr(45, 45) + t.substr(135);
     },
     2, "data at 0x0020 do not follow the previous record, expected 0x0010"},
    {"outside_application_flash",
     [](std::string) {
         // The whole text becomes one data record at 0x7000, just past the application flash that
         // ends at 0x6FFF, plus an end-of-file record.
         return std::string(":10700000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF90\r\n:00000001FF\r\n");
     },
     1, "data at 0x7000 (16 bytes) lie outside the application flash 0x0000-0x6FFF"},
    {"extended_address_record", [](std::string t) { return ":020000040000FA\r\n" + t; }, 1,
     "record type 04 is not supported"},
    {"malformed_end_of_file",
     [](std::string t) { return firmware_test_replace(t, ":00000001FF", ":00000101FE"); }, 334,
     "end-of-file record must be :00000001FF"},
    {"no_end_of_file", [](std::string t) { return firmware_test_erase_line(t, 334); }, 333,
     "no end-of-file record"},
    {"record_after_end_of_file", [](std::string t) { return t + ":0414BC00FFFFFFFF30\r\n"; }, 335,
     "record after the end-of-file record of line 334"},
};

// gtest calls PrintTo to show a parameter in failure output; printing the name replaces a dump of
// the struct's bytes.
void PrintTo(const firmware_check_case &c, std::ostream *out)
{
    *out << c.name;
}

class FirmwareCheck : public ::testing::TestWithParam<firmware_check_case> {};

// Runs the check on text in dir; returns its exit status and its messages
// with runs of white space made single blanks (CMake wraps long messages).
int firmware_test_check(const temp_dir &dir, const std::string &text, std::string *messages)
{
    // -1 stands for a text that could not be written, which a caller keeps apart from any exit
    // status of the check.
    if (!file_write(dir.file("image.hex"), text))
        return -1;
    process_result r =
        process_run({ZOLVIK_CMAKE_COMMAND, "-DHEX=" + dir.file("image.hex"), "-DOUT=" + dir.file("image.inc"),
                     "-P", std::string(ZOLVIK_SOURCE_DIR) + "/cmake/embed_firmware.cmake"},
                    dir.path());
    // Spaces and newlines collapse into one blank and none leads, so "a\n  b" becomes "a b";
    // standard output and standard error are joined first, so a message from either is found.
    messages->clear();
    for (char c : r.out + r.err)
        if (c != ' ' && c != '\n')
            *messages += c;
        else if (!messages->empty() && messages->back() != ' ')
            *messages += ' ';
    return r.status;
}

TEST_P(FirmwareCheck, RejectsTheImageNamingFileAndLine)
{
    const firmware_check_case &c = GetParam();
    temp_dir dir;
    std::string messages;
    int status = firmware_test_check(dir, c.edit(file_read(firmware_test_standin)), &messages);
    ASSERT_NE(status, -1);
    EXPECT_NE(status, 0) << messages;
    // The check must name the full path of image.hex, the line and the message, in the form
    // "path:line: message".
    std::string expected = dir.file("image.hex") + ":" + std::to_string(c.line) + ": " + c.message;
    EXPECT_NE(messages.find(expected), std::string::npos)
        << "expected: " << expected << "\ngot: " << messages;
    // A rejected image must leave no image.inc behind.
    EXPECT_FALSE(file_exists(dir.file("image.inc")));
}

// Each case's name becomes its test's name, so the names are written with underscores only.
INSTANTIATE_TEST_SUITE_P(BrokenImages, FirmwareCheck, ::testing::ValuesIn(firmware_check_cases),
                         [](const ::testing::TestParamInfo<firmware_check_case> &info) {
                             return std::string(info.param.name);
                         });

TEST(FirmwareCheckAccepts, TheStandInAndWritesItsBytesAndANul)
{
    temp_dir dir;
    std::string messages;
    ASSERT_EQ(firmware_test_check(dir, file_read(firmware_test_standin), &messages), 0) << messages;
    std::string generated = file_read(dir.file("image.inc"));
    // ':' '1' '0' first, CR LF NUL last, and one entry per byte plus the NUL.
    EXPECT_NE(generated.find("{\n  0x3a,0x31,0x30,"), std::string::npos);
    EXPECT_NE(generated.find("0x0d,0x0a,0x00\n};"), std::string::npos);
    size_t entries = 0;
    size_t body = generated.find('{');
    // Counts each "0x" after the opening brace; 14959 is the 14958 bytes of the image plus the
    // NUL, the same count the save test checks.
    for (size_t at = generated.find("0x", body); at != std::string::npos; at = generated.find("0x", at + 2))
        entries++;
    EXPECT_EQ(entries, 14959u);
}

}  // namespace
