#include "dmp_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <span>

#include "dmp_json.h"
#include "dump_format.h"
#include "dump_samples.h"
#include "tape_report.h"

namespace {

// The pulses of a dump of both edges, joined from its half-waves, fed to
// the decoder in batches.
struct dmp_check_joiner {
    tape_files_state *state;
    dump_sample_pairing pairing;
    dump_half_wave_joiner halves;
    size_t count;
    uint32_t batch[4096];
};

void dmp_check_flush(dmp_check_joiner *j)
{
    tape_files_feed(*j->state, std::span<const uint32_t>(j->batch, j->count));
    j->count = 0;
}

void dmp_check_put(dmp_check_joiner *j, uint32_t ticks)
{
    if (j->count == std::size(j->batch))
        dmp_check_flush(j);
    j->batch[j->count++] = ticks;
}

}  // namespace

dmp_result dmp_check_decode(dmp_reader *in, tape_files_state *state, tape_files_callback on_file, void *context,
                            dmp_failure *failure, tape_files_callback on_seq_block)
{
    dmp_check_joiner joiner = {};
    memset(failure, 0, sizeof *failure);
    tape_files_init(*state, static_cast<tape_machine>(in->header.machine), static_cast<tape_video>(in->header.video),
                    on_file, context);
    tape_files_on_seq_block(*state, on_seq_block);
    joiner.state = state;
    const bool both_edges = in->header.both_edges;
    const auto put = [&joiner](uint32_t ticks) { dmp_check_put(&joiner, ticks); };
    size_t n;
    while ((n = dmp_read(in, in->block, sizeof in->block)) > 0) {
        const std::span<const uint8_t> bytes(in->block, n);
        if (!both_edges)
            tape_files_feed_samples(*state, bytes);
        else
            dump_for_each_sample(joiner.pairing, bytes,
                                 [&joiner, &put](uint16_t sample) { dump_join_half_wave(joiner.halves, sample, put); });
    }
    if (both_edges) {
        dump_join_end(joiner.halves, put);
        dmp_check_flush(&joiner);
    }
    tape_files_finish(*state);
    return dmp_finish(in, failure);
}

void dmp_check_keep(const tape_file_record &file, void *list)
{
    tape_file_record kept = file;
    for (int c = 0; c < 2; ++c) {
        kept.data_bytes[c] = {};
        kept.data_bad[c] = {};
    }
    static_cast<dmp_check_list *>(list)->files.push_back(kept);
}

void dmp_check_sort(std::vector<tape_file_record> *files)
{
    std::stable_sort(files->begin(), files->end(),
                     [](const tape_file_record &a, const tape_file_record &b) { return a.position < b.position; });
}

dmp_result dmp_check_scan(dmp_reader *in, tape_files_state *state, dmp_check_list *list, dmp_failure *failure)
{
    list->files.clear();
    list->files.reserve(256);
    dmp_result result = dmp_check_decode(in, state, dmp_check_keep, list, failure);
    dmp_check_sort(&list->files);
    return result;
}

bool dmp_check_cut_short(const tape_file_record &file)
{
    for (const tape_block_result *block : {&file.header, &file.data})
        for (const tape_copy &copy : block->copy)
            if (copy.status == tape_copy_status::cut_short)
                return true;
    return false;
}

int dmp_check_status(const std::vector<tape_file_record> &files)
{
    for (const tape_file_record &file : files)
        if (!file.good || dmp_check_cut_short(file))
            return 2;
    return 0;
}

namespace {

void dmp_check_block(const tape_file_record &file, bool data, char *out, size_t size, size_t *used)
{
    const tape_block_result &block = data ? file.data : file.header;
    const int copies = tape_copies(file.loader);
    bool any = false;
    for (int c = 0; c < copies; ++c)
        any = any || block.copy[c].status != tape_copy_status::missing;
    if (data && !any && !file.data_expected) {
        tape_report_append(out, size, used, "no data");
        return;
    }
    tape_report_append(out, size, used, data ? "data " : "header ");
    if (!any) {
        tape_report_append(out, size, used, "missing");
        return;
    }
    for (int c = 0; c < copies; ++c) {
        char text[64];
        tape_report_copy(block.copy[c], text, sizeof text);
        if (c > 0)
            tape_report_append(out, size, used, ", ");
        tape_report_append(out, size, used, text);
    }
    if (!block.ok && block.combinable)
        tape_report_append(out, size, used,
                           block.from_check ? " (combinable, a byte from the check byte)" : " (combinable)");
}

}  // namespace

void dmp_check_copies(const tape_file_record &file, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    dmp_check_block(file, false, out, size, &used);
    tape_report_append(out, size, &used, "; ");
    dmp_check_block(file, true, out, size, &used);
}

namespace {

// What a ROM loader header of file type 4 or 5 stands for, after its type.
const char *dmp_check_type_word(const tape_file_record &file)
{
    return tape_file_sequential(file) ? " SEQ" : tape_file_end_of_tape(file) ? " EOT" : "";
}

const char dmp_check_row_format[] = "%-9s %-16s %-19s %-5s %-12s %6s  %-7s  %s\n";

void dmp_check_print_row(const tape_file_record &file, FILE *out)
{
    char time[32];
    dmp_format_time(file.position, time, sizeof time);
    char name[tape_report_name_max + 2] = "(no header)";
    char type[8] = "-";
    char address[16] = "-";
    char length[16] = "-";
    if (file.has_header) {
        char text[tape_report_name_max];
        tape_report_name(file.name, text);
        snprintf(name, sizeof name, "\"%s\"", text);
        snprintf(type, sizeof type, "%u%s", file.file_type, dmp_check_type_word(file));
        tape_report_address(file, address, sizeof address);
    }
    if (file.data_expected)
        snprintf(length, sizeof length, "%" PRIu32, file.length);
    char copies[tape_report_line_max];
    dmp_check_copies(file, copies, sizeof copies);
    fprintf(out, dmp_check_row_format, time, tape_loader_text(file.loader), name, type, address, length,
            file.good ? "good" : "bad", copies);
}

}  // namespace

void dmp_check_print(const std::vector<tape_file_record> &files, FILE *out)
{
    tape_report_summary summary;
    if (!files.empty())
        fprintf(out, dmp_check_row_format, "Position", "Loader", "Name", "Type", "Address", "Length", "Verdict",
                "Copies");
    for (const tape_file_record &file : files) {
        dmp_check_print_row(file, out);
        tape_report_add(summary, file);
    }
    char line[tape_report_line_max * 3];
    tape_report_summary_line(summary, line, sizeof line);
    fprintf(out, "%s\n", line);
}

namespace {

// A copy's status as a JSON word: "ok", "checksum_error", "read_errors" ...
void dmp_check_json_status(tape_copy_status status, FILE *out)
{
    fputc('"', out);
    for (const char *c = tape_copy_status_text(status); *c != '\0'; ++c)
        fputc(*c == ' ' ? '_' : *c, out);
    fputc('"', out);
}

void dmp_check_json_block(const tape_file_record &file, bool data, FILE *out)
{
    const tape_block_result &block = data ? file.data : file.header;
    fprintf(out, "{\"ok\":%s,\"combinable\":%s,\"from_check\":%s,\"copies\":[", block.ok ? "true" : "false",
            block.combinable ? "true" : "false", block.from_check ? "true" : "false");
    for (int c = 0; c < tape_copies(file.loader); ++c) {
        const tape_copy &copy = block.copy[c];
        char text[64];
        tape_report_copy(copy, text, sizeof text);
        fprintf(out, "%s{\"status\":", c > 0 ? "," : "");
        dmp_check_json_status(copy.status, out);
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

void dmp_check_json_file(const tape_file_record &file, size_t number, FILE *out)
{
    char time[32];
    dmp_format_time(file.position, time, sizeof time);
    fprintf(out, "{\"number\":%zu,\"time\":\"%s\",\"seconds\":", number, time);
    dmp_json_seconds(file.position, out);
    fprintf(out, ",\"loader\":\"%s\",\"header_found\":%s,\"name\":", tape_loader_text(file.loader),
            file.has_header ? "true" : "false");
    if (file.has_header) {
        char name[tape_report_name_max];
        tape_report_name(file.name, name);
        dmp_json_string(name, out);
        fprintf(out, ",\"type\":%u,\"start\":", file.file_type);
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
    fprintf(out, ",\"good\":%s,\"cut_short\":%s,\"line\":", file.good ? "true" : "false",
            dmp_check_cut_short(file) ? "true" : "false");
    dmp_json_string(line, out);
    fputc('}', out);
}

void dmp_check_json_input(const char *path, const dmp_header *header, const dmp_image_facts *image, FILE *out)
{
    fprintf(out, "{\"file\":");
    dmp_json_string(path, out);
    fprintf(out, ",\"tape_image\":");
    if (image->version >= 0)
        fprintf(out, "{\"version\":%d,\"machine\":%d,\"video\":%d}", image->version, image->machine, image->video);
    else
        fputs("null", out);
    fprintf(out, ",\"machine\":\"%s\",\"video\":\"%s\",\"both_edges\":%s", dmp_machine_name(header->machine),
            dmp_video_name(header->video), header->both_edges ? "true" : "false");
}

}  // namespace

void dmp_check_json(const char *path, const dmp_header *header, const dmp_image_facts *image,
                    const std::vector<tape_file_record> &files, dmp_result result, const dmp_failure *failure,
                    FILE *out)
{
    dmp_check_json_input(path, header, image, out);
    fprintf(out, ",\"files\":[");
    tape_report_summary summary;
    uint32_t cut_short = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            fputc(',', out);
        dmp_check_json_file(files[i], i + 1, out);
        tape_report_add(summary, files[i]);
        cut_short += dmp_check_cut_short(files[i]) ? 1 : 0;
    }
    char line[tape_report_line_max * 3];
    tape_report_summary_line(summary, line, sizeof line);
    fprintf(out, "],\"summary\":{\"files\":%" PRIu32 ",\"good\":%" PRIu32 ",\"bad\":%" PRIu32 ",\"cut_short\":%" PRIu32
            ",\"line\":",
            summary.files, summary.good, summary.bad, cut_short);
    dmp_json_string(line, out);
    fprintf(out, "},\"status\":%d", result == DMP_OK ? dmp_check_status(files) : 1);
    if (result != DMP_OK) {
        fprintf(out, ",\"error\":");
        dmp_json_string(dmp_failure_text(result, failure), out);
    }
    fprintf(out, "}\n");
}
