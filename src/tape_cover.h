// What the whole-file decoder made of every stretch of a tape: each pulse
// lies in a block that was read (from the start of its pilot to its end), in
// a pilot that led to no block, in a pause (silence, a few stray pulses
// between blocks, or hum around a silence: pulses mostly in no reader's
// class), or in a stretch that no reader recognised. A tape whose
// files all pass can still hold a file in a loader nobody read, or a file
// lost whole; these stretches say so.
//
// The readers report the blocks as they end, so the tape is accounted for
// up to a mark that only moves forward: the stretch between the mark and the
// start of the next block is a pause or unrecognised, and the block moves the
// mark to its end. Blocks of two readers that overlap merge. The state is
// small and fixed: the first stretches and pilots of each kind are kept, the
// rest only counted.
#pragma once

#include <cstddef>
#include <cstdint>

// Stretches and pilots kept of each kind.
inline constexpr std::size_t tape_cover_list_max = 16;

// Pulses, outside any block or pilot, below which a stretch is a pause: a
// few stray pulses around the silence between blocks (with a silence, those
// in a reader's class). A byte of the ROM loader has 20 pulses, of a turbo
// loader 8.
inline constexpr std::uint64_t tape_cover_stray_max = 64;

// Pulses between the end of a block and a pilot that makes the pilot the
// block's trailer, when no gap lies between them: the ROM loader follows
// each block with a run of short pulses, after its end marker.
inline constexpr std::uint64_t tape_cover_trailer_slack = 2;

struct tape_stretch {
    std::uint64_t position;  // ticks of the tape before its first pulse
    std::uint64_t ticks;     // its length
    std::uint64_t pulses;
    std::uint8_t loader;     // a pilot: the tape_loader whose pilot it is
};

// A place on the tape, before a pulse, with what came before it.
struct tape_cover_point {
    std::uint64_t pulse;     // pulses
    std::uint64_t position;  // ticks
    std::uint64_t gaps;      // gap pulses
    std::uint64_t strays;    // pulses in no class of any reader, gap pulses aside
};

struct tape_cover {
    std::uint64_t fed[2];         // pulses fed, gap pulses aside: [0] in a class of a reader, [1] in none
    std::uint64_t gaps;           // pulses too long for any loader
    tape_cover_point mark;        // the tape is accounted for up to here
    std::uint64_t mark_pilots;    // pulses of pilots without a block after the mark
    std::uint64_t unrecognised;   // pulses of unrecognised stretches and of pilots without a block
    std::uint32_t stretch_count;  // unrecognised stretches
    std::uint32_t pilot_count;    // pilots that led to no block
    tape_stretch stretches[tape_cover_list_max];  // the first of them
    tape_stretch pilots[tape_cover_list_max];
    tape_cover_point rom_start;       // where the ROM block being read began
    // A turbo block goes on past what its reader reads (the padding of a
    // header, a trailer): the pulses of its classes that follow it without
    // a break are its. The decoder ends the tail at the first other pulse.
    std::uint64_t tail_mask;      // the bits of the reader's class in a class table entry while
                                  // the pulses since the mark are all in the tail; tape_cover_closed
    std::uint64_t tail_end;       // the pulse that ended the tail
    // The latest pilot without a block, to take it back when a block
    // follows it at once: a pulse out of place broke that block's pilot.
    tape_cover_point last_pilot_start;
    std::uint64_t last_pilot_end;
};

// A tail_mask of no class at all: no tail is open. (An entry of the class
// table may use all 64 bits.)
inline constexpr std::uint64_t tape_cover_closed = 0;

// Pulses fed so far, gap pulses included: the index of the current pulse.
[[nodiscard]] inline std::uint64_t tape_cover_pulses(const tape_cover &cover)
{
    return cover.fed[0] + cover.fed[1] + cover.gaps;
}

// The place before the current pulse, at these ticks.
[[nodiscard]] inline tape_cover_point tape_cover_here(const tape_cover &cover, std::uint64_t position)
{
    return {tape_cover_pulses(cover), position, cover.gaps, cover.fed[1]};
}

// Counts the current pulse once it has been read: classes is nonzero when it
// is in a class of some reader; it ends an open tail when it is in none of
// the classes of the tail's reader, tail_classes its bits.
inline void tape_cover_count(tape_cover &cover, std::uint32_t classes, std::uint64_t tail_classes)
{
    if (cover.tail_mask != tape_cover_closed && (tail_classes & cover.tail_mask) == 0) [[unlikely]] {
        cover.tail_mask = tape_cover_closed;
        cover.tail_end = tape_cover_pulses(cover);
    }
    ++cover.fed[classes == 0];
}

// Counts a gap pulse once it has been read: it ends any tail.
inline void tape_cover_count_gap(tape_cover &cover)
{
    if (cover.tail_mask != tape_cover_closed) {
        cover.tail_mask = tape_cover_closed;
        cover.tail_end = tape_cover_pulses(cover);
    }
    ++cover.gaps;
}

void tape_cover_init(tape_cover &cover);

// A block was read from start up to the current pulse, which lies at
// end_position. tail_mask: the bits of the class of the reader that read it
// in an entry of the stream classes, for a turbo block, whose tail then
// counts; tape_cover_closed for a ROM block.
void tape_cover_block(tape_cover &cover, tape_cover_point start, std::uint64_t end_position,
                      std::uint64_t tail_mask);

// A pilot of this loader from start up to the current pulse, at
// end_position, led to no block. Right after a block it is that block's
// trailer; inside a block that is accounted for, or inside the tail of a
// turbo block, it is ignored; a block that follows it at once takes it back
// as its own.
void tape_cover_pilot(tape_cover &cover, std::uint8_t loader, tape_cover_point start, std::uint64_t end_position);

// The end of the tape, at end_position: the stretch after the last block.
void tape_cover_finish(tape_cover &cover, std::uint64_t end_position);

// Tenths of a percent of the tape's pulses that were recognised (in blocks
// that were read and in pauses; a pilot that led to no block hides what
// followed it, so it is not), rounded down: 1000 only when every pulse was;
// 0 for a tape without pulses.
[[nodiscard]] std::uint32_t tape_cover_recognised_permille(const tape_cover &cover);
