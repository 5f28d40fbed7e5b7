// The file names on a dumped tape, found offline exactly as a live dump
// finds them while the tape plays.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dmp_file.h"
#include "dmp_stats.h"

// Where the names are looked for, and why a tape of another machine shows
// none: said when no name was found.
extern const char dmp_names_looked_for[];  // "the headers of the ROM loader, ..."
extern const char dmp_names_c64_only[];    // "the header decoders work on C64 pulse lengths ..."

// A name as a scan reports it.
struct dmp_name {
    const char *text;  // as a live dump prints it: PETSCII from ' ' to ']', trailing spaces cut
    uint64_t counts;   // tape time of the samples before the one that reported it
    uint64_t sample;   // that sample's number, counted from 0 after the header
};

// What a scan does with what it finds.
struct dmp_names_sink {
    FILE *lines;  // receives the live dump's "Filename intercepted" lines; nullptr: none
    void (*on_name)(void *context, const dmp_name *name);  // after its line; may be nullptr
    void *context;
    dmp_stats *stats;  // if set, initialised and filled with the same samples
};

// Feeds every byte pair of the file, its 20-byte header included, through
// the file-name interception, paired from the file's first byte as a live
// dump pairs the device's 64-byte blocks, so that sink->lines receives the
// same "Filename intercepted: %s.\n" lines as a live dump of the same
// stream; each name then goes to sink->on_name with the tape time of the
// sample on which it was reported (all samples before it at 2 MHz, 0xFFFF as
// 65,536 counts) and its number. The decoders keep their state for the whole
// process: one file per process. Closes `in`. *names_found counts the names.
dmp_result dmp_names_scan_to(dmp_reader *in, const dmp_names_sink *sink, uint64_t *names_found,
                             dmp_failure *failure);

// The names as text: the live dump's lines, each followed by "  at mm:ss.s
// (sample N)", and when the scan found none, lines that say where the names
// were looked for.
dmp_result dmp_names_scan(dmp_reader *in, FILE *out, uint64_t *names_found, dmp_failure *failure);

// The names as one JSON object: {"file", "names": [{"name", "time",
// "seconds", "sample"}...], "looked_for", "note"} ("note" null when a name
// was found). After a failed read the object is still closed, with an
// "error".
dmp_result dmp_names_json(dmp_reader *in, const char *path, FILE *out, uint64_t *names_found, dmp_failure *failure);

// A stream that takes every write and keeps nothing, for the lines of a
// scan that only counts.
FILE *dmp_names_discard();
