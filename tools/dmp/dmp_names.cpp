#include "dmp_names.h"

#include <bit>
#include <cinttypes>
#include <cstdint>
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
    uint64_t counts = 0;        // tape time before block[0]
    while (n > 0) {
        // The device's 64-byte blocks all begin at even offsets, so pairing
        // from each chunk's first byte, as a live dump does, is pairing from
        // the file's first byte.
        for (size_t at = 0; at < n; at += dmp_names_chunk) {
            size_t size = n - at < dmp_names_chunk ? n - at : dmp_names_chunk;
            report.count = 0;
            intercept_chunk(&names, block + at, size, out);
            // Names are rare: the time of each is summed up when it comes.
            for (size_t k = 0; k < report.count; ++k) {
                ++*names_found;
                size_t end = at + 2 * report.samples[k];
                char time[32];
                dmp_format_time(counts + dmp_names_counts(block, block_offset, 0, end), time, sizeof time);
                uint64_t sample_offset = block_offset + end;
                uint64_t sample = sample_offset < DMP_HEADER_SIZE ? 0 : (sample_offset - DMP_HEADER_SIZE) / 2;
                fprintf(out, "  at %s (sample %" PRIu64 ")\n", time, sample);
            }
        }
        counts += dmp_names_counts(block, block_offset, 0, n);
        block_offset += n;
        n = dmp_read(in, block, sizeof block);
    }

    failure->error = in->error;
    return dmp_close(in);
}
