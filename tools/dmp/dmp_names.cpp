#include "dmp_names.h"

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "dmp_json.h"
#include "names/intercept.h"

const char dmp_names_looked_for[] = "the headers of the ROM loader, Turbo Tape 250 and Turrican";
const char dmp_names_c64_only[] =
    "the header decoders work on C64 pulse lengths, so a VIC20 or C16 tape shows no names here; "
    "zolvik-dmp files reads its files and their names";

namespace {

// The device's block: a live dump hands the interception one at a time.
constexpr size_t dmp_names_chunk = 64;
constexpr size_t dmp_names_per_chunk = dmp_names_chunk / 2;

// What the report hook learns: the names of the chunk being fed and the
// samples that got them. A header takes thousands of pulses, so a chunk
// holds one at most; the room for more only keeps a strange file from being
// misread.
struct dmp_names_report {
    size_t samples[dmp_names_per_chunk];
    char names[dmp_names_per_chunk][17];
    size_t count;
};

void dmp_names_on_report(void *context, const char *name, size_t sample)
{
    dmp_names_report *report = static_cast<dmp_names_report *>(context);
    if (report->count >= dmp_names_per_chunk)
        return;
    report->samples[report->count] = sample;
    strncpy(report->names[report->count], name, sizeof report->names[0] - 1);
    report->names[report->count][sizeof report->names[0] - 1] = '\0';
    ++report->count;
}

// The 2 MHz counts of the samples in block[from, to), for a block that starts
// at file offset block_offset; both ends are even. The header's pairs take no
// time. A block holds at most 32,768 samples of at most 65,536 counts each,
// so the sum fits 32 bits; the plain counted loop lets the compiler
// vectorise it.
uint64_t dmp_names_counts(const uint8_t *block, uint64_t block_offset, size_t from, size_t to)
{
    static_assert(DMP_BLOCK_SIZE / 2 * 65536ull <= UINT32_MAX, "a block's counts fit 32 bits");
    if (block_offset < DMP_HEADER_SIZE && from < DMP_HEADER_SIZE - block_offset)
        from = static_cast<size_t>(DMP_HEADER_SIZE - block_offset);
    if (to <= from)
        return 0;
    const uint8_t *pairs = block + from;
    const size_t samples = (to - from) / 2;
    uint32_t counts = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The samples are little-endian: each pair loads as one 16-bit word.
        for (size_t k = 0; k < samples; ++k) {
            uint16_t sample;
            memcpy(&sample, pairs + 2 * k, sizeof sample);
            counts += dmp_sample_counts(sample);
        }
    } else {
        for (size_t k = 0; k < samples; ++k)
            counts += dmp_sample_counts(pairs[2 * k] | static_cast<uint32_t>(pairs[2 * k + 1]) << 8);
    }
    return counts;
}

// Where a scan stands: the file offset of the block being fed and the tape
// time before it.
struct dmp_names_place {
    uint64_t block_offset;
    uint64_t counts;
};

// Hands the names reported in the chunk at `at` of the block to the sink.
void dmp_names_deliver(const dmp_names_report *report, const uint8_t *block, size_t at,
                       const dmp_names_place *place, const dmp_names_sink *sink)
{
    // Names are rare: the time of each is summed up when it comes.
    for (size_t k = 0; k < report->count; ++k) {
        size_t end = at + 2 * report->samples[k];
        uint64_t sample_offset = place->block_offset + end;
        dmp_name name = {};
        name.text = report->names[k];
        name.counts = place->counts + dmp_names_counts(block, place->block_offset, 0, end);
        name.sample = sample_offset < DMP_HEADER_SIZE ? 0 : (sample_offset - DMP_HEADER_SIZE) / 2;
        if (sink->on_name != nullptr)
            sink->on_name(sink->context, &name);
    }
}

// The samples of a block, without the header's bytes, for the statistics.
void dmp_names_count_samples(dmp_stats *stats, const uint8_t *block, size_t n, uint64_t block_offset)
{
    if (stats == nullptr)
        return;
    size_t skip = block_offset < DMP_HEADER_SIZE ? static_cast<size_t>(DMP_HEADER_SIZE - block_offset) : 0;
    if (n > skip)
        dmp_stats_add(stats, block + skip, n - skip);
}

void dmp_names_print_place(void *context, const dmp_name *name)
{
    char time[32];
    dmp_format_time(name->counts, time, sizeof time);
    fprintf(static_cast<FILE *>(context), "  at %s (sample %" PRIu64 ")\n", time, name->sample);
}

// The JSON array of names, written as they come.
struct dmp_names_json_list {
    FILE *out;
    uint64_t written;
};

void dmp_names_json_name(void *context, const dmp_name *name)
{
    dmp_names_json_list *list = static_cast<dmp_names_json_list *>(context);
    char time[32];
    dmp_format_time(name->counts, time, sizeof time);
    fprintf(list->out, "%s{\"name\":", list->written > 0 ? "," : "");
    dmp_json_string(name->text, list->out);
    fprintf(list->out, ",\"time\":\"%s\",\"seconds\":", time);
    dmp_json_seconds(name->counts, list->out);
    fprintf(list->out, ",\"sample\":%" PRIu64 "}", name->sample);
    ++list->written;
}

ssize_t dmp_names_discard_write(void *, const char *, size_t size)
{
    return static_cast<ssize_t>(size);
}

}  // namespace

dmp_result dmp_names_scan_to(dmp_reader *in, const dmp_names_sink *sink, uint64_t *names_found,
                             dmp_failure *failure)
{
    uint8_t *block = in->block;
    memset(failure, 0, sizeof *failure);
    *names_found = 0;
    if (sink->stats != nullptr)
        dmp_stats_init(sink->stats);
    FILE *lines = sink->lines != nullptr ? sink->lines : dmp_names_discard();
    if (lines == nullptr) {
        failure->error = ENOMEM;
        dmp_close(in);
        return DMP_WRITE_ERROR;
    }

    intercept_state names;
    intercept_init(&names);
    dmp_names_report report = {};
    names.on_report = dmp_names_on_report;
    names.report_context = &report;

    // The first block begins with the header, so that the 64-byte chunks
    // stand where the device's blocks stood in the stream.
    memcpy(block, in->header.raw, DMP_HEADER_SIZE);
    size_t n = DMP_HEADER_SIZE + dmp_read(in, block + DMP_HEADER_SIZE, sizeof in->block - DMP_HEADER_SIZE);
    dmp_names_place place = {0, 0};  // block[0] is at file offset 0, after no tape time
    while (n > 0) {
        // The device's 64-byte blocks all begin at even offsets, so pairing
        // from each chunk's first byte, as a live dump does, is pairing from
        // the file's first byte.
        for (size_t at = 0; at < n; at += dmp_names_chunk) {
            size_t size = n - at < dmp_names_chunk ? n - at : dmp_names_chunk;
            report.count = 0;
            intercept_chunk(&names, block + at, size, lines);
            *names_found += report.count;
            dmp_names_deliver(&report, block, at, &place, sink);
        }
        dmp_names_count_samples(sink->stats, block, n, place.block_offset);
        place.counts += dmp_names_counts(block, place.block_offset, 0, n);
        place.block_offset += n;
        n = dmp_read(in, block, sizeof in->block);
    }
    if (sink->stats != nullptr)
        dmp_stats_end(sink->stats);

    return dmp_finish(in, failure);
}

dmp_result dmp_names_scan(dmp_reader *in, FILE *out, uint64_t *names_found, dmp_failure *failure)
{
    dmp_names_sink sink = {out, dmp_names_print_place, out, nullptr};
    dmp_result result = dmp_names_scan_to(in, &sink, names_found, failure);
    if (result == DMP_OK && *names_found == 0)
        fprintf(out, "No file name found: looked for %s;\n%s.\n", dmp_names_looked_for, dmp_names_c64_only);
    return result;
}

dmp_result dmp_names_json(dmp_reader *in, const char *path, FILE *out, uint64_t *names_found, dmp_failure *failure)
{
    fprintf(out, "{\"file\":");
    dmp_json_string(path, out);
    fprintf(out, ",\"names\":[");
    dmp_names_json_list list = {out, 0};
    dmp_names_sink sink = {nullptr, dmp_names_json_name, &list, nullptr};
    dmp_result result = dmp_names_scan_to(in, &sink, names_found, failure);
    fprintf(out, "],\"looked_for\":[\"ROM loader\",\"Turbo Tape 250\",\"Turrican\"],\"note\":");
    if (*names_found == 0)
        dmp_json_string(dmp_names_c64_only, out);
    else
        fputs("null", out);
    if (result != DMP_OK) {
        fprintf(out, ",\"error\":");
        dmp_json_string(dmp_failure_text(result, failure), out);
    }
    fprintf(out, "}\n");
    return result;
}

FILE *dmp_names_discard()
{
    static FILE *discard = nullptr;
    if (discard == nullptr) {
        cookie_io_functions_t functions = {};
        functions.write = dmp_names_discard_write;
        discard = fopencookie(nullptr, "w", functions);
    }
    return discard;
}
