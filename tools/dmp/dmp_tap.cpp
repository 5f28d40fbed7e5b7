#include "dmp_tap.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "format/dump_format.h"
#include "format/tape_image.h"

namespace {

constexpr uint32_t dmp_tap_max_count = 0xFFFFFF;

// An output stream's buffer: bytes gather here and go out in blocks.
// Readies out for a conversion into file, with an empty buffer.
void dmp_tap_output_start(dmp_tap_output *out, FILE *file)
{
    out->file = file;
    out->used = 0;
    out->bytes = 0;
    out->error = 0;
}

bool dmp_tap_flush(dmp_tap_output *out)
{
    if (out->error != 0)
        return false;
    if (out->used > 0 && fwrite(out->buffer, 1, out->used, out->file) != out->used) {
        out->error = errno != 0 ? errno : EIO;
        return false;
    }
    out->bytes += out->used;
    out->used = 0;
    return true;
}

// Room for n more bytes; false once writing has failed.
inline bool dmp_tap_room(dmp_tap_output *out, size_t n)
{
    if (out->used + n <= sizeof out->buffer)
        return true;
    return dmp_tap_flush(out);
}

// A pulse as one or more 0 bytes with a 24-bit cycle count.
bool dmp_tap_put_long(dmp_tap_output *out, uint64_t counts, uint32_t clock, dmp_tap_totals *totals)
{
    uint64_t cycles = dmp_tap_cycles(counts, clock);
    if (cycles == 0)
        cycles = 1;
    ++totals->pulses;
    ++totals->long_pulses;
    while (cycles > 0) {
        uint32_t part = cycles > dmp_tap_max_count ? dmp_tap_max_count : static_cast<uint32_t>(cycles);
        cycles -= part;
        if (!dmp_tap_room(out, 4))
            return false;
        uint8_t *p = out->buffer + out->used;
        p[0] = 0;
        p[1] = static_cast<uint8_t>(part);
        p[2] = static_cast<uint8_t>(part >> 8);
        p[3] = static_cast<uint8_t>(part >> 16);
        out->used += 4;
    }
    return true;
}

void dmp_tap_put_u32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

uint32_t dmp_tap_clock(const dmp_header *header)
{
    return tape_image_clock(header->machine, header->video);
}

uint64_t dmp_tap_cycles(uint64_t counts, uint32_t clock)
{
    // counts x clock / 2,000,000 in two parts, so that no product overflows.
    uint64_t whole = counts / DMP_SAMPLE_CLOCK;
    uint64_t rest = counts % DMP_SAMPLE_CLOCK;
    return whole * clock + (rest * clock + DMP_SAMPLE_CLOCK / 2) / DMP_SAMPLE_CLOCK;
}

uint8_t dmp_tap_byte(uint32_t counts, uint32_t clock)
{
    constexpr uint64_t unit = 8ull * DMP_SAMPLE_CLOCK;
    uint64_t v = (static_cast<uint64_t>(counts) * clock + unit / 2) / unit;
    return v <= 255 ? static_cast<uint8_t>(v) : 0;
}

namespace {

// The image header of a dump's edges, machine and video standard, its size
// field left at 0 for dmp_tap_patch_size.
void dmp_tap_start_image(dmp_tap_output *out, const dmp_header *header)
{
    uint8_t *image = out->buffer;
    memcpy(image, tape_image_signature, tape_image_signature_size);
    image[tape_image_version_offset] =
        header->both_edges ? tape_image_version_half_waves : tape_image_version_long_pulses;
    image[tape_image_machine_offset] = static_cast<uint8_t>(header->machine);
    image[tape_image_video_offset] = static_cast<uint8_t>(header->video);
    image[tape_image_video_offset + 1] = 0;
    dmp_tap_put_u32(image + tape_image_size_offset, 0);
    out->used = TAPE_IMAGE_HEADER_SIZE;
}

// Converts a block of samples; *run carries the counts of overflow samples
// not yet ended by another sample from block to block. False when the
// output failed.
bool dmp_tap_convert_block(dmp_tap_output *out, const uint8_t *block, size_t n, uint32_t clock, uint64_t *run,
                           dmp_tap_totals *totals)
{
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t sample = dump_sample_at(block + i);
        if (sample == dump_overflow_sample) {
            *run += DMP_OVERFLOW_COUNTS;
            continue;
        }
        if (*run == 0) {
            uint8_t byte = dmp_tap_byte(sample, clock);
            if (byte != 0) {
                if (out->used == sizeof out->buffer && !dmp_tap_flush(out))
                    return false;
                out->buffer[out->used++] = byte;
                ++totals->pulses;
                continue;
            }
        }
        if (!dmp_tap_put_long(out, *run + sample, clock, totals))
            return false;
        *run = 0;
    }
    return true;
}

// Writes the image's size into its header, now that it is known.
dmp_result dmp_tap_patch_size(FILE *out_file, dmp_tap_totals *totals, dmp_failure *failure)
{
    if (totals->bytes > UINT32_MAX)
        return DMP_TOO_BIG;
    uint8_t size[4];
    dmp_tap_put_u32(size, static_cast<uint32_t>(totals->bytes));
    if (fseek(out_file, static_cast<long>(tape_image_size_offset), SEEK_SET) != 0 ||
        fwrite(size, 1, sizeof size, out_file) != sizeof size || fflush(out_file) != 0) {
        failure->error = errno != 0 ? errno : EIO;
        return DMP_WRITE_ERROR;
    }
    return DMP_OK;
}

}  // namespace

dmp_result dmp_tap_from_dump(dmp_reader *in, FILE *out_file, dmp_tap_work *work, dmp_tap_totals *totals,
                             dmp_failure *failure)
{
    dmp_tap_output &out = work->out;
    memset(totals, 0, sizeof *totals);
    memset(failure, 0, sizeof *failure);
    dmp_tap_output_start(&out, out_file);

    const uint32_t clock = dmp_tap_clock(&in->header);
    if (clock == 0) {
        dmp_close(in);
        return DMP_BAD_MACHINE;
    }
    dmp_tap_start_image(&out, &in->header);

    uint64_t run = 0;  // counts of the overflow samples since the last pulse
    bool ok = true;
    size_t n;
    while (ok && (n = dmp_read(in, in->block, sizeof in->block)) > 0) {
        ok = dmp_tap_convert_block(&out, in->block, n, clock, &run, totals);
        if (out.bytes > UINT32_MAX) {
            dmp_close(in);
            return DMP_TOO_BIG;
        }
    }
    // A gap that runs to the end of the dump.
    if (ok && run > 0)
        ok = dmp_tap_put_long(&out, run, clock, totals);
    if (ok)
        ok = dmp_tap_flush(&out);

    failure->error = in->error;
    dmp_result result = dmp_close(in);
    if (result != DMP_OK)
        return result;
    if (!ok) {
        failure->error = out.error;
        return DMP_WRITE_ERROR;
    }
    totals->bytes = out.bytes - TAPE_IMAGE_HEADER_SIZE;
    return dmp_tap_patch_size(out_file, totals, failure);
}

dmp_result dmp_tap_source_start(dmp_tap_source *source, FILE *file, const uint8_t *first, size_t n,
                                const dmp_tap_options *options, uint8_t header[DMP_HEADER_SIZE],
                                dmp_failure *failure)
{
    memset(failure, 0, sizeof *failure);
    source->file = file;
    source->pulses = 0;
    source->error = 0;
    source->next = 0;
    source->count = 0;
    source->rest = 0;
    source->in_pulse = false;
    source->file_bytes = -1;
    source->machine = options->machine >= 0 ? options->machine : (n > 13 ? first[13] : 0);
    source->video = options->video >= 0 ? options->video : (n > 14 ? first[14] : 0);
    tape_image_result image = tape_image_stream_start(&source->stream, first, n,
                                                      tape_image_clock(source->machine, source->video));
    if (image != TAPE_IMAGE_OK) {
        failure->image = image;
        return DMP_BAD_IMAGE;
    }
    dump_header_write(header, source->stream.info.half_waves ? 2 : 0, source->machine, source->video);
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= TAPE_IMAGE_HEADER_SIZE)
        source->file_bytes = st.st_size - TAPE_IMAGE_HEADER_SIZE;
    return DMP_OK;
}

bool dmp_tap_size_disagrees(const dmp_tap_source *source, uint64_t *file_bytes)
{
    if (source->file_bytes < 0)
        return false;
    *file_bytes = static_cast<uint64_t>(source->file_bytes);
    return *file_bytes != source->stream.info.size_field;
}

namespace {

// Converts the next block of the image into pulses; false at its end or on
// a read error.
bool dmp_tap_source_fill(dmp_tap_source *source)
{
    if (source->error != 0 || source->file == nullptr)
        return false;
    size_t n = fread(source->data, 1, sizeof source->data, source->file);
    if (n < sizeof source->data && ferror(source->file))
        source->error = errno != 0 ? errno : EIO;
    source->count = tape_image_stream_feed(&source->stream, source->data, n, source->pulse);
    source->next = 0;
    source->pulses += source->count;
    return n > 0;
}

// The sample that ends a pulse whose rest after its 0xFFFF samples is rest
// counts: 0xFFFF would go on counting, so a rest of 65,535 is one count short.
constexpr uint32_t dmp_tap_last_sample(uint32_t rest)
{
    return rest == dump_overflow_sample ? dump_overflow_sample - 1u : rest;
}

}  // namespace

size_t dmp_tap_source_pulses(dmp_tap_source *source, const uint32_t **pulses)
{
    // A block may hold no whole pulse (the start of a long one).
    while (source->next == source->count)
        if (!dmp_tap_source_fill(source))
            return 0;
    uint32_t *pulse = source->pulse + source->next;
    const size_t n = source->count - source->next;
    // Only a pulse of 65,535 counts or more can have such a rest.
    for (size_t i = 0; i < n; i++) {
        if (pulse[i] >= dump_overflow_sample) [[unlikely]] {
            const uint32_t rest = pulse[i] % DMP_OVERFLOW_COUNTS;
            pulse[i] += dmp_tap_last_sample(rest) - rest;
        }
    }
    source->next = source->count;
    *pulses = pulse;
    return n;
}

size_t dmp_tap_source_read(dmp_tap_source *source, uint8_t *out, size_t size)
{
    size_t used = 0;
    while (used + 2 <= size) {
        if (!source->in_pulse) {
            // A block may hold no whole pulse (the start of a long one).
            while (source->next == source->count)
                if (!dmp_tap_source_fill(source))
                    return used;
            source->rest = source->pulse[source->next++];
            source->in_pulse = true;
        }
        uint32_t sample = dump_overflow_sample;
        if (source->rest >= DMP_OVERFLOW_COUNTS) {
            source->rest -= DMP_OVERFLOW_COUNTS;
        } else {
            sample = dmp_tap_last_sample(source->rest);
            source->in_pulse = false;
        }
        out[used++] = static_cast<uint8_t>(sample);
        out[used++] = static_cast<uint8_t>(sample >> 8);
    }
    return used;
}

dmp_result dmp_tap_source_end(const dmp_tap_source *source, dmp_failure *failure)
{
    memset(failure, 0, sizeof *failure);
    if (source->error != 0) {
        failure->error = source->error;
        return DMP_READ_ERROR;
    }
    tape_image_result image = tape_image_stream_end(&source->stream);
    if (image != TAPE_IMAGE_OK) {
        failure->image = image;
        return DMP_BAD_IMAGE;
    }
    return DMP_OK;
}

dmp_result dmp_tap_to_dump(FILE *in, const dmp_tap_options *options, FILE *out_file, dmp_tap_work *work,
                           dmp_tap_totals *totals, dmp_failure *failure)
{
    dmp_tap_output &out = work->out;
    dmp_tap_source &source = work->source;
    memset(totals, 0, sizeof *totals);
    memset(failure, 0, sizeof *failure);
    dmp_tap_output_start(&out, out_file);

    uint8_t header[TAPE_IMAGE_HEADER_SIZE];
    size_t n = fread(header, 1, sizeof header, in);
    if (n < sizeof header && ferror(in)) {
        failure->error = errno;
        return DMP_READ_ERROR;
    }
    dmp_result result = dmp_tap_source_start(&source, in, header, n, options, out.buffer, failure);
    if (result != DMP_OK)
        return result;
    out.used = dump_header_size;

    bool ok = true;
    size_t got;
    while (ok && (got = dmp_tap_source_read(&source, out.buffer + out.used, sizeof out.buffer - out.used)) > 0) {
        out.used += got;
        ok = dmp_tap_flush(&out);
    }
    // The header goes out even when the image holds no pulse at all.
    if (ok)
        ok = dmp_tap_flush(&out);
    totals->pulses = source.pulses;
    if (source.error != 0)
        return dmp_tap_source_end(&source, failure);
    if (!ok || fflush(out_file) != 0) {
        failure->error = out.error != 0 ? out.error : errno;
        return DMP_WRITE_ERROR;
    }
    totals->bytes = out.bytes - dump_header_size;
    return dmp_tap_source_end(&source, failure);
}
