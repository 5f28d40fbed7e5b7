// The tape that zolvik-sim plays for --tape: a dump file, sent as it is, or a
// "C64-TAPE-RAW" tape image, sent as the dump that the device would make of
// it. Either is mapped from a file, so that the emulator's memory stays the
// same whatever the tape's length.
#pragma once

#include <cstddef>

struct sim_tape {
    const unsigned char *bytes = nullptr;  // the dump: header and samples
    size_t size = 0;
    size_t released = 0;                   // bytes from the start no longer held
    bool converted = false;                // read from a tape image
    char error[256] = "";                  // why the file cannot be played
};

// Maps the dump of the file at path, told by its first bytes (a dump's
// signature, or a tape image's), converting a tape image with its own
// machine and video standard into an unnamed temporary file in $TMPDIR (else
// /tmp). Returns false with the reason in tape->error.
[[nodiscard]] bool sim_tape_open(sim_tape *tape, const char *path);

// Lets the first `sent` bytes of the dump go from memory (whole pages): they
// are read again from the file if they are needed again. For
// sim_options::payload_sent, with the tape as its context.
void sim_tape_sent(size_t sent, void *tape);

// Unmaps the dump.
void sim_tape_close(sim_tape *tape);
