#include "dmp_histogram.h"

#include <cinttypes>
#include <cstring>

namespace {

const char *const dmp_histogram_formats[3] = {"ROM", "TT250", "Turrican"};

void dmp_histogram_append(char *text, size_t size, size_t *used, const char *part)
{
    size_t n = strlen(part);
    if (*used + n >= size)
        return;
    memcpy(text + *used, part, n + 1);
    *used += n;
}

// The classes that the values first..last touch, as "ROM short/medium, TT250 1".
void dmp_histogram_classes(int first, int last, char *text, size_t size)
{
    size_t used = 0;
    text[0] = '\0';
    for (const char *format : dmp_histogram_formats) {
        bool named = false;
        for (const dmp_class &c : dmp_classes) {
            if (strcmp(c.format, format) != 0 || c.last < first || c.first > last)
                continue;
            if (named) {
                dmp_histogram_append(text, size, &used, "/");
            } else {
                if (used > 0)
                    dmp_histogram_append(text, size, &used, ", ");
                dmp_histogram_append(text, size, &used, format);
                dmp_histogram_append(text, size, &used, " ");
            }
            dmp_histogram_append(text, size, &used, c.name);
            named = true;
        }
    }
}

// The fill colour of a class: a hue per format, lighter for bit 0 and the
// shorter ROM classes.
const char *dmp_histogram_colour(int class_index)
{
    static const char *const colours[DMP_STATS_CLASSES] = {
        "#9ecae1", "#4292c6", "#08519c",  // ROM short, medium, long
        "#fdae6b", "#e6550d",             // TT250 0, 1
        "#a1d99b", "#31a354",             // Turrican 0, 1
    };
    return colours[class_index];
}

void dmp_histogram_escaped(const char *text, FILE *out)
{
    for (const char *c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '&':
            fputs("&amp;", out);
            break;
        case '<':
            fputs("&lt;", out);
            break;
        case '>':
            fputs("&gt;", out);
            break;
        case '"':
            fputs("&quot;", out);
            break;
        default:
            fputc(*c, out);
        }
    }
}

}  // namespace

void dmp_histogram_print(const dmp_stats *stats, int bin_width, FILE *out)
{
    if (bin_width < 1)
        bin_width = 1;
    if (bin_width > 64)
        bin_width = 64;

    int first_bin = -1;
    int last_bin = -1;
    uint64_t most = 0;
    for (int bin = 0; bin * bin_width < DMP_STATS_VALUES; bin++) {
        uint64_t count = 0;
        for (int v = bin * bin_width; v < (bin + 1) * bin_width && v < DMP_STATS_VALUES; v++)
            count += stats->values[v];
        if (count == 0)
            continue;
        if (first_bin < 0)
            first_bin = bin;
        last_bin = bin;
        if (count > most)
            most = count;
    }

    fprintf(out, "Pulse lengths: %" PRIu64 " pulses, rows of %d pulse value%s (%d us)\n", stats->pulses, bin_width,
            bin_width == 1 ? "" : "s", 4 * bin_width);
    if (first_bin >= 0)
        fprintf(out, "         us     value     pulses\n");
    for (int bin = first_bin; bin >= 0 && bin <= last_bin; bin++) {
        int first = bin * bin_width;
        int last = first + bin_width - 1;
        if (last >= DMP_STATS_VALUES)
            last = DMP_STATS_VALUES - 1;
        uint64_t count = 0;
        for (int v = first; v <= last; v++)
            count += stats->values[v];
        char bar[DMP_HISTOGRAM_BAR + 1];
        size_t length = count == 0 ? 0 : static_cast<size_t>((count * DMP_HISTOGRAM_BAR + most - 1) / most);
        memset(bar, '#', length);
        bar[length] = '\0';
        char classes[96];
        dmp_histogram_classes(first, last, classes, sizeof classes);
        if (bin_width == 1)
            fprintf(out, "  %4d-%4d  %7d  %9" PRIu64, 4 * first, 4 * last + 3, first, count);
        else
            fprintf(out, "  %4d-%4d  %3d-%3d  %9" PRIu64, 4 * first, 4 * last + 3, first, last, count);
        if (classes[0] != '\0')
            fprintf(out, "  %-*s  %s\n", DMP_HISTOGRAM_BAR, bar, classes);
        else if (length > 0)
            fprintf(out, "  %s\n", bar);
        else
            fprintf(out, "\n");
    }
    fprintf(out, "  1024 us or more   %9" PRIu64 "  (gaps, not shown)\n", stats->long_pulses);
}

bool dmp_histogram_svg(const dmp_stats *stats, const char *title, FILE *out)
{
    const int width = 960;
    const int height = 500;
    const int left = 80;
    const int right = 20;
    const int top = 50;
    const int plot_height = 300;
    const int bottom = top + plot_height;  // the x axis
    const double per_value = static_cast<double>(width - left - right) / static_cast<double>(DMP_STATS_VALUES);

    uint64_t most = 0;
    for (uint64_t count : stats->values)
        if (count > most)
            most = count;

    fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    fprintf(out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
            "font-family=\"sans-serif\" font-size=\"12\">\n",
            width, height, width, height);
    fprintf(out, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", width, height);
    fprintf(out, "<text x=\"%d\" y=\"22\" font-size=\"15\">", left);
    dmp_histogram_escaped(title, out);
    fprintf(out, "</text>\n");
    fprintf(out,
            "<text x=\"%d\" y=\"40\">%" PRIu64 " pulses; %" PRIu64
            " of 1024 &#181;s or more not shown; classes of the header decoders shaded</text>\n",
            left, stats->pulses, stats->long_pulses);

    // The classes, faintly over the whole height of the plot.
    fprintf(out, "<g id=\"classes\" fill-opacity=\"0.18\">\n");
    for (int i = 0; i < DMP_STATS_CLASSES; i++) {
        const dmp_class &c = dmp_classes[i];
        fprintf(out,
                "<rect class=\"%s-%s\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\">"
                "<title>%s %s: pulse values %d to %d</title></rect>\n",
                c.format, c.name, left + c.first * per_value, top, (c.last - c.first + 1) * per_value,
                plot_height, dmp_histogram_colour(i), c.format, c.name, c.first, c.last);
    }
    fprintf(out, "</g>\n");

    // A bar per pulse value.
    fprintf(out, "<g id=\"bars\" fill=\"#333333\">\n");
    for (int v = 0; v < DMP_STATS_VALUES; v++) {
        if (stats->values[v] == 0)
            continue;
        double h = static_cast<double>(stats->values[v]) * plot_height / static_cast<double>(most);
        if (h < 1)
            h = 1;
        fprintf(out,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%d-%d &#181;s (value %d): "
                "%" PRIu64 " pulses</title></rect>\n",
                left + v * per_value, bottom - h, per_value, h, 4 * v, 4 * v + 3, v, stats->values[v]);
    }
    fprintf(out, "</g>\n");

    // Axes: us below, pulses at the left.
    fprintf(out, "<g id=\"axes\" stroke=\"black\" fill=\"none\">\n");
    fprintf(out, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", left, bottom, width - right, bottom);
    fprintf(out, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", left, top, left, bottom);
    fprintf(out, "</g>\n<g id=\"labels\" text-anchor=\"middle\">\n");
    for (int us = 0; us <= 1000; us += 100) {
        double x = left + us / 4.0 * per_value;
        fprintf(out, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"black\"/>\n", x, bottom, x,
                bottom + 5);
        fprintf(out, "<text x=\"%.1f\" y=\"%d\">%d</text>\n", x, bottom + 18, us);
    }
    fprintf(out, "<text x=\"%d\" y=\"%d\">&#181;s</text>\n", width - right - 8, bottom + 32);
    fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%" PRIu64 "</text>\n", left - 6, top + 4, most);
    fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0</text>\n", left - 6, bottom + 4);
    fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">pulses</text>\n", left - 6, top + plot_height / 2);
    fprintf(out, "</g>\n");

    // A lane per format, with its classes named.
    fprintf(out, "<g id=\"lanes\">\n");
    for (int f = 0; f < 3; f++) {
        int y = bottom + 45 + f * 30;
        fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 6, y + 15,
                dmp_histogram_formats[f]);
        for (int i = 0; i < DMP_STATS_CLASSES; i++) {
            const dmp_class &c = dmp_classes[i];
            if (strcmp(c.format, dmp_histogram_formats[f]) != 0)
                continue;
            double x = left + c.first * per_value;
            double w = (c.last - c.first + 1) * per_value;
            fprintf(out, "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"22\" fill=\"%s\" fill-opacity=\"0.7\"/>\n",
                    x, y, w, dmp_histogram_colour(i));
            fprintf(out, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x + w / 2, y + 15, c.name);
        }
    }
    fprintf(out, "</g>\n</svg>\n");
    return ferror(out) == 0;
}
