// The bytes a dump carries after its start marker: the 20-byte header and the
// 16-bit little-endian samples of the device's 2 MHz sample clock.
#pragma once

#include <cstddef>

#include "format/dump_format.h"

enum : std::size_t {
    SIM_DUMP_HEADER_SIZE = dump_header_size,
    // Room that the built-in demo payload needs in every sampling mode.
    SIM_DUMP_DEMO_MAX = 32768,
};

// Fills out with the header the device sends for a "u mode machine video"
// line (dump_format.h).
void sim_dump_header(int mode, int machine, int video, unsigned char out[SIM_DUMP_HEADER_SIZE]);

// Writes the built-in demo payload for the given line parameters into out:
// the header, then a few seconds of tape (motor start, a leader tone, some
// encoded bytes, a short trailer, silence). Returns the number of bytes
// written, always even, at most cap; 0 when cap cannot hold the header.
size_t sim_dump_demo(int mode, int machine, int video, unsigned char *out, size_t cap);

// Sum of the sample-clock counts of the samples whose last byte lies in
// payload[from, to); the header's bytes count nothing, the overflow sample
// counts its 65,536 ticks, and an odd byte at the end is no sample. Adding up the counts of adjacent
// ranges gives the counts of their union.
unsigned long long sim_dump_counts(const unsigned char *payload, size_t size, size_t from, size_t to);

// How long the tape of a whole payload plays, in microseconds.
unsigned long long sim_dump_duration_us(const unsigned char *payload, size_t size);
