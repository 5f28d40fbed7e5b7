#include "dmp_info.h"

#include <cinttypes>

namespace {

void dmp_info_sampling(const dmp_header *header, FILE *out)
{
    const uint8_t *raw = header->raw;
    if (raw[12] == 0 && (raw[13] & 0x30) == 0)
        fprintf(out, "Sampling:      single edge, full waves (mode 0 or 1; the first edge is not recorded)\n");
    else if (raw[12] == 1 && (raw[13] & 0x20) != 0)
        fprintf(out, "Sampling:      both edges, half-waves, first edge %s (mode %d)\n",
                header->rising ? "rising" : "falling", header->rising ? 3 : 2);
    else
        fprintf(out, "Sampling:      unknown (byte 12 is 0x%02X, byte 13 is 0x%02X)\n", raw[12], raw[13]);
}

// A pulse length in counts: microseconds up to 10 ms, seconds above.
void dmp_info_length(uint64_t counts, char *text, size_t size)
{
    if (counts < 20000)
        snprintf(text, size, "%.1f us", static_cast<double>(counts) / 2.0);
    else
        snprintf(text, size, "%.3f s", static_cast<double>(counts) / DMP_SAMPLE_CLOCK);
}

double dmp_info_percent(uint64_t part, uint64_t whole)
{
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// The three highest humps of the distribution: the pulse values whose
// neighbourhood of +-3 values (+-12 us) holds the most pulses, each at least
// 8 values (32 us) away from a higher one.
void dmp_info_peaks(const dmp_stats *stats, FILE *out)
{
    const int radius = 3;
    const int apart = 8;
    uint64_t near[DMP_STATS_VALUES];
    for (int v = 0; v < DMP_STATS_VALUES; v++) {
        near[v] = 0;
        for (int u = v - radius; u <= v + radius; u++)
            if (u >= 0 && u < DMP_STATS_VALUES)
                near[v] += stats->values[u];
    }

    int peaks[3] = {-1, -1, -1};
    for (int i = 0; i < 3; i++) {
        for (int v = 0; v < DMP_STATS_VALUES; v++) {
            bool close = false;
            for (int j = 0; j < i; j++)
                close = close || (v - peaks[j] < apart && peaks[j] - v < apart);
            // Of equal neighbourhoods, the value that holds the most pulses.
            bool higher = peaks[i] < 0 || near[v] > near[peaks[i]] ||
                          (near[v] == near[peaks[i]] && stats->values[v] > stats->values[peaks[i]]);
            if (!close && near[v] > 0 && higher)
                peaks[i] = v;
        }
        if (peaks[i] < 0)
            break;
    }
    fprintf(out, "Peaks:        ");
    if (peaks[0] < 0)
        fprintf(out, " none");
    for (int i = 0; i < 3 && peaks[i] >= 0; i++)
        fprintf(out, "%s value %d (%d us, %.1f %% within 12 us)", i > 0 ? "," : "", peaks[i], 4 * peaks[i],
                dmp_info_percent(near[peaks[i]], stats->pulses));
    fprintf(out, "\n");
}

}  // namespace

void dmp_info_print(const char *path, const dmp_header *header, const dmp_stats *stats, FILE *out)
{
    const uint8_t *raw = header->raw;
    fprintf(out, "File:          %s\n", path);
    fprintf(out, "Signature:     ZOLV-TAP-RAW\n");
    dmp_info_sampling(header, out);
    fprintf(out, "Machine:       %s (%d)\n", dmp_machine_name(header->machine), header->machine);
    fprintf(out, "Video:         %s (%d)\n", dmp_video_name(header->video), header->video);
    if (raw[15] == 0x10)
        fprintf(out, "Sample clock:  %" PRIu32 " Hz\n", header->clock);
    else
        fprintf(out, "Sample clock:  %" PRIu32 " Hz (byte 15 is 0x%02X, not 0x10)\n", header->clock, raw[15]);

    char time[32];
    dmp_format_time(stats->counts, time, sizeof time);
    fprintf(out, "Samples:       %" PRIu64 " (%" PRIu64 " of them 0xFFFF)\n", stats->samples, stats->overflows);
    fprintf(out, "Tape time:     %s\n", time);
    fprintf(out, "Pulses:        %" PRIu64 " (%" PRIu64 " of 1024 us or more)\n", stats->pulses,
            stats->long_pulses);
    if (stats->pulses == 0)
        return;
    int median = dmp_stats_median(stats);
    char shortest[32];
    char longest[32];
    dmp_info_length(stats->shortest, shortest, sizeof shortest);
    dmp_info_length(stats->longest, longest, sizeof longest);
    fprintf(out, "Lengths:       shortest %s, longest %s, median ", shortest, longest);
    if (median < DMP_STATS_VALUES)
        fprintf(out, "value %d (%d us)\n", median, 4 * median);
    else
        fprintf(out, "1024 us or more\n");
    dmp_info_peaks(stats, out);
    fprintf(out, "In classes:    ROM %.1f %%, TT250 %.1f %%, Turrican %.1f %%\n",
            dmp_info_percent(dmp_stats_in_format(stats, "ROM"), stats->pulses),
            dmp_info_percent(dmp_stats_in_format(stats, "TT250"), stats->pulses),
            dmp_info_percent(dmp_stats_in_format(stats, "Turrican"), stats->pulses));
}
