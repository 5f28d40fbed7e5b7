// The header of a dump in words, with a summary of what it holds.
#pragma once

#include <cstdio>

#include "dmp_file.h"
#include "dmp_stats.h"

// Prints the header's fields in words (a field that the device would not
// write is shown with its byte and "unknown"), the number of samples, the
// tape time and a summary of the pulse lengths.
void dmp_info_print(const char *path, const dmp_header *header, const dmp_stats *stats, FILE *out);
