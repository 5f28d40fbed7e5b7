#include "rom.h"

#include <cstdint>

// A ROM loader block is a pilot of short pulses followed by bytes. Each byte is
// a marker (long, medium), eight data bits least significant first and a
// parity bit; every bit is a pulse pair: (short, medium) is 0, (medium, short)
// is 1. A program header carries the countdown 0x89..0x81 in bytes 1 to 9,
// the file type 1 or 3 in byte 10, two addresses in bytes 11 to 14 and the
// 16-byte file name in bytes 15 to 30. The decoder follows the stream one
// pulse at a time and reads a block only as far as the end of the name.

namespace {

// Pulse classes in units of 4 us, bounds inclusive. 113 is short and medium.
constexpr unsigned char rom_short_min = 75;
constexpr unsigned char rom_short_max = 113;
constexpr unsigned char rom_medium_min = 113;
constexpr unsigned char rom_medium_max = 151;
constexpr unsigned char rom_long_min = 153;
constexpr unsigned char rom_long_max = 191;

// Short pulses beyond this count confirm a pilot.
constexpr std::uint64_t rom_pilot_threshold = 5000;

// Byte ordinals of the header fields.
constexpr int rom_countdown_last = 9;
constexpr int rom_countdown_base = 0x8A;  // byte n of the countdown is 0x8A - n
constexpr int rom_file_type_ordinal = 10;
constexpr int rom_name_first = 15;
constexpr int rom_name_last = 30;

enum rom_state_id : std::int32_t {
    rom_search_pilot = 0,
    rom_in_pilot = 1,
    rom_marker_medium = 2,
    rom_data_bits = 3,
    rom_parity = 4,
    rom_byte_end = 5,
};

struct rom_state {
    std::int32_t state;
    std::uint64_t pilot_pulses;
    unsigned char p1;          // first pulse of the bit pair being read
    unsigned char bit_halves;  // 1 when the next pulse is the second of a pair
    unsigned char bit_count;   // data bits of the current byte already read
    unsigned char byte;        // byte being assembled, new bits enter at bit 7
    std::int32_t byte_count;   // ordinal of the last completed byte
};

// The one decoder state of the run; zero when the program starts.
rom_state rom;

inline bool rom_is_short(unsigned char v) { return v >= rom_short_min && v <= rom_short_max; }
inline bool rom_is_medium(unsigned char v) { return v >= rom_medium_min && v <= rom_medium_max; }
inline bool rom_is_long(unsigned char v) { return v >= rom_long_min && v <= rom_long_max; }

}  // namespace

int rom_loader_find_name(int pulse, unsigned char *name, int reset)
{
    const unsigned char v = static_cast<unsigned char>(pulse);

    if (reset) {
        // The pulse of a reset call is still used: a short one opens a pilot.
        rom.state = rom_search_pilot;
        rom.pilot_pulses = rom_is_short(v) ? 1 : 0;
        return 0;
    }

    // Most pulses of a dump find the decoder searching, short and not short
    // in no predictable order: tested before the switch, and counted with a
    // select rather than a branch.
    if (rom.state == rom_search_pilot) {
        rom.pilot_pulses = rom_is_short(v) ? rom.pilot_pulses + 1 : 0;
        if (rom.pilot_pulses > rom_pilot_threshold)
            rom.state = rom_in_pilot;
        return 0;
    }

    switch (rom.state) {

    case rom_in_pilot:
        // The pilot may run on for any length; the first long pulse opens the
        // marker of byte 1, anything else that is not short spoils the pilot.
        if (rom_is_short(v))
            return 0;
        rom.pilot_pulses = 0;
        if (!rom_is_long(v)) {
            rom.state = rom_search_pilot;
            return 0;
        }
        rom.state = rom_marker_medium;
        rom.byte_count = 0;
        return 0;

    case rom_marker_medium:
        if (!rom_is_medium(v)) {
            rom.state = rom_search_pilot;
            return 0;
        }
        rom.state = rom_data_bits;
        rom.bit_halves = 0;
        rom.bit_count = 0;
        return 0;

    case rom_data_bits:
        // The first pulse of a pair is only kept; the pair is judged as a
        // whole on its second pulse. 113 may be either half, so (medium,
        // short) is tried before (short, medium).
        if (rom.bit_halves == 0) {
            rom.p1 = v;
            rom.bit_halves = 1;
            return 0;
        }
        rom.bit_halves = 0;
        rom.byte = static_cast<unsigned char>(rom.byte >> 1);
        if (rom_is_medium(rom.p1) && rom_is_short(v)) {
            rom.byte = static_cast<unsigned char>(rom.byte | 0x80);
        } else if (!(rom_is_short(rom.p1) && rom_is_medium(v))) {
            rom.state = rom_search_pilot;
            return 0;
        }
        ++rom.bit_count;
        if (rom.bit_count == 8) {
            rom.state = rom_parity;
            rom.bit_count = 0;
        }
        return 0;

    case rom_parity:
        // The parity pair is passed over without looking at it.
        if (rom.bit_halves == 0) {
            rom.bit_halves = 1;
            return 0;
        }
        rom.bit_halves = 0;
        ++rom.byte_count;
        rom.state = rom_byte_end;
        return 0;

    case rom_byte_end:
        // The completed byte counts only once the next marker begins.
        if (!rom_is_long(v)) {
            rom.state = rom_search_pilot;
            return 0;
        }
        if (rom.byte_count <= rom_countdown_last) {
            if (rom.byte != rom_countdown_base - rom.byte_count) {
                rom.state = rom_search_pilot;
                return 0;
            }
        } else if (rom.byte_count == rom_file_type_ordinal) {
            // Program files only: type 1 (relocatable) or 3 (absolute).
            if ((rom.byte & ~2) != 1) {
                rom.state = rom_search_pilot;
                return 0;
            }
        } else if (rom.byte_count >= rom_name_first) {
            name[rom.byte_count - rom_name_first] = rom.byte;
            if (rom.byte_count == rom_name_last) {
                rom.state = rom_search_pilot;
                return 1;
            }
        }
        rom.state = rom_marker_medium;
        return 0;

    default:
        return 0;
    }
}
