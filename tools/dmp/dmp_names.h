// The file names on a dumped tape, found offline exactly as a live dump
// finds them while the tape plays.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dmp_file.h"

// Feeds every byte pair of the file, its 20-byte header included, through
// the file-name interception, paired from the file's first byte as a live
// dump pairs the device's 64-byte blocks, so that out receives the same
// "Filename intercepted: %s.\n" lines as a live dump of the same stream, and
// after each one a line "  at mm:ss.s (sample N)": the tape time of the
// sample on which the name was reported (all samples before it at 2 MHz,
// 0xFFFF as 65,536 counts) and its number, counted from 0 after the header.
// The decoders keep their state for the whole process: one file per process.
// Closes `in`. *names_found counts the names.
dmp_result dmp_names_scan(dmp_reader *in, FILE *out, uint64_t *names_found, dmp_failure *failure);
