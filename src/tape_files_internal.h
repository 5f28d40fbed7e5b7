// What the pulse readers of the whole-file decoder (tape_files_read.cpp) and
// the putting together of files (tape_files_assemble.cpp) share. Internal to
// the tape_files module.
#pragma once

#include <cstdint>
#include <span>

#include "tape_files.h"

// Each entry of tape_files_state::classes, for a pulse length: the ROM
// loader's class in bits 0-1, bit 2 set for a pulse that may belong to a ROM
// pilot, bit 3 for one in a class of some turbo reader; from bit 4 on, a bit
// per lane of the search (see tape_files_read.cpp). The entries of
// tape_files_state::stream_classes give the class of each bit stream in two
// bits, stream g's at bit 2g.
enum : std::uint32_t {
    tape_class_none = 0,
    tape_class_short = 1,   // ROM loader
    tape_class_medium = 2,
    tape_class_long = 3,
    tape_class_zero = 1,    // turbo loaders: bit 0
    tape_class_one = 2,     // turbo loaders: bit 1
    tape_class_rom_pilot = 0x4,
    tape_class_turbo = 0x8,
    tape_class_readers = 0xB,    // in a class of some reader
};
// Streams whose classes fit an entry of stream_classes.
inline constexpr int tape_streams_max = 32;
inline constexpr int tape_class_lane_shift = 4;  // the first lane's bit
static_assert(tape_class_lane_shift + tape_lanes_max <= 64, "the lanes' bits fit an entry");
static_assert(2 * tape_streams_max <= 64, "two bits a stream in an entry of stream_classes");

// Reader states.
enum : std::uint8_t {
    tape_rom_search = 0,  // counting short pulses
    tape_rom_kind,        // after a long pulse: medium opens a byte, short ends the block
    tape_rom_bits,        // the bit pairs of a byte
    tape_rom_marker,      // a byte is complete: its successor's long pulse is due
    tape_rom_lost,        // that pulse was not long: the next one tells what happened
};

enum : std::uint8_t {
    tape_turbo_search = 0,  // sliding over the bits for a pilot byte
    tape_turbo_pilot,       // whole pilot bytes
    tape_turbo_sync,        // the sync bytes
    tape_turbo_ident,       // the identifier byte
    tape_turbo_block,       // header or data bytes
};

// Bad bytes in a row that end a block: the signal has been lost.
inline constexpr std::uint32_t tape_bad_run_max = 16;

inline bool tape_bit_set(const std::uint8_t *bits, std::uint32_t i)
{
    return ((bits[i >> 3] >> (i & 7)) & 1) != 0;
}

inline void tape_bit_put(std::uint8_t *bits, std::uint32_t i, bool value)
{
    const auto mask = static_cast<std::uint8_t>(1u << (i & 7));
    bits[i >> 3] = static_cast<std::uint8_t>(value ? bits[i >> 3] | mask : bits[i >> 3] & ~mask);
}

// Counts a byte stored at offset i of a block.
inline void tape_block_count(tape_block_read &block, std::uint32_t i, bool bad)
{
    if (!bad) {
        block.bad_run = 0;
        return;
    }
    if (block.bad_count < tape_files_first_bad_max)
        block.first_bad[block.bad_count] = i;
    ++block.bad_count;
    ++block.bad_run;
}

// Called by the readers; defined in tape_files_assemble.cpp.

// A ROM block's countdown is read and tells the copy: the file that holds
// data in that copy's buffer is reported first.
void tape_rom_block_begins(tape_files_state &state, std::uint8_t copy);

// A ROM block is over: it joins a file, which may then be reported.
void tape_rom_block_ends(tape_files_state &state, tape_block_end end);

// What a turbo reader's data block is to hold, from the header before it.
struct tape_turbo_expect {
    bool announced;      // a header waits for this data
    std::uint32_t bytes; // bytes to read, the check byte included; UINT32_MAX when the header's
                         // address is unreadable or no header waits (read to the end)
};
[[nodiscard]] tape_turbo_expect tape_turbo_data_expected(const tape_files_state &state, int reader);

// A turbo block is over: a header block, the header of a block that holds
// its data too (the reader then goes on to read the data), or data.
void tape_turbo_block_ends(tape_files_state &state, int reader, tape_block_end end);

// A chain of sub-blocks that carry their address broke off before its
// second lead: nothing shows that it was one. The file its first lead
// opened is forgotten, unreported.
void tape_turbo_chain_dropped(tape_files_state &state, int reader);

// Takes a free buffer of the turbo pool, reporting waiting files when none
// is free; -1 when none can be had.
[[nodiscard]] int tape_turbo_claim(tape_files_state &state);

// Gives a hold on a buffer of the turbo pool back, and the buffer with the
// last; -1, no buffer, is let be.
inline void tape_turbo_free(tape_files_state &state, int buffer)
{
    if (buffer >= 0 && --state.pool_holders[buffer] == 0)
        state.pool_free = static_cast<std::uint8_t>(state.pool_free | 1u << buffer);
}

// A ROM header's payload was read without error: a row whose boot it is
// takes its parameters from it (tape_files_boot.cpp).
void tape_boot_header(tape_files_state &state, std::span<const std::uint8_t> header);

// A ROM data file was read without error: a row whose boot it is takes its
// parameters from it (tape_files_boot.cpp).
void tape_boot_data(tape_files_state &state, std::uint16_t start, std::span<const std::uint8_t> data);

// A block of a row whose blocks set the next one's framing was read to its
// end: the reader takes the framing it sets (tape_files_boot.cpp).
void tape_boot_frame_next(tape_files_state &state, int reader);

// A turbo reader whose boot was read searches for the pilot byte that it
// gave: in a lane of its own, or, where a lane cannot find it (a pilot byte
// of 0, bytes led by bits of their own), on its own bits, taking every pulse
// (tape_files_read.cpp).
void tape_turbo_boot_search(tape_files_state &state, int reader);

// The tape has reached state.deadline: files that waited too long for a block
// are reported.
void tape_files_deadline(tape_files_state &state);

// Reports every file still open, in tape order.
void tape_files_close_all(tape_files_state &state);

// ---- Chains of blocks (tape_files_chain.cpp) ----
//
// A chained row's blocks (tape_loader_chain) are read as one data block of
// the decoder: its first block's header is the file's header, and from its
// data on the reader hands each byte to tape_chain_byte, which says what the
// byte is. Between two blocks the reader seeks the next pilot byte, named by
// the header before, bit by bit (tape_chain_seek_bit): a pilot that no lane
// searches for, sought only by a reader inside a chain.

// What the reader does with a byte of a chain.
enum class tape_chain_step : std::uint8_t {
    store,   // a data byte: kept
    skip,    // framing: not kept
    seek,    // not what was due between blocks: the next pilot byte is sought bit by bit
    end,     // the trigger is read: the chain is over
    broken,  // its framing cannot be read on: the chain is cut there
};

// The chain begins with its first block's data, after the header `header`.
void tape_chain_begin(tape_chain_read &chain, const tape_loader_row &row, const std::uint8_t *header, bool bad);

// A byte of the chain, read with an error or not; a failed block check is
// marked in block.
[[nodiscard]] tape_chain_step tape_chain_byte(tape_chain_read &chain, const tape_loader_row &row,
                                              tape_block_read &block, std::uint8_t byte, bool bad);

// tape_turbo_reader::bits of a reader that seeks between two blocks of a
// chain: never a count of bits (0 to 8), so that each pulse leaves the bit
// loop, and the reader's bits stand for its state without a flag to load.
inline constexpr std::uint8_t tape_seek_bits = 0x40;

// How a seek between two blocks goes on.
enum class tape_chain_seek : std::uint8_t {
    going,  // not found yet
    found,  // the bits so far end in the next block's pilot byte and its complement, the
            // first sync byte: the reader is now in the step of its bytes
    lost,   // sought too long: the chain is cut
};

// While seeking: a bit in, in the row's bit order.
[[nodiscard]] tape_chain_seek tape_chain_seek_bit(tape_chain_read &chain, bool bit, bool lsb_first);
