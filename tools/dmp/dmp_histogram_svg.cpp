#include <array>
// The histogram as an SVG picture.
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "dmp_histogram.h"
#include "loaders/loaders.h"

namespace {

// The frame of the picture, in pixels.
struct dmp_svg_frame {
    const dmp_histogram *h;
    bool log;
    uint64_t most;     // pulses of the fullest value
    double per_value;  // pixels per pulse value
};

constexpr int svg_width = 960;
constexpr int svg_height = 560;
constexpr int svg_left = 80;
constexpr int svg_right = 20;
constexpr int svg_top = 90;
constexpr int svg_plot_height = 300;
constexpr int svg_bottom = svg_top + svg_plot_height;  // the x axis

// The fill colour of a class: a hue per loader, lighter for bit 0 and the
// shorter ROM classes. The first three loaders have colours of their own;
// each loader after them a hue of its own, spread around the circle.
constexpr std::size_t svg_colour_size = 24;
constexpr std::size_t svg_classes = DMP_MACHINE_CLASSES;

constexpr auto svg_colours = [] {
    std::array<std::array<char, svg_colour_size>, svg_classes> table{};
    const char *const own[] = {
        "#9ecae1", "#4292c6", "#08519c",  // ROM short, medium, long
        "#fdae6b", "#e6550d",             // TT250 0, 1
        "#a1d99b", "#31a354",             // Turrican 0, 1
    };
    // Appends text at table[k][n], n moved past it.
    const auto put = [&table](std::size_t k, std::size_t &n, const char *text) {
        for (std::size_t i = 0; text[i] != '\0' && n + 1 < svg_colour_size; ++i)
            table[k][n++] = text[i];
    };
    std::size_t k = 0;
    for (const char *colour : own) {
        std::size_t n = 0;
        put(k++, n, colour);
    }
    for (unsigned loader = 3; k < svg_classes; ++loader) {
        for (unsigned bit = 0; bit < 2 && k < svg_classes; ++bit, ++k) {
            // hsl(H,60%,L%), the hue's digits most significant first
            std::size_t n = 0;
            put(k, n, "hsl(");
            const unsigned hue = loader * 67 % 360;
            char digits[4] = {static_cast<char>('0' + hue / 100), static_cast<char>('0' + hue / 10 % 10),
                              static_cast<char>('0' + hue % 10), '\0'};
            put(k, n, hue >= 100 ? digits : hue >= 10 ? digits + 1 : digits + 2);
            put(k, n, bit == 0 ? ",60%,72%)" : ",60%,38%)");
        }
    }
    return table;
}();

const char *dmp_svg_colour(int class_index)
{
    return svg_colours[static_cast<std::size_t>(class_index)].data();
}

// The place of a loader among those shown, from 0: its lane, and its row of
// labels above the plot.
int dmp_svg_lane(const dmp_histogram *h, tape_loader id)
{
    int lane = 0;
    for (int l = 0; l < static_cast<int>(id); l++)
        lane += (h->loaders >> l & 1u) != 0;
    return lane;
}

void dmp_svg_escaped(const char *text, FILE *out)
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

// The x of a length in counts.
double dmp_svg_x(const dmp_svg_frame *f, double counts)
{
    return svg_left + counts / 8.0 * f->per_value;
}

// The height of a bar of count pulses.
double dmp_svg_height(const dmp_svg_frame *f, uint64_t count)
{
    if (f->most == 0)
        return 0;
    double share = f->log ? std::log1p(static_cast<double>(count)) / std::log1p(static_cast<double>(f->most))
                          : static_cast<double>(count) / static_cast<double>(f->most);
    return share * svg_plot_height;
}

void dmp_svg_head(const dmp_svg_frame *f, const char *title, FILE *out)
{
    const dmp_machine &m = f->h->machine;
    fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    fprintf(out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
            "font-family=\"sans-serif\" font-size=\"12\">\n",
            svg_width, svg_height, svg_width, svg_height);
    fprintf(out, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", svg_width, svg_height);
    fprintf(out, "<text x=\"%d\" y=\"22\" font-size=\"15\">", svg_left);
    dmp_svg_escaped(title, out);
    fprintf(out, "</text>\n");
    fprintf(out,
            "<text x=\"%d\" y=\"40\">%" PRIu64 " pulses; %" PRIu64
            " of %d &#181;s or more not shown; classes of the %s %s (%" PRIu32 " Hz) shaded%s</text>\n",
            svg_left, f->h->stats->pulses, f->h->beyond, 4 * f->h->values, dmp_machine_name(m.machine),
            dmp_video_name(m.video), m.clock, f->log ? "; pulses on a logarithmic scale" : "");
}

// The classes, faintly over the whole height of the plot.
void dmp_svg_classes(const dmp_svg_frame *f, FILE *out)
{
    fprintf(out, "<g id=\"classes\" fill-opacity=\"0.18\">\n");
    for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
        if (!dmp_histogram_shows(f->h, k))
            continue;
        const dmp_machine_class &c = f->h->machine.classes[k];
        double low = 0;
        double high = 0;
        dmp_histogram_class_counts(f->h, k, &low, &high);
        fprintf(out,
                "<rect class=\"%s-%s\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\">"
                "<title>%s %s: TAP $%02X-$%02X (%.0f-%.0f &#181;s)</title></rect>\n",
                c.loader, c.name, dmp_svg_x(f, low), svg_top, dmp_svg_x(f, high) - dmp_svg_x(f, low),
                svg_plot_height, dmp_svg_colour(k), c.loader, c.name, c.from, c.to - 1u, low / 2.0, high / 2.0);
    }
    fprintf(out, "</g>\n");
}

// A bar per pulse value.
void dmp_svg_bars(const dmp_svg_frame *f, FILE *out)
{
    fprintf(out, "<g id=\"bars\" fill=\"#333333\">\n");
    for (int v = 0; v < f->h->values; v++) {
        uint64_t count = dmp_stats_count(f->h->stats, v);
        if (count == 0)
            continue;
        double h = dmp_svg_height(f, count);
        if (h < 1)
            h = 1;
        fprintf(out,
                "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%d-%d &#181;s (TAP $%02X, "
                "value %d): %" PRIu64 " pulses</title></rect>\n",
                svg_left + v * f->per_value, svg_bottom - h, f->per_value, h, 4 * v, 4 * v + 3,
                dmp_machine_value(&f->h->machine, 8u * static_cast<unsigned>(v) + 4), v, count);
    }
    fprintf(out, "</g>\n");
}

// The first step of steps[] that puts at most 12 ticks on a range.
int dmp_svg_step(double range, const int *steps, int n)
{
    for (int i = 0; i < n - 1; i++)
        if (range / steps[i] <= 12)
            return steps[i];
    return steps[n - 1];
}

// The x axis in us and, below, in tape image values of the machine.
void dmp_svg_x_axis(const dmp_svg_frame *f, FILE *out)
{
    const double shown_counts = 8.0 * f->h->values;
    static const int us_steps[] = {100, 250, 500};
    const int us_step = dmp_svg_step(shown_counts / 2.0, us_steps, 3);
    for (int us = 0; 2.0 * us <= shown_counts; us += us_step) {
        double x = dmp_svg_x(f, 2.0 * us);
        fprintf(out, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"black\"/>\n", x, svg_bottom, x,
                svg_bottom + 5);
        fprintf(out, "<text x=\"%.1f\" y=\"%d\">%d</text>\n", x, svg_bottom + 18, us);
    }
    static const int unit_steps[] = {16, 32, 64};
    const int unit_step = dmp_svg_step(dmp_machine_units(&f->h->machine, shown_counts), unit_steps, 3);
    fprintf(out, "<g fill=\"#555555\">\n");
    for (int u = 0; dmp_machine_counts(&f->h->machine, u) <= shown_counts; u += unit_step) {
        double x = dmp_svg_x(f, dmp_machine_counts(&f->h->machine, u));
        fprintf(out, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#555555\"/>\n", x, svg_bottom + 22,
                x, svg_bottom + 25);
        fprintf(out, "<text x=\"%.1f\" y=\"%d\">$%02X</text>\n", x, svg_bottom + 36, u);
    }
    fprintf(out, "</g>\n");
    fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">&#181;s</text>\n", svg_left - 16, svg_bottom + 18);
    fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" fill=\"#555555\">TAP</text>\n", svg_left - 16,
            svg_bottom + 36);
}

// The pulse axis: linear from 0 to the fullest value, or by powers of ten.
void dmp_svg_y_axis(const dmp_svg_frame *f, FILE *out)
{
    fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0</text>\n", svg_left - 6, svg_bottom + 4);
    if (!f->log) {
        fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%" PRIu64 "</text>\n", svg_left - 6, svg_top + 4,
                f->most);
    } else {
        for (uint64_t count = 1; count <= f->most && count > 0; count *= 10) {
            double y = svg_bottom - dmp_svg_height(f, count);
            fprintf(out, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"black\"/>\n", svg_left - 4, y,
                    svg_left, y);
            fprintf(out, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%" PRIu64 "</text>\n", svg_left - 6, y + 4,
                    count);
            if (count > UINT64_MAX / 10)
                break;
        }
    }
    const int middle = svg_top + svg_plot_height / 2;
    fprintf(out, "<text x=\"%d\" y=\"%d\" transform=\"rotate(-90 %d %d)\">pulses</text>\n", 20, middle, 20,
            middle);
}

void dmp_svg_axes(const dmp_svg_frame *f, FILE *out)
{
    fprintf(out, "<g id=\"axes\" stroke=\"black\" fill=\"none\">\n");
    fprintf(out, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", svg_left, svg_bottom, svg_width - svg_right,
            svg_bottom);
    fprintf(out, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", svg_left, svg_top, svg_left, svg_bottom);
    fprintf(out, "</g>\n<g id=\"labels\" text-anchor=\"middle\">\n");
    dmp_svg_x_axis(f, out);
    dmp_svg_y_axis(f, out);
    fprintf(out, "</g>\n");
}

// The nominal length of each class, a dashed line with its tape image value
// and the speed measured at it; a row of labels per loader above the plot.
void dmp_svg_nominals(const dmp_svg_frame *f, FILE *out)
{
    fprintf(out, "<g id=\"nominals\" font-size=\"10\" text-anchor=\"middle\">\n");
    for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
        if (!dmp_histogram_shows(f->h, k))
            continue;
        const dmp_machine_class &c = f->h->machine.classes[k];
        const dmp_histogram_class &r = f->h->classes[k];
        double x = dmp_svg_x(f, dmp_machine_counts(&f->h->machine, c.nominal));
        int row = dmp_svg_lane(f->h, c.id);
        int y = svg_top - 34 + 12 * row;
        fprintf(out,
                "<line class=\"nominal\" x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\" "
                "stroke-dasharray=\"4 3\"/>\n",
                x, y + 2, x, svg_bottom, dmp_svg_colour(k));
        fprintf(out, "<text x=\"%.1f\" y=\"%d\"><title>%s %s: nominal $%02X</title>$%02X", x, y, c.loader, c.name,
                c.nominal, c.nominal);
        if (r.peak > 0)
            fprintf(out, " %+.1f %%", dmp_histogram_rounded(r.deviation, 1));
        fprintf(out, "</text>\n");
    }
    fprintf(out, "</g>\n");
}

// A lane per loader shown, with its classes named.
void dmp_svg_lanes(const dmp_svg_frame *f, FILE *out)
{
    fprintf(out, "<g id=\"lanes\">\n");
    for (int l = 0; l < tape_loader_count; l++) {
        if ((f->h->loaders >> l & 1u) == 0)
            continue;
        const tape_loader_row &row = tape_loaders[static_cast<std::size_t>(l)];
        int y = svg_bottom + 50 + dmp_svg_lane(f->h, row.id) * 30;
        fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", svg_left - 6, y + 15,
                row.short_name);
        for (int k = 0; k < DMP_MACHINE_CLASSES; k++) {
            const dmp_machine_class &c = f->h->machine.classes[k];
            if (strcmp(c.loader, row.short_name) != 0)
                continue;
            double low = 0;
            double high = 0;
            dmp_histogram_class_counts(f->h, k, &low, &high);
            double x = dmp_svg_x(f, low);
            double w = dmp_svg_x(f, high) - x;
            fprintf(out, "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"22\" fill=\"%s\" fill-opacity=\"0.7\"/>\n",
                    x, y, w, dmp_svg_colour(k));
            fprintf(out, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", x + w / 2, y + 15, c.name);
        }
    }
    fprintf(out, "</g>\n");
}

}  // namespace

bool dmp_histogram_svg(const dmp_histogram *histogram, bool log, const char *title, FILE *out)
{
    dmp_svg_frame f = {histogram, log, 0,
                       static_cast<double>(svg_width - svg_left - svg_right) / static_cast<double>(histogram->values)};
    for (int v = 0; v < histogram->values; v++) {
        uint64_t count = dmp_stats_count(histogram->stats, v);
        if (count > f.most)
            f.most = count;
    }
    dmp_svg_head(&f, title, out);
    dmp_svg_classes(&f, out);
    dmp_svg_bars(&f, out);
    dmp_svg_axes(&f, out);
    dmp_svg_nominals(&f, out);
    dmp_svg_lanes(&f, out);
    fprintf(out, "</svg>\n");
    return ferror(out) == 0;
}
