#include "dmp_histogram.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <string>

#include "dmp_json.h"

namespace {

// Pulse values on each side of a class's fullest value that its peak takes
// in: 8 us, a tape image unit or more on every machine.
constexpr int dmp_histogram_peak_reach = 2;

// The pulse value of a length in counts.
int dmp_histogram_value_at(double counts)
{
    return static_cast<int>(counts / 8.0);
}

// Appends part to the text, as much as fits.
void dmp_histogram_append(char *text, size_t size, size_t *used, const char *part)
{
    size_t n = strlen(part);
    if (*used + n >= size)
        return;
    memcpy(text + *used, part, n + 1);
    *used += n;
}

// Nominal lengths closer than this ratio belong to loaders that a pulse
// length cannot tell apart (Turbo Tape 250 and Turrican).
constexpr double dmp_histogram_alike = 1.05;

// Whether pulse value v lies in class k and nearer its nominal length than
// to that of any other class, but for classes of about the same nominal.
bool dmp_histogram_owns(const dmp_histogram *h, int k, int v)
{
    if (!dmp_histogram_in_class(h, k, v))
        return false;
    const dmp_machine_class *classes = h->machine.classes;
    const double units = dmp_machine_units(&h->machine, 8.0 * v + 4.0);
    const double own = std::fabs(std::log(units / classes[k].nominal));
    for (int j = 0; j < DMP_MACHINE_CLASSES; j++) {
        if (!dmp_histogram_shows(h, j))
            continue;
        if (std::fabs(std::log(static_cast<double>(classes[j].nominal) / classes[k].nominal)) <
            std::log(dmp_histogram_alike))
            continue;
        if (std::fabs(std::log(units / classes[j].nominal)) < own)
            return false;
    }
    return true;
}

void dmp_histogram_measure_class(const dmp_histogram *h, int k, dmp_histogram_class *result)
{
    *result = {};
    result->deviation = NAN;
    int fullest = -1;
    for (int v = 0; v < h->values; v++) {
        if (!dmp_histogram_in_class(h, k, v))
            continue;
        uint64_t count = dmp_stats_count(h->stats, v);
        result->pulses += count;
        if (count > 0 && dmp_histogram_owns(h, k, v) && (fullest < 0 || count > dmp_stats_count(h->stats, fullest)))
            fullest = v;
    }
    if (fullest < 0)
        return;
    double sum = 0;
    double pulses = 0;
    for (int v = fullest - dmp_histogram_peak_reach; v <= fullest + dmp_histogram_peak_reach; v++) {
        if (v < 0 || v >= h->values || !dmp_histogram_owns(h, k, v))
            continue;
        double count = static_cast<double>(dmp_stats_count(h->stats, v));
        sum += count * (8.0 * v + 4.0);
        pulses += count;
    }
    result->peak = sum / pulses;
    const double units = dmp_machine_units(&h->machine, result->peak);
    result->deviation = 100.0 * (units / h->machine.classes[k].nominal - 1.0);
}

}  // namespace

void dmp_histogram_class_counts(const dmp_histogram *histogram, int k, double *low, double *high)
{
    const dmp_machine_class &c = histogram->machine.classes[k];
    *low = dmp_machine_counts(&histogram->machine, c.from);
    *high = dmp_machine_counts(&histogram->machine, c.to);
}

bool dmp_histogram_shows(const dmp_histogram *histogram, int k)
{
    return (histogram->loaders >> static_cast<int>(histogram->machine.classes[k].id) & 1) != 0;
}

bool dmp_histogram_in_class(const dmp_histogram *histogram, int k, int v)
{
    double low = 0;
    double high = 0;
    dmp_histogram_class_counts(histogram, k, &low, &high);
    const double centre = 8.0 * v + 4.0;
    return centre >= low && centre < high;
}

double dmp_histogram_rounded(double percent, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(percent * scale) / scale;
    return rounded == 0 ? 0.0 : rounded;
}

void dmp_histogram_measure(const dmp_stats *stats, const dmp_machine *machine, dmp_histogram_loaders loaders,
                           dmp_histogram *histogram)
{
    histogram->stats = stats;
    histogram->machine = *machine;
    histogram->loaders = loaders;
    // Every class shown on the rows, in steps of 64 values (256 us).
    int values = DMP_STATS_VALUES;
    for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
        if (!dmp_histogram_shows(histogram, k))
            continue;
        double low = 0;
        double high = 0;
        dmp_histogram_class_counts(histogram, k, &low, &high);
        int reach = (dmp_histogram_value_at(high) + 64) / 64 * 64;
        if (reach > values)
            values = reach;
    }
    histogram->values = values < DMP_STATS_RANGE ? values : DMP_STATS_RANGE;
    histogram->beyond = stats->long_pulses;
    for (int v = DMP_STATS_VALUES; v < histogram->values; v++)
        histogram->beyond -= dmp_stats_count(stats, v);
    for (int k = 0; k < DMP_MACHINE_CLASSES; k++)
        dmp_histogram_measure_class(histogram, k, &histogram->classes[k]);
}

namespace {

// The rows of a histogram: bins of `width` values, from the first that
// holds a pulse to the last.
struct dmp_histogram_rows {
    int width;
    int first_bin;  // -1 without pulses in the rows
    int last_bin;
    uint64_t most;  // pulses of the fullest bin
};

void dmp_histogram_bin(const dmp_histogram *h, int width, int bin, int *first, int *last)
{
    *first = bin * width;
    *last = *first + width - 1;
    if (*last >= h->values)
        *last = h->values - 1;
}

uint64_t dmp_histogram_bin_pulses(const dmp_histogram *h, int first, int last)
{
    uint64_t count = 0;
    for (int v = first; v <= last; v++)
        count += dmp_stats_count(h->stats, v);
    return count;
}

dmp_histogram_rows dmp_histogram_rows_of(const dmp_histogram *h, int width)
{
    if (width < 1)
        width = 1;
    if (width > 64)
        width = 64;
    dmp_histogram_rows rows = {width, -1, -1, 0};
    for (int bin = 0; bin * width < h->values; bin++) {
        int first = 0;
        int last = 0;
        dmp_histogram_bin(h, width, bin, &first, &last);
        uint64_t count = dmp_histogram_bin_pulses(h, first, last);
        if (count == 0)
            continue;
        if (rows.first_bin < 0)
            rows.first_bin = bin;
        rows.last_bin = bin;
        if (count > rows.most)
            rows.most = count;
    }
    return rows;
}

// Whether the values first..last touch class k.
bool dmp_histogram_touches(const dmp_histogram *h, int k, int first, int last)
{
    double low = 0;
    double high = 0;
    dmp_histogram_class_counts(h, k, &low, &high);
    return low < 8.0 * (last + 1) && high > 8.0 * first;
}

// Whether the values first..last hold the nominal length of class k.
bool dmp_histogram_holds_nominal(const dmp_histogram *h, int k, int first, int last)
{
    int v = dmp_histogram_value_at(dmp_machine_counts(&h->machine, h->machine.classes[k].nominal));
    return v >= first && v <= last;
}

// The classes that the values first..last touch, as "ROM short/medium,
// TT250 1".
void dmp_histogram_classes(const dmp_histogram *h, int first, int last, char *text, size_t size)
{
    size_t used = 0;
    text[0] = '\0';
    const char *named_loader = nullptr;
    for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
        const dmp_machine_class &c = h->machine.classes[k];
        if (!dmp_histogram_shows(h, k) || !dmp_histogram_touches(h, k, first, last))
            continue;
        if (named_loader != nullptr && strcmp(named_loader, c.loader) == 0) {
            dmp_histogram_append(text, size, &used, "/");
        } else {
            if (used > 0)
                dmp_histogram_append(text, size, &used, ", ");
            dmp_histogram_append(text, size, &used, c.loader);
            dmp_histogram_append(text, size, &used, " ");
        }
        dmp_histogram_append(text, size, &used, c.name);
        named_loader = c.loader;
    }
}

// The nominal lengths that the values first..last hold, as "<- ROM short
// $30 -1.2 %; ...", or nothing.
void dmp_histogram_marks(const dmp_histogram *h, int first, int last, char *text, size_t size)
{
    size_t used = 0;
    text[0] = '\0';
    for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
        if (!dmp_histogram_shows(h, k) || !dmp_histogram_holds_nominal(h, k, first, last))
            continue;
        const dmp_machine_class &c = h->machine.classes[k];
        char part[64];
        if (h->classes[k].peak > 0)
            snprintf(part, sizeof part, "%s %s $%02X %+.1f %%", c.loader, c.name, c.nominal,
                     dmp_histogram_rounded(h->classes[k].deviation, 1));
        else
            snprintf(part, sizeof part, "%s %s $%02X", c.loader, c.name, c.nominal);
        dmp_histogram_append(text, size, &used, used == 0 ? "<- " : "; ");
        dmp_histogram_append(text, size, &used, part);
    }
}

// The characters of a bar of count pulses when the fullest bin holds most.
size_t dmp_histogram_bar_length(uint64_t count, uint64_t most, bool log)
{
    if (count == 0)
        return 0;
    if (!log)
        return static_cast<size_t>((count * DMP_HISTOGRAM_BAR + most - 1) / most);
    double share = std::log1p(static_cast<double>(count)) / std::log1p(static_cast<double>(most));
    long length = std::lround(share * static_cast<int>(DMP_HISTOGRAM_BAR));
    return length < 1 ? 1 : static_cast<size_t>(length);
}

// "$2F-$31": the tape image values of the pulses of the values first..last.
void dmp_histogram_units_text(const dmp_histogram *h, int first, int last, char *text, size_t size)
{
    int from = dmp_machine_value(&h->machine, 8u * static_cast<unsigned>(first));
    int to = dmp_machine_value(&h->machine, 8u * static_cast<unsigned>(last) + 7);
    snprintf(text, size, "$%02X-$%02X", from, to);
}

void dmp_histogram_row(const dmp_histogram *h, const dmp_histogram_rows *rows, bool log, int bin, FILE *out)
{
    int first = 0;
    int last = 0;
    dmp_histogram_bin(h, rows->width, bin, &first, &last);
    uint64_t count = dmp_histogram_bin_pulses(h, first, last);
    char bar[DMP_HISTOGRAM_BAR + 1];
    size_t length = dmp_histogram_bar_length(count, rows->most, log);
    memset(bar, '#', length);
    bar[length] = '\0';
    char units[24];
    dmp_histogram_units_text(h, first, last, units, sizeof units);
    char classes[512];
    dmp_histogram_classes(h, first, last, classes, sizeof classes);
    char marks[512];
    dmp_histogram_marks(h, first, last, marks, sizeof marks);
    if (rows->width == 1)
        fprintf(out, "  %4d-%4d  %9s  %7d  %9" PRIu64, 4 * first, 4 * last + 3, units, first, count);
    else
        fprintf(out, "  %4d-%4d  %9s  %3d-%3d  %9" PRIu64, 4 * first, 4 * last + 3, units, first, last, count);
    if (classes[0] != '\0' || marks[0] != '\0')
        fprintf(out, "  %-*s  %s%s%s\n", DMP_HISTOGRAM_BAR, bar, classes, classes[0] && marks[0] ? "  " : "", marks);
    else if (length > 0)
        fprintf(out, "  %s\n", bar);
    else
        fprintf(out, "\n");
}

// The width of a class's name ("ROM medium") in the speed lines.
constexpr int dmp_histogram_class_name_width = 11;

// Every class's name fits its column, so that the speed lines line up.
static_assert([] {
    for (const tape_loader_row &row : tape_loader_rows) {
        for (const char *name : row.class_names) {
            if (name == nullptr)
                continue;
            const int n = static_cast<int>(std::char_traits<char>::length(row.short_name) + 1 +
                                           std::char_traits<char>::length(name));
            if (n > dmp_histogram_class_name_width)
                return false;
        }
    }
    return true;
}(), "a class's name is wider than its column in the speed lines");

// The speed at each class: its peak against its nominal length.
void dmp_histogram_speeds(const dmp_histogram *h, FILE *out)
{
    fprintf(out, "Speed: the peak of each class against the length its saver writes\n");
    for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
        if (!dmp_histogram_shows(h, k))
            continue;
        const dmp_machine_class &c = h->machine.classes[k];
        const dmp_histogram_class &r = h->classes[k];
        char name[32];
        snprintf(name, sizeof name, "%s %s", c.loader, c.name);
        fprintf(out, "  %-*s  nominal $%02X (%4.0f us)  ", dmp_histogram_class_name_width, name, c.nominal,
                dmp_machine_counts(&h->machine, c.nominal) / 2.0);
        if (r.peak > 0)
            fprintf(out, "peak %6.1f us ($%02X)  %+5.1f %%", r.peak / 2.0,
                    dmp_machine_value(&h->machine, static_cast<uint64_t>(std::lround(r.peak))),
                    dmp_histogram_rounded(r.deviation, 1));
        else
            fprintf(out, "no peak near it              ");
        fprintf(out, "  %9" PRIu64 " pulses in the class\n", r.pulses);
    }
}

}  // namespace

void dmp_histogram_print(const dmp_histogram *histogram, const dmp_histogram_style *style, FILE *out)
{
    const dmp_histogram *h = histogram;
    const dmp_histogram_rows rows = dmp_histogram_rows_of(h, style->bin_width);
    const dmp_machine &m = h->machine;
    fprintf(out, "Pulse lengths: %" PRIu64 " pulses, rows of %d pulse value%s (%d us)%s\n", h->stats->pulses,
            rows.width, rows.width == 1 ? "" : "s", 4 * rows.width, style->log ? ", bars on a logarithmic scale" : "");
    fprintf(out, "Classes of the %s %s at %" PRIu32 " Hz; TAP: tape image values of 8 cycles (%.2f us)\n",
            dmp_machine_name(m.machine), dmp_video_name(m.video), m.clock, dmp_machine_counts(&m, 1) / 2.0);
    if (rows.first_bin >= 0)
        fprintf(out, "         us        TAP     value     pulses\n");
    for (int bin = rows.first_bin; bin >= 0 && bin <= rows.last_bin; bin++)
        dmp_histogram_row(h, &rows, style->log, bin, out);
    fprintf(out, "  %4d us or more   %9" PRIu64 "  (gaps, not shown)\n", 4 * h->values, h->beyond);
    dmp_histogram_speeds(h, out);
}

namespace {

void dmp_histogram_json_rows(const dmp_histogram *h, int bin_width, FILE *out)
{
    const dmp_histogram_rows rows = dmp_histogram_rows_of(h, bin_width);
    fprintf(out, "\"rows\":[");
    for (int bin = rows.first_bin; bin >= 0 && bin <= rows.last_bin; bin++) {
        int first = 0;
        int last = 0;
        dmp_histogram_bin(h, rows.width, bin, &first, &last);
        fprintf(out,
                "%s{\"us\":[%d,%d],\"tap\":[%d,%d],\"values\":[%d,%d],\"pulses\":%" PRIu64 ",\"classes\":[",
                bin > rows.first_bin ? "," : "", 4 * first, 4 * last + 3,
                dmp_machine_value(&h->machine, 8u * static_cast<unsigned>(first)),
                dmp_machine_value(&h->machine, 8u * static_cast<unsigned>(last) + 7), first, last,
                dmp_histogram_bin_pulses(h, first, last));
        bool named = false;
        for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
            if (!dmp_histogram_shows(h, k) || !dmp_histogram_touches(h, k, first, last))
                continue;
            fprintf(out, "%s\"%s %s\"", named ? "," : "", h->machine.classes[k].loader, h->machine.classes[k].name);
            named = true;
        }
        fprintf(out, "]}");
    }
    fprintf(out, "]");
}

void dmp_histogram_json_classes(const dmp_histogram *h, FILE *out)
{
    fprintf(out, "\"classes\":[");
    bool named = false;
    for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
        if (!dmp_histogram_shows(h, k))
            continue;
        const dmp_machine_class &c = h->machine.classes[k];
        const dmp_histogram_class &r = h->classes[k];
        double low = 0;
        double high = 0;
        dmp_histogram_class_counts(h, k, &low, &high);
        fprintf(out,
                "%s{\"loader\":\"%s\",\"name\":\"%s\",\"tap\":[%u,%u],\"us\":[%.1f,%.1f],\"nominal_tap\":%u,"
                "\"nominal_us\":%.1f,\"pulses\":%" PRIu64 ",",
                named ? "," : "", c.loader, c.name, c.from, c.to - 1u, low / 2.0, high / 2.0, c.nominal,
                dmp_machine_counts(&h->machine, c.nominal) / 2.0, r.pulses);
        named = true;
        if (r.peak <= 0) {
            fprintf(out, "\"peak_us\":null,\"peak_tap\":null,\"deviation_percent\":null}");
            continue;
        }
        fprintf(out, "\"peak_us\":");
        dmp_json_number(r.peak / 2.0, 1, out);
        fprintf(out, ",\"peak_tap\":");
        dmp_json_number(dmp_machine_units(&h->machine, r.peak), 2, out);
        fprintf(out, ",\"deviation_percent\":");
        dmp_json_number(dmp_histogram_rounded(r.deviation, 2), 2, out);
        fprintf(out, "}");
    }
    fprintf(out, "]");
}

}  // namespace

void dmp_histogram_json(const dmp_histogram *histogram, const char *path, int bin_width, FILE *out)
{
    const dmp_histogram *h = histogram;
    const dmp_machine &m = h->machine;
    fprintf(out, "{\"file\":");
    dmp_json_string(path, out);
    fprintf(out,
            ",\"machine\":\"%s\",\"video\":\"%s\",\"clock\":%" PRIu32 ",\"tap_unit_us\":%.3f,\"pulses\":%" PRIu64
            ",\"bin\":%d,\"shown_below_us\":%d,\"beyond\":%" PRIu64 ",",
            dmp_machine_name(m.machine), dmp_video_name(m.video), m.clock, dmp_machine_counts(&m, 1) / 2.0,
            h->stats->pulses, dmp_histogram_rows_of(h, bin_width).width, 4 * h->values, h->beyond);
    dmp_histogram_json_rows(h, bin_width, out);
    fprintf(out, ",");
    dmp_histogram_json_classes(h, out);
    fprintf(out, "}\n");
}
