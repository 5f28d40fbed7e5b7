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
#include "format/tape_image.h"

// Totals of one conversion.
struct dmp_tap_totals {
    uint64_t pulses;       // pulses written
    uint64_t long_pulses;  // to a tape image: of them, written as a cycle count
    uint64_t bytes;        // bytes written after the output's header
};

// What a conversion works in, owned by its caller: the output buffer, and the
// tape image read (dmp_tap_to_dump).
struct dmp_tap_work;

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
dmp_result dmp_tap_from_dump(dmp_reader *in, FILE *out, dmp_tap_work *work, dmp_tap_totals *totals,
                             dmp_failure *failure);

// The machine and video standard to convert a tape image with, or -1 for
// the image's own.
using dmp_tap_options = dmp_input_options;

// A tape image read as the samples of the dump that the device would send
// for it, block by block in constant memory: the one conversion behind
// "dmp" and behind every command that takes a tape image as its input.
struct dmp_tap_source {
    FILE *file;
    tape_image_stream stream;
    uint64_t pulses;      // pulses converted so far
    int error;            // errno of a failed read
    size_t next;          // pulse[next] is the next to write as samples
    size_t count;         // pulses in pulse[]
    uint32_t rest;        // counts of the pulse being written not yet in samples
    bool in_pulse;        // a pulse is being written
    int machine;          // the machine and video standard converted with
    int video;
    int64_t file_bytes;   // data bytes of the file after its header; -1 when unknown (not a regular file)
    uint8_t data[DMP_BLOCK_SIZE];     // image bytes read
    uint32_t pulse[DMP_BLOCK_SIZE];   // their pulses in 2 MHz counts
};

// Output through a buffer of a block, with the bytes written counted and the
// first write error kept.
struct dmp_tap_output {
    FILE *file;
    size_t used;
    uint64_t bytes;  // written to the file so far
    int error;       // errno of the first failed write
    uint8_t buffer[DMP_BLOCK_SIZE];
};

struct dmp_tap_work {
    dmp_tap_output out;
    dmp_tap_source source;
};

// Readies the source for the image in file, whose first n bytes (up to its
// 20-byte header) are in first and which is read on from there: the image's
// machine and video standard unless options give them, and the dump header
// it converts to in header (mode 0 for versions 0 and 1, mode 2 for version
// 2). DMP_BAD_IMAGE, with the tape_image_result in failure->image, for a
// header that cannot be read. The caller keeps the file.
dmp_result dmp_tap_source_start(dmp_tap_source *source, FILE *file, const uint8_t *first, size_t n,
                                const dmp_tap_options *options, uint8_t header[DMP_HEADER_SIZE],
                                dmp_failure *failure);

// Whether the size field of a started source's header disagrees with the
// data bytes that its file holds (*file_bytes). Real images get the field
// wrong; the whole file is converted whatever it says.
[[nodiscard]] bool dmp_tap_size_disagrees(const dmp_tap_source *source, uint64_t *file_bytes);

// Writes up to size bytes of samples (whole samples only) to out: each pulse
// as a 0xFFFF for each full 65,536 counts and then the rest, a rest of 65,535
// as 0xFFFE since 0xFFFF would go on counting. Returns the bytes written;
// fewer than size / 2 samples only at the end of the image or on a read
// error.
size_t dmp_tap_source_read(dmp_tap_source *source, uint8_t *out, size_t size);

// The next block of pulses in 2 MHz counts, each as the decoder reads it back
// from the samples that dmp_tap_source_read writes for it (a rest of 65,535
// one count short), without writing them: *pulses points into the source and
// stays valid until the next call. Returns their number; 0 at the end of the
// image or on a read error. A source is read either this way or by
// dmp_tap_source_read, not both.
size_t dmp_tap_source_pulses(dmp_tap_source *source, const uint32_t **pulses);

// After the last read: DMP_READ_ERROR (errno in failure->error), DMP_BAD_IMAGE
// with TAPE_IMAGE_TRUNCATED when the image ends inside a long pulse, or
// DMP_OK.
dmp_result dmp_tap_source_end(const dmp_tap_source *source, dmp_failure *failure);

// Reads the tape image from in (to its end) and writes to out the dump that
// the device would send for it: sampling mode 0 for versions 0 and 1, mode 2
// (both edges) for version 2; each pulse in 2 MHz counts, rounded down, as
// tape_image_to_pulses gives them, written as a 0xFFFF for each full 65,536
// counts and then the rest (a rest of 65,535 as 0xFFFE, since 0xFFFF would go
// on counting). The caller closes both streams.
dmp_result dmp_tap_to_dump(FILE *in, const dmp_tap_options *options, FILE *out, dmp_tap_work *work,
                           dmp_tap_totals *totals, dmp_failure *failure);
