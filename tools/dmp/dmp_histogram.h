// The distribution of pulse lengths: a text histogram for the terminal and
// an SVG picture with the classes of the three header formats shaded.
#pragma once

#include <cstdio>

#include "dmp_stats.h"

enum {
    DMP_HISTOGRAM_BAR = 40,  // characters of the longest text bar
};

// Prints one row per bin_width pulse values (1 to 64), from the first bin
// that holds a pulse to the last: its range in us and in pulse values, its
// pulses, a bar, and the classes it touches. Then a line for the pulses of
// 1,024 us or more.
void dmp_histogram_print(const dmp_stats *stats, int bin_width, FILE *out);

// Writes an SVG picture: a bar per pulse value, the classes of the three
// formats shaded behind them and named in a lane per format below the axis.
// title is printed at the top (escaped). Returns false if a write failed.
bool dmp_histogram_svg(const dmp_stats *stats, const char *title, FILE *out);
