// The distribution of pulse lengths, drawn against the pulse classes of the
// dump's machine: a text histogram for the terminal, an SVG picture and a
// JSON report. Each shows the lengths in microseconds and in the machine's
// tape image units, and the speed of the tape measured at each class: its
// peak against the length that its saver writes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dmp_machine.h"
#include "dmp_stats.h"

enum {
    DMP_HISTOGRAM_BAR = 40,  // characters of the longest text bar
};

// What a class holds and what its peak says about the speed of the tape.
struct dmp_histogram_class {
    uint64_t pulses;   // pulses whose value lies in the class
    double peak;       // counts: the centre of the class's highest hump of its own; 0 without one
    double deviation;  // percent of the peak against the nominal length (+: the
                       // pulses are longer, the tape runs slow); NaN without a peak
};

// The loaders whose classes a histogram shows: a bit per loader of the
// table, 1 << its id.
using dmp_histogram_loaders = uint64_t;
inline constexpr dmp_histogram_loaders dmp_histogram_all_loaders =
    tape_loader_count == 64 ? ~dmp_histogram_loaders{0} : (dmp_histogram_loaders{1} << tape_loader_count) - 1;
inline constexpr dmp_histogram_loaders dmp_histogram_rom_loader = dmp_histogram_loaders{1}
                                                                  << static_cast<int>(tape_loader::rom);
static_assert(tape_loader_count <= 64, "a bit per loader");

struct dmp_histogram {
    const dmp_stats *stats;
    dmp_machine machine;
    dmp_histogram_loaders loaders;  // the loaders whose classes are shown
    int values;      // pulse values shown, from 0: 256 (1,024 us), or more for a
                     // machine whose classes reach further, in steps of 64
    uint64_t beyond;  // pulses of `values` or more
    dmp_histogram_class classes[DMP_MACHINE_CLASSES];
};

// Measures the pulses of stats against the classes of machine of the given
// loaders; the classes of other loaders are measured but not shown. A pulse
// value (8 counts) lies in a class when its centre does. Classes overlap (a
// ROM short pulse fits Turbo Tape 250's bit 1), so a class's peak is taken
// from its own values only: those nearer its nominal length than to that of
// any other class shown, but for classes of about the same nominal (Turbo
// Tape 250 and Turrican). The peak is the mean of the pulses of its own
// values within 2 values of the fullest of them.
void dmp_histogram_measure(const dmp_stats *stats, const dmp_machine *machine, dmp_histogram_loaders loaders,
                           dmp_histogram *histogram);

// Whether the histogram shows class k: it belongs to one of its loaders.
[[nodiscard]] bool dmp_histogram_shows(const dmp_histogram *histogram, int k);

// The range of class k in counts: from `*low` included to `*high` excluded.
void dmp_histogram_class_counts(const dmp_histogram *histogram, int k, double *low, double *high);

// Whether the centre of pulse value v lies in class k.
[[nodiscard]] bool dmp_histogram_in_class(const dmp_histogram *histogram, int k, int v);

// A deviation rounded to the given digits after the point, so that one
// that rounds to zero is printed without a sign of its own ("+0.0 %").
[[nodiscard]] double dmp_histogram_rounded(double percent, int decimals);

struct dmp_histogram_style {
    int bin_width;  // pulse values per text row, 1 to 64
    bool log;       // bar lengths on a logarithmic scale of the counts
};

// Prints the machine and its clock, then one row per bin_width pulse values
// from the first bin that holds a pulse to the last: its range in us, in tape
// image values and in pulse values, its pulses, a bar, the classes it touches
// and the nominal lengths it holds. Then a line for the pulses beyond the
// rows, and the speed measured at each class.
void dmp_histogram_print(const dmp_histogram *histogram, const dmp_histogram_style *style, FILE *out);

// Writes an SVG picture: a bar per pulse value, the classes shaded behind
// them and named in a lane per loader below the axis, the nominal lengths
// marked with the speed measured at them, and an axis in us and in tape image
// values. title is printed at the top (escaped). Returns false if a write
// failed.
[[nodiscard]] bool dmp_histogram_svg(const dmp_histogram *histogram, bool log, const char *title, FILE *out);

// Writes the histogram as one JSON object: the file, the machine, the rows
// of bin_width values and the classes with their peaks.
void dmp_histogram_json(const dmp_histogram *histogram, const char *path, int bin_width, FILE *out);
