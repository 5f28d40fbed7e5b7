// The pulse lengths of a dump: counted by pulse value, as the header decoders
// see them, for the summary of "info" and for the histogram.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dmp_file.h"

enum {
    // Pulse values, 8 counts (4 us) each: the pulses below 2,048 counts.
    DMP_STATS_VALUES = 256,
    // Pulse values the histogram can show: the pulses below 8,192 counts
    // (4.096 ms), longer than the longest pulse of any loader.
    DMP_STATS_RANGE = 1024,
    DMP_STATS_CLASSES = 7,
};

// A pulse is the time from one edge to the next: a sample, or a run of
// 0xFFFF samples joined with the sample after it.
struct dmp_stats {
    uint64_t samples;      // samples after the header
    uint64_t overflows;    // of them, 0xFFFF
    uint64_t counts;       // tape time: every sample at 2 MHz
    uint64_t pulses;
    uint64_t values[DMP_STATS_VALUES];  // pulses below 2,048 counts, by counts / 8
    uint64_t long_pulses;  // pulses of 2,048 counts (1.024 ms) or more
    // Of the long pulses, those below 8,192 counts, by pulse value - 256.
    uint64_t longer[DMP_STATS_RANGE - DMP_STATS_VALUES];
    uint64_t shortest;     // counts; 0 without pulses
    uint64_t longest;
    uint64_t run;          // counts of the 0xFFFF samples since the last pulse
};

void dmp_stats_init(dmp_stats *stats);

// Adds n bytes of samples (n even; a block of the file after its header).
void dmp_stats_add(dmp_stats *stats, const uint8_t *bytes, size_t n);

// Ends the samples: a run of 0xFFFF at the very end is a pulse too.
void dmp_stats_end(dmp_stats *stats);

// Pulses of one pulse value, 0 to DMP_STATS_RANGE - 1.
inline uint64_t dmp_stats_count(const dmp_stats *stats, int value)
{
    return value < DMP_STATS_VALUES ? stats->values[value] : stats->longer[value - DMP_STATS_VALUES];
}

// Reads the rest of the open dump into stats (initialised here) and closes it.
dmp_result dmp_stats_scan(dmp_reader *in, dmp_stats *stats, dmp_failure *failure);

// The pulse value that splits the pulses in two halves (the long pulses
// counted above every value): the median; 0 without pulses, and
// DMP_STATS_VALUES when it lies among the long pulses.
int dmp_stats_median(const dmp_stats *stats);

// A class of pulse values that a header decoder reads, bounds inclusive.
struct dmp_class {
    const char *format;  // "ROM", "TT250", "Turrican"
    const char *name;    // "short", "medium", "long"; "0", "1"
    int first;
    int last;
};

// The classes of the ROM loader (short, medium, long), Turbo Tape 250 and the
// Turrican loader (bit 0, bit 1), in that order.
extern const dmp_class dmp_classes[DMP_STATS_CLASSES];

// Pulses whose value falls in any class of the format ("ROM", "TT250",
// "Turrican").
uint64_t dmp_stats_in_format(const dmp_stats *stats, const char *format);
