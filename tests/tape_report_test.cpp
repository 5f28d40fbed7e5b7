// Words for the whole files of a tape: names, copies, file lines, verdicts,
// summaries.
#include "tape_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
    tape_report_file_line(bad, line, sizeof line);
    EXPECT_STREQ(line, "ROM loader \"LEVEL 2\" $0801-$1000: bad (data copy 1 2 bad bytes, copy 2 cut short after 10 "
                       "bytes)");

    // Copies that combine into one that passes give a good file.
    tape_file_record combined = bad;
    combined.data.combinable = true;
    combined.good = true;
    tape_report_file_line(combined, line, sizeof line);
    EXPECT_STREQ(line, "ROM loader \"LEVEL 2\" $0801-$1000: good (data copy 1 2 bad bytes, copy 2 cut short after 10 "
                       "bytes, combinable)");

    // A stop cut the only data copy off.
    tape_file_record stopped = rom_file("LEVEL 3", false);
    stopped.data.copy[0].status = tape_copy_status::cut_short;
    stopped.data.copy[0].bytes = 10;
    stopped.data.copy[1].status = tape_copy_status::missing;
    stopped.data.ok = false;
    stopped.cut_off = true;
    tape_report_file_line(stopped, line, sizeof line);
    EXPECT_STREQ(line, "ROM loader \"LEVEL 3\" $0801-$1000: incomplete (data copy 1 cut short after 10 bytes, copy 2 "
                       "missing)");

    tape_file_record headerless = rom_file("");
    headerless.has_header = false;
    headerless.header.copy[0].status = tape_copy_status::missing;
    headerless.header.copy[1].status = tape_copy_status::missing;
    headerless.length = 512;
    headerless.header.ok = false;
    headerless.good = false;
    tape_report_file_line(headerless, line, sizeof line);
    EXPECT_STREQ(line, "ROM loader (no header) 512 bytes: bad (header missing)");

    tape_file_record turbo = rom_file("GAME", false);
    turbo.loader = tape_loader::tt250;
    turbo.data.copy[0].status = tape_copy_status::checksum_error;
    turbo.data.copy[1].status = tape_copy_status::missing;
    turbo.data.ok = false;
    tape_report_file_line(turbo, line, sizeof line);
    EXPECT_STREQ(line, "Turbo Tape 250 \"GAME\" $0801-$1000: bad (data checksum error)");
}

// A tape read whole: every pulse in a block.
tape_cover whole_tape(std::uint64_t pulses = 100000)
{
    tape_cover cover;
    tape_cover_init(cover);
    cover.fed[0] = pulses;
    return cover;
}

tape_cover with_stretches(std::uint32_t count)
{
    tape_cover cover = whole_tape();
    cover.unrecognised = 20000;
    cover.stretch_count = count;
    for (std::uint32_t i = 0; i < count && i < tape_cover_list_max; ++i)
        cover.stretches[i] = {2000000ull * (10 + i), 600000, 4000 + i, 0};
    return cover;
}

// Two loaders' readers may each take a stretch of pilot for one of their
// own (a Bleepload reader locked early, the ROM loader's pilot inside its
// run): the pulses that both took are counted once, so that the account
// never holds more unrecognised pulses than the tape, and a block that then
// follows takes the whole stretch back.
TEST(TapeCover, OverlappingPilotsAreCountedOnce)
{
    tape_cover cover;
    tape_cover_init(cover);
    const auto feed = [&cover](std::uint64_t pulses) {
        for (std::uint64_t i = 0; i < pulses; ++i)
            tape_cover_count(cover, 1, 0);
    };
    feed(1000);
    const tape_cover_point early = tape_cover_here(cover, 1000);
    feed(100);
    const tape_cover_point rom = tape_cover_here(cover, 1100);
    feed(5000);
    tape_cover_pilot(cover, 0, rom, 6100);
    feed(200);
    tape_cover_pilot(cover, 28, early, 6300);
    EXPECT_EQ(5000u + 200u, cover.unrecognised) << "the ROM pilot and the 200 pulses after it";
    EXPECT_LE(cover.unrecognised, tape_cover_pulses(cover));
    tape_cover_block(cover, tape_cover_here(cover, 6300), 7000, tape_cover_closed);
    EXPECT_EQ(1100u, cover.unrecognised) << "the block took its pilot back: only the pulses before it are left";
}

// A file of a turbo loader: one copy of each block.
tape_file_record turbo_file(tape_loader loader, tape_copy_status data = tape_copy_status::ok)
{
    tape_file_record file = rom_file("");
    file.loader = loader;
    file.header.copy[1].status = tape_copy_status::missing;
    file.data.copy[1].status = tape_copy_status::missing;
    file.data.copy[0].status = data;
    file.data.copy[0].bad_bytes = data == tape_copy_status::read_errors ? 1 : 0;
    file.data.ok = data == tape_copy_status::ok;
    file.good = file.data.ok;
    return file;
}

// A loader that saves no check byte of its data: a file read without error
// is said to be no more than that, the same in its line (the live File: line
// too), its copy, its word and the summary; one read with errors is bad. A
// file that another loader read alike names both.
TEST(TapeReportFileLine, WhatWasNotCheckedAndWhoElseReadsTheFile)
{
    struct line_case {
        tape_file_record file;
        const char *line;
        const char *word;
        const char *data_copy;
    };
    tape_file_record alike = turbo_file(tape_loader::hitec);
    alike.ambiguous = true;
    alike.also = tape_loader::virgin;
    tape_file_record unchecked_alike = turbo_file(tape_loader::anirog);
    unchecked_alike.ambiguous = true;
    unchecked_alike.also = tape_loader::jetload;
    const line_case cases[] = {
        {turbo_file(tape_loader::anirog), "Anirog loader \"\" $0801-$1000: unchecked (data read without pulse errors)",
         "unchecked", "read without pulse errors"},
        {turbo_file(tape_loader::jetload), "Jetload \"\" $0801-$1000: unchecked (data read without pulse errors)",
         "unchecked", "read without pulse errors"},
        {turbo_file(tape_loader::jetload, tape_copy_status::read_errors),
         "Jetload \"\" $0801-$1000: bad (data 1 bad byte)", "bad", "1 bad byte"},
        {turbo_file(tape_loader::hitec), "Hi-Tec loader \"\" $0801-$1000: good", "good", "ok"},
        {alike, "Hi-Tec loader \"\" $0801-$1000: good (Hi-Tec loader or Virgin loader: the same blocks read alike)",
         "good", "ok"},
        {unchecked_alike,
         "Anirog loader \"\" $0801-$1000: unchecked (data read without pulse errors; Anirog loader or Jetload: the "
         "same blocks read alike)",
         "unchecked", "read without pulse errors"},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.line);
        char line[tape_report_line_max];
        tape_report_file_line(c.file, line, sizeof line);
        EXPECT_STREQ(line, c.line);
        EXPECT_STREQ(tape_report_file_word(c.file), c.word);
        char copy[64];
        tape_report_block_copy(c.file, true, 0, copy, sizeof copy);
        EXPECT_STREQ(copy, c.data_copy);
        tape_report_block_copy(c.file, false, 0, copy, sizeof copy);
        EXPECT_STREQ(copy, "ok") << "a turbo header is whole when its bytes are";
    }
}

// A tape verdict never claims more than was checked: the good files without
// a check byte are counted apart.
TEST(TapeReportSummary, GoodFilesWithoutACheckAreCountedApart)
{
    char line[tape_report_summary_max];
    tape_report_summary summary;
    tape_report_add(summary, turbo_file(tape_loader::anirog));
    tape_report_add(summary, turbo_file(tape_loader::hitec));
    tape_report_add(summary, turbo_file(tape_loader::jetload));
    tape_report_summary_line(summary, whole_tape(), line, sizeof line);
    EXPECT_STREQ(line, "clean: 3 files, 3 good (2 without a check), 0 bad; 100.0% of the tape recognised");
    tape_report_add(summary, turbo_file(tape_loader::anirog, tape_copy_status::read_errors));
    tape_report_summary_line(summary, whole_tape(), line, sizeof line);
    EXPECT_STREQ(line, "bad: 4 files, 3 good (2 without a check), 1 bad (00:00.0: data 1 bad byte); 100.0% of the tape "
                       "recognised")
        << "a file without a name is told by its tape time";
}

TEST(TapeReportSummary, CountsAndNotesOfTheFilesThatWereNotClean)
{
    char line[tape_report_summary_max];
    tape_report_summary empty;
    tape_cover nothing;
    tape_cover_init(nothing);
    tape_report_summary_line(empty, nothing, line, sizeof line);
    EXPECT_STREQ(line, "unverified: no files found; 0.0% of the tape recognised");

    tape_report_summary summary;
    tape_report_add(summary, rom_file("HELLO"));
    tape_file_record broken = rom_file("LEVEL 1", false);
    broken.data.copy[0].status = tape_copy_status::checksum_error;
    broken.data.copy[1].status = tape_copy_status::checksum_error;
    broken.data.ok = false;
    tape_report_add(summary, broken);
    tape_report_summary_line(summary, whole_tape(), line, sizeof line);
    EXPECT_STREQ(line, "bad: 2 files, 1 good, 1 bad (LEVEL 1: data copy 1 checksum error, copy 2 checksum error); "
                       "100.0% of the tape recognised");

    // Notes beyond the room are left out whole, never cut in the middle of a
    // word, and counted.
    for (int i = 0; i < 100; i++)
        tape_report_add(summary, broken);
    tape_report_summary_line(summary, whole_tape(), line, sizeof line);
    const std::string note = "LEVEL 1: data copy 1 checksum error, copy 2 checksum error";
    std::string notes = note;
    int kept = 1;
    while (notes.size() + 2 + note.size() < sizeof summary.notes) {
        notes += "; " + note;
        ++kept;
    }
    EXPECT_EQ(kept, 8);
    EXPECT_EQ(std::string(line), "bad: 102 files, 1 good, 101 bad (" + notes + "; " + std::to_string(101 - kept) +
                                     " more files with notes); 100.0% of the tape recognised");
    EXPECT_LT(std::strlen(line), sizeof line);
}

// The share recognised, the first stretches and pilots, and the count of the
// rest: the same words live and offline.
TEST(TapeReportSummary, StretchesNotReadAreListedAfterTheShareRecognised)
{
    char line[tape_report_summary_max];
    tape_report_summary summary;
    tape_report_add(summary, rom_file("HELLO"));
    tape_cover one = with_stretches(1);
    tape_report_summary_line(summary, one, line, sizeof line);
    EXPECT_STREQ(line, "unverified: 1 file, 1 good, 0 bad; 80.0% of the tape recognised; 1 unrecognised stretch: "
                       "00:10.0 (4000 pulses, 0.3 s)");

    tape_cover many = with_stretches(20);
    many.pilot_count = 1;
    many.pilots[0] = {2000000ull * 75, 20000000, 27136, static_cast<std::uint8_t>(tape_loader::rom)};
    many.unrecognised = 1;  // one pulse in 100,000: rounded down, never to 100 %
    tape_report_summary_line(summary, many, line, sizeof line);
    EXPECT_STREQ(line, "unverified: 1 file, 1 good, 0 bad; 99.9% of the tape recognised; 20 unrecognised stretches: "
                       "00:10.0 (4000 pulses, 0.3 s), 00:11.0 (4001 pulses, 0.3 s), 00:12.0 (4002 pulses, 0.3 s) "
                       "and 17 more; 1 pilot without a block: ROM loader 01:15.0 (27136 pulses, 10.0 s)");
}

struct verdict_case {
    const char *what;
    tape_copy_status data[2];
    bool ok, combinable, cut_off;
    tape_verdict verdict;
};

// What each file gives; a copy cut short or with read errors is recovered
// through its repeat alike.
TEST(TapeReportVerdict, EachFileInTheWordsOfAnArchivist)
{
    using enum tape_copy_status;
    const verdict_case cases[] = {
        {"both copies pass", {ok, ok}, true, false, false, tape_verdict::clean},
        {"first copy read errors", {read_errors, ok}, true, false, false, tape_verdict::recovered},
        {"first copy cut short", {cut_short, ok}, true, false, false, tape_verdict::recovered},
        {"repeat missing", {ok, missing}, true, false, false, tape_verdict::recovered},
        {"repeat cut off by a stop", {ok, cut_short}, true, false, true, tape_verdict::recovered},
        {"copies combine", {read_errors, read_errors}, false, true, false, tape_verdict::recovered},
        {"no copy passes", {checksum_error, read_errors}, false, false, false, tape_verdict::bad},
        {"the only copy cut off by a stop", {cut_short, missing}, false, false, true, tape_verdict::incomplete},
        {"data still awaited at the end", {missing, missing}, false, false, true, tape_verdict::incomplete},
    };
    for (const verdict_case &c : cases) {
        tape_file_record file = rom_file("X");
        file.data.copy[0].status = c.data[0];
        file.data.copy[1].status = c.data[1];
        file.data.ok = c.ok;
        file.data.combinable = c.combinable;
        file.good = c.ok || c.combinable;
        file.cut_off = c.cut_off;
        EXPECT_EQ(c.verdict, tape_report_file_verdict(file)) << c.what;
    }
    tape_file_record headerless = rom_file("X");
    headerless.has_header = false;
    headerless.good = false;
    EXPECT_EQ(tape_verdict::bad, tape_report_file_verdict(headerless));
}

// The tape's verdict is its worst file's; nothing bad but a stretch not
// recognised, or no file at all, leaves it unverified.
TEST(TapeReportVerdict, TheTapesIsItsWorstFilesOrUnverified)
{
    tape_file_record clean = rom_file("A");
    tape_file_record recovered = rom_file("B");
    recovered.header.copy[1].status = tape_copy_status::cut_short;
    tape_file_record incomplete = rom_file("C", false);
    incomplete.data.ok = false;
    incomplete.cut_off = true;
    tape_file_record bad = rom_file("D", false);
    bad.data.ok = false;
    struct {
        std::vector<tape_file_record> files;
        std::uint32_t stretches;
        tape_verdict verdict;
    } cases[] = {
        {{clean, clean}, 0, tape_verdict::clean},
        {{clean, recovered}, 0, tape_verdict::recovered},
        {{clean, recovered}, 1, tape_verdict::unverified},
        {{}, 0, tape_verdict::unverified},
        {{recovered, incomplete}, 1, tape_verdict::incomplete},
        {{bad, incomplete}, 1, tape_verdict::bad},
    };
    for (const auto &c : cases) {
        tape_report_summary summary;
        for (const tape_file_record &file : c.files)
            tape_report_add(summary, file);
        EXPECT_EQ(c.verdict, tape_report_verdict(summary, with_stretches(c.stretches)))
            << tape_verdict_text(c.verdict);
    }
}

}  // namespace
