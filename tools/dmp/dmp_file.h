// Dump files as the device writes them (the format is dump_format.h's),
// read in fixed-size blocks, so that a file of any size is read in the same
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "format/dump_format.h"
#include "format/tape_image.h"

enum : std::size_t {
    DMP_HEADER_SIZE = dump_header_size,
    // Size of the blocks the commands read and write: a multiple of the
    // device's 64-byte blocks.
    DMP_BLOCK_SIZE = 65536,
};
static_assert(DMP_BLOCK_SIZE % dump_block_size == 0);

constexpr uint32_t DMP_SAMPLE_CLOCK = dump_sample_clock_hz;
constexpr uint32_t DMP_OVERFLOW_COUNTS = dump_overflow_ticks;

enum dmp_result {
    DMP_OK,
    DMP_CANNOT_OPEN,      // the input cannot be opened (errno in the reader)
    DMP_READ_ERROR,       // reading the input failed
    DMP_EMPTY,            // a file of 0 bytes
    DMP_SHORT_HEADER,     // 1 to 19 bytes
    DMP_BAD_SIGNATURE,    // not "ZOLV-TAP-RAW"
    DMP_ODD_SAMPLES,      // the sample bytes end in half a sample
    // Header fields that the device never writes:
    DMP_BAD_EDGES,        // byte 12 neither 0 nor 1
    DMP_BAD_MODE,         // byte 13's mode bits (0x20, 0x10) disagree with byte 12
    DMP_BAD_MACHINE,      // machine type other than 0, 1, 2
    DMP_BAD_VIDEO,        // video standard other than 0, 1
    DMP_BAD_CLOCK,        // byte 15 not 0x10, or a sample clock other than 2 MHz
    // Conversions:
    DMP_WRITE_ERROR,      // writing the output failed (errno in dmp_failure)
    DMP_TOO_BIG,          // a tape image's data would pass the 4 GiB of its size field
    DMP_BAD_IMAGE,        // a tape image that cannot be read (tape_image_result in dmp_failure)
};

// The detail behind a result, for its message.
struct dmp_failure {
    int error;                // errno of DMP_CANNOT_OPEN, DMP_READ_ERROR, DMP_WRITE_ERROR
    tape_image_result image;  // why the tape image of DMP_BAD_IMAGE cannot be read
};

// The header in words.
struct dmp_header {
    uint8_t raw[DMP_HEADER_SIZE];
    bool both_edges;  // byte 12: samples are half-waves (sampling modes 2 and 3)
    bool rising;      // byte 13 bit 0x10: first active edge rising (mode 3)
    int machine;      // byte 13 without the mode bits: 0 C64/Generic, 1 VIC20, 2 C16
    int video;        // byte 14: 0 PAL, 1 NTSC
    uint32_t clock;   // bytes 16 to 19: the sample clock in Hz
};

// Fills in the header's fields from its 20 bytes. Only the signature is
// required: DMP_BAD_SIGNATURE without it, else DMP_OK.
dmp_result dmp_header_parse(const uint8_t raw[DMP_HEADER_SIZE], dmp_header *header);

// The first field that the device would not have written, or DMP_OK.
dmp_result dmp_header_check(const dmp_header *header);

// "C64/Generic", "VIC20", "C16" or "unknown"; "PAL", "NTSC" or "unknown".
const char *dmp_machine_name(int machine);
const char *dmp_video_name(int video);

struct dmp_tap_source;

// A dump file open for reading, positioned after its header; or a tape image
// read as the dump that it converts to (dmp_open_input).
struct dmp_reader {
    FILE *file;
    dmp_header header;      // of a tape image: the header of its dump
    uint64_t sample_bytes;  // read so far
    int error;              // errno of a failed open or read
    tape_image_result image_result;  // why a tape image cannot be read
    dmp_tap_source *image;  // the conversion of a tape image; nullptr for a dump
    uint8_t block[DMP_BLOCK_SIZE];  // where the commands' scans read the samples into
};

// The machine and video standard to read a tape image with, or -1 for the
// image's own.
struct dmp_input_options {
    int machine;
    int video;
};

// Opens the file and reads its header: DMP_CANNOT_OPEN, DMP_READ_ERROR,
// DMP_EMPTY, DMP_SHORT_HEADER or DMP_BAD_SIGNATURE (the file is then closed),
// and DMP_ODD_SAMPLES at once for a regular file whose size leaves half a
// sample. Other header fields are not checked here.
dmp_result dmp_open(dmp_reader *reader, const char *path);

// The same for a stream already open; the reader owns it from here on.
dmp_result dmp_open_stream(dmp_reader *reader, FILE *file);

// Opens a dump as dmp_open does, or a tape image ("C64-TAPE-RAW", told by
// its signature, whatever the file is called) as the dump that "dmp" makes of
// it, converted with the image's machine and video standard unless options
// give them. DMP_BAD_IMAGE, with the tape_image_result in image_result, for
// an image whose header cannot be read.
dmp_result dmp_open_input(dmp_reader *reader, const char *path, const dmp_input_options *options);

// Whether the reader holds a tape image, and its version, or -1 for a dump;
// the machine and video bytes of the image's own header.
struct dmp_image_facts {
    int version;
    int machine;
    int video;
};
[[nodiscard]] dmp_image_facts dmp_image_facts_of(const dmp_reader *reader);

// Reads up to size sample bytes into buffer; fewer only at the end of the
// input or on an error. Returns the number read, 0 at the end.
size_t dmp_read(dmp_reader *reader, uint8_t *buffer, size_t size);

// The next block of a tape image's pulses, as the decoder would read them
// from the samples that dmp_read gives (dmp_tap_source_pulses), for a reader
// whose image is of full waves (no half-waves): the image's bytes go straight
// to pulses, without samples in between. *pulses stays valid until the next
// call. Returns their number, 0 at the end. A reader is read either this way
// or by dmp_read, not both; sample_bytes does not count these.
size_t dmp_read_pulses(dmp_reader *reader, const uint32_t **pulses);

// After the last dmp_read: DMP_READ_ERROR, DMP_ODD_SAMPLES, DMP_BAD_IMAGE (a
// tape image that ends inside a long pulse) or DMP_OK, with the reasons in
// error and image_result. Closes the file.
dmp_result dmp_close(dmp_reader *reader);

// dmp_close, with the reasons of its result in failure.
dmp_result dmp_finish(dmp_reader *reader, dmp_failure *failure);

// The number of counts a sample stands for: the overflow sample is 65,536.
inline uint32_t dmp_sample_counts(uint32_t sample)
{
    return dump_sample_ticks(sample);
}

// Tape time of a number of counts as "mm:ss.s", cut down to the tenth of a
// second; minutes grow past 99. buffer holds at least 24 bytes.
void dmp_format_time(uint64_t counts, char *buffer, size_t size);

// A line of text for a result, for error messages.
const char *dmp_result_text(dmp_result result);

// The same, with the tape image's own reason for DMP_BAD_IMAGE.
const char *dmp_failure_text(dmp_result result, const dmp_failure *failure);
