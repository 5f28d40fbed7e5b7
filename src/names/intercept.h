// File-name interception: feeds every sample of a written dump chunk through
// the three loader header decoders and prints each file name they find.
//
// This folder holds that chain and nothing else: the ROM loader's header
// decoder, the one shared by Turbo Tape 250 and Turrican, and the
// interception in front of them. Its output, the "Filename intercepted:"
// lines, is what users and their scripts have read from the first versions
// on, so the chain is fixed: the same three decoders, in the same order, with
// the same pulse windows. Whole files, with their verdicts and extracts, are
// read by the whole-file decoders elsewhere; a new loader goes there, never
// here, or the names printed for a tape would change.
#pragma once

#include <cstddef>
#include <cstdio>

#include "rom_decoder.h"
#include "turbo.h"

// A loader header decoder: pulse value, name buffer, reset flag; 1 on the call
// at which it has stored the 16th name byte.
typedef int (*intercept_decoder)(int pulse, unsigned char *name, int reset);

// The state of one dump. Zero-initialise it (intercept_init) when the stream
// loop starts; it carries over from chunk to chunk. It holds the three
// decoders' states too, so that two dumps (or two files read by one program)
// never share one.
struct intercept_state {
    rom_state rom;
    turbo_state tt250;
    turbo_state turrican;

    unsigned char name[17];  // filled by the decoders, terminated on a report
    char printable[17];      // the name as printed
    int reset;               // set after a report: the next sample restarts the decoders

    // Called just before a name is printed, if set, with the printable name
    // and the index in the chunk of the sample on which it was reported.
    void (*on_report)(void *context, const char *name, size_t sample);
    void *report_context;
};

void intercept_init(intercept_state *state);

// Feeds the chunk through the ROM, Turbo Tape 250 and Turrican decoders, in
// that order, and prints "Filename intercepted: %s.\n" to out for each name.
void intercept_chunk(intercept_state *state, const unsigned char *chunk, size_t n, FILE *out);

// The same with a caller-chosen chain of three decoders (for tests); these
// keep their own states, not the ones in *state.
void intercept_chunk_with(intercept_state *state, const intercept_decoder chain[3],
                          const unsigned char *chunk, size_t n, FILE *out);
