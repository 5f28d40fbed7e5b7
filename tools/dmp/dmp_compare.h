// zolvik-dmp compare: several captures of one tape side by side. A line per
// capture with its own verdict, a line per file (its verdict across the
// captures first, then the file, what each capture made of it with the
// CRC-32 of each good copy, and how it was had), and the set's verdict last;
// or the same as one JSON object.
#pragma once

#include <cstddef>
#include <cstdio>

#include "dmp_captures.h"

// The file's words without its verdict: `ROM loader "NAME" $0801-$0a00`.
void dmp_compare_file_head(const tape_file_record &file, char *out, size_t size);

// The file's line:
//   clean: ROM loader "HELLO" $0801-$0a00: 1 clean 3c9a1b2f, 2 recovered 3c9a1b2f
//   recovered: ROM loader "GAME" $0801-$2000: 1 bad, 2 bad; combined from 4 copies in 2 captures, 5d1e0a77
//   bad: ROM loader "GAME" $0801-$2000: 1 bad, 2 missing; 3 bytes still unread
//   bad: ROM loader "GAME" $0801-$2000: 1 clean 5d1e0a77, 2 clean 11aa22bb; copies that passed differ: a check
//   passed by chance
void dmp_compare_file_line(const dmp_capture_set &set, const dmp_set_file &file, char *out, size_t size);

// The report as text: "Capture N: PATH: " and the capture's summary line,
// then the file lines, then the set's summary line.
void dmp_compare_print(const dmp_capture_set &set, FILE *out);

// The report as one JSON object on one line: "verdict", "captures" (each
// with "file", "verdict", "files", "line", "status" and "error" when it
// could not be read whole), "files" (each with "number", "loader", "name",
// "type", "start", "end", "verdict", "captures" (per capture "verdict" or
// "missing", "good", "crc32"), "source" (the capture taken, from 1, or
// null), "combined" (null, or "copies", "captures", "from_check"),
// "crc32", "data_size", "unread_bytes", "dispute" (null, "a check passed by
// chance" or "not the same tape") and "line"), "summary" (files, good,
// combined, bad, incomplete, line) and "status".
void dmp_compare_json(const dmp_capture_set &set, FILE *out);
