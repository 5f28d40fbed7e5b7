// The header decoder shared by the one-bit-per-pulse turbo loaders (Turbo
// Tape 250, Turrican). Internal to the tt250 and turrican modules and the
// interception: each entry point keeps its own state and calls
// turbo_find_name with its member's row of turbo_members; the interception
// keeps one state per member for each dump.
//
// Such a tape carries one bit per pulse (short 0, long 1), bytes of eight bits
// most significant first with nothing between them, a pilot of identical
// pilot bytes and then a header: a countdown n..1, a file type byte (1 or 2),
// a few bytes without a test and the 16-byte file name.
#pragma once

#include <cstdint>

// The constants that tell one member of the family from another.
struct turbo_member {
    unsigned char short_min, short_max;  // bit 0, bounds inclusive, units of 4 us
    unsigned char long_min, long_max;    // bit 1; tested first, so an overlap reads 1
    std::int32_t countdown_bytes;        // header bytes 1..n hold n, n-1, ..., 1
    std::int32_t file_type_ordinal;      // header byte that must be 1 or 2
    std::int32_t name_first;             // header byte that holds name position 0
    unsigned char pilot_byte;
    std::int32_t pilot_threshold;        // pilot counter a header byte must reach
};

enum turbo_member_id {
    turbo_tt250 = 0,
    turbo_turrican = 1,
};

// The members of the family, indexed by turbo_member_id.
inline constexpr turbo_member turbo_members[2] = {
    // Turbo Tape 250: countdown 9..1 in bytes 1 to 9, file type in byte 10,
    // five bytes without a test, the name in bytes 16 to 31.
    {
        .short_min = 39,
        .short_max = 67,
        .long_min = 67,
        .long_max = 95,
        .countdown_bytes = 9,
        .file_type_ordinal = 10,
        .name_first = 16,
        .pilot_byte = 0x02,
        .pilot_threshold = 960,
    },
    // Turrican loader: countdown 12..1 in bytes 1 to 12, file type in byte 13,
    // five bytes without a test, the name in bytes 19 to 34.
    {
        .short_min = 42,
        .short_max = 68,
        .long_min = 68,
        .long_max = 94,
        .countdown_bytes = 12,
        .file_type_ordinal = 13,
        .name_first = 19,
        .pilot_byte = 0x02,
        .pilot_threshold = 960,
    },
};

// One member's decoder state; zero-initialised at start.
struct turbo_state {
    std::int32_t state;       // 0 search, 1 pilot, 2 header
    unsigned char byte;       // shift register of the latest bits, newest in bit 0
    unsigned char bit_count;  // bits of the current byte already shifted in
    std::int32_t byte_count;  // state 1: pilot counter; state 2: last completed header byte
};

enum turbo_state_id : std::int32_t {
    turbo_search_pilot = 0,
    turbo_in_pilot = 1,
    turbo_in_header = 2,
};

// Feeds one pulse value (only its low 8 bits count) to the decoder of member m
// with state s. Same contract as rom_loader_find_name. Defined here so that it
// is inlined into each member's entry point: the per-pulse path makes no call.
inline int turbo_find_name(const turbo_member &m, turbo_state &s, int pulse,
                           unsigned char *name, int reset)
{
    const unsigned char v = static_cast<unsigned char>(pulse);
    // Bitwise rather than short-circuit tests: the classes of the pulses of a
    // turbo tape come in no predictable order.
    const bool is_long = (v >= m.long_min) & (v <= m.long_max);
    const bool is_short = !is_long & (v >= m.short_min) & (v <= m.short_max);

    if (reset) {
        // The pulse of a reset call is the first bit of the new search.
        s.state = turbo_search_pilot;
        s.byte = is_long ? 1 : 0;
        return 0;
    }

    if (s.state == turbo_search_pilot) {
        // Slide an eight-bit window over the stream until it reads a pilot
        // byte; that finds the bit alignment. Every pulse that is not long,
        // even one in no class, enters as 0.
        s.byte = static_cast<unsigned char>(s.byte << 1 | (is_long ? 1 : 0));
        if (s.byte == m.pilot_byte) {
            s.bit_count = 0;
            s.byte_count = 1;
            s.state = turbo_in_pilot;
        }
        return 0;
    }

    if (s.state == turbo_in_header && s.bit_count == 0) {
        // The last eight pulses completed header byte byte_count. A byte that
        // fails ends the attempt without using this pulse; the search goes on
        // from the rejected byte's bits.
        const std::int32_t ordinal = s.byte_count;
        if (ordinal <= m.countdown_bytes) {
            if (s.byte != m.countdown_bytes + 1 - ordinal) {
                s.state = turbo_search_pilot;
                return 0;
            }
        } else if (ordinal == m.file_type_ordinal) {
            if (s.byte != 1 && s.byte != 2) {
                s.state = turbo_search_pilot;
                return 0;
            }
        } else if (ordinal >= m.name_first) {
            name[ordinal - m.name_first] = s.byte;
            if (ordinal == m.name_first + 15) {
                s.state = turbo_search_pilot;
                return 1;
            }
        }
    }

    // States 1 and 2: shift in one bit; a pulse in no class ends the attempt
    // and stays shifted in as 0.
    s.byte = static_cast<unsigned char>(s.byte << 1 | (is_long ? 1 : 0));
    if (!is_long && !is_short) {
        s.state = turbo_search_pilot;
        return 0;
    }

    if (s.state == turbo_in_pilot) {
        if (s.bit_count != 7) {
            ++s.bit_count;
            return 0;
        }
        s.bit_count = 0;
        ++s.byte_count;
        if (s.byte == m.pilot_byte)
            return 0;
        if (s.byte_count >= m.pilot_threshold) {
            // This first byte that is not a pilot byte is header byte 1.
            s.byte_count = 1;
            s.state = turbo_in_header;
        } else {
            s.state = turbo_search_pilot;
        }
        return 0;
    }

    ++s.bit_count;
    if (s.bit_count == 8) {
        s.bit_count = 0;
        ++s.byte_count;
    }
    return 0;
}
