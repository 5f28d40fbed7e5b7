// The tape image format, in one place, and its reader: the pulses of a
// "C64-TAPE-RAW" image converted to counts of the device's 2 MHz sample
// clock, so that a tape captured elsewhere can be replayed as a dump.
//
// A 20-byte header, then the pulses, each in units of 8 machine cycles:
//
//   offset  size  content
//   0       12    the signature "C64-TAPE-RAW" (no terminator)
//   12      1     version: 0, 1 or 2
//   13      1     machine: 0 C64, 1 VIC-20, 2 C16
//   14      1     video standard: 0 PAL, 1 NTSC
//   15      1     0
//   16      4     the size of the data that follows, little-endian
//
// Version 0: a 0 byte is a pulse of 256 x 8 cycles. Version 1: a 0 byte is
// followed by the pulse's cycle count, 24 bits little-endian. Version 2: as
// version 1, but every pulse is a half-wave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum {
    TAPE_IMAGE_HEADER_SIZE = 20,
};

inline constexpr char tape_image_signature[] = "C64-TAPE-RAW";
inline constexpr std::size_t tape_image_signature_size = sizeof tape_image_signature - 1;

// Byte offsets of the header's fields after the signature.
inline constexpr std::size_t tape_image_version_offset = 12;
inline constexpr std::size_t tape_image_machine_offset = 13;
inline constexpr std::size_t tape_image_video_offset = 14;
inline constexpr std::size_t tape_image_size_offset = 16;

// The versions: the first with 24-bit counts after a 0 byte, the one of
// half-waves, the last known.
inline constexpr std::uint8_t tape_image_version_long_pulses = 1;
inline constexpr std::uint8_t tape_image_version_half_waves = 2;
inline constexpr std::uint8_t tape_image_version_max = 2;

enum tape_image_result {
    TAPE_IMAGE_OK,
    TAPE_IMAGE_TOO_SHORT,       // fewer than 20 bytes
    TAPE_IMAGE_BAD_SIGNATURE,   // not "C64-TAPE-RAW"
    TAPE_IMAGE_BAD_VERSION,     // version byte other than 0, 1 or 2
    TAPE_IMAGE_BAD_MACHINE,     // machine or video standard with no known clock
    TAPE_IMAGE_TRUNCATED,       // a long pulse cut off by the end of the file
};

// What the header says, and what the file holds.
struct tape_image_info {
    int version;             // 0, 1 or 2
    int machine;             // header byte 13: 0 C64, 1 VIC-20, 2 C16
    int video;               // header byte 14: 0 PAL, 1 NTSC
    uint32_t size_field;     // data size that the header gives
    size_t data_size;        // data bytes that follow the header in the file
    bool half_waves;         // version 2: every pulse is a half-wave
};

// The machine type of a name on a command line: "c64" or "0", "vic20" or
// "1", "c16" or "2"; -1 for anything else (nullptr included).
int tape_image_machine_from_text(const char *text);

// The video standard of a name: "pal" or "0", "ntsc" or "1"; else -1.
int tape_image_video_from_text(const char *text);

// The machine clock in Hz of a machine type (0 C64, 1 VIC-20, 2 C16) and video
// standard (0 PAL, 1 NTSC); 0 for an unknown pair.
uint32_t tape_image_clock(int machine, int video);

// Checks the header and fills in info.
tape_image_result tape_image_read_header(const uint8_t *image, size_t size, tape_image_info *info);

// Appends the image's pulses in counts of the 2 MHz sample clock, for a
// machine clock in Hz: cycles x 2,000,000 / clock, rounded down. All bytes
// after the header are read, whatever its size field says (real images get
// it wrong). Version 0: a 0 byte is a pulse of 256 x 8 cycles; versions 1 and
// 2: a 0 byte is followed by the pulse's cycle count, 24 bits little-endian.
tape_image_result tape_image_to_pulses(const uint8_t *image, size_t size, uint32_t clock,
                                       std::vector<uint32_t> *pulses, tape_image_info *info);

// The same conversion for an image read in blocks of any size, in constant
// memory: start with the 20-byte header, feed the data bytes that follow it,
// then ask whether the data ended inside a long pulse.
struct tape_image_stream {
    tape_image_info info;  // data_size counts the bytes fed so far
    uint32_t clock;
    int escape_have;       // -1: between pulses; 0 to 2: count bytes of a long pulse read
    uint32_t escape_cycles;
    uint32_t byte_counts[256];  // the pulse of each data byte at this clock; [0]: version 0's 256 x 8 cycles
};

// Checks the header as tape_image_read_header does (which needs the whole
// header) and the clock; TAPE_IMAGE_BAD_MACHINE for a clock of 0.
tape_image_result tape_image_stream_start(tape_image_stream *stream, const uint8_t *header, size_t size,
                                          uint32_t clock);

// Converts n data bytes into at most n pulses (counts of the 2 MHz sample
// clock, as tape_image_to_pulses gives them) written to pulses; returns how
// many. A long pulse may be split over two calls.
size_t tape_image_stream_feed(tape_image_stream *stream, const uint8_t *data, size_t n, uint32_t *pulses);

// TAPE_IMAGE_TRUNCATED when the data fed ended inside a long pulse.
tape_image_result tape_image_stream_end(const tape_image_stream *stream);

// A line of text for a result, for error messages.
const char *tape_image_result_text(tape_image_result result);
