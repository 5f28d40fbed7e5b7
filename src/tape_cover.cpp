#include "tape_cover.h"

namespace {

void keep(tape_stretch (&list)[tape_cover_list_max], std::uint32_t &count, const tape_stretch &stretch)
{
    if (count < tape_cover_list_max)
        list[count] = stretch;
    ++count;
}

// The stretch from the mark to end holds no block. Besides its pilots and
// the tail of the block before, it is a pause when it has few pulses, or
// when it holds a silence and few of its pulses are in a reader's class or
// no more than eight times as many are in one as in none (hum and dropouts
// around the silence between files, whose pulses have any length: the
// readers' classes together span 140 us to 1.65 ms, Snakeload 5.0 T2's 1
// bit, so that more than three quarters of them may fall into one); else
// unrecognised: a signal that no reader knows, nearly all of whose pulses
// lie in some class.
void close_stretch(tape_cover &c, const tape_cover_point &end)
{
    if (end.pulse <= c.mark.pulse)
        return;
    const std::uint64_t pulses = end.pulse - c.mark.pulse;
    const std::uint64_t tail = (c.tail_mask != tape_cover_closed ? end.pulse : c.tail_end) - c.mark.pulse;
    const std::uint64_t known = c.mark_pilots + tail;
    const std::uint64_t rest = pulses - (known < pulses ? known : pulses);
    const std::uint64_t gaps = end.gaps - c.mark.gaps;
    const std::uint64_t out = gaps + (end.strays - c.mark.strays);
    const std::uint64_t in = rest - (out < rest ? out : rest);
    const bool signal = gaps == 0 ? rest >= tape_cover_stray_max : in >= tape_cover_stray_max && in > 8 * out;
    if (signal) {
        c.unrecognised += rest;
        keep(c.stretches, c.stretch_count, {c.mark.position, end.position - c.mark.position, pulses, 0});
    }
}

void move_mark(tape_cover &c, std::uint64_t end_position, std::uint64_t tail_mask)
{
    c.mark = tape_cover_here(c, end_position);
    c.mark_pilots = 0;
    c.tail_mask = tail_mask;
    c.tail_end = c.mark.pulse;
}

}  // namespace

void tape_cover_init(tape_cover &cover)
{
    cover = tape_cover{};
    cover.tail_mask = tape_cover_closed;
}

void tape_cover_block(tape_cover &cover, tape_cover_point start, std::uint64_t end_position, std::uint64_t tail_mask)
{
    const std::uint64_t now = tape_cover_pulses(cover);
    if (now <= cover.mark.pulse)
        return;  // inside a block already accounted for
    if (cover.last_pilot_end > cover.mark.pulse && cover.last_pilot_start.gaps == cover.gaps &&
        start.pulse <= cover.last_pilot_end + tape_cover_trailer_slack) {
        // The pilot before is this block's, broken by a pulse out of place.
        const std::uint64_t pulses = cover.last_pilot_end - cover.last_pilot_start.pulse;
        cover.mark_pilots -= pulses;
        cover.unrecognised -= pulses;
        --cover.pilot_count;
        start = cover.last_pilot_start;
        cover.last_pilot_end = 0;
    }
    // No gap pulse lies inside a block: those before its start are the
    // stretch's.
    if (start.pulse > cover.mark.pulse)
        close_stretch(cover, start);
    move_mark(cover, end_position, tail_mask);
}

void tape_cover_pilot(tape_cover &cover, std::uint8_t loader, tape_cover_point start, std::uint64_t end_position)
{
    if (start.pulse < cover.mark.pulse || cover.tail_mask != tape_cover_closed)
        return;  // inside a block, or its tail: a header's padding can look like a pilot
    if (cover.mark.pulse > 0 && start.pulse <= cover.mark.pulse + tape_cover_trailer_slack &&
        start.gaps == cover.mark.gaps) {
        move_mark(cover, end_position, tape_cover_closed);
        return;
    }
    const std::uint64_t now = tape_cover_pulses(cover);
    const std::uint64_t pulses = now - start.pulse;
    if (cover.last_pilot_end > cover.mark.pulse && start.pulse < cover.last_pilot_end) {
        // Another loader's reader took pulses of the pilot before for a
        // pilot of its own: only those after it are new, and the two count
        // as one stretch of pilot.
        const std::uint64_t added = now > cover.last_pilot_end ? now - cover.last_pilot_end : 0;
        cover.mark_pilots += added;
        cover.unrecognised += added;
        cover.last_pilot_end += added;
    } else {
        cover.mark_pilots += pulses;
        cover.unrecognised += pulses;
        cover.last_pilot_start = start;
        cover.last_pilot_end = now;
    }
    keep(cover.pilots, cover.pilot_count, {start.position, end_position - start.position, pulses, loader});
}

void tape_cover_finish(tape_cover &cover, std::uint64_t end_position)
{
    close_stretch(cover, tape_cover_here(cover, end_position));
    move_mark(cover, end_position, tape_cover_closed);
}

std::uint32_t tape_cover_recognised_permille(const tape_cover &cover)
{
    const std::uint64_t pulses = tape_cover_pulses(cover);
    if (pulses == 0)
        return 0;
    return static_cast<std::uint32_t>((pulses - cover.unrecognised) * 1000 / pulses);
}
