// Words for the whole files of a tape: names, copies, file lines, summaries.
#include "tape_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

tape_file_record rom_file(const char *name, bool good = true)
{
    tape_file_record file = {};
    file.loader = tape_loader::rom;
    file.has_header = true;
    file.data_expected = true;
    file.file_type = 1;
    std::memset(file.name, ' ', sizeof file.name);
    std::memcpy(file.name, name, std::strlen(name));
    file.start_address = 0x0801;
    file.end_address = 0x1000;
    for (tape_block_result *block : {&file.header, &file.data}) {
        block->copy[0].status = tape_copy_status::ok;
        block->copy[1].status = tape_copy_status::ok;
        block->ok = true;
    }
    file.good = good;
    return file;
}

std::string name_of(const unsigned char (&bytes)[16])
{
    char out[tape_report_name_max];
    std::size_t n = tape_report_name(bytes, out);
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

TEST(TapeReportName, PetsciiShownReadably)
{
    const unsigned char plain[16] = {'L', 'E', 'V', 'E', 'L', ' ', '1', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(name_of(plain), "LEVEL 1");
    const unsigned char shifted[16] = {'A', 0xC2, 0xC3, '!', 0x05, 0xFF, 0xA0, 0xA0, 0x20, 0x20,
                                       0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    EXPECT_EQ(name_of(shifted), "Abc!{$05}{$FF}");
    const unsigned char inner_spaces[16] = {' ', 'A', ' ', 'B', 0x20, 0x20, 0x20, 0x20,
                                            0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    EXPECT_EQ(name_of(inner_spaces), " A B");
    unsigned char worst[16];
    std::memset(worst, 0x01, sizeof worst);
    EXPECT_EQ(name_of(worst).size(), 16u * 5) << "sixteen bytes spelt out must fit";
}

struct copy_case {
    tape_copy_status status;
    unsigned bytes, bad;
    const char *text;
};

TEST(TapeReportCopy, EachStatusInWords)
{
    const copy_case cases[] = {
        {tape_copy_status::ok, 300, 0, "ok"},
        {tape_copy_status::missing, 0, 0, "missing"},
        {tape_copy_status::checksum_error, 300, 1, "checksum error"},
        {tape_copy_status::read_errors, 300, 1, "1 bad byte"},
        {tape_copy_status::read_errors, 300, 3, "3 bad bytes"},
        {tape_copy_status::cut_short, 120, 0, "cut short after 120 bytes"},
        {tape_copy_status::too_long, 301, 0, "too long"},
    };
    for (const copy_case &c : cases) {
        tape_copy copy = {};
        copy.status = c.status;
        copy.bytes = c.bytes;
        copy.bad_bytes = c.bad;
        char out[64];
        tape_report_copy(copy, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(TapeReportFileLine, GoodRepairedBadAndHeaderless)
{
    char line[tape_report_line_max];
    tape_file_record clean = rom_file("HELLO");
    tape_report_file_line(clean, line, sizeof line);
    EXPECT_STREQ(line, "ROM loader \"HELLO\" $0801-$1000: good");

    tape_file_record repaired = rom_file("LEVEL 1");
    repaired.data.copy[0].status = tape_copy_status::checksum_error;
    tape_report_file_line(repaired, line, sizeof line);
    EXPECT_STREQ(line, "ROM loader \"LEVEL 1\" $0801-$1000: good (data copy 1 checksum error, copy 2 ok)");

    tape_file_record bad = rom_file("LEVEL 2", false);
    bad.data.copy[0].status = tape_copy_status::read_errors;
    bad.data.copy[0].bad_bytes = 2;
    bad.data.copy[1].status = tape_copy_status::cut_short;
    bad.data.copy[1].bytes = 10;
    bad.data.ok = false;
    bad.data.combinable = true;
    tape_report_file_line(bad, line, sizeof line);
    EXPECT_STREQ(line, "ROM loader \"LEVEL 2\" $0801-$1000: bad (data copy 1 2 bad bytes, copy 2 cut short after 10 "
                       "bytes, combinable)");

    tape_file_record headerless = rom_file("");
    headerless.has_header = false;
    headerless.header.copy[0].status = tape_copy_status::missing;
    headerless.header.copy[1].status = tape_copy_status::missing;
    headerless.length = 512;
    headerless.good = false;
    tape_report_file_line(headerless, line, sizeof line);
    EXPECT_STREQ(line, "ROM loader (no header) 512 bytes: bad (header missing)");

    tape_file_record turbo = rom_file("GAME", false);
    turbo.loader = tape_loader::tt250;
    turbo.data.copy[0].status = tape_copy_status::checksum_error;
    turbo.data.copy[1].status = tape_copy_status::missing;
    tape_report_file_line(turbo, line, sizeof line);
    EXPECT_STREQ(line, "Turbo Tape 250 \"GAME\" $0801-$1000: bad (data checksum error)");
}

TEST(TapeReportSummary, CountsAndNotesOfTheFilesThatWereNotClean)
{
    char line[tape_report_line_max * 3];
    tape_report_summary empty;
    tape_report_summary_line(empty, line, sizeof line);
    EXPECT_STREQ(line, "No files found.");

    tape_report_summary summary;
    tape_report_add(summary, rom_file("HELLO"));
    tape_file_record broken = rom_file("LEVEL 1", false);
    broken.data.copy[0].status = tape_copy_status::checksum_error;
    broken.data.copy[1].status = tape_copy_status::checksum_error;
    tape_report_add(summary, broken);
    tape_report_summary_line(summary, line, sizeof line);
    EXPECT_STREQ(line, "2 files, 1 good, 1 bad (LEVEL 1: data copy 1 checksum error, copy 2 checksum error)");

    // Notes beyond the room are cut, never written past it.
    for (int i = 0; i < 100; i++)
        tape_report_add(summary, broken);
    tape_report_summary_line(summary, line, sizeof line);
    EXPECT_EQ(std::string(line).rfind("102 files, 1 good, 101 bad (", 0), 0u);
    EXPECT_LT(std::strlen(line), sizeof line);
}

}  // namespace
