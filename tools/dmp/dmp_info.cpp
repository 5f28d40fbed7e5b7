#include "dmp_info.h"

#include <cinttypes>

#include "dmp_json.h"
#include "dmp_machine.h"
#include "dmp_names.h"
#include "user_text.h"

namespace {

// The three highest humps of the distribution.
struct dmp_info_peaks {
    int value[3];     // -1 past the last
    uint64_t near[3];  // pulses within 3 values
};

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

// The pulse values whose neighbourhood of +-3 values (+-12 us) holds the
// most pulses, each at least 8 values (32 us) away from a higher one.
dmp_info_peaks dmp_info_find_peaks(const dmp_stats *stats)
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

    dmp_info_peaks peaks = {{-1, -1, -1}, {0, 0, 0}};
    int *p = peaks.value;
    for (int i = 0; i < 3; i++) {
        for (int v = 0; v < DMP_STATS_VALUES; v++) {
            bool close = false;
            for (int j = 0; j < i; j++)
                close = close || (v - p[j] < apart && p[j] - v < apart);
            // Of equal neighbourhoods, the value that holds the most pulses.
            bool higher = p[i] < 0 || near[v] > near[p[i]] ||
                          (near[v] == near[p[i]] && stats->values[v] > stats->values[p[i]]);
            if (!close && near[v] > 0 && higher)
                p[i] = v;
        }
        if (p[i] < 0)
            break;
        peaks.near[i] = near[p[i]];
    }
    return peaks;
}

// The tape image value (machine cycles / 8, as histogram gives them) of the
// middle of pulse value v, which holds 8 counts.
int dmp_info_tap(const dmp_machine *machine, int v)
{
    return dmp_machine_value(machine, 8u * static_cast<unsigned>(v) + 4);
}

void dmp_info_print_peaks(const dmp_stats *stats, const dmp_machine *machine, FILE *out)
{
    const dmp_info_peaks peaks = dmp_info_find_peaks(stats);
    fprintf(out, "Peaks:        ");
    if (peaks.value[0] < 0)
        fprintf(out, " none");
    for (int i = 0; i < 3 && peaks.value[i] >= 0; i++)
        fprintf(out, "%s value %d (%d us, TAP $%02X, %.1f %% within 12 us)", i > 0 ? "," : "", peaks.value[i],
                4 * peaks.value[i], dmp_info_tap(machine, peaks.value[i]),
                dmp_info_percent(peaks.near[i], stats->pulses));
    fprintf(out, "\n");
}

void dmp_info_print_lengths(const dmp_stats *stats, const dmp_machine *machine, FILE *out)
{
    int median = dmp_stats_median(stats);
    char shortest[32];
    char longest[32];
    dmp_info_length(stats->shortest, shortest, sizeof shortest);
    dmp_info_length(stats->longest, longest, sizeof longest);
    fprintf(out, "Lengths:       shortest %s, longest %s, median ", shortest, longest);
    if (median < DMP_STATS_VALUES)
        fprintf(out, "value %d (%d us, TAP $%02X)\n", median, 4 * median, dmp_info_tap(machine, median));
    else
        fprintf(out, "1024 us or more\n");
    dmp_info_print_peaks(stats, machine, out);
    fprintf(out, "In classes:    ROM %.1f %%, TT250 %.1f %%, Turrican %.1f %%\n",
            dmp_info_percent(dmp_stats_in_format(stats, "ROM"), stats->pulses),
            dmp_info_percent(dmp_stats_in_format(stats, "TT250"), stats->pulses),
            dmp_info_percent(dmp_stats_in_format(stats, "Turrican"), stats->pulses));
}

}  // namespace

void dmp_info_print(const char *path, const dmp_header *header, const dmp_image_facts *image,
                    const dmp_stats *stats, uint64_t names_found, FILE *out)
{
    const uint8_t *raw = header->raw;
    fprintf(out, "File:          %s\n", user_text_shown(path).text);
    if (image->version >= 0)
        fprintf(out,
                "Signature:     C64-TAPE-RAW, a tape image: version %d, machine %d and video %d in its header;\n"
                "               read as the dump that zolvik-dmp dmp makes of it:\n",
                image->version, image->machine, image->video);
    else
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
    const dmp_machine machine = dmp_machine_of(header);
    if (stats->pulses > 0)
        dmp_info_print_lengths(stats, &machine, out);
    if (names_found > 0)
        fprintf(out, "Names:         %" PRIu64 " found (zolvik-dmp names lists them)\n", names_found);
    else
        fprintf(out, "Names:         none found; looked for %s;\n               %s\n", dmp_names_looked_for,
                dmp_names_c64_only);
}

namespace {

void dmp_info_json_header(const char *path, const dmp_header *header, const dmp_image_facts *image, FILE *out)
{
    const uint8_t *raw = header->raw;
    fprintf(out, "{\"file\":");
    dmp_json_string(path, out);
    if (image->version >= 0)
        fprintf(out, ",\"signature\":\"C64-TAPE-RAW\",\"tape_image\":{\"version\":%d,\"machine\":%d,\"video\":%d}",
                image->version, image->machine, image->video);
    else
        fprintf(out, ",\"signature\":\"ZOLV-TAP-RAW\",\"tape_image\":null");
    fprintf(out, ",\"sampling\":");
    if (raw[12] == 0 && (raw[13] & 0x30) == 0)
        fprintf(out, "{\"edges\":\"single\",\"first_edge\":null,\"modes\":[0,1]}");
    else if (raw[12] == 1 && (raw[13] & 0x20) != 0)
        fprintf(out, "{\"edges\":\"both\",\"first_edge\":\"%s\",\"modes\":[%d]}",
                header->rising ? "rising" : "falling", header->rising ? 3 : 2);
    else
        fprintf(out, "{\"edges\":\"unknown\",\"first_edge\":null,\"modes\":[]}");
    fprintf(out,
            ",\"header_bytes\":[%u,%u,%u,%u],\"machine\":{\"code\":%d,\"name\":\"%s\"},\"video\":{\"code\":%d,"
            "\"name\":\"%s\"},\"sample_clock\":%" PRIu32 ",\"header_problem\":",
            raw[12], raw[13], raw[14], raw[15], header->machine, dmp_machine_name(header->machine), header->video,
            dmp_video_name(header->video), header->clock);
    dmp_result check = dmp_header_check(header);
    if (check == DMP_OK)
        fputs("null", out);
    else
        dmp_json_string(dmp_result_text(check), out);
}

void dmp_info_json_lengths(const dmp_stats *stats, const dmp_machine *machine, FILE *out)
{
    int median = dmp_stats_median(stats);
    fprintf(out, ",\"shortest_us\":%.1f,\"longest_us\":%.1f,\"median_value\":",
            static_cast<double>(stats->shortest) / 2, static_cast<double>(stats->longest) / 2);
    if (median < DMP_STATS_VALUES)
        fprintf(out, "%d,\"median_us\":%d,\"median_tap\":%d", median, 4 * median, dmp_info_tap(machine, median));
    else
        fprintf(out, "null,\"median_us\":null,\"median_tap\":null");
    const dmp_info_peaks peaks = dmp_info_find_peaks(stats);
    fprintf(out, ",\"peaks\":[");
    for (int i = 0; i < 3 && peaks.value[i] >= 0; i++)
        fprintf(out, "%s{\"value\":%d,\"us\":%d,\"tap\":%d,\"percent_within_12_us\":%.1f}", i > 0 ? "," : "",
                peaks.value[i], 4 * peaks.value[i], dmp_info_tap(machine, peaks.value[i]),
                dmp_info_percent(peaks.near[i], stats->pulses));
    fprintf(out, "],\"in_classes_percent\":{\"ROM\":%.1f,\"TT250\":%.1f,\"Turrican\":%.1f}",
            dmp_info_percent(dmp_stats_in_format(stats, "ROM"), stats->pulses),
            dmp_info_percent(dmp_stats_in_format(stats, "TT250"), stats->pulses),
            dmp_info_percent(dmp_stats_in_format(stats, "Turrican"), stats->pulses));
}

}  // namespace

void dmp_info_json(const char *path, const dmp_header *header, const dmp_image_facts *image,
                   const dmp_stats *stats, uint64_t names_found, FILE *out)
{
    dmp_info_json_header(path, header, image, out);
    char time[32];
    dmp_format_time(stats->counts, time, sizeof time);
    fprintf(out, ",\"samples\":%" PRIu64 ",\"overflows\":%" PRIu64 ",\"tape_time\":\"%s\",\"seconds\":",
            stats->samples, stats->overflows, time);
    dmp_json_seconds(stats->counts, out);
    fprintf(out, ",\"pulses\":%" PRIu64 ",\"pulses_of_1024_us_or_more\":%" PRIu64, stats->pulses,
            stats->long_pulses);
    const dmp_machine machine = dmp_machine_of(header);
    if (stats->pulses > 0)
        dmp_info_json_lengths(stats, &machine, out);
    else
        fprintf(out, ",\"shortest_us\":null,\"longest_us\":null,\"median_value\":null,\"median_us\":null,"
                     "\"median_tap\":null,"
                     "\"peaks\":[],\"in_classes_percent\":null");
    fprintf(out, ",\"names\":%" PRIu64 ",\"looked_for\":[\"ROM loader\",\"Turbo Tape 250\",\"Turrican\"],\"note\":",
            names_found);
    if (names_found == 0)
        dmp_json_string(dmp_names_c64_only, out);
    else
        fputs("null", out);
    fprintf(out, "}\n");
}
