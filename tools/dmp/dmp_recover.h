// zolvik-dmp extract with several captures: every file written from the
// best source there is. A copy that passes in a capture is written from
// that capture: the file it staged while it was read takes its name (its
// data is not held); a file that no capture has good, from every copy of every capture
// combined; a file that no combination recovers only under a name that
// marks it bad (NAME.bad.prg), with a map beside it (NAME.bad.prg.map) of
// the bytes still not known, in the layout of a ddrescue map:
//
//   # Map of NAME.bad.prg: bytes that no copy of any capture gave for sure
//   # current_pos  current_status  current_pass
//   0x00000000     +               1
//   #      pos        size  status
//   0x00000000  0x00000066  +
//   0x00000066  0x00000001  -
//   0x00000067  0x00000259  +
//
// Offsets are of the file as written (its two-byte load address first);
// '+' for bytes known, '-' for bytes that no copy read, or that copies read
// differently with no combination of them passing the check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dmp_captures.h"
#include "dmp_extract.h"

// What became of a file of the set.
enum class dmp_recover_outcome : uint8_t {
    written,        // from a capture where it is good
    combined,       // combined across the captures
    marked_bad,     // no combination: written as NAME.bad.prg with its map
    no_data,        // a header without data, or the end-of-tape marker
    no_header,      // no capture has its header: no load address
    bad_header,     // no capture's header of it can be trusted
    disputed,       // good copies differ and most captures agree on none
    unrecoverable,  // nothing to write (a sequential file good nowhere, no data read)
    write_failed,
};

struct dmp_recover_entry {
    dmp_recover_outcome outcome = dmp_recover_outcome::unrecoverable;
    bool within = false;  // written from a capture that combined its own two copies
    bool within_from_check = false;
    char name[dmp_extract_name_max] = "";
    char map[dmp_extract_name_max + 8] = "";
    size_t size = 0;
    int error = 0;
};

// The map of the file's data as written with its load address: a line per
// run of known and of unknown bytes. unknown holds a bit per data byte.
std::string dmp_recover_map(const char *name, const std::vector<uint8_t> &unknown, size_t data_size);

// Writes every file of the matched set into the directory (a descriptor)
// that its captures were read with, in the set's order: a file a capture
// has good takes its name from that capture's staged file, and the staged
// files not taken are removed. entries gets what became of each file.
void dmp_recover_write(dmp_capture_set *set, int dir, std::vector<dmp_recover_entry> *entries);

// A line per file, the set's summary line, and how many files were written.
void dmp_recover_print(const dmp_capture_set &set, const std::vector<dmp_recover_entry> &entries, const char *dir,
                       FILE *out);

// The exit status: 1 when a file could not be written, else the set's.
[[nodiscard]] int dmp_recover_status(const dmp_capture_set &set, const std::vector<dmp_recover_entry> &entries);
