/*
 * Tallies a dump's pulse lengths into a histogram. dmp_stats_scan zeroes the stats, passes each
 * block read to dmp_stats_add and then calls dmp_stats_end. That order matters: a run of 0xFFFF
 * samples is carried between blocks in stats->run and becomes a pulse only when a later sample or
 * the end closes it. The median and the per-format totals then read the filled values[] array.
 */
#include "dmp_stats.h"

#include <cstring>

const dmp_class dmp_classes[DMP_STATS_CLASSES] = {
    {"ROM", "short", 75, 113},
    {"ROM", "medium", 113, 151},
    {"ROM", "long", 153, 191},
    {"TT250", "0", 39, 67},
    {"TT250", "1", 67, 95},
    {"Turrican", "0", 42, 68},
    {"Turrican", "1", 68, 94},
};

void dmp_stats_init(dmp_stats *stats)
{
    memset(stats, 0, sizeof *stats);
}

void dmp_stats_add(dmp_stats *stats, const uint8_t *bytes, size_t n)
{
    uint64_t counts = 0;
    uint64_t overflows = 0;
    uint64_t run = stats->run;
    // A trailing odd byte, half a sample, is skipped.
    for (size_t i = 0; i + 1 < n; i += 2) {
        // Samples are little-endian 16-bit: bytes 0x10, 0x02 give 0x0210 = 528 counts, which is
        // pulse value 528 >> 3 = 66.
        uint32_t sample = bytes[i] | static_cast<uint32_t>(bytes[i + 1]) << 8;
        counts += sample;
        if (sample == dump_overflow_sample) {
            ++overflows;
            run += DMP_OVERFLOW_COUNTS;
            continue;
        }
        // The counts of any overflow samples before this one join it, so 0xFFFF followed by 100 is
        // one pulse of DMP_OVERFLOW_COUNTS + 100.
        uint64_t pulse = run + sample;
        run = 0;
        ++stats->pulses;
        if (pulse < 8 * DMP_STATS_VALUES) {
            ++stats->values[pulse >> 3];
        } else {
            ++stats->long_pulses;
            if (pulse < 8 * DMP_STATS_RANGE)
                ++stats->longer[(pulse >> 3) - DMP_STATS_VALUES];
        }
        // shortest starts at 0 after init, so the first pulse must set it unconditionally.
        if (pulse < stats->shortest || stats->pulses == 1)
            stats->shortest = pulse;
        if (pulse > stats->longest)
            stats->longest = pulse;
    }
    stats->run = run;
    stats->samples += n / 2;
    stats->overflows += overflows;
    // Each 0xFFFF stands for one count more than its value.
    stats->counts += counts + overflows;
}

void dmp_stats_end(dmp_stats *stats)
{
    // With no pending run, the last sample already closed the last pulse.
    if (stats->run == 0)
        return;
    uint64_t pulse = stats->run;
    stats->run = 0;
    ++stats->pulses;
    // A trailing run holds at least one overflow sample, so it is always counted as long and never
    // enters values[].
    ++stats->long_pulses;
    if (pulse < stats->shortest || stats->pulses == 1)
        stats->shortest = pulse;
    if (pulse > stats->longest)
        stats->longest = pulse;
}

dmp_result dmp_stats_scan(dmp_reader *in, dmp_stats *stats, dmp_failure *failure)
{
    uint8_t *block = in->block;
    memset(failure, 0, sizeof *failure);
    dmp_stats_init(stats);
    size_t n;
    while ((n = dmp_read(in, block, sizeof in->block)) > 0)
        dmp_stats_add(stats, block, n);
    dmp_stats_end(stats);
    return dmp_finish(in, failure);
}

int dmp_stats_median(const dmp_stats *stats)
{
    if (stats->pulses == 0)
        return 0;
    // For 5 pulses, half is 3: the median is the first value where the cumulative count reaches 3.
    uint64_t half = (stats->pulses + 1) / 2;
    uint64_t seen = 0;
    for (int v = 0; v < DMP_STATS_VALUES; v++) {
        seen += stats->values[v];
        if (seen >= half)
            return v;
    }
    // Reached only when more than half the pulses are long pulses.
    return DMP_STATS_VALUES;
}

uint64_t dmp_stats_in_format(const dmp_stats *stats, const char *format)
{
    uint64_t total = 0;
    for (int v = 0; v < DMP_STATS_VALUES; v++) {
        for (const dmp_class &c : dmp_classes) {
            // The break counts a value once even where classes of one format share a bound. Value
            // 113 ends ROM short and starts ROM medium, but it is added only once.
            if (strcmp(c.format, format) == 0 && v >= c.first && v <= c.last) {
                total += stats->values[v];
                break;
            }
        }
    }
    return total;
}
