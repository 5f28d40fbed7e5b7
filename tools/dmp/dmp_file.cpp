#include "dmp_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>

#include "dmp_tap.h"
#include "tape_report.h"

namespace {

uint32_t u32_le(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

dmp_result dmp_header_parse(const uint8_t raw[DMP_HEADER_SIZE], dmp_header *header)
{
    memset(header, 0, sizeof *header);
    memcpy(header->raw, raw, DMP_HEADER_SIZE);
    if (memcmp(raw, dump_signature, dump_signature_size) != 0)
        return DMP_BAD_SIGNATURE;
    const uint8_t machine = raw[dump_machine_offset];
    header->both_edges = raw[dump_edges_offset] == 1;
    header->rising = (machine & dump_machine_rising_first) != 0;
    header->machine = machine & ~(dump_machine_both_edges | dump_machine_rising_first);
    header->video = raw[dump_video_offset];
    header->clock = u32_le(raw + dump_clock_offset);
    return DMP_OK;
}

dmp_result dmp_header_check(const dmp_header *header)
{
    const uint8_t edges = header->raw[dump_edges_offset];
    const uint8_t machine = header->raw[dump_machine_offset];
    if (edges > 1)
        return DMP_BAD_EDGES;
    // Both edges: 0x20, and 0x10 for a rising first edge. A single edge
    // leaves both bits clear, whichever edge it was.
    if (edges == 1 && (machine & dump_machine_both_edges) == 0)
        return DMP_BAD_MODE;
    if (edges == 0 && (machine & (dump_machine_both_edges | dump_machine_rising_first)) != 0)
        return DMP_BAD_MODE;
    if (header->machine > 2)
        return DMP_BAD_MACHINE;
    if (header->video > 1)
        return DMP_BAD_VIDEO;
    if (header->raw[dump_version_offset] != dump_version || header->clock != DMP_SAMPLE_CLOCK)
        return DMP_BAD_CLOCK;
    return DMP_OK;
}

const char *dmp_machine_name(int machine)
{
    static const char *const names[] = {"C64/Generic", "VIC20", "C16"};
    return machine >= 0 && machine <= 2 ? names[machine] : "unknown";
}

const char *dmp_video_name(int video)
{
    static const char *const names[] = {"PAL", "NTSC"};
    return video >= 0 && video <= 1 ? names[video] : "unknown";
}

dmp_result dmp_open(dmp_reader *reader, const char *path)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        memset(reader, 0, sizeof *reader);
        reader->error = errno;
        return DMP_CANNOT_OPEN;
    }
    return dmp_open_stream(reader, file);
}

namespace {

// Reads the first bytes of the file, up to a header's 20: DMP_READ_ERROR or
// DMP_OK, with their number in *n.
dmp_result dmp_read_first(dmp_reader *reader, uint8_t raw[DMP_HEADER_SIZE], size_t *n)
{
    *n = fread(raw, 1, DMP_HEADER_SIZE, reader->file);
    if (*n < DMP_HEADER_SIZE && ferror(reader->file)) {
        reader->error = errno;
        return DMP_READ_ERROR;
    }
    return DMP_OK;
}

// Takes the first n bytes of the file as a dump's header. On failure the
// file is closed.
dmp_result dmp_open_dump(dmp_reader *reader, const uint8_t raw[DMP_HEADER_SIZE], size_t n)
{
    dmp_result result = DMP_OK;
    if (n == 0)
        result = DMP_EMPTY;
    else if (n < DMP_HEADER_SIZE)
        result = DMP_SHORT_HEADER;
    else
        result = dmp_header_parse(raw, &reader->header);

    // A regular file tells its size: half a sample at its end is refused
    // before anything is read or written. Other inputs find out at the end.
    struct stat st;
    if (result == DMP_OK && fstat(fileno(reader->file), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size - off_t{DMP_HEADER_SIZE}) % 2 != 0)
        result = DMP_ODD_SAMPLES;

    if (result != DMP_OK) {
        fclose(reader->file);
        reader->file = nullptr;
    }
    return result;
}

// Takes the file as a tape image whose first n bytes are in raw. On failure
// the file is closed.
dmp_result dmp_open_image(dmp_reader *reader, const uint8_t raw[DMP_HEADER_SIZE], size_t n,
                          const dmp_input_options *options)
{
    reader->image = new dmp_tap_source;
    uint8_t header[DMP_HEADER_SIZE];
    dmp_failure failure;
    dmp_result result = dmp_tap_source_start(reader->image, reader->file, raw, n, options, header, &failure);
    if (result == DMP_OK)
        result = dmp_header_parse(header, &reader->header);
    if (result != DMP_OK) {
        reader->image_result = failure.image;
        delete reader->image;
        reader->image = nullptr;
        fclose(reader->file);
        reader->file = nullptr;
    }
    return result;
}

}  // namespace

dmp_result dmp_open_stream(dmp_reader *reader, FILE *file)
{
    memset(reader, 0, sizeof *reader);
    reader->file = file;
    uint8_t raw[DMP_HEADER_SIZE];
    size_t n = 0;
    dmp_result result = dmp_read_first(reader, raw, &n);
    if (result == DMP_OK)
        return dmp_open_dump(reader, raw, n);
    fclose(reader->file);
    reader->file = nullptr;
    return result;
}

dmp_result dmp_open_input(dmp_reader *reader, const char *path, const dmp_input_options *options)
{
    memset(reader, 0, sizeof *reader);
    reader->file = fopen(path, "rb");
    if (reader->file == nullptr) {
        reader->error = errno;
        return DMP_CANNOT_OPEN;
    }
    uint8_t raw[DMP_HEADER_SIZE];
    size_t n = 0;
    dmp_result result = dmp_read_first(reader, raw, &n);
    if (result != DMP_OK) {
        fclose(reader->file);
        reader->file = nullptr;
        return result;
    }
    if (n >= tape_image_signature_size && memcmp(raw, tape_image_signature, tape_image_signature_size) == 0)
        return dmp_open_image(reader, raw, n, options);
    return dmp_open_dump(reader, raw, n);
}

dmp_image_facts dmp_image_facts_of(const dmp_reader *reader)
{
    if (reader->image == nullptr)
        return {-1, -1, -1};
    const tape_image_info &info = reader->image->stream.info;
    return {info.version, info.machine, info.video};
}

size_t dmp_read(dmp_reader *reader, uint8_t *buffer, size_t size)
{
    if (reader->file == nullptr)
        return 0;
    size_t n = 0;
    if (reader->image != nullptr) {
        n = dmp_tap_source_read(reader->image, buffer, size);
    } else {
        n = fread(buffer, 1, size, reader->file);
        if (n < size && ferror(reader->file))
            reader->error = errno;
    }
    reader->sample_bytes += n;
    return n;
}

size_t dmp_read_pulses(dmp_reader *reader, const uint32_t **pulses)
{
    if (reader->file == nullptr || reader->image == nullptr)
        return 0;
    return dmp_tap_source_pulses(reader->image, pulses);
}

dmp_result dmp_close(dmp_reader *reader)
{
    if (reader->file == nullptr)
        return DMP_OK;
    dmp_result result = DMP_OK;
    if (reader->image != nullptr) {
        dmp_failure failure;
        result = dmp_tap_source_end(reader->image, &failure);
        reader->error = failure.error;
        reader->image_result = failure.image;
        delete reader->image;
        reader->image = nullptr;
    } else if (ferror(reader->file) != 0) {
        result = DMP_READ_ERROR;
    } else if (reader->sample_bytes % 2 != 0) {
        result = DMP_ODD_SAMPLES;
    }
    fclose(reader->file);
    reader->file = nullptr;
    return result;
}

dmp_result dmp_finish(dmp_reader *reader, dmp_failure *failure)
{
    dmp_result result = dmp_close(reader);
    failure->error = reader->error;
    failure->image = reader->image_result;
    return result;
}

void dmp_format_time(uint64_t counts, char *buffer, size_t size)
{
    // The tape time of the live dump's words.
    tape_report_time(counts, buffer, size);
}

const char *dmp_result_text(dmp_result result)
{
    switch (result) {
    case DMP_OK:
        return "no error";
    case DMP_CANNOT_OPEN:
        return "cannot open the file";
    case DMP_READ_ERROR:
        return "read error";
    case DMP_EMPTY:
        return "empty file: not a dump";
    case DMP_SHORT_HEADER:
        return "file too short for a dump header (20 bytes)";
    case DMP_BAD_SIGNATURE:
        return "not a dump: the signature \"ZOLV-TAP-RAW\" is missing";
    case DMP_ODD_SAMPLES:
        return "odd number of sample bytes: the file ends in half a sample";
    case DMP_BAD_EDGES:
        return "header byte 12 (edges) is neither 0 nor 1";
    case DMP_BAD_MODE:
        return "header byte 13 has sampling mode bits that disagree with byte 12";
    case DMP_BAD_MACHINE:
        return "unknown machine type in the header (0, 1 and 2 are known)";
    case DMP_BAD_VIDEO:
        return "unknown video standard in the header (0 and 1 are known)";
    case DMP_BAD_CLOCK:
        return "header does not give the 2 MHz sample clock";
    case DMP_WRITE_ERROR:
        return "write error";
    case DMP_TOO_BIG:
        return "too long for a tape image: its data would pass 4 GiB";
    case DMP_BAD_IMAGE:
        return "not a tape image this program reads";
    }
    return "unknown error";
}

const char *dmp_failure_text(dmp_result result, const dmp_failure *failure)
{
    if (result == DMP_BAD_IMAGE && failure != nullptr)
        return tape_image_result_text(failure->image);
    return dmp_result_text(result);
}
