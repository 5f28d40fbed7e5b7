// Several captures of one tape taken together: each read once by the
// whole-file decoder, their files matched with each other in tape order,
// and for each file the best there is: a copy that passes in a capture, or
// else every copy of every capture combined byte by byte.
//
// Memory: a capture keeps its files' records (a few hundred bytes each)
// and, of each file that is not good in it, the bytes of its data copies as
// read with a bit per byte for a read error: at most 2 x 65,537 x 9/8 bytes
// a file (and of a header that cannot be trusted, its two copies). Once the
// files are matched and combined, the copies are let go: what stays is the
// data of each file that no capture reads good, as combined or as well as
// the copies give it, for extract to write. The data of good files is never
// held: for extract, each is written while its capture is read, under a
// temporary name in the output directory (staged), and given its name once
// the files are matched, when its capture is the one it is taken from; the
// others are removed. Matching takes a table of files x files of the set
// for a moment (4 bytes each).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dmp_extract.h"
#include "dmp_file.h"
#include "tape_cover.h"
#include "tape_files.h"
#include "tape_report.h"

// One data copy of a file as read, kept for combining across captures.
struct dmp_held_copy {
    tape_copy_status status = tape_copy_status::missing;
    std::vector<uint8_t> bytes;  // payload then check byte (a copy cut short: the bytes before its cut;
                                 // of data saved backwards, those after it, at their offsets)
    std::vector<uint8_t> bad;    // a bit per byte, set for a read error or a byte never read
};

// What extract made of a file while its capture was read: the file staged
// under a temporary name in the output directory (none when nothing was
// written, or once it is placed or removed).
struct dmp_staged_file {
    dmp_extract_outcome outcome = dmp_extract_outcome::unrecoverable;
    char temp[dmp_extract_name_max] = "";
    size_t size = 0;
    int error = 0;
};

// A file of one capture: its record without its data, with its fingerprint,
// its data copies when the file is not good there, its header copies when
// its header cannot be trusted there, and for extract its staged file.
struct dmp_capture_file {
    tape_file_record file;
    dmp_held_copy held[2];
    dmp_held_copy header[2];
    dmp_staged_file staged;
};

// One capture as read.
struct dmp_capture {
    const char *path = nullptr;
    dmp_header header{};
    dmp_image_facts image{};
    std::vector<dmp_capture_file> files;  // in tape order
    tape_cover cover{};
    dmp_result result = DMP_OK;
    dmp_failure failure{};
    bool opened = false;
};

// Opens a capture for reading and checks its header: 0, or 1 after saying
// why not on standard error.
using dmp_captures_open = int (*)(const char *path, dmp_reader *in, const void *context);

// Reads the capture at path once, keeping what matching and combining need;
// with an output directory (a descriptor, -1 for none) each file that
// extract would write from this capture alone is staged there. Returns
// false when it could not be opened (after the opener's message).
bool dmp_captures_read(const char *path, dmp_captures_open open, const void *open_context, dmp_capture *capture,
                       int stage_dir = -1);

// Why copies of a file that each passed their check disagree.
enum class dmp_dispute : uint8_t {
    none,
    by_chance,     // the captures agree on other files: one check passed by chance
    another_tape,  // the captures agree on no file their good copies share
};

// What the captures together give of one file.
struct dmp_set_file {
    std::vector<int> in;         // per capture, the index of the file there, -1 when it is missing
    tape_verdict verdict;        // of the file across the captures
    int source = -1;             // the capture whose good copy is taken, -1 for none
    bool combined = false;       // no capture has it good; every copy combined into one that passes
    bool from_check = false;     // combined through a byte worked out from the check byte
    uint32_t copies = 0;         // copies combined
    uint32_t captures = 0;       // captures they come from
    uint32_t unread = 0;         // not combined: bytes of the data still not known
    bool trusted_header = false;  // a capture's header of it can be trusted, or the combined one
    bool header_combined = false; // no capture's header can be trusted; their copies combine
    uint32_t header_copies = 0;   // the header copies combined
    tape_file_record header_record;  // with header_combined: the file as its combined header gives it
    dmp_dispute dispute = dmp_dispute::none;
    uint32_t crc = 0;            // the fingerprint of the data taken (source or combination)
    uint32_t size = 0;
    std::vector<uint8_t> data;   // combined, or the best guess of a file no combination gives
    std::vector<uint8_t> unknown;  // a bit per data byte not known
};

// A set of captures of one tape and its files in tape order.
struct dmp_capture_set {
    std::vector<dmp_capture> captures;
    std::vector<dmp_set_file> files;
    int other_tape = -1;  // a capture that matches no file of those before it
    tape_verdict verdict = tape_verdict::unverified;
};

// Matches the files of the captures, decides each file's source, combines
// what no capture has good, and gives the set its verdict.
void dmp_captures_match(dmp_capture_set *set);

// Removes from the directory every file of the set still staged.
void dmp_captures_unstage(dmp_capture_set *set, int dir);

// The file's record in capture k, null where the file is missing.
[[nodiscard]] const tape_file_record *dmp_captures_file_in(const dmp_capture_set &set, const dmp_set_file &file,
                                                           size_t k);

// The record that stands for a file of the set: that of its source, else of
// the first capture whose header of it can be trusted, else the one of its
// combined header, else the first.
[[nodiscard]] const tape_file_record &dmp_captures_record(const dmp_capture_set &set, const dmp_set_file &file);

// "combined from 3 copies in 2 captures", "... and the check byte", "...
// (the header from 4 copies)".
void dmp_captures_combined_text(const dmp_set_file &file, char *out, size_t size);

// The exit status of the set: 1 when a capture could not be read whole or
// is of another tape, else that of its verdict.
[[nodiscard]] int dmp_captures_status(const dmp_capture_set &set);

// The files of the set by their verdict across the captures.
struct dmp_captures_counts {
    uint32_t good = 0;  // clean or recovered
    uint32_t combined = 0;  // of them, combined across captures
    uint32_t unchecked = 0;  // of them, taken from a copy without a check byte (tape_report_unchecked)
    uint32_t bad = 0;
    uint32_t incomplete = 0;
};
[[nodiscard]] dmp_captures_counts dmp_captures_count(const dmp_capture_set &set);

// The summary line of the set, its verdict first:
// "recovered: 2 captures, 3 files, 3 good (1 combined across captures, 1
// without a check), 0 bad".
void dmp_captures_summary(const dmp_capture_set &set, char *out, size_t size);
