// Is a capture good? The whole files of a dump or tape image read by the
// tool's whole-file decoder, with the checks each format carries, and put
// into words: a row per file in tape order and a summary, as text or JSON,
// and the exit status they give.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dmp_file.h"
#include "tape_files.h"

// Runs the decoder over the rest of the open input and closes it (see
// dmp_finish). The decoder is set up for the machine and video standard of
// the input's header, which must pass dmp_header_check. A single-edge dump
// feeds its samples as they are. A dump of both edges holds half-waves: each
// two of them, paired from the first sample, are joined into one pulse, from
// an edge of the first kind to the next edge of that kind, which is what a
// single-edge dump holds. on_file gets every file as the decoder reports it,
// on_seq_block (if any) every block of a sequential file.
dmp_result dmp_check_decode(dmp_reader *in, tape_files_state *state, tape_files_callback on_file, void *context,
                            dmp_failure *failure, tape_files_callback on_seq_block = nullptr);

// The files of a tape in tape order (by the position of their first block),
// each as the decoder reported it without its data, which lives only during
// the callback.
struct dmp_check_list {
    std::vector<tape_file_record> files;
};

// Adds a file to a dmp_check_list (the context), as a tape_files_callback.
void dmp_check_keep(const tape_file_record &file, void *list);

// Puts the list in tape order; the decoder reports a file once it is over,
// which for a file that waits in vain for its next block can be after a
// file of another loader that came later.
void dmp_check_sort(std::vector<tape_file_record> *files);

// Decodes the rest of the input into list, in tape order, and closes it.
dmp_result dmp_check_scan(dmp_reader *in, tape_files_state *state, dmp_check_list *list, dmp_failure *failure);

// Whether a copy of the file's header or data was cut short: the signal
// stopped inside a block (the capture ended there, or the tape dropped out).
[[nodiscard]] bool dmp_check_cut_short(const tape_file_record &file);

// The exit status of a tape: 0 when every file is good and no copy was cut
// short (a tape without files too), else 2.
[[nodiscard]] int dmp_check_status(const std::vector<tape_file_record> &files);

// One file's copies in words: "header ok, ok; data 3 bad bytes, ok", one
// status per copy (a turbo block has one), "(combinable)" after a block whose
// copies combine into one that passes ("(combinable, a byte from the check
// byte)" when one byte was worked out from it), "no data" for a header that
// announces none.
void dmp_check_copies(const tape_file_record &file, char *out, size_t size);

// The report: a heading, a row per file (tape position, loader, name, file
// type, start and end address, length, verdict, copies) and the summary
// line.
void dmp_check_print(const std::vector<tape_file_record> &files, FILE *out);

// The same as one JSON object on one line: "file", "tape_image" (version,
// machine and video of an image's own header; null for a dump), "machine",
// "video", "files" (a row each), "summary" (files, good, bad, cut_short,
// line), "status" (the exit status of the tape), and "error" (the reason
// of a failed read, as in dmp_failure_text).
void dmp_check_json(const char *path, const dmp_header *header, const dmp_image_facts *image,
                    const std::vector<tape_file_record> &files, dmp_result result, const dmp_failure *failure,
                    FILE *out);
