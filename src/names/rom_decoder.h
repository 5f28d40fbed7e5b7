// The header decoder of the Commodore ROM tape loader, over an explicit
// state. Internal to the rom module and the interception: the entry point
// rom_loader_find_name keeps one state of its own, and the interception keeps
// one per dump.
//
// A ROM loader block is a pilot of short pulses followed by bytes. Each byte is
// a marker (long, medium), eight data bits least significant first and a
// parity bit; every bit is a pulse pair: (short, medium) is 0, (medium, short)
// is 1. A program header carries the countdown 0x89..0x81 in bytes 1 to 9,
// the file type 1 or 3 in byte 10, two addresses in bytes 11 to 14 and the
// 16-byte file name in bytes 15 to 30. The decoder follows the stream one
// pulse at a time and reads a block only as far as the end of the name.
#pragma once

#include <cstdint>

// A class of pulse values, bounds inclusive, in units of 4 us (a pulse value
// is a sample's 2 MHz count / 8, low 8 bits).
struct rom_pulse_class {
    unsigned char min, max;
};

struct rom_pulse_classes {
    rom_pulse_class short_pulse, medium_pulse, long_pulse;
};

// The ROM loader's pulse classes on a C64. 113 is short and medium.
inline constexpr rom_pulse_classes rom_classes = {
    .short_pulse = {75, 113},
    .medium_pulse = {113, 151},
    .long_pulse = {153, 191},
};

// Short pulses beyond this count confirm a pilot.
inline constexpr std::uint64_t rom_pilot_threshold = 5000;

// Byte ordinals of the header fields.
inline constexpr int rom_countdown_last = 9;
inline constexpr int rom_countdown_base = 0x8A;  // byte n of the countdown is 0x8A - n
inline constexpr int rom_file_type_ordinal = 10;
inline constexpr int rom_name_first = 15;
inline constexpr int rom_name_last = 30;

enum rom_state_id : std::int32_t {
    rom_search_pilot = 0,
    rom_in_pilot = 1,
    rom_marker_medium = 2,
    rom_data_bits = 3,
    rom_parity = 4,
    rom_byte_end = 5,
};

// One decoder's state; zero-initialised at start.
struct rom_state {
    std::int32_t state;
    std::uint64_t pilot_pulses;
    unsigned char p1;          // first pulse of the bit pair being read
    unsigned char bit_halves;  // 1 when the next pulse is the second of a pair
    unsigned char bit_count;   // data bits of the current byte already read
    unsigned char byte;        // byte being assembled, new bits enter at bit 7
    std::int32_t byte_count;   // ordinal of the last completed byte
};

inline bool rom_in_class(rom_pulse_class c, unsigned char v)
{
    return v >= c.min && v <= c.max;
}
inline bool rom_is_short(unsigned char v) { return rom_in_class(rom_classes.short_pulse, v); }
inline bool rom_is_medium(unsigned char v) { return rom_in_class(rom_classes.medium_pulse, v); }
inline bool rom_is_long(unsigned char v) { return rom_in_class(rom_classes.long_pulse, v); }

// Feeds one pulse value (only its low 8 bits count) to the decoder with state
// s. Same contract as rom_loader_find_name. Defined here so that it is inlined
// into each caller: the per-pulse path makes no call.
inline int rom_find_name(rom_state &s, int pulse, unsigned char *name, int reset)
{
    const unsigned char v = static_cast<unsigned char>(pulse);

    if (reset) {
        // The pulse of a reset call is still used: a short one opens a pilot.
        s.state = rom_search_pilot;
        s.pilot_pulses = rom_is_short(v) ? 1 : 0;
        return 0;
    }

    // Most pulses of a dump find the decoder searching, short and not short
    // in no predictable order: tested before the switch, and counted with a
    // select rather than a branch.
    if (s.state == rom_search_pilot) {
        s.pilot_pulses = rom_is_short(v) ? s.pilot_pulses + 1 : 0;
        if (s.pilot_pulses > rom_pilot_threshold)
            s.state = rom_in_pilot;
        return 0;
    }

    switch (s.state) {

    case rom_in_pilot:
        // The pilot may run on for any length; the first long pulse opens the
        // marker of byte 1, anything else that is not short spoils the pilot.
        if (rom_is_short(v))
            return 0;
        s.pilot_pulses = 0;
        if (!rom_is_long(v)) {
            s.state = rom_search_pilot;
            return 0;
        }
        s.state = rom_marker_medium;
        s.byte_count = 0;
        return 0;

    case rom_marker_medium:
        if (!rom_is_medium(v)) {
            s.state = rom_search_pilot;
            return 0;
        }
        s.state = rom_data_bits;
        s.bit_halves = 0;
        s.bit_count = 0;
        return 0;

    case rom_data_bits:
        // The first pulse of a pair is only kept; the pair is judged as a
        // whole on its second pulse. 113 may be either half, so (medium,
        // short) is tried before (short, medium).
        if (s.bit_halves == 0) {
            s.p1 = v;
            s.bit_halves = 1;
            return 0;
        }
        s.bit_halves = 0;
        s.byte = static_cast<unsigned char>(s.byte >> 1);
        if (rom_is_medium(s.p1) && rom_is_short(v)) {
            s.byte = static_cast<unsigned char>(s.byte | 0x80);
        } else if (!(rom_is_short(s.p1) && rom_is_medium(v))) {
            s.state = rom_search_pilot;
            return 0;
        }
        ++s.bit_count;
        if (s.bit_count == 8) {
            s.state = rom_parity;
            s.bit_count = 0;
        }
        return 0;

    case rom_parity:
        // The parity pair is passed over without looking at it.
        if (s.bit_halves == 0) {
            s.bit_halves = 1;
            return 0;
        }
        s.bit_halves = 0;
        ++s.byte_count;
        s.state = rom_byte_end;
        return 0;

    case rom_byte_end:
        // The completed byte counts only once the next marker begins.
        if (!rom_is_long(v)) {
            s.state = rom_search_pilot;
            return 0;
        }
        if (s.byte_count <= rom_countdown_last) {
            if (s.byte != rom_countdown_base - s.byte_count) {
                s.state = rom_search_pilot;
                return 0;
            }
        } else if (s.byte_count == rom_file_type_ordinal) {
            // Program files only: type 1 (relocatable) or 3 (absolute).
            if ((s.byte & ~2) != 1) {
                s.state = rom_search_pilot;
                return 0;
            }
        } else if (s.byte_count >= rom_name_first) {
            name[s.byte_count - rom_name_first] = s.byte;
            if (s.byte_count == rom_name_last) {
                s.state = rom_search_pilot;
                return 1;
            }
        }
        s.state = rom_marker_medium;
        return 0;

    default:
        return 0;
    }
}
