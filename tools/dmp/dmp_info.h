// The header of a dump in words, with a summary of what it holds.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dmp_file.h"
#include "dmp_stats.h"

// Prints the header's fields in words (a field that the device would not
// write is shown with its byte and "unknown"), the number of samples, the
// tape time, a summary of the pulse lengths and the number of file names
// found (names_found); when there is none, where they were looked for. For
// a tape image (image->version 0 or more) the signature line gives the
// image's version and the machine and video bytes of its own header, and the
// rest describes the dump that it converts to.
void dmp_info_print(const char *path, const dmp_header *header, const dmp_image_facts *image,
                    const dmp_stats *stats, uint64_t names_found, FILE *out);

// The same as one JSON object, with "header_problem" the first header field
// that the device would not write (null when there is none), and
// "tape_image" the version, machine and video of a tape image's header
// (null for a dump).
void dmp_info_json(const char *path, const dmp_header *header, const dmp_image_facts *image,
                   const dmp_stats *stats, uint64_t names_found, FILE *out);
