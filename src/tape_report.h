// Words for the whole files of a tape: a file's name shown readably, each
// copy's status, a line per file, the verdict on the tape and its summary.
// Shared by the live dump and zolvik-dmp, so that both say the same thing the
// same way.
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

// One copy of a block of the file in words: as tape_report_copy, except
// that a data copy read without error by a loader that saves no check byte
// of its data is "read without pulse errors": nothing confirms its bytes.
std::size_t tape_report_block_copy(const tape_file_record &file, bool data, int copy, char *out, std::size_t size);

// Whether the file is good only as far as its pulses tell: its loader saves
// no check byte of its data, and every byte of it was read without error.
[[nodiscard]] bool tape_report_unchecked(const tape_file_record &file);

// The loaders that read the same blocks alike, for a file that another
// loader read as well as its own: "Hi-Tec loader or Virgin loader: the same
// blocks read alike"; "" for any other file.
std::size_t tape_report_ambiguity(const tape_file_record &file, char *out, std::size_t size);

// What went wrong with a block, or "" when both copies (the one copy of a
// turbo block) passed: "data copy 1 checksum error, copy 2 ok",
// "header missing", "data checksum error".
std::size_t tape_report_block_note(const tape_file_record &file, bool data, char *out, std::size_t size);

// A header's start and end address, "?" for one that could not be read:
// "$0801-$0a00", "$0801-?".
inline constexpr std::size_t tape_report_address_max = 12;
std::size_t tape_report_address(const tape_file_record &file, char *out, std::size_t size);
// The verdict on a tape, or on one file, in the words of an archivist:
// - clean: every copy of every block was read without error (where a loader
//   saves no check byte, without a pulse error: the summary line counts
//   those files apart);
// - recovered: every file is good, but through a repeat or by combining the
//   copies of a block;
// - unverified: nothing is bad, but a stretch of the tape was not recognised,
//   a pilot led to no block, or the tape holds no file at all (never said of
//   a file);
// - incomplete: a file was cut off by the end of the dump or by a stop;
// - bad: a file has no good data.
// Ordered from the best to the worst.
enum class tape_verdict : std::uint8_t { clean, recovered, unverified, incomplete, bad };

[[nodiscard]] const char *tape_verdict_text(tape_verdict verdict);

// A file's verdict: clean, recovered, incomplete or bad. A block is good
// when a copy passes or its copies combine into one that passes.
[[nodiscard]] tape_verdict tape_report_file_verdict(const tape_file_record &file);

// The word of a file's row: "good" (clean or recovered), "unchecked" (good
// as far as its pulses tell, see tape_report_unchecked), "incomplete" or
// "bad".
[[nodiscard]] const char *tape_report_file_word(const tape_file_record &file);

// Tape time as "mm:ss.s", from counts of the 2 MHz sample clock, cut down
// to the tenth of a second; minutes grow past 99.
void tape_report_time(std::uint64_t ticks, char *out, std::size_t size);

// One stretch: "00:12.3, 4,567 pulses, 1.2 s"; a pilot leads with its loader:
// "ROM loader 00:45.0, 27000 pulses, 10.0 s".
std::size_t tape_report_stretch(const tape_stretch &stretch, bool pilot, char *out, std::size_t size);

// The file's line: loader, name, addresses and verdict, with what went wrong,
// what could not be checked and which other loader reads the file alike:
//   ROM loader "HELLO" $0801-$0a00: good
//   ROM loader "LEVEL 1" $0801-$2000: good (data copy 1 3 bad bytes, copy 2 ok)
//   Turbo Tape 250 "GAME" $0801-$1000: bad (data checksum error)
//   Turbo Tape 250 "GAME" $0801-?: bad (address unreadable; header 1 bad byte)
//   ROM loader "NOTES" sequential file of 3 blocks: good
//   ROM loader end-of-tape marker: good
//   Anirog loader "" $0801-$0a01: unchecked (data read without pulse errors)
//   Hi-Tec loader "" $0801-$0a01: good (Hi-Tec loader or Virgin loader: the
//   same blocks read alike)
std::size_t tape_report_file_line(const tape_file_record &file, char *out, std::size_t size);

// The counts of a tape's files and the notes of those that were not read
// cleanly, for the summary line.
struct tape_report_summary {
    std::uint32_t files = 0;
    std::uint32_t good = 0;       // clean or recovered
    std::uint32_t unchecked = 0;  // of the good ones: without a check byte (tape_report_unchecked)
    std::uint32_t bad = 0;
    char notes[tape_report_line_max * 2] = "";  // "NAME: note; NAME: note", whole notes only; the
                                                // tape time (mm:ss.s) for a file without a name
    std::uint32_t recovered = 0;  // of the good ones
    std::uint32_t incomplete = 0;
    std::uint32_t notes_left_out = 0;  // files whose note found no room in notes
};

void tape_report_add(tape_report_summary &summary, const tape_file_record &file);

// The verdict on the tape: its worst file's, except that a tape without a
// bad or incomplete file is unverified when it holds no file, a stretch that
// no reader recognised, or a pilot that led to no block.
[[nodiscard]] tape_verdict tape_report_verdict(const tape_report_summary &summary, const tape_cover &cover);

// Room for a summary line.
inline constexpr std::size_t tape_report_summary_max = tape_report_line_max * 4;

// The verdict first, then the files (the good ones without a check byte
// counted apart), the share of the tape recognised, and
// the first unrecognised stretches and pilots without a block:
//   "recovered: 6 files, 6 good, 0 bad (LEVEL 1: data copy 1 checksum error,
//   copy 2 ok); 100.0% of the tape recognised"
//   "clean: 3 files, 3 good (2 without a check), 0 bad; 100.0% of the tape
//   recognised"
//   "unverified: no files found; 12.5% of the tape recognised; 1 unrecognised
//   stretch: 00:01.2, 35000 pulses, 9.8 s"
std::size_t tape_report_summary_line(const tape_report_summary &summary, const tape_cover &cover, char *out,
                                     std::size_t size);
