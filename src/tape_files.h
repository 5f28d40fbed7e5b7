// Whole tape files: every block of the files saved by the Commodore ROM
// loader, by Turbo Tape 250 and by the Turrican loader, read with the checks
// each format carries, and a verdict per file, so that a tape
// preservationist learns whether every file on a tape was read without error.
//
// The decoder takes the pulses of a dump one by one, in counts of the
// device's 2 MHz sample clock, and hands each file to a callback as soon as
// the file is over. It keeps all of its state in a tape_files_state that the
// caller owns, works in that fixed memory (about 300 KiB, most of it the
// decoded data of the blocks being read) and allocates nothing.
//
// Formats, as the decoder reads them:
// - ROM loader: blocks of a pilot of short pulses, then bytes of 20 pulses:
//   a marker (long, medium), eight data bits least significant first and an
//   odd parity bit, each bit a pair (short, medium) for 0 or (medium, short)
//   for 1. A block is a countdown $89..$81 (the first copy) or $09..$01 (the
//   repeat), the payload and an XOR check byte of the payload; on the C64 and
//   the VIC-20 an end marker (long, short) follows, on the C16 nothing. A
//   file is a header block (192 bytes: file type 1 to 5, start and end
//   address, the 16-byte name) and its repeat, then for file types 1 and 3 a
//   data block of end - start bytes and its repeat; for file type 4, a
//   sequential file, blocks of 192 bytes, each the byte 2 and 191 bytes of
//   the file, each with its repeat. File type 5 marks the end of the tape.
// - Turbo Tape 250 and the Turrican loader: one bit per pulse, most
//   significant first, a pilot of $02 bytes, a countdown 9..1 (Turbo Tape
//   250) or 12..1 (Turrican), then an identifier: 1 or 2 opens a header
//   (start and end address, one more byte, the 16-byte name), 0 a data block
//   (end - start bytes and an XOR check byte of them). One copy of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "format/dump_format.h"
#include "format/machine_clocks.h"
#include "loaders/loaders.h"
#include "tape_cover.h"

enum class tape_machine : std::uint8_t { c64 = 0, vic20 = 1, c16 = 2 };
enum class tape_video : std::uint8_t { pal = 0, ntsc = 1 };

// Copies of each block a loader saves: the ROM loader repeats every block,
// the turbo loaders do not.
[[nodiscard]] constexpr int tape_copies(tape_loader loader)
{
    return tape_loader_of(loader).copies;
}
inline constexpr std::size_t tape_files_name_size = 16;

// The largest block: 65,536 data bytes, the check byte, and one byte more to
// tell a block that runs on past its length.
inline constexpr std::size_t tape_files_block_max = 65536 + 2;

// Bytes of a header block that are kept: the ROM loader's 192 and its check
// byte; a turbo loader's, its identifier, fields and name (a name whose
// length is the header's first byte may have up to $54 bytes, as Novaload's
// loader takes).
inline constexpr std::size_t tape_files_header_max = 193;
inline constexpr std::size_t tape_turbo_header_max = 96;
inline constexpr std::size_t tape_counted_name_max = 0x54;
static_assert([] {
    for (const tape_loader_row &row : tape_loaders) {
        const std::size_t check = row.header_check == tape_checksum::none ? 0 : 1;
        const std::size_t most = row.layout == tape_block_layout::rom ? tape_files_header_max : tape_turbo_header_max;
        if (row.header.size + check + (row.header.name_counted ? tape_counted_name_max : 0) > most ||
            row.header.name_length > tape_files_name_size)
            return false;
    }
    return true;
}(), "every loader's header and name fit");

// Offsets of bad bytes that a copy lists.
inline constexpr std::size_t tape_files_first_bad_max = 8;

// Counts of the 2 MHz sample clock that end any block: no loader has a pulse
// this long (4.1 ms), so the signal is gone.
inline constexpr std::uint32_t tape_files_gap_ticks = 8192;

// Entries of the tables of pulse classes: every pulse length up to the
// longest that is in a class of some row on the machine of the slowest
// clock, and one more in none; a longer pulse (at its reader's speed factor)
// is looked up as that last entry.
inline constexpr std::uint32_t tape_files_classes_size = [] {
    std::uint32_t top = 0;
    for (const tape_loader_row &row : tape_loaders) {
        for (int m = 0; m < tape_loader_machines; ++m) {
            top = row.pilot_pulses[m].to > top ? row.pilot_pulses[m].to : top;
            for (const tape_pulse_range &range : row.ranges[m])
                top = range.to > top ? range.to : top;
        }
    }
    std::uint32_t slowest = UINT32_MAX;
    for (const auto &clocks : tape_machine_clocks) {
        for (std::uint32_t clock : clocks)
            slowest = clock < slowest ? clock : slowest;
    }
    // Units of machine cycles / 8 to 2 MHz ticks, rounded up.
    const std::uint64_t ticks_per_unit_num = 8ull * dump_sample_clock_hz;
    return static_cast<std::uint32_t>((std::uint64_t{top} * ticks_per_unit_num + slowest - 1) / slowest) + 1;
}();
static_assert(tape_files_classes_size < tape_files_gap_ticks, "no class reaches a gap");

// How one copy of a block was read.
enum class tape_copy_status : std::uint8_t {
    missing,         // not found on the tape
    ok,              // every byte read, the check byte agrees (turbo header: no check)
    checksum_error,  // every byte read, the check byte disagrees
    read_errors,     // bytes with a parity error, a broken bit or a pulse out of class
    cut_short,       // the block ended before its length
    too_long,        // the block ran on past its length
};

struct tape_copy {
    tape_copy_status status;
    std::uint32_t bytes;      // payload bytes read (countdown, identifier and check byte excluded;
                              // a copy cut short has no check byte)
    std::uint32_t bad_bytes;  // bytes read with an error, the check byte included
    std::uint32_t first_bad[tape_files_first_bad_max];  // payload offsets of the first of them;
                                                        // offset `bytes` is the check byte
    bool checksum_ok;         // the check byte agrees with the payload as read
    std::uint64_t position;   // ticks of the dump before the first pulse of its pilot (turbo
                              // loaders: before the last pulse of the first pilot byte)
    bool through_pilot;       // turbo data: a run of its loader's pilot bytes, as long as a
                              // pilot, and the first sync byte came in it: the data ran on
                              // into another block, its length misread
};

struct tape_block_result {
    tape_copy copy[2];   // ROM loader: the first copy and the repeat; turbo loaders: copy[0]
    bool ok;             // a copy passes (status ok)
    bool copies_differ;  // a byte read without error in both copies differs, or their lengths do
    bool combinable;     // no copy passes, but the copies combine into a block whose check
                         // byte agrees: each byte from a copy that read it without error and,
                         // where both read it well but differ, the one choice of them that
                         // agrees (tape_files_extract writes exactly these bytes)
    bool from_check;     // combinable only through one byte that the copies did not give
                         // (neither read it, or the one that did is wrong), worked out from
                         // the check byte with every other byte read alike in both copies
};

// One file as the tape holds it. A header without its data, and data without
// a header, are files too: their missing part has both copies missing.
struct tape_file_record {
    tape_loader loader;
    bool has_header;          // a header copy was found
    bool data_expected;       // the header announces a data block (ROM file types 1 and 3; turbo always)
    std::uint8_t file_type;   // ROM 1 to 5, turbo 1 or 2; 0 without a header
    std::uint8_t name[tape_files_name_size];  // PETSCII, as saved; spaces without a header
    std::uint16_t start_address;
    std::uint16_t end_address;  // one past the last byte, as saved
    std::uint32_t length;       // data bytes: end - start modulo 65,536, 0 read as 65,536; without
                                // a header or with an unreadable address, the bytes of the longest
                                // data copy read
    std::uint64_t position;     // ticks of the dump before the first pulse of the file's first block
    tape_block_result header;
    tape_block_result data;
    bool good;                  // the header passes in a copy, or its copies combine into one that
                                // passes, and so does the data, if any
    // Each data copy as read, valid during the callback only: payload bytes
    // and the check byte last unless the copy is cut short (empty for a
    // missing copy), and one bit per
    // byte (bit i % 8 of byte i / 8) set for a read error.
    std::span<const std::uint8_t> data_bytes[2];
    std::span<const std::uint8_t> data_bad[2];
    // Each header copy as read, the same way: its bytes, the check byte last
    // for a loader that has one.
    std::span<const std::uint8_t> header_bytes[2];
    std::span<const std::uint8_t> header_bad[2];
    // The header's start or end address could not be read: a byte of it bad
    // in every copy, or read differently by two, in a header that neither
    // passes nor combines. The address field then holds a guess, `length`
    // is that of the longest data copy, and the data block was read to its
    // end marker or gap and judged by its own check byte, as headerless
    // data is.
    bool start_unreadable;
    bool end_unreadable;
    // A sequential file of the ROM loader (a header of file type 4, then
    // blocks of the size of a header that begin with the byte 2, each with
    // its repeat; without its header when the blocks came alone): the
    // blocks read, and those of them that no copy passes. `data` then
    // stands for all the blocks: each copy's status is that of the first
    // block whose copy failed (ok when none did), and its bytes those of the
    // block's copies laid end to end, each with its check byte (193 bytes a
    // whole block): `bytes` the offset of the last check byte, the bad bytes
    // counted over all and listed by their offsets there; it is ok when
    // every block passes in a copy, combinable when every other block
    // combines.
    // `length` is 191 bytes a block, and data_bytes are empty: the blocks
    // went one by one to the callback of tape_files_on_seq_block.
    std::uint32_t seq_blocks;
    std::uint32_t seq_bad_blocks;
    // In the records of that callback only: the block's number, from 1.
    // The record is its file's as far as the tape has come, with `data` and
    // data_bytes the block's (its identifier first), `length` 191.
    std::uint32_t seq_block;
    bool cut_off;               // tape_files_finish ended it: a block of it was cut there, or it
                                // still waited for one
    // The fingerprint of the data as tape_files_extract writes it: its CRC-32
    // and length. The decoder leaves both 0; a caller that wants them sets
    // them during the callback, where the data is.
    std::uint32_t data_crc;
    std::uint32_t data_size;
    // Another turbo loader read the same blocks as well as this one, at a
    // timing that fits as well (within 2 %): the tape does not tell which of
    // the two saved it. `loader` is the one whose reading fit best, or the
    // first in the table when nothing told them apart; `also` the other.
    bool ambiguous;
    tape_loader also;
};

// ROM loader file types of a meaning of their own: a file whose data load
// where its header says, the header of a sequential file and the
// end-of-tape marker.
inline constexpr std::uint8_t tape_rom_type_absolute = 3;  // its data load where its header says
inline constexpr std::uint8_t tape_rom_type_seq = 4;
inline constexpr std::uint8_t tape_rom_type_end = 5;

// Whether the file is a sequential file of the ROM loader: its header says
// so, or blocks of one were found.
[[nodiscard]] inline bool tape_file_sequential(const tape_file_record &file)
{
    return file.seq_blocks > 0 ||
           (file.loader == tape_loader::rom && file.has_header && file.file_type == tape_rom_type_seq);
}

// Where data copy c's first byte lies in the file's data: 0, but for a copy
// cut short of data saved from its last byte down (Wildload), whose bytes
// are the file's last ones: its length less the bytes read, those before
// never read. Without a length that the header gives, the bytes cannot be
// placed: 0, as read.
[[nodiscard]] inline std::uint32_t tape_file_data_from(const tape_file_record &file, int c)
{
    const tape_copy &copy = file.data.copy[c];
    const bool placed = tape_loader_of(file.loader).data_order == tape_data_order::backwards_keyed &&
                        file.has_header && !file.start_unreadable && !file.end_unreadable &&
                        copy.status == tape_copy_status::cut_short && copy.bytes < file.length;
    return placed ? file.length - copy.bytes : 0;
}

// Whether the file's header has a type: the identifier that opens it (the
// ROM loader's file type; 1 or 2 for Turbo Tape 250). A header of a loader
// that saves it with its data in one block has none.
[[nodiscard]] inline bool tape_file_typed(const tape_file_record &file)
{
    const tape_block_layout layout = tape_loader_of(file.loader).layout;
    return file.has_header && (layout == tape_block_layout::rom || layout == tape_block_layout::ident_blocks);
}

// Whether the file is the ROM loader's end-of-tape marker.
[[nodiscard]] inline bool tape_file_end_of_tape(const tape_file_record &file)
{
    return file.loader == tape_loader::rom && file.has_header && file.file_type == tape_rom_type_end;
}

// Called once for every file, when it is over: at the end of its last copy,
// when the tape moves on to another file, when about 3 s of tape pass
// without the block it waits for, or at tape_files_finish.
using tape_files_callback = void (*)(const tape_file_record &file, void *context);

// ---- Decoder state: owned by the caller, read only through the functions ----

// Bytes of a buffer: a block, and room before it for the header of a turbo
// block that holds its data too, whose data lie in the buffer where they lie
// on the tape after the sync (tape_files_state::turbo_pool).
inline constexpr std::size_t tape_files_buffer_size = tape_files_block_max + tape_files_header_max;

// One copy of a block being read or kept: its bytes after the countdown (and
// after the identifier of a turbo block) with a read-error bit per byte.
struct tape_files_buffer {
    std::uint8_t bytes[tape_files_buffer_size];
    std::uint8_t bad[(tape_files_buffer_size + 7) / 8];
};

// How a block came to its end.
enum class tape_block_end : std::uint8_t {
    complete,    // its length reached, or its end marker or a plain end after a whole byte
    gap,         // a pulse of tape_files_gap_ticks or more
    broken,      // too many bad bytes in a row
    overflow,    // more bytes than the largest block
    stream_end,  // tape_files_finish inside the block
};

// What is known of a block while it is read.
struct tape_block_read {
    std::uint32_t count;      // bytes stored
    std::uint32_t bad_count;
    std::uint32_t bad_run;    // bad bytes in a row up to the last one
    std::uint32_t first_bad[tape_files_first_bad_max];
    std::uint64_t position;
    std::uint8_t copy;        // buffer written: 0 first copy, 1 repeat
    bool through_pilot;       // see tape_copy
    std::uint32_t pilot_run;  // turbo data: its loader's pilot bytes in a row up to the last byte
    bool check_failed;        // a check inside the block (a sub-block's) failed
};

// A reader's estimate of the tape's speed while it reads a block (see
// tape_speed_track).
struct tape_speed {
    std::uint32_t tracked;     // the speed factor estimated
    std::uint32_t applied;     // the factor that pulses are classed at
    std::uint32_t byte_ticks;  // ticks of the byte being read
    bool valid;                // the byte before was read without error
};

struct tape_rom_reader {
    std::uint8_t state;
    std::uint8_t pair_first;   // class of the first pulse of a bit pair
    std::uint8_t pulse;        // pulse of the byte being read, 2 to 19
    std::uint8_t byte_error;   // a pulse of this byte did not fit
    std::uint16_t bits;        // bits of the byte being read, the parity bit as bit 8
    std::uint8_t countdown_top[tape_loader_rom_row.sync_length];  // 1 for each countdown byte read
                                                                  // as $89.., 2 as $09..
    std::uint32_t run;         // short pulses in a row while searching
    std::uint64_t run_start;   // ticks before the first of them
    std::uint32_t byte_index;  // bytes of the block completed, countdown included
    tape_block_read block;
    tape_speed speed;             // the tape's speed in a block
    std::uint64_t pilot_ticks;    // ticks of the pulses counted in run
};

// A reader's way through a chain of blocks (tape_loader_chain), inside the
// one data block that the chain is to the decoder: which part of a block
// comes next, and what the blocks before it left for it.
struct tape_chain_read {
    std::uint8_t phase;        // see tape_files_chain.cpp
    std::uint8_t pilot;        // the pilot byte of the block being read or sought
    std::uint8_t next_pilot;   // the pilot byte that the last header named
    std::uint8_t sum;          // the XOR of the block's data so far
    bool ended;                // its trigger was read
    std::uint8_t kept;         // bytes kept of a header or the trigger
    bool kept_bad;             // one of them was read with an error
    std::uint32_t left;        // bytes left of the phase
    std::uint16_t window;      // the latest 16 bits sought, in the order they came
    std::uint32_t seek_bits;   // bits sought since the last pilot byte
    std::uint32_t length;      // the trigger's end less the first block's load address
    std::uint16_t first_load;  // the first block's load address
    std::uint8_t bytes[8];     // a header's or the trigger's bytes
};

struct tape_turbo_reader {
    std::uint8_t entry_shift;  // where its stream's class lies in an entry of stream_classes
    bool lsb_first;            // its row's bit order, or its boot's
    std::uint8_t pilot_byte;   // its row's pilot byte, or its boot's
    std::uint8_t sync_first;   // its row's first sync byte, or its boot's
    std::uint8_t state;
    std::uint8_t shift;        // the latest bits, in the order of a byte
    std::uint8_t bits;         // bits of the byte being read; tape_seek_bits inside a chain of
                               // blocks between two of them, where each bit goes to the seek
                               // for the next one's pilot (tape_chain_seek_bit)
    std::uint8_t byte_error;
    std::uint8_t sync_index;   // next sync byte
    bool one_pairs;            // its row writes a 1 bit as two pulses of class 1
    std::uint8_t pair;         // one_pairs: where a pair of pulses stands (tape_files_read.cpp)
    std::uint8_t fast_classes; // a bit per pulse class that makes a bit of its own at once
    bool header;               // the bytes being read are a header's
    std::int8_t buffer;        // the pool buffer its data block is read into, -1 none
    std::uint8_t check_seed;   // what its data's check starts from: 0, or its boot's
    bool short_header;         // its boot's headers lack their first byte, read as 0
    std::uint32_t base;        // where its data begin in that buffer
    bool broke_off;            // the last attempt broke off in a pilot too short to count
    // Framing that a boot gives (Visiload): where bits starts at each byte,
    // 0, or 256 less the 1 bits that lead each byte (counted up to 0 before
    // its data bits); bytes that lead a header's fields, and those of them
    // still to skip.
    std::uint8_t byte_begin;
    std::uint8_t header_lead;
    std::uint8_t lead_left;
    std::uint32_t pilot_bytes;
    std::uint32_t remaining;   // bytes still to read, UINT32_MAX for data of unknown length
    std::uint8_t sum;          // sub-blocks with checks: the sum of the block's bytes so far
    bool pilot_due;            // the block before said that the next one has a pilot, however short
    std::uint32_t sub_left;    // sub-blocks with checks: data bytes before the next check byte;
                               // sub-blocks that carry their address: data bytes left in this one
    std::uint8_t page;         // sub-blocks that carry their address: the page of the one being read
    std::uint8_t lead;         // ... bytes of the next one's lead read
    std::uint8_t check_due;    // ... bytes due after its data: its check byte, then its tail
    bool page_bad;             // ... its address byte was misread
    std::uint32_t sub_blocks;  // ... sub-blocks begun in the chain
    std::uint64_t lock_position;  // ticks at the end of the first pilot byte
    tape_cover_point start;    // where its block began
    tape_block_read block;
    std::uint8_t header_bytes[tape_turbo_header_max];
    std::uint8_t header_bad[(tape_turbo_header_max + 7) / 8];
    tape_speed speed;          // the tape's speed from the pilot on
};

// The turbo loaders: every row of the table after the ROM loader's, read by
// one reader each; turbo reader r reads row 1 + r.
inline constexpr int tape_turbo_count = tape_loader_count - 1;
static_assert(tape_loaders[0].layout == tape_block_layout::rom, "the ROM loader's row comes first");
static_assert([] {
    for (const tape_loader_row &row : tape_loaders.subspan<1>()) {
        if (row.layout == tape_block_layout::rom || row.encoding == tape_bit_encoding::pulse_pair ||
            row.pilot_kind == tape_pilot_kind::pulses)
            return false;
    }
    return true;
}(), "the rows after the ROM loader's are read by the turbo readers");
static_assert(tape_turbo_count <= 64, "a bit per turbo reader in a 64-bit mask");

// Turbo rows of the same classes and bit order read the same bits. While
// they search for their pilots, the readers of one such stream and one pilot
// byte share a lane: a bit of a 64-bit word in each of 8 steps, so that
// every lane takes a pulse's bit and is held against its pilot byte in a few
// instructions for all of them (see tape_files_read.cpp).
inline constexpr int tape_lanes_max = 60;

// Streams whose rows' pilot is a run of 0 bits: each has a lane that finds
// 8 of them in a row, and then counts them while its readers search.
inline constexpr int tape_zero_streams_max = 6;

// A turbo file waits to be reported until no other turbo loader is still
// reading the stretch of tape it lies on: loaders of one timing may read the
// same blocks, and of the files they make of them, the one whose structure
// and timing fit best is reported (see tape_files_assemble.cpp).
struct tape_pending_file {
    bool used;
    std::int8_t buffer;        // the pool buffer that holds its data, -1 none
    std::uint32_t base;        // where its data begin in that buffer
    std::uint32_t misfit;      // how far its timing is from its loader's: |speed factor - 1|
    std::uint64_t end;         // ticks at the end of its last block
    tape_file_record record;   // its data in the buffer, its header in the two arrays below
    std::uint8_t header_bytes[tape_turbo_header_max];
    std::uint8_t header_bad[(tape_turbo_header_max + 7) / 8];
};
inline constexpr int tape_pending_max = 6;

// Block buffers that the turbo readers share: one is taken when a data block
// begins and given back when its file is reported or let go, so that the
// state stays the same size however many loaders there are. Loaders that
// read the same block at once (a pilot and sync they share, each with a
// header of its own) hold one between them: a block that holds its header
// and data is kept as it lies after the sync, each reader's data from the
// end of its own header on, and each byte is written once and then held
// against the others' reading of it; a reader that reads a byte otherwise
// goes on in a buffer of its own. A file that waits for the others' needs
// one more.
inline constexpr int tape_turbo_pool_size = 3;

// What a reader needs to follow the tape's speed: the nominal length of
// each class in ticks, that of a byte, and the gain of a byte's error.
//
// A deck runs fast or slow and wobbles (wow), and the jitter of the pulses
// comes on top. Each reader keeps its own estimate of the speed, a factor in
// 14-bit fixed point (1 << 14 for a tape at its nominal speed) by which a
// pulse's ticks are multiplied before the classes table is looked up; the
// table stays in nominal lengths.
// - While a reader searches, the factor is 1, and a loader's pilot never
//   changes how the others read: the class of pulses that may be a ROM pilot
//   takes one up to 15 % fast or slow, the turbo classes one about 10 % fast
//   or slow with jitter on top.
// - The ROM reader adds up the ticks of the pilot's pulses; when the pilot
//   ends in a pulse that at the factor nominal short pulse / the pilot's mean
//   is the sync's long one, a block begins at that factor. A turbo reader
//   starts each pilot at 1; a pilot that broke off and is found again at
//   once goes on at the factor it had.
// - In a block, the ticks of each byte are added up; a byte read without
//   error (and after one read without error, so that a lost pulse cannot
//   shift the count) has a known nominal length: 20 pulses of known classes
//   for the ROM loader whatever its bits, and its bits' lengths for a turbo
//   loader. The difference moves the factor by about 1/256 of a pulse's
//   error (a decision-directed loop: slow enough that jitter hardly moves
//   it, fast enough to follow a wow of a few percent at about 1 Hz). A
//   pulse in a block costs an addition, and a multiplication and a look-up
//   while the factor applied is not 1; no pulse's class waits on the one
//   before, and a reader that searches costs what it did without.
// - The factor estimated is clamped to 15 % either way, so that noise or
//   bytes read wrong cannot drag it far, and it ends with its block: a gap,
//   like any end of a block, sends the reader back to the search at 1.
// - The factor applied is 1 while the estimate is near 1, so that a tape
//   that runs true is read at the classes' own edges, where the estimate's
//   error cannot move a pulse with the most jitter out of its class; from
//   there to twice as far it grows to the estimate, beyond it is the
//   estimate. Near is 3 % for a turbo reader, whose estimate bits read wrong
//   pull, and 1 % for the ROM reader, whose bytes have one length whatever
//   their bits: a deck a few percent slow with wow on top is read at its
//   own speed.
struct tape_speed_track {
    std::uint32_t nominal[4];   // per class (index 0, no class, is 0)
    std::uint32_t byte_ticks;   // a ROM byte; a turbo byte of eight 0 bits
    std::int32_t gain;          // of a byte's error, 16-bit fixed point
};

// A file being put together from its blocks.
struct tape_file_build {
    bool open;
    std::uint8_t last_kind;    // what the last block was: 0 none, 1 header, 2 data
    std::uint8_t last_copy;
    std::uint64_t position;
    std::uint64_t last_end;    // ticks at the end of its last block
    tape_copy header[2];
    tape_copy data[2];
    std::uint32_t header_count[2];  // bytes kept of each header copy, check byte included
    std::uint32_t data_count[2];    // bytes stored of each data copy, check byte included
    // A turbo loader's header (the ROM loader's two copies are
    // tape_files_state::rom_header_bytes).
    std::uint8_t header_bytes[tape_turbo_header_max];
    std::uint8_t header_bad[(tape_turbo_header_max + 7) / 8];
    // A sequential file: its blocks so far, each handed on once its copies
    // are read (data holds the one being read), and what they add up to.
    bool seq;
    bool seq_from_check;
    bool seq_copies_differ;
    std::uint32_t seq_blocks;
    std::uint32_t seq_bad_blocks;   // no copy passes
    std::uint32_t seq_lost_blocks;  // nor do the copies combine
    tape_copy seq_copy[2];
    std::uint32_t seq_offset[2];    // bytes of each copy so far, check bytes included
    // A chain of blocks (tape_end_rule::chain) whose trigger was read: the
    // bytes of its program; 0 while not known.
    std::uint32_t chain_length;
};

// Readers of a lane that met its pilot byte once (tape_files_read.cpp):
// they lock on when the next 8 bits are that byte again, and until then
// stay in the search and cost nothing a pulse.
struct tape_lane_arm {
    std::uint64_t readers;  // a bit per reader, none when the lane is not armed
    std::uint64_t pulse;    // the pulse, counted as the tape's cover counts them, that ended the byte
    std::uint64_t end;      // ticks at the end of that pulse
};

struct tape_files_state {
    std::uint64_t classes[tape_files_classes_size];  // per pulse length: the ROM loader's class and
                                                     // the search's bits (tape_files_internal.h)
    std::uint64_t stream_classes[tape_files_classes_size];  // per pulse length: each bit stream's class
    std::uint64_t position;    // ticks fed so far
    std::uint64_t deadline;    // ticks at which an open file is looked at again
    std::uint32_t sample_gap;  // ticks of 0xFFFF samples not yet ended by another sample
    dump_sample_pairing pairing;  // a sample cut between two feeds
    tape_machine machine;
    tape_files_callback callback;
    void *context;
    std::uint32_t files;       // files reported
    std::uint32_t good_files;
    tape_rom_reader rom;
    std::uint64_t lane_steps[7];  // a bit per lane whose latest bits are the first 1 to 7 of its pattern
    std::uint64_t lanes_looked_for;  // a bit per lane whose pattern is looked for
    std::uint64_t lane_not_pattern[8];  // each step's bit of every lane's pattern, inverted
    std::uint64_t boot_lanes_on;     // the lanes of rows whose boot gave their pilot byte
    tape_lane_arm lane_arms[tape_lanes_max];  // each lane's readers that met its pilot byte once
    std::uint32_t zeros[tape_zero_streams_max];  // 0 bits in a row of each stream whose pilot is a run
                                                 // of them, from its lane's 8 on
    std::uint32_t zeros_counted;  // a bit per such stream that counts them
    std::uint64_t searching;   // a bit per turbo reader that searches for a pilot
    std::uint64_t boot_search; // a bit per reader of a row with a boot hook whose boot has been
                               // read and gave a pilot byte that no lane can find: it searches
                               // on its own bits, and its bit of `searching` stays clear
    std::uint8_t pool_free;    // a bit per free buffer of turbo_pool
    tape_turbo_reader turbo[tape_turbo_count];  // indexed by row - 1
    tape_chain_read chains[tape_turbo_count];   // a chained row's data block: its blocks so far
    tape_file_build build[tape_loader_count];  // indexed by tape_loader
    std::uint8_t rom_header_bytes[2][tape_files_header_max];  // the ROM loader's file's header copies
    std::uint8_t rom_header_bad[2][(tape_files_header_max + 7) / 8];
    tape_files_buffer rom_data[2];           // the copies of the ROM block being read or kept
    tape_files_buffer turbo_pool[tape_turbo_pool_size];  // the data blocks the turbo readers read
    std::uint8_t pool_holders[tape_turbo_pool_size];  // readers and waiting files that hold each
    std::uint32_t pool_filled[tape_turbo_pool_size];  // bytes of each written, from its start
    tape_pending_file pending[tape_pending_max];
    // The read-error bits of a file being reported whose data do not begin
    // at a byte of its buffer's bits, from its first data byte on.
    std::uint8_t report_bad[(tape_files_block_max + 7) / 8];
    tape_files_callback seq_callback;        // see tape_files_on_seq_block
    tape_speed_track speed_track[tape_loader_count];  // indexed by tape_loader
    tape_cover cover;          // what the tape's stretches were, read after tape_files_finish
    bool finishing;            // inside tape_files_finish: the files it reports were cut off
};

// ---- Operations ----

// Makes the state ready for a new tape of this machine and video standard;
// callback (which may be null) gets every file.
void tape_files_init(tape_files_state &state, tape_machine machine, tape_video video,
                     tape_files_callback callback, void *context);

// Feeds pulses, each in counts of the 2 MHz sample clock.
void tape_files_feed(tape_files_state &state, std::span<const std::uint32_t> pulses);

// Feeds the sample bytes of a dump as they come after its 20-byte header:
// 16-bit little-endian counts, 0xFFFF standing for 65,536 counts that the
// next sample goes on; a sample may be cut between two calls.
void tape_files_feed_samples(tape_files_state &state, std::span<const std::uint8_t> bytes);

// Feeds one sample of a dump, already paired from its two bytes by the
// caller: the same as its two bytes through tape_files_feed_samples.
void tape_files_feed_sample(tape_files_state &state, std::uint16_t sample);

// Ends the stream: a block being read is cut short there, and every file
// still open is reported, marked cut off. Then state.cover accounts for the
// whole tape.
void tape_files_finish(tape_files_state &state);

// Hands every block of a sequential file, once its copies are read, to
// callback (with the context of tape_files_init), before the file itself
// goes to the file callback. The decoder keeps no more than one block of a
// sequential file, however long the file: a caller that wants the file's
// bytes takes them from each block with tape_files_extract. Call after
// tape_files_init, which sets none.
void tape_files_on_seq_block(tape_files_state &state, tape_files_callback callback);

// Writes the file's data as well as it can be had: a copy that passes, else
// the combination that makes the data combinable, else each byte from a copy
// that read it without error, else the copy with the fewest bad bytes.
// Returns the number of bytes written, at most out.size(), and 0 for a file
// without data. For a block of a sequential file (a record
// of the block callback), its 191 bytes after the identifier; for the
// sequential file itself, 0.
[[nodiscard]] std::size_t tape_files_extract(const tape_file_record &file, std::span<std::uint8_t> out);

// Text for a status and a loader, for reports.
[[nodiscard]] const char *tape_copy_status_text(tape_copy_status status);
[[nodiscard]] const char *tape_loader_text(tape_loader loader);
