#include "tape_cover.h"

namespace {

void keep(tape_stretch (&list)[tape_cover_list_max], std::uint32_t &count, const tape_stretch &stretch)
{
    if (count < tape_cover_list_max)
        list[count] = stretch;
    ++count;
}

// The stretch from the mark to end_pulse holds no block: a pause when it has
// few pulses besides its pilots and the tail of the block before, or mostly
// gap pulses; else unrecognised.
void close_stretch(tape_cover &c, std::uint64_t end_pulse, std::uint64_t end_position)
{
    if (end_pulse <= c.mark_pulse)
        return;
    const std::uint64_t pulses = end_pulse - c.mark_pulse;
    const std::uint64_t tail = (c.tail_mask != tape_cover_closed ? end_pulse : c.tail_end) - c.mark_pulse;
    const std::uint64_t known = c.mark_pilots + tail;
    const std::uint64_t rest = pulses - (known < pulses ? known : pulses);
    const std::uint64_t gaps = c.gaps - c.mark_gaps;
    if (rest >= tape_cover_stray_max && gaps * 2 < rest) {
        c.unrecognised += rest;
        keep(c.stretches, c.stretch_count, {c.mark_position, end_position - c.mark_position, pulses, 0});
    }
}

void move_mark(tape_cover &c, std::uint64_t end_position, std::uint8_t tail_mask)
{
    c.mark_pulse = c.pulses;
    c.mark_position = end_position;
    c.mark_gaps = c.gaps;
    c.mark_pilots = 0;
    c.tail_mask = tail_mask;
    c.tail_end = c.pulses;
}

}  // namespace

void tape_cover_init(tape_cover &cover)
{
    cover = tape_cover{};
    cover.tail_mask = tape_cover_closed;
}

void tape_cover_block(tape_cover &cover, std::uint64_t start_pulse, std::uint64_t start_position,
                      std::uint64_t end_position, std::uint8_t tail_mask)
{
    if (cover.pulses <= cover.mark_pulse)
        return;  // inside a block already accounted for
    const tape_cover_pilot_end &last = cover.last_pilot;
    if (last.end_pulse > cover.mark_pulse && last.gaps == cover.gaps &&
        start_pulse <= last.end_pulse + tape_cover_trailer_slack) {
        // The pilot before is this block's, broken by a pulse out of place.
        const std::uint64_t pulses = last.end_pulse - last.start_pulse;
        cover.mark_pilots -= pulses;
        cover.unrecognised -= pulses;
        --cover.pilot_count;
        start_pulse = last.start_pulse;
        start_position = last.position;
        cover.last_pilot = {};
    }
    if (start_pulse > cover.mark_pulse) {
        // No gap pulse lies inside a block: those before its start are the
        // stretch's.
        close_stretch(cover, start_pulse, start_position);
    }
    move_mark(cover, end_position, tail_mask);
}

void tape_cover_pilot(tape_cover &cover, std::uint8_t loader, std::uint64_t start_pulse, std::uint64_t start_position,
                      std::uint64_t end_position)
{
    if (start_pulse < cover.mark_pulse || cover.tail_mask != tape_cover_closed)
        return;  // inside a block, or its tail: a header's padding can look like a pilot
    if (cover.mark_pulse > 0 && start_pulse <= cover.mark_pulse + tape_cover_trailer_slack &&
        cover.gaps == cover.mark_gaps) {
        move_mark(cover, end_position, tape_cover_closed);
        return;
    }
    const std::uint64_t pulses = cover.pulses - start_pulse;
    cover.mark_pilots += pulses;
    cover.unrecognised += pulses;
    cover.last_pilot = {start_position, start_pulse, cover.pulses, cover.gaps};
    keep(cover.pilots, cover.pilot_count, {start_position, end_position - start_position, pulses, loader});
}

void tape_cover_finish(tape_cover &cover, std::uint64_t end_position)
{
    close_stretch(cover, cover.pulses, end_position);
    move_mark(cover, end_position, tape_cover_closed);
}

std::uint32_t tape_cover_recognised_permille(const tape_cover &cover)
{
    if (cover.pulses == 0)
        return 0;
    const std::uint64_t recognised = cover.pulses - cover.unrecognised;
    return static_cast<std::uint32_t>(recognised * 1000 / cover.pulses);
}
