// The programs of a tape written out as .prg files (the two-byte load
// address, little-endian, then the data), each as soon as the decoder has
// read it, under a name made from its own, never over a file that exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tape_files.h"

// What became of a file.
enum class dmp_extract_outcome : uint8_t {
    written,         // from a copy that passed
    combined,        // no copy passed, but the copies are combinable: the bytes written pass the check byte
    no_data,         // a header that announces no data block: nothing to write
    no_header,       // data without a header: no load address, not written
    bad_header,      // no header copy passed nor combines: its address cannot be trusted
    unrecoverable,   // no data copy passed and the copies do not combine into one that does
    write_failed,    // the file could not be created or written
};

inline constexpr size_t dmp_extract_name_max = 64;

struct dmp_extract_entry {
    tape_file_record file;  // without its data
    dmp_extract_outcome outcome;
    bool header_combined;   // the header was had only by combining its copies
    char name[dmp_extract_name_max];  // the file written, or the one that failed
    size_t size;            // bytes written
    int error;              // errno of write_failed
};

// An extraction under way: the directory written to and what became of each
// file so far.
struct dmp_extract_job {
    int dir;  // descriptor of the directory
    std::vector<dmp_extract_entry> entries;
    tape_cover cover;  // the decoder's account of the tape, once it is read
    uint8_t buffer[2 + 65536];
    std::vector<uint8_t> seq;  // the blocks so far of the sequential file being read
    bool stage = false;  // write each file only under a temporary name (its entry's name), to be placed later
};

// The name of a file on the tape made safe for a file name: letters
// (shifted ones in lower case), digits, '-' and '.' kept, a space (0x20,
// 0xA0) as '_' (a run as one), anything else dropped; no '_' at either end,
// no '.' or '-' at the start (a hidden file, an option); "file-N" (N the
// file's number on the tape) when nothing is left. Returns the length.
size_t dmp_extract_safe_name(const uint8_t name[tape_files_name_size], size_t number, char *out, size_t size);

// Creates NAME.prg (NAME.extension) in the directory, never over anything
// there: when the name is taken, NAME-2.prg, NAME-3.prg and so on up to
// NAME-999.prg. The bytes are written whole into a temporary file in the
// directory, which takes the name only then; on a failure it is removed and
// no file of the name is made. Returns 0 with the name used in `used`, or
// the errno of the failure with the first name tried in `used`.
int dmp_extract_write(int dir, const char *base, const uint8_t *bytes, size_t n, char *used, size_t size,
                      const char *extension = "prg");

// The two halves of dmp_extract_write, for a file whose name is decided
// later. Staging writes the bytes whole into a new temporary file in the
// directory (".zolvik-extract.PID.N", created exclusively) and returns 0
// with its name in temp, or the errno with nothing left behind. Placing
// gives a staged file the first free name of NAME.ext, NAME-2.ext, ... as
// dmp_extract_write does, and removes it when that fails.
int dmp_extract_stage(int dir, const uint8_t *bytes, size_t n, char *temp, size_t size);
// The prefix of every temporary name of this process (".zolvik-extract.PID."),
// for a stop signal to remove the staged files (atomic_file_watch_prefix).
void dmp_extract_temp_prefix(char *out, size_t size);
int dmp_extract_place_staged(int dir, const char *temp, const char *base, char *used, size_t size,
                             const char *extension);

// The tape_files_callback of an extraction (the context is a
// dmp_extract_job): decides what to do with the file and writes it. A
// program goes to NAME.prg, its load address first; a sequential file to
// NAME.seq, the 191 bytes of each of its blocks (the text, the byte 0 that
// ends it and what fills its last block), and without its header too (as
// file-N.seq), for it needs no address.
void dmp_extract_on_file(const tape_file_record &file, void *job);

// The block callback of an extraction (tape_files_on_seq_block): keeps the
// block's bytes for its sequential file.
void dmp_extract_on_seq_block(const tape_file_record &block, void *job);

// A line per file in tape order, then the tape's summary line and how many
// files were written.
void dmp_extract_print(const dmp_extract_job *job, const char *dir, FILE *out);

// The exit status: 1 when a file could not be written, else as the files
// and the stretches of the tape give it (dmp_check_status).
[[nodiscard]] int dmp_extract_status(const dmp_extract_job *job);
