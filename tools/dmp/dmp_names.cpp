#include "dmp_names.h"

#include <cinttypes>
#include <cstring>

#include "intercept.h"

namespace {

// What the report hook learns: that the sample being fed got a name.
struct dmp_names_report {
    bool reported;
};

void dmp_names_on_report(void *context, const char *)
{
    static_cast<dmp_names_report *>(context)->reported = true;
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
    uint64_t counts = 0;        // tape time before the sample being fed
    while (n > 0) {
        // The device's 64-byte blocks all begin at even offsets, so pairing
        // from each block's first byte, as a live dump does, is pairing from
        // the file's first byte. The samples go in one at a time, so that a
        // report is known to belong to the sample just fed.
        for (size_t i = 0; i + 1 < n; i += 2) {
            intercept_chunk(&names, block + i, 2, out);
            uint64_t offset = block_offset + i;
            if (report.reported) {
                report.reported = false;
                ++*names_found;
                char time[32];
                dmp_format_time(counts, time, sizeof time);
                uint64_t sample = offset < DMP_HEADER_SIZE ? 0 : (offset - DMP_HEADER_SIZE) / 2;
                fprintf(out, "  at %s (sample %" PRIu64 ")\n", time, sample);
            }
            // The header's byte pairs are fed like samples but take no time.
            if (offset >= DMP_HEADER_SIZE)
                counts += dmp_sample_counts(block[i] | static_cast<uint32_t>(block[i + 1]) << 8);
        }
        block_offset += n;
        n = dmp_read(in, block, sizeof block);
    }

    failure->error = in->error;
    return dmp_close(in);
}
