#include "tape_image.h"

#include <cstring>

#include "dump_format.h"
#include "machine_clocks.h"

namespace {

// Machine cycles to counts of the sample clock, rounded to the nearest: a
// truncated count reads back one unit short at some clocks (a value v as
// v - 1 on a C64 PAL).
uint32_t counts_of(uint64_t cycles, uint32_t clock)
{
    return static_cast<uint32_t>((cycles * dump_sample_clock_hz + clock / 2) / clock);
}

} // namespace

uint32_t tape_image_clock(int machine, int video)
{
    if (machine < 0 || machine > 2 || video < 0 || video > 1)
        return 0;
    return tape_machine_clocks[machine][video];
}

tape_image_result tape_image_read_header(const uint8_t *image, size_t size, tape_image_info *info)
{
    memset(info, 0, sizeof *info);
    if (size < TAPE_IMAGE_HEADER_SIZE)
        return TAPE_IMAGE_TOO_SHORT;
    if (memcmp(image, tape_image_signature, tape_image_signature_size) != 0)
        return TAPE_IMAGE_BAD_SIGNATURE;
    info->version = image[tape_image_version_offset];
    info->machine = image[tape_image_machine_offset];
    info->video = image[tape_image_video_offset];
    const uint8_t *size_field = image + tape_image_size_offset;
    info->size_field = static_cast<uint32_t>(size_field[0]) | static_cast<uint32_t>(size_field[1]) << 8 |
                       static_cast<uint32_t>(size_field[2]) << 16 | static_cast<uint32_t>(size_field[3]) << 24;
    info->data_size = size - TAPE_IMAGE_HEADER_SIZE;
    info->half_waves = info->version == tape_image_version_half_waves;
    if (info->version > tape_image_version_max)
        return TAPE_IMAGE_BAD_VERSION;
    return TAPE_IMAGE_OK;
}

tape_image_result tape_image_stream_start(tape_image_stream *stream, const uint8_t *header, size_t size,
                                          uint32_t clock)
{
    memset(stream, 0, sizeof *stream);
    stream->escape_have = -1;
    tape_image_result result = tape_image_read_header(header, size, &stream->info);
    if (result != TAPE_IMAGE_OK)
        return result;
    if (clock == 0)
        return TAPE_IMAGE_BAD_MACHINE;
    stream->clock = clock;
    stream->info.data_size = 0;
    // A division per byte would cost more than the rest of the conversion.
    stream->byte_counts[0] = counts_of(256 * 8, clock);
    for (uint32_t value = 1; value < 256; value++)
        stream->byte_counts[value] = counts_of(value * 8, clock);
    return TAPE_IMAGE_OK;
}

size_t tape_image_stream_feed(tape_image_stream *stream, const uint8_t *data, size_t n, uint32_t *pulses)
{
    const uint32_t clock = stream->clock;
    const bool escapes = stream->info.version >= tape_image_version_long_pulses;
    size_t count = 0;
    size_t i = 0;
    stream->info.data_size += n;

    // The rest of a long pulse that the previous block cut off.
    for (; i < n && stream->escape_have >= 0; i++) {
        stream->escape_cycles |= static_cast<uint32_t>(data[i]) << (8 * stream->escape_have);
        if (++stream->escape_have == 3) {
            stream->escape_have = -1;
            // A zero count marks no edge; there is no pulse to give.
            if (stream->escape_cycles != 0)
                pulses[count++] = counts_of(stream->escape_cycles, clock);
        }
    }

    for (; i < n; i++) {
        if (data[i] != 0 || !escapes) {
            // Version 0: a 0 byte is a pulse of 256 x 8 cycles.
            pulses[count++] = stream->byte_counts[data[i]];
        } else if (n - i >= 4) {
            uint32_t cycles = static_cast<uint32_t>(data[i + 1] | data[i + 2] << 8 | data[i + 3] << 16);
            i += 3;
            if (cycles != 0)
                pulses[count++] = counts_of(cycles, clock);
        } else {
            // The count goes on in the next block.
            stream->escape_have = 0;
            stream->escape_cycles = 0;
            for (i++; i < n; i++)
                stream->escape_cycles |= static_cast<uint32_t>(data[i]) << (8 * stream->escape_have++);
        }
    }
    return count;
}

tape_image_result tape_image_stream_end(const tape_image_stream *stream)
{
    return stream->escape_have >= 0 ? TAPE_IMAGE_TRUNCATED : TAPE_IMAGE_OK;
}

tape_image_result tape_image_to_pulses(const uint8_t *image, size_t size, uint32_t clock,
                                       std::vector<uint32_t> *pulses, tape_image_info *info)
{
    tape_image_stream stream;
    tape_image_result result = tape_image_stream_start(&stream, image, size, clock);
    *info = stream.info;
    if (result != TAPE_IMAGE_OK)
        return result;
    size_t n = size - TAPE_IMAGE_HEADER_SIZE;
    info->data_size = n;
    size_t first = pulses->size();
    pulses->resize(first + n);
    size_t count = tape_image_stream_feed(&stream, image + TAPE_IMAGE_HEADER_SIZE, n, pulses->data() + first);
    pulses->resize(first + count);
    return tape_image_stream_end(&stream);
}

const char *tape_image_result_text(tape_image_result result)
{
    switch (result) {
    case TAPE_IMAGE_OK:
        return "no error";
    case TAPE_IMAGE_TOO_SHORT:
        return "file too short for a tape image header (20 bytes)";
    case TAPE_IMAGE_BAD_SIGNATURE:
        return "not a tape image: the signature \"C64-TAPE-RAW\" is missing";
    case TAPE_IMAGE_BAD_VERSION:
        return "unknown tape image version (0, 1 and 2 are known)";
    case TAPE_IMAGE_BAD_MACHINE:
        return "unknown machine or video standard: no clock to convert with";
    case TAPE_IMAGE_TRUNCATED:
        return "tape image ends inside a long pulse";
    }
    return "unknown error";
}

int tape_image_machine_from_text(const char *text)
{
    if (text == nullptr)
        return -1;
    if (strcmp(text, "c64") == 0 || strcmp(text, "0") == 0)
        return 0;
    if (strcmp(text, "vic20") == 0 || strcmp(text, "1") == 0)
        return 1;
    if (strcmp(text, "c16") == 0 || strcmp(text, "2") == 0)
        return 2;
    return -1;
}

int tape_image_video_from_text(const char *text)
{
    if (text == nullptr)
        return -1;
    if (strcmp(text, "pal") == 0 || strcmp(text, "0") == 0)
        return 0;
    if (strcmp(text, "ntsc") == 0 || strcmp(text, "1") == 0)
        return 1;
    return -1;
}
