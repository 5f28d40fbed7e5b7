// Is a capture good? The whole files of a dump or tape image read by the
// tool's whole-file decoder, with the checks each format carries, and put
// into words: a row per file in tape order and a summary, as text or JSON,
// and the exit status they give.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "dmp_file.h"
#include "tape_files.h"
#include "tape_report.h"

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

// Another reader of the input's bytes in the decoder's pass, as read.
using dmp_check_bytes_callback = void (*)(std::span<const uint8_t> bytes, void *context);

// dmp_check_decode that also hands every run of the input's bytes, before
// the decoder takes them, to on_bytes with bytes_context: one pass over an
// input that may be a pipe serves both.
dmp_result dmp_check_decode_alongside(dmp_reader *in, tape_files_state *state, tape_files_callback on_file,
                                      void *context, dmp_check_bytes_callback on_bytes, void *bytes_context,
                                      dmp_failure *failure);

// The files of a tape in tape order (by the position of their first block),
// each as the decoder reported it without its data, which lives only during
// the callback, but with its fingerprint; and what the decoder made of the
// tape's stretches.
struct dmp_check_list {
    std::vector<tape_file_record> files;
    tape_cover cover;
    std::vector<uint8_t> scratch;  // a file's data while its fingerprint is taken
    uint32_t seq_crc = 0;          // the fingerprint of the sequential file being read,
    uint32_t seq_size = 0;         // from its blocks so far
};

// Sets the file's fingerprint (data_crc, data_size) from its data as
// tape_files_extract writes it, during the callback; scratch holds the data
// meanwhile and must have room for tape_files_block_max bytes.
void dmp_check_fingerprint(tape_file_record *file, std::span<uint8_t> scratch);

// The fingerprint of a tape: the CRC-32 of its files' data in tape order, as
// if written one after the other; 0 for a tape without data.
[[nodiscard]] uint32_t dmp_check_tape_crc(const std::vector<tape_file_record> &files);

// Adds a file with its fingerprint to a dmp_check_list (the context), as a
// tape_files_callback.
void dmp_check_keep(const tape_file_record &file, void *list);

// Adds a block of a sequential file to the fingerprint of its file in a
// dmp_check_list (the context), as the block callback of
// tape_files_on_seq_block: the file's data are its blocks' bytes laid end to
// end, as extract writes them.
void dmp_check_keep_seq_block(const tape_file_record &block, void *list);

// Puts the list in tape order; the decoder reports a file once it is over,
// which for a file that waits in vain for its next block can be after a
// file of another loader that came later.
void dmp_check_sort(std::vector<tape_file_record> *files);

// Decodes the rest of the input into list, in tape order, and closes it;
// list->cover is the decoder's account of the tape.
dmp_result dmp_check_scan(dmp_reader *in, tape_files_state *state, dmp_check_list *list, dmp_failure *failure);

// Whether a copy of the file's header or data was cut short: the signal
// stopped inside a block (the capture ended there, or the tape dropped out).
[[nodiscard]] bool dmp_check_cut_short(const tape_file_record &file);

// The exit status of a verdict: 0 clean or recovered, 2 incomplete or bad,
// 3 unverified.
[[nodiscard]] int dmp_check_verdict_status(tape_verdict verdict);

// The verdict on a tape from its files and its stretches (tape_report_verdict).
[[nodiscard]] tape_verdict dmp_check_verdict(const std::vector<tape_file_record> &files, const tape_cover &cover);

// The exit status of a tape: that of its verdict.
[[nodiscard]] int dmp_check_status(const std::vector<tape_file_record> &files, const tape_cover &cover);

// The exit status of several inputs, each input's status folded in: an
// error (1) first, then a bad or incomplete tape (2), then an unverified
// one (3), then 0.
[[nodiscard]] int dmp_check_worst_status(int a, int b);

// One file's copies in words: "header ok, ok; data 3 bad bytes, ok", one
// status per copy (a turbo block has one), "(combinable)" after a block whose
// copies combine into one that passes ("(combinable, a byte from the check
// byte)" when one byte was worked out from it), "no data" for a header that
// announces none.
void dmp_check_copies(const tape_file_record &file, char *out, size_t size);

// The report: a heading, a row per file (tape position, loader, name, file
// type, start and end address, length, CRC-32 of the data, verdict,
// copies), a line per unrecognised stretch and per pilot without a block,
// the summary line (the tape's verdict first) and the tape's fingerprint.
void dmp_check_print(const std::vector<tape_file_record> &files, const tape_cover &cover, FILE *out);

// The same as one JSON object on one line: "verdict" (of the tape), "file",
// "tape_image" (version, machine and video of an image's own header; null
// for a dump), "machine", "video", "files" (a row each, with "crc32" and
// "data_size"), "summary" (files, good, bad, incomplete, cut_short, line),
// "tape" (pulses, recognised_pulses, recognised_percent, the unrecognised
// stretches and pilots without a block with their counts, crc32), "status"
// (the exit status of the tape), and "error" (the reason of a failed read,
// as in dmp_failure_text).
void dmp_check_json(const char *path, const dmp_header *header, const dmp_image_facts *image,
                    const std::vector<tape_file_record> &files, const tape_cover &cover, dmp_result result,
                    const dmp_failure *failure, FILE *out);
