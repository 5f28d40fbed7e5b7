#include "dmp_names.h"

#include <cinttypes>
#include <cstring>

#include "intercept.h"

namespace {

// The device's block: a live dump hands the interception one at a time.
constexpr size_t dmp_names_chunk = 64;

// What the report hook learns: the samples of the chunk being fed that got a
// name. A header takes thousands of pulses, so a chunk holds one at most;
// the room for more only keeps a strange file from being misread.
struct dmp_names_report {
    size_t samples[dmp_names_chunk / 2];
    size_t count;
};

void dmp_names_on_report(void *context, const char *, size_t sample)
{
    dmp_names_report *report = static_cast<dmp_names_report *>(context);
    if (report->count < sizeof report->samples / sizeof report->samples[0])
        report->samples[report->count++] = sample;
}

// The 2 MHz counts of the first `samples` byte pairs of a chunk that starts
// at file offset `offset`; the header's pairs take no time.
uint64_t dmp_names_counts(const uint8_t *chunk, uint64_t offset, size_t samples)
{
    uint64_t counts = 0;
    for (size_t k = 0; k < samples; ++k) {
        if (offset + 2 * k >= DMP_HEADER_SIZE)
            counts += dmp_sample_counts(chunk[2 * k] | static_cast<uint32_t>(chunk[2 * k + 1]) << 8);
    }
    return counts;
}

}  // namespace

dmp_result dmp_names_scan(dmp_reader *in, FILE *out, uint64_t *names_found, dmp_failure *failure)
{
    static uint8_t block[DMP_BLOCK_SIZE];
    memset(failure, 0, sizeof *failure);
    *names_found = 0;

    intercept_state names;
    intercept_init(&names);
    dmp_names_report report = {};
    names.on_report = dmp_names_on_report;
    names.report_context = &report;

    // The first block begins with the header, so that the 64-byte chunks
    // stand where the device's blocks stood in the stream.
    memcpy(block, in->header.raw, DMP_HEADER_SIZE);
    size_t n = DMP_HEADER_SIZE + dmp_read(in, block + DMP_HEADER_SIZE, sizeof block - DMP_HEADER_SIZE);
    uint64_t block_offset = 0;  // file offset of block[0]
    uint64_t counts = 0;        // tape time before the chunk being fed
    while (n > 0) {
        // The device's 64-byte blocks all begin at even offsets, so pairing
        // from each chunk's first byte, as a live dump does, is pairing from
        // the file's first byte.
        for (size_t at = 0; at < n; at += dmp_names_chunk) {
            const uint8_t *chunk = block + at;
            size_t size = n - at < dmp_names_chunk ? n - at : dmp_names_chunk;
            uint64_t offset = block_offset + at;
            report.count = 0;
            intercept_chunk(&names, chunk, size, out);
            for (size_t k = 0; k < report.count; ++k) {
                ++*names_found;
                char time[32];
                dmp_format_time(counts + dmp_names_counts(chunk, offset, report.samples[k]), time, sizeof time);
                uint64_t sample_offset = offset + 2 * report.samples[k];
                uint64_t sample = sample_offset < DMP_HEADER_SIZE ? 0 : (sample_offset - DMP_HEADER_SIZE) / 2;
                fprintf(out, "  at %s (sample %" PRIu64 ")\n", time, sample);
            }
            counts += dmp_names_counts(chunk, offset, size / 2);
        }
        block_offset += n;
        n = dmp_read(in, block, sizeof block);
    }

    failure->error = in->error;
    return dmp_close(in);
}
