// Synthesized tapes: pulse trains of files saved with any loader of the table
// (the Commodore ROM format, Turbo Tape 250, the Turrican loader, Freeload,
// ...), the device's dump stream built from them, and a built-in demo tape
// for the device emulator.
//
// A pulse is the time from one edge of the tape signal to the next, counted in
// the device's 2 MHz sample clock (one count is 0.5 us).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/dump_format.h"
#include "loaders/loaders.h"

// The loader that saves a file: the index of its row in the table of
// loaders, as a plain number (tape_format_of). The loaders that the
// synthesizer saved with from the start keep their names.
enum tape_format : std::uint8_t {
    TAPE_FORMAT_ROM = static_cast<std::uint8_t>(tape_loader::rom),
    TAPE_FORMAT_TT250 = static_cast<std::uint8_t>(tape_loader::tt250),
    TAPE_FORMAT_TURRICAN = static_cast<std::uint8_t>(tape_loader::turrican),
};

[[nodiscard]] constexpr tape_format tape_format_of(tape_loader loader)
{
    return static_cast<tape_format>(loader);
}

[[nodiscard]] constexpr const tape_loader_row &tape_format_row(tape_format format)
{
    return tape_loader_rows[format];
}

// The format that saves a file with each loader that the decoder reads, and
// the option of zolvik-tape that names such a file (the row's key): one
// entry per row, in its order.
struct tape_loader_format {
    tape_loader loader;
    const char *option;  // without the dashes: "rom" for --rom
    tape_format format;
};

inline constexpr auto tape_loader_formats = [] {
    std::array<tape_loader_format, tape_loader_count> formats{};
    for (std::size_t i = 0; i < formats.size(); ++i)
        formats[i] = {tape_loaders[i].id, tape_loaders[i].key, tape_format_of(tape_loaders[i].id)};
    return formats;
}();

enum {
    TAPE_NAME_SIZE = 16,
    TAPE_MAX_FILES = 64,
    TAPE_DUMP_HEADER_SIZE = dump_header_size,
};

constexpr uint32_t TAPE_SAMPLE_CLOCK = dump_sample_clock_hz;

// Nominal pulse lengths in counts. ROM: a C64 PAL saving at 0x30, 0x42 and 0x56
// units of 8 machine cycles. Turbo Tape 250 and the Turrican loader: the
// middle of each bit's window. Every other loader: its row's nominal lengths
// on a C64 PAL (tape_class_counts).
constexpr uint32_t TAPE_ROM_SHORT = 780;     // ~390 us, pulse value 97
constexpr uint32_t TAPE_ROM_MEDIUM = 1072;   // ~536 us, pulse value 134
constexpr uint32_t TAPE_ROM_LONG = 1397;     // ~698 us, pulse value 174
constexpr uint32_t TAPE_TT250_ZERO = 432;    // ~216 us, pulse value 54
constexpr uint32_t TAPE_TT250_ONE = 656;     // ~328 us, pulse value 82
constexpr uint32_t TAPE_TURRICAN_ZERO = 440; // ~220 us, pulse value 55
constexpr uint32_t TAPE_TURRICAN_ONE = 652;  // ~326 us, pulse value 81

// The pulse that a glitch puts in place of a good one: pulse value 20, in no
// class of any loader.
constexpr uint32_t TAPE_GLITCH = 164;

// Jitter up to this many percent keeps every pulse inside its class.
constexpr uint32_t TAPE_JITTER_IN_CLASS = 8;

// The wow of a synthesized tape: a sine of this frequency in Hz, starting at
// the beginning of the tape, and the largest amplitude and speed error
// accepted, in percent.
constexpr double TAPE_WOW_HZ = 1.0;
constexpr uint32_t TAPE_WOW_MAX = 20;
constexpr int32_t TAPE_SPEED_MAX = 30;

// Block lengths of the synthesized files, in short pulses (ROM) or pilot
// bytes (turbo formats), as real savings have them: a turbo loader with
// separate header and data blocks (Turbo Tape 250) gives each its pilot, one
// with a single block (Freeload) has a pilot of 256 bytes, within what every
// such loader accepts (Freeload's at most 400).
constexpr uint32_t TAPE_ROM_HEADER_PILOT = 27136;
constexpr uint32_t TAPE_ROM_DATA_PILOT = 5376;
constexpr uint32_t TAPE_ROM_REPEAT_GAP = 79;
constexpr uint32_t TAPE_TURBO_HEADER_PILOT = 1270;
constexpr uint32_t TAPE_TURBO_DATA_PILOT = 503;
constexpr uint32_t TAPE_TURBO_BLOCK_PILOT = 256;

// The data of the ROM boot file of a loader whose parameters come from it:
// its bytes and where it loads.
constexpr uint32_t TAPE_BOOT_DATA_SIZE = 32;
constexpr uint16_t TAPE_BOOT_START = 0x02A7;
// The 1 bits that a Visiload boot has lead each byte, as most tapes have
// (9 bits a byte).
constexpr uint8_t TAPE_VISILOAD_LEAD_BITS = 1;
// Pilot bytes before a block of a one-block loader: TAPE_TURBO_BLOCK_PILOT,
// or the row's own length where its real pilots differ.
[[nodiscard]] constexpr uint32_t tape_block_pilot(const tape_loader_row &row)
{
    return row.pilot_saved != 0 ? row.pilot_saved : TAPE_TURBO_BLOCK_PILOT;
}

// The header block of the ROM loader and of the turbo loaders with a header
// block of their own: 192 bytes, padded with spaces.
constexpr uint32_t TAPE_HEADER_BLOCK_SIZE = 192;

// A sequential file of the ROM loader: a header of file type 4 that gives
// the bounds of the C64's tape buffer, then blocks of the size of a header,
// each the identifier 2 and 191 bytes of the file, each with its repeat.
// The byte after the file's last is 0 (a reader stops there), so the last
// block always has room for it: data_size / 191 + 1 blocks.
constexpr uint8_t TAPE_SEQ_FILE_TYPE = 4;
constexpr uint8_t TAPE_SEQ_BLOCK_ID = 2;
constexpr uint32_t TAPE_SEQ_BLOCK_DATA = TAPE_HEADER_BLOCK_SIZE - 1;
constexpr uint32_t TAPE_SEQ_BUFFER = 0x033C;

// Blocks of a sequential file of data_size bytes.
uint32_t tape_seq_blocks(uint32_t data_size);

// The blocks of a file: the ROM loader saves each block twice, the turbo
// loaders once (they have no repeats). A loader that saves its header and
// data as one block (Freeload) has both: the header's bytes, then the data's.
enum tape_block {
    TAPE_BLOCK_NONE,
    TAPE_BLOCK_HEADER,
    TAPE_BLOCK_HEADER_REPEAT,
    TAPE_BLOCK_DATA,
    TAPE_BLOCK_DATA_REPEAT,
};

// A byte of a block whose first pulse is a TAPE_GLITCH, so that a reader
// loses that byte. Bytes are counted from 0: a header's first byte is its
// file type (or the first byte after the sync, for a loader that saves one
// block), a data block's the first data byte (a turbo data block's
// identifier is not counted), and the check byte comes after the last (the
// check bytes before a loader's sub-blocks are not counted: a cut before a
// sub-block leaves out its check byte too). The
// blocks of a sequential file count as one: its block k begins at byte
// k * 193, with its identifier.
struct tape_damage {
    tape_block block;
    uint32_t byte;
};

enum { TAPE_MAX_DAMAGE = 8 };

// One file on the tape and the silence in front of it.
struct tape_file {
    tape_format format;
    uint8_t file_type;             // ROM: 1 relocatable, 3 absolute program, 4 data; turbo: 1 or 2,
                                   // in the header's first byte when no address or name is there
    uint8_t name[TAPE_NAME_SIZE];  // exactly as saved, no terminator
    uint16_t start_address;        // the end address is start + data size
    uint32_t data_size;            // bytes of the data block; 0 saves the header alone
    uint32_t gap_ms;               // silence before the file
    uint32_t noise_pulses;         // random pulses in the middle of that silence
    uint32_t glitch_byte;          // 0: none; else the header byte, counted from 1 after
                                   // the pilot, whose first pulse is a TAPE_GLITCH
    tape_damage damage[TAPE_MAX_DAMAGE];
    uint32_t damage_count;
    tape_block cut_block;          // TAPE_BLOCK_NONE, or a block that stops after cut_bytes
                                   // bytes (counted as damage bytes are), 200 ms of silence
                                   // following in place of the rest
    uint32_t cut_bytes;
    bool cut_ends_tape;            // the tape ends at the cut: nothing at all follows
    bool no_header;                // the header block and its repeat are left out (a loader with
                                   // a header block of its own)
    bool bad_checksum;             // the data block's check byte is off (in both copies)
    bool seq;                      // ROM: a sequential file, its header of file type 4 and its
                                   // data in blocks (see tape_seq_blocks); file_type and
                                   // start_address are not used
    // A loader whose parameters come from its boot file (Burner): the
    // parameters that the boot gives and the turbo blocks are written with
    // (the row's, from tape_add_file), and whether the boot is left out. The
    // boot is a ROM file of its own, before the turbo blocks: a header with
    // the file's name and the parameters where the loader keeps them, and a
    // short data block.
    tape_boot_params boot;
    bool no_boot;
};

// A whole tape: its files in order, the silence after them, and the timing.
struct tape_desc {
    tape_file files[TAPE_MAX_FILES];
    int file_count;
    uint32_t trailing_gap_ms;
    uint32_t seed;            // of the jitter, the noise and the data bytes
    uint32_t jitter_percent;  // every pulse within nominal +- this many percent
    int32_t speed_percent;    // the deck runs this much fast (> 0: every pulse is
                              // 100 / (100 + speed) of its length) or slow (< 0)
    uint32_t wow_percent;     // amplitude of the wow: a pulse's length times
                              // 1 + wow / 100 x sin(2 pi TAPE_WOW_HZ t), t the tape time
};

// An empty tape: seed 1, jitter 4 %, no speed error, no wow, 500 ms of
// silence at the end.
void tape_desc_init(tape_desc *tape);

// Appends a file of the given format with defaults (file type 1, start
// 0x0801, 512 data bytes, 1 s of silence before it, no noise, no glitch; a
// boot with the row's pilot byte, sync and bit order, for a loader whose
// parameters come from its boot). The
// name is padded with spaces to 16 bytes. Returns the new file, or nullptr if
// the tape is full or the name longer than 16 bytes.
tape_file *tape_add_file(tape_desc *tape, tape_format format, const uint8_t *name, size_t name_size);

// Number of bytes a file's first header block holds after its pilot (sync
// included; a loader with a single block: up to the header's end), the range
// of tape_file.glitch_byte.
uint32_t tape_header_bytes(tape_format format);

// Whether file `index` of the tape is saved as the next block of the chain
// of the file before: a Visiload file without its boot right after another
// Visiload file follows it at once, without silence, pilot or sync (its
// gap is not used), after the blocks that set the framing its boot
// parameters give where they differ from the file before's.
bool tape_file_chained(const tape_desc *tape, int index);

// Whether the loader saves a header block of its own, one that a file can
// leave out (tape_file.no_header).
bool tape_has_header_block(tape_format format);

// The length in counts that a row's pulse class is written with.
uint32_t tape_class_counts(const tape_loader_row &row, int pulse_class);

// Bytes of a file's block that tape_damage and the cut count, the check byte
// included; 0 for a block the file does not have (a repeat in a turbo
// format, data when the file has none).
uint32_t tape_block_bytes(const tape_file *file, tape_block block);

// Adds a damaged byte; false when the file already has TAPE_MAX_DAMAGE.
bool tape_add_damage(tape_file *file, tape_block block, uint32_t byte);

// Checks the damage and the cut against the file's blocks: nullptr when they
// fit, else a message that tells what does not.
const char *tape_file_problem(const tape_file *file);

// Appends the pulses of the whole tape.
void tape_synthesize(const tape_desc *tape, std::vector<uint32_t> *pulses);

// Replaces every pulse by its two half-waves, as the device times the signal
// when both edges are active (sampling modes 2 and 3).
void tape_split_half_waves(std::vector<uint32_t> *pulses);

// The device's 20-byte dump header for a sampling mode (0..3), machine type
// (0 C64, 1 VIC-20, 2 C16) and video standard (0 PAL, 1 NTSC).
void tape_dump_header(uint8_t header[TAPE_DUMP_HEADER_SIZE], int mode, int machine, int video);

// Appends the samples of one pulse: 0xFFFF for each full 65,536 counts, then
// the rest. 0xFFFF stands for 65,536 counts, so a rest of 65,535 counts cannot
// be told and is sent as 0xFFFE.
void tape_append_samples(std::vector<uint8_t> *dump, uint32_t counts);

// Appends a whole dump: the header, then the samples of every pulse.
void tape_write_dump(const std::vector<uint32_t> &pulses, int mode, int machine, int video,
                     std::vector<uint8_t> *dump);

// The demo tape: named files of the ROM loader, Turbo Tape 250 and the
// Turrican loader.
void tape_demo(tape_desc *tape);

// Appends the demo tape as the device would send it for the sampling command
// with this mode, machine type and video standard (header and samples).
void tape_build_demo(std::vector<uint8_t> *dump, int mode, int machine, int video);
