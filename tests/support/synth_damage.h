// One file "SYNTH" of 300 data bytes on a synthesized tape (the synthesizer's
// jitter, seed 11), clean or damaged in one of the ways the synthesizer
// damages a file, with what each layer makes of it: the whole-file decoder's
// record (tape_files_test) and the report and extraction of zolvik-dmp files
// and extract (dmp_check_test). One list of cases, checked at both layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "tape.h"
#include "tape_files.h"

// Index 0 of each pair of arrays is the first copy of a block and index 1 the repeat; a format
// with one copy per block has its second entry missing in every case.
struct synth_damage_case {
    const char *what;
    tape_format format;
    void (*damage)(tape_file *file);  // nullptr: the clean tape
    // The decoder's record.
    tape_copy_status header[2], data[2];
    // For example, rom_both_bad_combinable lists {5, 300} for the first copy and {9} for the
    // second.
    std::vector<uint32_t> data_bad[2];  // offsets of the bad data bytes of each copy
    // combinable is true when no offset is bad in both copies, or when only one is and the check
    // byte restores it; good is whether the file can be written.
    bool combinable, good;
    // For example, 100 when the dump ends after 100 bytes of the only data copy, and 0 when there
    // is no data block.
    size_t extracted;  // data bytes extracted; those bad in both copies may be wrong
    bool cut_off;      // the end of the tape cut the file off, or came while it waited for data
    // zolvik-dmp files and extract.
    const char *copies;   // the report's copies
    const char *verdict;
    // In every case, 0 goes with the verdict "good" and 2 with "bad" or "incomplete".
    int status;           // of files and of extract
    const char *extract;  // the beginning of extract's line
    bool written;         // the program written is the clean tape's
};

// Lets googletest show a case in its messages by its what alone, instead of by the bytes of the
// struct.
inline void PrintTo(const synth_damage_case &c, std::ostream *out)
{
    *out << c.what;
}

// The tape of a case: its one file, damaged by damage.
inline tape_desc synth_damage_tape(tape_format format, void (*damage)(tape_file *))
{
    // Every case starts from this same file, so the decoders' records differ only by what damage
    // changes.
    tape_desc tape;
    tape_desc_init(&tape);
    tape.seed = 11;
    // The name is given as five bytes, without a terminator.
    tape_file *file = tape_add_file(&tape, format, reinterpret_cast<const uint8_t *>("SYNTH"), 5);
    // 300 data bytes; a written SYNTH.prg is 302 bytes because a .prg begins with its two-byte
    // load address.
    file->data_size = 300;
    file->gap_ms = 500;
    // damage runs after the defaults are set, so it may override them, as data_size = 0 and
    // file_type do below.
    if (damage != nullptr)
        damage(file);
    return tape;
}

namespace synth_damage {

// Short aliases keep each case's expected record compact enough to read row by row.
constexpr tape_copy_status ok_ = tape_copy_status::ok;
constexpr tape_copy_status none_ = tape_copy_status::missing;
constexpr tape_copy_status lost_ = tape_copy_status::read_errors;
constexpr tape_copy_status cut_ = tape_copy_status::cut_short;
constexpr tape_copy_status check_ = tape_copy_status::checksum_error;

// Expected beginnings of extract's line, shared by the cases that end the same way.
constexpr const char *wrote = "Wrote SYNTH.prg (302 bytes): ";
constexpr const char *no_pass = "Not written, its data block does not pass: ";
constexpr const char *no_data = "Not written, its data block is missing: ";
constexpr const char *no_header = "Not written, no header to give its address: ";
constexpr const char *no_copy = "Not written, neither data copy passes nor do they combine: ";

}  // namespace synth_damage

inline const std::vector<synth_damage_case> &synth_damage_cases()
{
    using namespace synth_damage;
    // A function-local static is built once on first use and shared by both test files that check
    // these cases.
    static const std::vector<synth_damage_case> cases = {
        // The ROM loader: two copies of each block.
        {"rom_clean", TAPE_FORMAT_ROM, nullptr, {ok_, ok_}, {ok_, ok_}, {}, false, true, 300, false,
         "header ok, ok; data ok, ok", "good", 0, wrote, true},
        {"rom_first_copy_bad", TAPE_FORMAT_ROM, [](tape_file *f) { tape_add_damage(f, TAPE_BLOCK_DATA, 5); },
         {ok_, ok_}, {lost_, ok_}, {{5}, {}}, false, true, 300, false, "header ok, ok; data 1 bad byte, ok", "good", 0,
         wrote, true},
        {"rom_both_bad_combinable", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // Bytes 5 and 300 of the first copy and byte 9 of the repeat are bad; no offset is
             // bad in both copies, so the copies combine into a good file.
             tape_add_damage(f, TAPE_BLOCK_DATA, 5);
             tape_add_damage(f, TAPE_BLOCK_DATA, 300);
             tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 9);
         },
         {ok_, ok_}, {lost_, lost_}, {{5, 300}, {9}}, true, true, 300, false,
         "header ok, ok; data 2 bad bytes, 1 bad byte (combinable)", "good", 0,
         "Wrote SYNTH.prg (302 bytes), combined from both copies: ", true},
        {"rom_both_bad_in_one_byte", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // The same offset is bad in both copies, so combining alone cannot restore it; the
             // check byte supplies that one byte, and the file stays good.
             tape_add_damage(f, TAPE_BLOCK_DATA, 5);
             tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 5);
         },
         {ok_, ok_}, {lost_, lost_}, {{5}, {5}}, true, true, 300, false,
         "header ok, ok; data 1 bad byte, 1 bad byte (combinable, a byte from the check byte)", "good", 0,
         "Wrote SYNTH.prg (302 bytes), combined from both copies and the check byte: ", true},
        {"rom_both_bad_in_two_bytes", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // Two offsets are bad in both copies; the check byte can restore only one, so the
             // copies do not combine, the verdict is bad and nothing is written.
             tape_add_damage(f, TAPE_BLOCK_DATA, 5);
             tape_add_damage(f, TAPE_BLOCK_DATA, 6);
             tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 5);
             tape_add_damage(f, TAPE_BLOCK_DATA_REPEAT, 6);
         },
         {ok_, ok_}, {lost_, lost_}, {{5, 6}, {5, 6}}, false, false, 300, false,
         "header ok, ok; data 2 bad bytes, 2 bad bytes", "bad", 2, no_copy, false},
        {"rom_header_copy_bad", TAPE_FORMAT_ROM, [](tape_file *f) { tape_add_damage(f, TAPE_BLOCK_HEADER, 7); },
         {lost_, ok_}, {ok_, ok_}, {}, false, true, 300, false, "header 1 bad byte, ok; data ok, ok", "good", 0, wrote,
         true},
        {"rom_header_copies_combine", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // The header goes bad at different bytes in the two copies, so the header combines
             // while the data stays untouched.
             tape_add_damage(f, TAPE_BLOCK_HEADER, 7);
             tape_add_damage(f, TAPE_BLOCK_HEADER_REPEAT, 9);
         },
         {lost_, lost_}, {ok_, ok_}, {}, false, true, 300, false,
         "header 1 bad byte, 1 bad byte (combinable); data ok, ok", "good", 0,
         "Wrote SYNTH.prg (302 bytes), header combined from both copies: ", true},
        {"rom_header_byte_lost_in_both_copies", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // One header byte is bad in both copies; the check byte restores it, as it does for
             // data above.
             tape_add_damage(f, TAPE_BLOCK_HEADER, 7);
             tape_add_damage(f, TAPE_BLOCK_HEADER_REPEAT, 7);
         },
         {lost_, lost_}, {ok_, ok_}, {}, false, true, 300, false,
         "header 1 bad byte, 1 bad byte (combinable, a byte from the check byte); data ok, ok", "good", 0,
         "Wrote SYNTH.prg (302 bytes), header combined from both copies: ", true},
        {"rom_header_lost_in_both_copies", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // Two header bytes are bad in both copies, so the header is unreadable; the data
             // passes, but without an address the file is not written.
             tape_add_damage(f, TAPE_BLOCK_HEADER, 7);
             tape_add_damage(f, TAPE_BLOCK_HEADER, 8);
             tape_add_damage(f, TAPE_BLOCK_HEADER_REPEAT, 7);
             tape_add_damage(f, TAPE_BLOCK_HEADER_REPEAT, 8);
         },
         {lost_, lost_}, {ok_, ok_}, {}, false, false, 300, false, "header 2 bad bytes, 2 bad bytes; data ok, ok",
         "bad", 2, "Not written, its header unreadable: ", false},
        {"rom_cut_in_the_first_copy", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // Only the first data copy is cut; the repeat that follows is intact, so the file is
             // still good.
             f->cut_block = TAPE_BLOCK_DATA;
             f->cut_bytes = 100;
         },
         {ok_, ok_}, {cut_, ok_}, {}, false, true, 300, false, "header ok, ok; data cut short after 100 bytes, ok",
         "good", 0, wrote, true},
        {"rom_stopped_by_the_end_of_the_dump", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // With cut_ends_tape no repeat follows, so the data reads {cut, missing}, 100 bytes
             // are extracted and cut_off is set.
             f->cut_block = TAPE_BLOCK_DATA;
             f->cut_bytes = 100;
             f->cut_ends_tape = true;
         },
         {ok_, ok_}, {cut_, none_}, {}, false, false, 100, true,
         "header ok, ok; data cut short after 100 bytes, missing", "incomplete", 2, no_copy, false},
        {"rom_header_without_data", TAPE_FORMAT_ROM, [](tape_file *f) { f->data_size = 0; }, {ok_, ok_},
         {none_, none_}, {}, false, false, 0, true, "header ok, ok; data missing", "incomplete", 2, no_data, false},
        {"rom_sequential_file_header_without_its_blocks", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // Type 4 with no data is reported just like a missing data block: incomplete, status
             // 2.
             f->file_type = 4;
             f->data_size = 0;
         },
         {ok_, ok_}, {none_, none_}, {}, false, false, 0, true, "header ok, ok; data missing", "incomplete", 2,
         no_data, false},
        {"rom_end_of_tape_marker", TAPE_FORMAT_ROM,
         [](tape_file *f) {
             // Type 5 with no data is counted good with "no data" and status 0, unlike type 4
             // above, and nothing is written.
             f->file_type = 5;
             f->data_size = 0;
         },
         {ok_, ok_}, {none_, none_}, {}, false, true, 0, false, "header ok, ok; no data", "good", 0,
         "Nothing to write, the end-of-tape marker: ", false},
        {"rom_data_without_header", TAPE_FORMAT_ROM, [](tape_file *f) { f->no_header = true; }, {none_, none_},
         {ok_, ok_}, {}, false, false, 300, false, "header missing; data ok, ok", "bad", 2, no_header, false},
        {"rom_bad_checksum", TAPE_FORMAT_ROM, [](tape_file *f) { f->bad_checksum = true; }, {ok_, ok_},
         {check_, check_}, {}, false, false, 300, false, "header ok, ok; data checksum error, checksum error", "bad",
         2, no_copy, false},
        // Turbo Tape 250: one copy of each block.
        {"tt250_clean", TAPE_FORMAT_TT250, nullptr, {ok_, none_}, {ok_, none_}, {}, false, true, 300, false,
         "header ok; data ok", "good", 0, wrote, true},
        {"tt250_bad_checksum", TAPE_FORMAT_TT250, [](tape_file *f) { f->bad_checksum = true; }, {ok_, none_},
         {check_, none_}, {}, false, false, 300, false, "header ok; data checksum error", "bad", 2, no_pass, false},
        {"tt250_data_byte_bad", TAPE_FORMAT_TT250, [](tape_file *f) { tape_add_damage(f, TAPE_BLOCK_DATA, 42); },
         {ok_, none_}, {lost_, none_}, {{42}, {}}, false, false, 300, false, "header ok; data 1 bad byte", "bad", 2,
         no_pass, false},
        {"tt250_data_without_header", TAPE_FORMAT_TT250, [](tape_file *f) { f->no_header = true; }, {none_, none_},
         {ok_, none_}, {}, false, false, 300, false, "header missing; data ok", "bad", 2, no_header, false},
        {"tt250_stopped_in_its_header", TAPE_FORMAT_TT250,
         [](tape_file *f) {
             // The cut ends the tape inside the header, so neither data copy exists and nothing is
             // extracted.
             f->cut_block = TAPE_BLOCK_HEADER;
             f->cut_bytes = 10;
             f->cut_ends_tape = true;
         },
         // The synthesizer counts the header's bytes from its first, the
         // file type; the report counts those after it. The Anirog loader,
         // of the same pilot and sync, reads those bytes alike.
         {cut_, none_}, {none_, none_}, {}, false, false, 0, true,
         "header cut short after 9 bytes; data missing; Turbo Tape 250 or Anirog loader: the same blocks read alike",
         "incomplete", 2, "Not written, its header unreadable: ", false},
        // The Turrican loader: one copy of each block.
        {"turrican_clean", TAPE_FORMAT_TURRICAN, nullptr, {ok_, none_}, {ok_, none_}, {}, false, true, 300, false,
         "header ok; data ok", "good", 0, wrote, true},
        {"turrican_bad_checksum", TAPE_FORMAT_TURRICAN, [](tape_file *f) { f->bad_checksum = true; }, {ok_, none_},
         {check_, none_}, {}, false, false, 300, false, "header ok; data checksum error", "bad", 2, no_pass, false},
        {"turrican_header_without_data", TAPE_FORMAT_TURRICAN, [](tape_file *f) { f->data_size = 0; },
         {ok_, none_}, {none_, none_}, {}, false, false, 0, true, "header ok; data missing", "incomplete", 2, no_data,
         false},
        {"turrican_stopped_by_the_end_of_the_dump", TAPE_FORMAT_TURRICAN,
         [](tape_file *f) {
             // A one-copy format has no repeat to fall back on, so a data block cut by the end of
             // the dump leaves 50 bytes and no passing copy.
             f->cut_block = TAPE_BLOCK_DATA;
             f->cut_bytes = 50;
             f->cut_ends_tape = true;
         },
         {ok_, none_}, {cut_, none_}, {}, false, false, 50, true, "header ok; data cut short after 50 bytes",
         "incomplete", 2, no_pass, false},
    };
    // The reference stays valid for the whole run, since it points into the static vector.
    return cases;
}
