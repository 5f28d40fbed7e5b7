// Conversions between dumps and "C64-TAPE-RAW" tape images, the format that
// emulators load, both streamed in fixed-size blocks.
//
// A tape image pulse is a byte of 8 machine cycles, or a 0 byte and a 24-bit
// little-endian cycle count for a pulse that does not fit. Version 1 holds
// full waves (a single-edge dump), version 2 half-waves (a both-edge dump).
#pragma once

#include <cstdint>
#include <cstdio>

#include "dmp_file.h"

// Totals of one conversion.
struct dmp_tap_totals {
    uint64_t pulses;       // pulses written
    uint64_t long_pulses;  // to a tape image: of them, written as a cycle count
    uint64_t bytes;        // bytes written after the output's header
};

// The machine clock in Hz of a dump's machine and video standard; 0 for an
// unknown pair.
uint32_t dmp_tap_clock(const dmp_header *header);

// A pulse of counts at 2 MHz in cycles of a machine clock, rounded to the
// nearest cycle (halves up); exact for any count.
uint64_t dmp_tap_cycles(uint64_t counts, uint32_t clock);

// The tape image byte of a pulse of fewer than 65,536 counts: cycles / 8
// rounded to the nearest (halves up), or 0 when that is 0 or above 255 and
// the pulse needs a cycle count.
uint8_t dmp_tap_byte(uint32_t counts, uint32_t clock);

// Writes the samples of the dump open in `in` as a tape image to out: version
// 1 or 2 by the dump's edges, the dump's machine and video standard, and the
// size field filled in at the end (out must be seekable). A run of 0xFFFF
// samples joins the sample after it into one pulse; a pulse too short for one
// cycle is written as one cycle, so that no edge is lost; one of more than
// 0xFFFFFF cycles as several cycle counts. The dump's header must pass
// dmp_header_check. Closes `in`; the caller closes out.
dmp_result dmp_tap_from_dump(dmp_reader *in, FILE *out, dmp_tap_totals *totals, dmp_failure *failure);

// The machine and video standard to convert a tape image with, or -1 for
// the image's own.
struct dmp_tap_options {
    int machine;
    int video;
};

// Reads the tape image from in (to its end) and writes to out the dump that
// the device would send for it: sampling mode 0 for versions 0 and 1, mode 2
// (both edges) for version 2; each pulse in 2 MHz counts, rounded down, as
// tape_image_to_pulses gives them, written as a 0xFFFF for each full 65,536
// counts and then the rest (a rest of 65,535 as 0xFFFE, since 0xFFFF would go
// on counting). The caller closes both streams.
dmp_result dmp_tap_to_dump(FILE *in, const dmp_tap_options *options, FILE *out, dmp_tap_totals *totals,
                           dmp_failure *failure);
