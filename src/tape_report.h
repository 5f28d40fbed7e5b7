// Words for the whole files of a tape: a file's name shown readably, each
// copy's status, a line per file and the summary of a tape. Shared by the
// live dump and zolvik-dmp, so that both say the same thing the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tape_files.h"

// Room for any text of this module, its terminator included.
inline constexpr std::size_t tape_report_line_max = 256;
inline constexpr std::size_t tape_report_name_max = 16 * 5 + 1;  // every byte as "{$XX}"

// Appends text at out + *used, never past size; *used stops at the
// terminator even when the text is cut.
void tape_report_append(char *out, std::size_t size, std::size_t *used, const char *text);

// The 16 PETSCII bytes of a name as text: letters, digits and punctuation as
// they are (shifted letters in lower case), trailing spaces dropped, any other
// byte as "{$XX}". Returns the length written.
std::size_t tape_report_name(const std::uint8_t name[tape_files_name_size], char out[tape_report_name_max]);

// One copy's status in words: "ok", "missing", "checksum error",
// "N bad bytes", "cut short after N bytes", "too long".
std::size_t tape_report_copy(const tape_copy &copy, char *out, std::size_t size);

// What went wrong with a block, or "" when both copies (the one copy of a
// turbo block) passed: "data copy 1 checksum error, copy 2 ok",
// "header missing", "data checksum error".
std::size_t tape_report_block_note(const tape_file_record &file, bool data, char *out, std::size_t size);

// A header's start and end address, "?" for one that could not be read:
// "$0801-$0a00", "$0801-?".
inline constexpr std::size_t tape_report_address_max = 12;
std::size_t tape_report_address(const tape_file_record &file, char *out, std::size_t size);

// The file's line: loader, name, addresses and verdict, with what went wrong:
//   ROM loader "HELLO" $0801-$0a00: good
//   ROM loader "LEVEL 1" $0801-$2000: good (data copy 1 3 bad bytes, copy 2 ok)
//   Turbo Tape 250 "GAME" $0801-$1000: bad (data checksum error)
//   Turbo Tape 250 "GAME" $0801-?: bad (address unreadable; header 1 bad byte)
//   ROM loader "NOTES" sequential file of 3 blocks: good
//   ROM loader end-of-tape marker: good
std::size_t tape_report_file_line(const tape_file_record &file, char *out, std::size_t size);

// The counts of a tape's files and the notes of those that were not read
// cleanly, for the summary line.
struct tape_report_summary {
    std::uint32_t files = 0;
    std::uint32_t good = 0;
    std::uint32_t bad = 0;
    char notes[tape_report_line_max * 2] = "";  // "NAME: note; NAME: note", cut at its size
};

void tape_report_add(tape_report_summary &summary, const tape_file_record &file);

// "6 files, 5 good, 1 bad (LEVEL 1: data copy 1 checksum error, copy 2 cut
// short)", or "No files found." for a tape without any.
std::size_t tape_report_summary_line(const tape_report_summary &summary, char *out, std::size_t size);
