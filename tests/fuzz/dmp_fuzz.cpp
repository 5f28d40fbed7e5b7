// libFuzzer target: the readers of zolvik-dmp, the dump reader and the tape
// image reader, through every command's path: statistics, histogram (text,
// picture and JSON), names (text and JSON), and both conversions. Aborts if a
// conversion's output does not read back with the pulses it claims.
//
// The first byte steers: bits 0-1 choose how the rest is read: 0 a dump as
// it is, 1 a dump with a device header put in front, 2 a tape image as it
// is, 3 a tape image with a header put in front. Bits 2-3 give the sampling
// mode or the image version, bits 4-5 the machine (3 is none known), bit 6
// the video standard. Headers put in front let the fuzzer go past the
// signature checks at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "dmp_file.h"
#include "dmp_histogram.h"
#include "dmp_machine.h"
#include "dmp_names.h"
#include "dmp_stats.h"
#include "dmp_tap.h"
#include "format/tape_image.h"
#include "tape.h"

namespace {

constexpr size_t fuzz_max_input = 1 << 16;

uint8_t fuzz_input[TAPE_DUMP_HEADER_SIZE + fuzz_max_input];

// The buffers of a conversion, kept out of the stack.
dmp_tap_work fuzz_work;
FILE *fuzz_null;
FILE *fuzz_tap_file;

// Aborts, naming the line of the check that failed.
void fuzz_require(bool condition, int line = __builtin_LINE())
{
    if (condition)
        return;
    fprintf(stderr, "dmp_fuzz: the check at line %d failed\n", line);
    abort();
}

FILE *fuzz_stream(const uint8_t *data, size_t size)
{
    // A stream of 0 bytes cannot be made in memory: read an empty file.
    if (size == 0)
        return fopen("/dev/null", "rb");
    return fmemopen(const_cast<uint8_t *>(data), size, "rb");
}

// Statistics of a dump held in memory; false if it does not open.
bool fuzz_stats(const uint8_t *data, size_t size, dmp_stats *stats, dmp_result *result)
{
    dmp_reader in;
    *result = dmp_open_stream(&in, fuzz_stream(data, size));
    if (*result != DMP_OK)
        return false;
    dmp_failure failure;
    *result = dmp_stats_scan(&in, stats, &failure);
    return true;
}

void fuzz_dump(const uint8_t *data, size_t size)
{
    dmp_stats stats;
    dmp_result result;
    if (!fuzz_stats(data, size, &stats, &result))
        return;
    // The histogram against the classes of the header's machine, whatever
    // the header says.
    dmp_header header;
    fuzz_require(dmp_header_parse(data, &header) == DMP_OK);
    const dmp_machine machine = dmp_machine_of(&header);
    dmp_histogram histogram;
    dmp_histogram_measure(&stats, &machine, dmp_histogram_all_loaders, &histogram);
    const dmp_histogram_style style = {1 + data[size - 1] % 64, (data[size - 1] & 0x40) != 0};
    dmp_histogram_print(&histogram, &style, fuzz_null);
    fuzz_require(dmp_histogram_svg(&histogram, style.log, "fuzz <&>", fuzz_null));
    dmp_histogram_json(&histogram, "fuzz \"\\\x01\xff", style.bin_width, fuzz_null);

    dmp_reader in;
    fuzz_require(dmp_open_stream(&in, fuzz_stream(data, size)) == DMP_OK);
    uint64_t names = 0;
    dmp_failure failure;
    fuzz_require(dmp_names_scan(&in, fuzz_null, &names, &failure) == result);
    fuzz_require(dmp_open_stream(&in, fuzz_stream(data, size)) == DMP_OK);
    fuzz_require(dmp_names_json(&in, "fuzz", fuzz_null, &names, &failure) == result);

    fuzz_require(dmp_open_stream(&in, fuzz_stream(data, size)) == DMP_OK);
    if (dmp_header_check(&in.header) != DMP_OK) {
        dmp_close(&in);
        return;
    }
    // The conversion seeks back to patch the size field, which a stream in
    // memory does not survive: a temporary file, emptied for each input.
    if (fuzz_tap_file == nullptr)
        fuzz_tap_file = tmpfile();
    fuzz_require(fuzz_tap_file != nullptr);
    // What a failed conversion left in the stream's buffer goes out first.
    rewind(fuzz_tap_file);
    fuzz_require(ftruncate(fileno(fuzz_tap_file), 0) == 0);
    dmp_tap_totals totals;
    dmp_result converted = dmp_tap_from_dump(&in, fuzz_tap_file, &fuzz_work, &totals, &failure);
    fuzz_require(converted == result);
    if (converted != DMP_OK)
        return;

    // Every pulse of the dump is in the image, and the image reads back.
    static uint8_t image[20 + 2 * fuzz_max_input + 64];
    fuzz_require(fseek(fuzz_tap_file, 0, SEEK_END) == 0);
    size_t tap_size = static_cast<size_t>(ftell(fuzz_tap_file));
    rewind(fuzz_tap_file);
    fuzz_require(tap_size == 20 + totals.bytes && tap_size <= sizeof image);
    fuzz_require(fread(image, 1, tap_size, fuzz_tap_file) == tap_size);
    fuzz_require(totals.pulses == stats.pulses);
    uint32_t size_field = image[16] | image[17] << 8 | image[18] << 16 | static_cast<uint32_t>(image[19]) << 24;
    fuzz_require(size_field == totals.bytes);
    tape_image_stream stream;
    fuzz_require(tape_image_stream_start(&stream, image, 20, 985248) == TAPE_IMAGE_OK);
    static uint32_t pulses[sizeof image];
    size_t count = tape_image_stream_feed(&stream, image + 20, totals.bytes, pulses);
    fuzz_require(tape_image_stream_end(&stream) == TAPE_IMAGE_OK);
    fuzz_require(count >= totals.pulses);
}

void fuzz_tap(const uint8_t *data, size_t size, int machine, int video)
{
    FILE *in = fuzz_stream(data, size);
    char *dump = nullptr;
    size_t dump_size = 0;
    FILE *out = open_memstream(&dump, &dump_size);
    dmp_tap_options options = {machine, video};
    dmp_tap_totals totals;
    dmp_failure failure;
    dmp_result result = dmp_tap_to_dump(in, &options, out, &fuzz_work, &totals, &failure);
    fclose(in);
    fclose(out);
    if (result == DMP_OK) {
        // The dump opens, and holds one pulse for each of the image's.
        dmp_stats stats;
        dmp_result read;
        fuzz_require(fuzz_stats(reinterpret_cast<const uint8_t *>(dump), dump_size, &stats, &read));
        fuzz_require(read == DMP_OK);
        fuzz_require(stats.pulses == totals.pulses);
        fuzz_require(dump_size == 20 + totals.bytes);
    }
    free(dump);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > fuzz_max_input)
        return 0;
    if (fuzz_null == nullptr)
        fuzz_null = fopen("/dev/null", "w");
    const int control = data[0];
    const int kind = control & 3;
    const int mode = control >> 2 & 3;
    const int machine = control >> 4 & 3;
    const int video = control >> 6 & 1;
    data++;
    size--;

    switch (kind) {
    case 0:
        fuzz_dump(data, size);
        break;
    case 1:
        tape_dump_header(fuzz_input, mode, machine, video);
        memcpy(fuzz_input + TAPE_DUMP_HEADER_SIZE, data, size);
        fuzz_dump(fuzz_input, TAPE_DUMP_HEADER_SIZE + size);
        break;
    case 2:
        fuzz_tap(data, size, -1, -1);
        break;
    default:
        memcpy(fuzz_input, "C64-TAPE-RAW", 12);
        fuzz_input[12] = static_cast<uint8_t>(mode);
        fuzz_input[13] = static_cast<uint8_t>(machine);
        fuzz_input[14] = static_cast<uint8_t>(video);
        memset(fuzz_input + 15, 0, 5);
        memcpy(fuzz_input + TAPE_DUMP_HEADER_SIZE, data, size);
        fuzz_tap(fuzz_input, TAPE_DUMP_HEADER_SIZE + size, machine == 3 ? -1 : machine, -1);
        break;
    }
    return 0;
}
