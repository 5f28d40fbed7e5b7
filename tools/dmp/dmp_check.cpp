/*
 * Runs the tape decoder over a dump or tape image, keeps each file it reports with a CRC-32
 * fingerprint of its data, and turns the result into a verdict, an exit status and a text or JSON
 * report. dmp_check_pass is the only reading loop. It sets the decoder up from the input's header,
 * may feed an image's pulses directly, and then feeds each chunk it reads either as samples or,
 * for a dump of both edges, through a half-wave joiner that batches the pulses. dmp_check_scan
 * installs dmp_check_keep and dmp_check_keep_seq_block as callbacks, and these share the list's
 * seq_crc and seq_size so that the blocks of a sequential file add up to one fingerprint. After
 * the pass the list is sorted by position and the decoder's cover is copied. The printing and JSON
 * functions then read only the files and the cover, and their counts and summary line come from
 * tape_report.
 */
#include "dmp_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <span>

#include "crc32.h"
#include "dmp_json.h"
#include "format/dump_format.h"
#include "format/dump_samples.h"
#include "tape_report.h"

namespace {

// The pulses of a dump of both edges, joined from its half-waves, fed to
// the decoder in batches.
struct dmp_check_joiner {
    // The decoder that dmp_check_flush feeds; the joiner only points at it.
    tape_files_state *state;
    dump_sample_pairing pairing;
    dump_half_wave_joiner halves;
    size_t count;
    // Pulses waiting for the decoder, handed over at most 4096 per tape_files_feed call.
    uint32_t batch[4096];
};

// Feeds the pending pulses and empties the batch. The pass calls it once more after the last
// sample, so a partly filled batch still reaches the decoder.
void dmp_check_flush(dmp_check_joiner *j)
{
    tape_files_feed(*j->state, std::span<const uint32_t>(j->batch, j->count));
    j->count = 0;
}

// Flushes before storing when the batch is full: the 4097th pulse first sends the 4096 already
// held, then lands at index 0.
void dmp_check_put(dmp_check_joiner *j, uint32_t ticks)
{
    if (j->count == std::size(j->batch))
        dmp_check_flush(j);
    j->batch[j->count++] = ticks;
}

// The decoder's pass over the input, with another reader of its bytes if
// on_bytes is given.
dmp_result dmp_check_pass(dmp_reader *in, tape_files_state *state, tape_files_callback on_file, void *context,
                          dmp_failure *failure, tape_files_callback on_seq_block, dmp_check_bytes_callback on_bytes,
                          void *bytes_context)
{
    // Value-initialised, so count is 0 and the pairing and the half-wave joiner start from their
    // empty state at the first sample.
    dmp_check_joiner joiner = {};
    // The failure record starts cleared; dmp_finish at the end of the pass receives it.
    memset(failure, 0, sizeof *failure);
    // The header's fields are cast straight to the decoder's enums, which relies on the header
    // having passed dmp_header_check.
    tape_files_init(*state, static_cast<tape_machine>(in->header.machine), static_cast<tape_video>(in->header.video),
                    on_file, context);
    tape_files_on_seq_block(*state, on_seq_block);
    joiner.state = state;
    // Read once: it decides, for the whole pass, between feeding samples directly and joining
    // half-waves.
    const bool both_edges = in->header.both_edges;
    const auto put = [&joiner](uint32_t ticks) { dmp_check_put(&joiner, ticks); };
    size_t n;
    // A tape image of full waves goes to the decoder as pulses: the samples
    // that its dump would hold give the same pulses back, at twice the work.
    const uint32_t *pulses = nullptr;
    // The shortcut is taken only without a byte reader, because on_bytes must see the input's
    // bytes. It feeds pulses until dmp_read_pulses returns 0, and the byte loop below then reads
    // whatever dmp_read still yields.
    if (in->image != nullptr && !both_edges && on_bytes == nullptr) {
        while ((n = dmp_read_pulses(in, &pulses)) > 0)
            tape_files_feed(*state, std::span<const uint32_t>(pulses, n));
    }
    // Stops at the first read of 0 bytes. The pass result comes only from dmp_finish, not from
    // this loop.
    while ((n = dmp_read(in, in->block, sizeof in->block)) > 0) {
        const std::span<const uint8_t> bytes(in->block, n);
        // The byte reader sees each chunk before the decoder takes it.
        if (on_bytes != nullptr)
            on_bytes(bytes, bytes_context);
        if (!both_edges)
            tape_files_feed_samples(*state, bytes);
        else
            dump_for_each_sample(joiner.pairing, bytes,
                                 [&joiner, &put](uint16_t sample) { dump_join_half_wave(joiner.halves, sample, put); });
    }
    // At the end the joiner may still hold a half-wave. dump_join_end gives it its last chance to
    // emit, and the flush then pushes the rest of the batch before the decoder is finished.
    if (both_edges) {
        dump_join_end(joiner.halves, put);
        dmp_check_flush(&joiner);
    }
    // The decoder is finished before the input is closed; the return value is dmp_finish's.
    tape_files_finish(*state);
    return dmp_finish(in, failure);
}

}  // namespace

dmp_result dmp_check_decode(dmp_reader *in, tape_files_state *state, tape_files_callback on_file, void *context,
                            dmp_failure *failure, tape_files_callback on_seq_block)
{
    // The plain pass: an optional sequential-block callback and no byte reader.
    return dmp_check_pass(in, state, on_file, context, failure, on_seq_block, nullptr, nullptr);
}

dmp_result dmp_check_decode_alongside(dmp_reader *in, tape_files_state *state, tape_files_callback on_file,
                                      void *context, dmp_check_bytes_callback on_bytes, void *bytes_context,
                                      dmp_failure *failure)
{
    // The pass with a byte reader but no sequential-block callback, so sequential files get no
    // per-block handling here.
    return dmp_check_pass(in, state, on_file, context, failure, nullptr, on_bytes, bytes_context);
}

// Extracts the file's data into scratch and takes its CRC-32 from a start value of 0. The
// extracted length n becomes data_size, narrowed to 32 bits.
void dmp_check_fingerprint(tape_file_record *file, std::span<uint8_t> scratch)
{
    const size_t n = tape_files_extract(*file, scratch);
    file->data_size = static_cast<uint32_t>(n);
    file->data_crc = crc32_update(0, scratch.first(n));
}

// crc32_combine appends each file's CRC as if its data_size bytes followed the previous ones. For
// files of 100 and 50 bytes the result is the CRC of the 150 bytes laid end to end, and with no
// files, or only empty ones, it stays 0.
uint32_t dmp_check_tape_crc(const std::vector<tape_file_record> &files)
{
    uint32_t crc = 0;
    for (const tape_file_record &file : files)
        crc = crc32_combine(crc, file.data_crc, file.data_size);
    return crc;
}

// Keeps a copy of the record. The data is extracted now because it lives only during the callback,
// and the per-copy byte and bad-byte fields are cleared below so that nothing in the list still
// refers to them.
void dmp_check_keep(const tape_file_record &file, void *list)
{
    auto *l = static_cast<dmp_check_list *>(list);
    tape_file_record kept = file;
    // Makes sure scratch has the room that dmp_check_fingerprint requires; after the first call
    // this resize leaves the size as it is.
    l->scratch.resize(tape_files_block_max);
    if (tape_file_sequential(file)) {
        // A sequential file takes the fingerprint built up from its blocks; with no block bytes
        // its CRC is 0, matching its size of 0.
        kept.data_crc = l->seq_size > 0 ? l->seq_crc : 0;
        kept.data_size = l->seq_size;
        // Reset so that the next sequential file starts its fingerprint from nothing.
        l->seq_crc = 0;
        l->seq_size = 0;
    } else {
        dmp_check_fingerprint(&kept, l->scratch);
    }
    // Both copy slots are emptied, whether or not the loader uses two copies.
    for (int c = 0; c < 2; ++c) {
        kept.data_bytes[c] = {};
        kept.data_bad[c] = {};
        kept.header_bytes[c] = {};
        kept.header_bad[c] = {};
    }
    l->files.push_back(kept);
}

void dmp_check_keep_seq_block(const tape_file_record &block, void *list)
{
    auto *l = static_cast<dmp_check_list *>(list);
    // Block 1 starts a new sequential file, so anything left over from a file that was never
    // reported is dropped.
    if (block.seq_block == 1) {
        l->seq_crc = 0;
        l->seq_size = 0;
    }
    uint8_t bytes[tape_files_header_max];
    // The block's bytes extend the running CRC and size, so the final fingerprint equals the CRC
    // of all blocks end to end.
    const size_t n = tape_files_extract(block, bytes);
    l->seq_crc = crc32_update(l->seq_crc, std::span<const uint8_t>(bytes, n));
    l->seq_size += static_cast<uint32_t>(n);
}

// A stable sort, so files with the same position keep the order in which the decoder reported
// them.
void dmp_check_sort(std::vector<tape_file_record> *files)
{
    std::stable_sort(files->begin(), files->end(),
                     [](const tape_file_record &a, const tape_file_record &b) { return a.position < b.position; });
}

// Empties the list and both sequential accumulators before the pass, so a reused list carries
// nothing over.
dmp_result dmp_check_scan(dmp_reader *in, tape_files_state *state, dmp_check_list *list, dmp_failure *failure)
{
    list->files.clear();
    list->files.reserve(256);
    list->seq_crc = 0;
    list->seq_size = 0;
    // The sort and the cover come after the pass, once every file has been reported.
    dmp_result result = dmp_check_decode(in, state, dmp_check_keep, list, failure, dmp_check_keep_seq_block);
    dmp_check_sort(&list->files);
    list->cover = state->cover;
    return result;
}

// Checks every entry of both copy arrays and returns true at the first cut_short copy.
bool dmp_check_cut_short(const tape_file_record &file)
{
    for (const tape_block_result *block : {&file.header, &file.data})
        for (const tape_copy &copy : block->copy)
            if (copy.status == tape_copy_status::cut_short)
                return true;
    return false;
}

// Example: recovered gives 0, unverified 3, and any other verdict, such as bad or incomplete,
// gives 2.
int dmp_check_verdict_status(tape_verdict verdict)
{
    switch (verdict) {
    case tape_verdict::clean:
    case tape_verdict::recovered:
        return 0;
    case tape_verdict::unverified:
        return 3;
    default:
        return 2;
    }
}

tape_verdict dmp_check_verdict(const std::vector<tape_file_record> &files, const tape_cover &cover)
{
    tape_report_summary summary;
    for (const tape_file_record &file : files)
        tape_report_add(summary, file);
    return tape_report_verdict(summary, cover);
}

int dmp_check_status(const std::vector<tape_file_record> &files, const tape_cover &cover)
{
    return dmp_check_verdict_status(dmp_check_verdict(files, cover));
}

// Ties keep a. Example: a = 3 and b = 2 rank 1 and 2, so the result is 2; a = 1 ranks 3 and wins
// against anything.
int dmp_check_worst_status(int a, int b)
{
    // Rank of each status, worst last: 0, 3, 2, 1.
    auto rank = [](int status) { return status == 1 ? 3 : status == 2 ? 2 : status == 3 ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

namespace {

// Appends "header …" or "data …" for one block. any is true when at least one of the loader's
// copies is not missing.
void dmp_check_block(const tape_file_record &file, bool data, char *out, size_t size, size_t *used)
{
    const tape_block_result &block = data ? file.data : file.header;
    const int copies = tape_copies(file.loader);
    bool any = false;
    for (int c = 0; c < copies; ++c)
        any = any || block.copy[c].status != tape_copy_status::missing;
    // A data block with no copy that the header did not announce is written as "no data" alone,
    // without the "data " prefix.
    if (data && !any && !file.data_expected) {
        tape_report_append(out, size, used, "no data");
        return;
    }
    tape_report_append(out, size, used, data ? "data " : "header ");
    if (!any) {
        tape_report_append(out, size, used, "missing");
        return;
    }
    // One text per copy, joined by ", ", as many as tape_copies gives for the loader.
    for (int c = 0; c < copies; ++c) {
        char text[64];
        tape_report_block_copy(file, data, c, text, sizeof text);
        if (c > 0)
            tape_report_append(out, size, used, ", ");
        tape_report_append(out, size, used, text);
    }
    // The combinable note appears only for a block that did not pass on its own.
    if (!block.ok && block.combinable)
        tape_report_append(out, size, used,
                           block.from_check ? " (combinable, a byte from the check byte)" : " (combinable)");
}

}  // namespace

// out is emptied first so that used can start at 0. The header part, "; " and the data part
// follow, then the ambiguity text when there is one.
void dmp_check_copies(const tape_file_record &file, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    dmp_check_block(file, false, out, size, &used);
    tape_report_append(out, size, &used, "; ");
    dmp_check_block(file, true, out, size, &used);
    char ambiguity[tape_report_line_max];
    if (tape_report_ambiguity(file, ambiguity, sizeof ambiguity) > 0) {
        tape_report_append(out, size, &used, "; ");
        tape_report_append(out, size, &used, ambiguity);
    }
}

namespace {

// What a ROM loader header of file type 4 or 5 stands for, after its type.
const char *dmp_check_type_word(const tape_file_record &file)
{
    // A sequential file takes " SEQ" ahead of an end-of-tape file's " EOT"; other files get
    // nothing.
    return tape_file_sequential(file) ? " SEQ" : tape_file_end_of_tape(file) ? " EOT" : "";
}

// The loader column is as wide as the longest loader name.
const char dmp_check_row_format[] = "%-9s %-*s %-19s %-5s %-12s %6s  %-8s  %-10s  %s\n";

// Every column defaults to "-" (the name to "(no header)") and is filled only when the record has
// it: name, type and address need a header, the length needs expected data, and the CRC needs
// data_size > 0.
void dmp_check_print_row(const tape_file_record &file, FILE *out)
{
    char time[32];
    dmp_format_time(file.position, time, sizeof time);
    // Two more bytes than a name so that the quotes added below fit.
    char name[tape_report_name_max + 2] = "(no header)";
    char type[8] = "-";
    char address[16] = "-";
    char length[16] = "-";
    if (file.has_header) {
        char text[tape_report_name_max];
        tape_report_name(file.name, text);
        snprintf(name, sizeof name, "\"%s\"", text);
        if (tape_file_typed(file))
            snprintf(type, sizeof type, "%u%s", file.file_type, dmp_check_type_word(file));
        tape_report_address(file, address, sizeof address);
    }
    if (file.data_expected)
        snprintf(length, sizeof length, "%" PRIu32, file.length);
    char crc[16] = "-";
    if (file.data_size > 0)
        snprintf(crc, sizeof crc, "%08" PRIx32, file.data_crc);
    char copies[tape_report_line_max];
    dmp_check_copies(file, copies, sizeof copies);
    // The loader column's width is passed as the * argument of the shared format, so the rows line
    // up with the heading.
    fprintf(out, dmp_check_row_format, time, tape_loader_name_width(), tape_loader_text(file.loader), name, type,
            address, length, crc, tape_report_file_word(file), copies);
}

// The kept stretches of a list, a line each, and a line for those only
// counted.
void dmp_check_print_stretches(const tape_stretch *list, uint32_t count, bool pilot, FILE *out)
{
    // At most tape_cover_list_max stretches are kept in the cover, so only those are printed; any
    // rest are reported as one "count - kept more" line.
    const uint32_t kept = count < tape_cover_list_max ? count : static_cast<uint32_t>(tape_cover_list_max);
    for (uint32_t i = 0; i < kept; ++i) {
        char text[tape_report_line_max];
        tape_report_stretch(list[i], pilot, text, sizeof text);
        fprintf(out, "%s %s\n", pilot ? "Pilot without a block:" : "Unrecognised:", text);
    }
    if (count > kept)
        fprintf(out, "%s %" PRIu32 " more\n", pilot ? "Pilots without a block:" : "Unrecognised:", count - kept);
}

}  // namespace

// The heading is printed only when there are files, and the summary is built from the same rows
// that are printed.
void dmp_check_print(const std::vector<tape_file_record> &files, const tape_cover &cover, FILE *out)
{
    tape_report_summary summary;
    if (!files.empty())
        fprintf(out, dmp_check_row_format, "Position", tape_loader_name_width(), "Loader", "Name", "Type", "Address",
                "Length", "CRC32", "Verdict", "Copies");
    // Sums the 32-bit data sizes in 64 bits so that a long tape cannot wrap the total.
    uint64_t bytes = 0;
    for (const tape_file_record &file : files) {
        dmp_check_print_row(file, out);
        tape_report_add(summary, file);
        bytes += file.data_size;
    }
    dmp_check_print_stretches(cover.stretches, cover.stretch_count, false, out);
    dmp_check_print_stretches(cover.pilots, cover.pilot_count, true, out);
    char line[tape_report_summary_max];
    tape_report_summary_line(summary, cover, line, sizeof line);
    fprintf(out, "%s\n", line);
    // The tape fingerprint line appears only when some file has data, which avoids printing the 0
    // that dmp_check_tape_crc returns for none.
    if (bytes > 0)
        fprintf(out, "Tape CRC32: %08" PRIx32 " (%" PRIu64 " bytes of data)\n", dmp_check_tape_crc(files), bytes);
}

namespace {

// A copy's status as a JSON word: "ok", "checksum_error", "read_errors" ...;
// "unchecked" for a data copy read without error that no check byte
// confirms.
void dmp_check_json_status(tape_copy_status status, bool checked, FILE *out)
{
    if (status == tape_copy_status::ok && !checked) {
        fputs("\"unchecked\"", out);
        return;
    }
    fputc('"', out);
    // Spaces in the status text become underscores, so "checksum error" is written as
    // "checksum_error".
    for (const char *c = tape_copy_status_text(status); *c != '\0'; ++c)
        fputc(*c == ' ' ? '_' : *c, out);
    fputc('"', out);
}

void dmp_check_json_block(const tape_file_record &file, bool data, FILE *out)
{
    const tape_block_result &block = data ? file.data : file.header;
    const tape_loader_row &row = tape_loader_of(file.loader);
    // Whether the loader carries a check byte for this kind of block, as listed in its loader row.
    const bool checked = (data ? row.data_check : row.header_check) != tape_checksum::none;
    fprintf(out, "{\"ok\":%s,\"checked\":%s,\"combinable\":%s,\"from_check\":%s,\"copies\":[",
            block.ok ? "true" : "false", checked ? "true" : "false", block.combinable ? "true" : "false",
            block.from_check ? "true" : "false");
    for (int c = 0; c < tape_copies(file.loader); ++c) {
        const tape_copy &copy = block.copy[c];
        char text[64];
        tape_report_block_copy(file, data, c, text, sizeof text);
        fprintf(out, "%s{\"status\":", c > 0 ? "," : "");
        // Header copies are always passed as checked, so "unchecked" can only appear for a data
        // copy.
        dmp_check_json_status(copy.status, checked || !data, out);
        fprintf(out, ",\"text\":");
        dmp_json_string(text, out);
        fprintf(out, ",\"bytes\":%" PRIu32 ",\"bad_bytes\":%" PRIu32 "}", copy.bytes, copy.bad_bytes);
    }
    fprintf(out, "]}");
}

// An address of the header, null when it could not be read.
void dmp_check_json_address(unsigned address, bool unreadable, FILE *out)
{
    if (unreadable)
        fputs("null", out);
    else
        fprintf(out, "%u", address);
}

// Writes the keys in a fixed order. A file without a header gets null for name, type, start and
// end, and a file that is not sequential gets null for blocks and bad_blocks.
void dmp_check_json_file(const tape_file_record &file, size_t number, FILE *out)
{
    char time[32];
    dmp_format_time(file.position, time, sizeof time);
    fprintf(out, "{\"number\":%zu,\"time\":\"%s\",\"seconds\":", number, time);
    // "time" is the formatted position and "seconds" the same position as a number.
    dmp_json_seconds(file.position, out);
    fprintf(out, ",\"loader\":\"%s\",\"also\":", tape_loader_text(file.loader));
    if (file.ambiguous)
        fprintf(out, "\"%s\"", tape_loader_text(file.also));
    else
        fputs("null", out);
    fprintf(out, ",\"header_found\":%s,\"name\":", file.has_header ? "true" : "false");
    if (file.has_header) {
        char name[tape_report_name_max];
        tape_report_name(file.name, name);
        dmp_json_string(name, out);
        if (tape_file_typed(file))
            fprintf(out, ",\"type\":%u,\"start\":", file.file_type);
        else
            fprintf(out, ",\"type\":null,\"start\":");
        dmp_check_json_address(file.start_address, file.start_unreadable, out);
        fprintf(out, ",\"end\":");
        dmp_check_json_address(file.end_address, file.end_unreadable, out);
    } else {
        fprintf(out, "null,\"type\":null,\"start\":null,\"end\":null");
    }
    const bool seq = tape_file_sequential(file);
    fprintf(out, ",\"sequential\":%s,\"end_of_tape\":%s,\"blocks\":", seq ? "true" : "false",
            tape_file_end_of_tape(file) ? "true" : "false");
    if (seq)
        fprintf(out, "%" PRIu32 ",\"bad_blocks\":%" PRIu32, file.seq_blocks, file.seq_bad_blocks);
    else
        fputs("null,\"bad_blocks\":null", out);
    fprintf(out, ",\"data_expected\":%s,\"length\":%" PRIu32 ",\"header\":", file.data_expected ? "true" : "false",
            file.length);
    dmp_check_json_block(file, false, out);
    fprintf(out, ",\"data\":");
    dmp_check_json_block(file, true, out);
    char line[tape_report_line_max];
    tape_report_file_line(file, line, sizeof line);
    fprintf(out, ",\"good\":%s,\"unchecked\":%s,\"verdict\":\"%s\",\"cut_short\":%s,\"cut_off\":%s,\"line\":",
            file.good ? "true" : "false", tape_report_unchecked(file) ? "true" : "false",
            tape_verdict_text(tape_report_file_verdict(file)), dmp_check_cut_short(file) ? "true" : "false",
            file.cut_off ? "true" : "false");
    dmp_json_string(line, out);
    // crc32 is null and data_size 0 when no data was fingerprinted.
    if (file.data_size > 0)
        fprintf(out, ",\"crc32\":\"%08" PRIx32 "\",\"data_size\":%" PRIu32 "}", file.data_crc, file.data_size);
    else
        fprintf(out, ",\"crc32\":null,\"data_size\":0}");
}

// The _count field gives the full count, while the array lists at most tape_cover_list_max
// entries, so the two can differ. Only pilots carry a loader.
void dmp_check_json_stretches(const char *name, const tape_stretch *list, uint32_t count, bool pilot, FILE *out)
{
    fprintf(out, ",\"%s_count\":%" PRIu32 ",\"%s\":[", name, count, name);
    const uint32_t kept = count < tape_cover_list_max ? count : static_cast<uint32_t>(tape_cover_list_max);
    for (uint32_t i = 0; i < kept; ++i) {
        char time[32];
        tape_report_time(list[i].position, time, sizeof time);
        fprintf(out, "%s{\"time\":\"%s\",\"seconds\":", i > 0 ? "," : "", time);
        dmp_json_seconds(list[i].position, out);
        fprintf(out, ",\"pulses\":%" PRIu64 ",\"length_seconds\":", list[i].pulses);
        dmp_json_seconds(list[i].ticks, out);
        if (pilot)
            fprintf(out, ",\"loader\":\"%s\"", tape_loader_text(static_cast<tape_loader>(list[i].loader)));
        fputc('}', out);
    }
    fputc(']', out);
}

void dmp_check_json_tape(const std::vector<tape_file_record> &files, const tape_cover &cover, FILE *out)
{
    // The recognised share in tenths of a percent, written as whole.tenth: 987 gives 98.7.
    const uint32_t permille = tape_cover_recognised_permille(cover);
    fprintf(out, ",\"tape\":{\"pulses\":%" PRIu64 ",\"recognised_pulses\":%" PRIu64 ",\"recognised_percent\":%u.%u",
            tape_cover_pulses(cover), tape_cover_pulses(cover) - cover.unrecognised, permille / 10, permille % 10);
    dmp_check_json_stretches("unrecognised", cover.stretches, cover.stretch_count, false, out);
    dmp_check_json_stretches("pilots_without_block", cover.pilots, cover.pilot_count, true, out);
    uint64_t bytes = 0;
    for (const tape_file_record &file : files)
        bytes += file.data_size;
    fprintf(out, ",\"crc32\":");
    if (bytes > 0)
        fprintf(out, "\"%08" PRIx32 "\"", dmp_check_tape_crc(files));
    else
        fputs("null", out);
    fprintf(out, ",\"data_size\":%" PRIu64 "}", bytes);
}

void dmp_check_json_input(const char *path, const dmp_header *header, const dmp_image_facts *image,
                          tape_verdict verdict, FILE *out)
{
    fprintf(out, "{\"verdict\":\"%s\",\"file\":", tape_verdict_text(verdict));
    dmp_json_string(path, out);
    fprintf(out, ",\"tape_image\":");
    // A negative version marks an input without an image header, written as null.
    if (image->version >= 0)
        fprintf(out, "{\"version\":%d,\"machine\":%d,\"video\":%d}", image->version, image->machine, image->video);
    else
        fputs("null", out);
    fprintf(out, ",\"machine\":\"%s\",\"video\":\"%s\",\"both_edges\":%s", dmp_machine_name(header->machine),
            dmp_video_name(header->video), header->both_edges ? "true" : "false");
}

}  // namespace

// The verdict is computed before anything is written, because it is the object's first field. The
// files, summary, tape and status follow, and the error only after a failed read.
void dmp_check_json(const char *path, const dmp_header *header, const dmp_image_facts *image,
                    const std::vector<tape_file_record> &files, const tape_cover &cover, dmp_result result,
                    const dmp_failure *failure, FILE *out)
{
    dmp_check_json_input(path, header, image, dmp_check_verdict(files, cover), out);
    fprintf(out, ",\"files\":[");
    tape_report_summary summary;
    uint32_t cut_short = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            fputc(',', out);
        dmp_check_json_file(files[i], i + 1, out);
        tape_report_add(summary, files[i]);
        // Counted here because the summary struct has no cut_short field.
        cut_short += dmp_check_cut_short(files[i]) ? 1 : 0;
    }
    char line[tape_report_summary_max];
    tape_report_summary_line(summary, cover, line, sizeof line);
    fprintf(out, "],\"summary\":{\"files\":%" PRIu32 ",\"good\":%" PRIu32 ",\"unchecked\":%" PRIu32 ",\"bad\":%" PRIu32
            ",\"incomplete\":%" PRIu32 ",\"cut_short\":%" PRIu32 ",\"line\":",
            summary.files, summary.good, summary.unchecked, summary.bad, summary.incomplete, cut_short);
    dmp_json_string(line, out);
    fputc('}', out);
    dmp_check_json_tape(files, cover, out);
    // A failed read gives status 1 whatever the files say; otherwise the status follows the tape's
    // verdict.
    fprintf(out, ",\"status\":%d", result == DMP_OK ? dmp_check_status(files, cover) : 1);
    if (result != DMP_OK) {
        fprintf(out, ",\"error\":");
        dmp_json_string(dmp_failure_text(result, failure), out);
    }
    fprintf(out, "}\n");
}
