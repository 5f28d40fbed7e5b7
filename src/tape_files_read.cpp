// The pulse readers of the whole-file decoder: each pulse goes to the ROM
// loader's reader and to a reader for every turbo row of the table of
// loaders, each of which classifies it through a table built for the
// machine's clock, at its own speed factor (tape_speed_track), and turns
// pulses into the bytes of blocks. Turbo readers that search for a pilot
// share a stream of bits per timing. What a block means is left to
// tape_files_assemble.cpp.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "tape_files.h"
#include "format/dump_format.h"
#include "tape_files_internal.h"
#include "tape_pulses.h"
#include "loaders/loaders.h"

namespace {

constexpr const tape_loader_row &rom_row = tape_loader_rom_row;

// The row of turbo reader r.
constexpr const tape_loader_row &turbo_row(int r)
{
    return tape_loaders[static_cast<std::size_t>(1 + r)];
}

constexpr tape_loader turbo_loader(int r)
{
    return static_cast<tape_loader>(1 + r);
}

// Whether two turbo rows read pulses as the same bits.
constexpr bool same_timing(const tape_loader_row &a, const tape_loader_row &b)
{
    if (a.order != b.order)
        return false;
    for (int m = 0; m < tape_loader_machines; ++m) {
        for (int c = 0; c < 2; ++c) {
            if (a.ranges[m][c].from != b.ranges[m][c].from || a.ranges[m][c].to != b.ranges[m][c].to)
                return false;
        }
    }
    return true;
}

// The tables below are built from the turbo rows (the table's rows after the
// ROM loader's), and could be from any other rows: a check below builds
// them for a table as large as the decoder takes, and for tables that
// exceed it.
using turbo_rows = std::span<const tape_loader_row>;

// The turbo rows of the table of loaders: reader r reads rows[r].
constexpr turbo_rows table_turbo_rows = tape_loaders.subspan<1>();

// Readers that rows can have: a bit each in a 64-bit mask.
inline constexpr std::size_t rows_max = 64;

// The bit stream of each turbo reader: readers of the same timing share one,
// numbered in the order of their first reader. A count of 0 for rows that
// need more streams than an entry of stream_classes holds.
struct stream_table {
    std::uint8_t of[rows_max];
    std::uint8_t first[rows_max];  // a reader of each stream
    int count;
};

constexpr stream_table make_streams(turbo_rows rows)
{
    stream_table t{};
    if (rows.size() > rows_max)
        return stream_table{};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        int g = 0;
        while (g < t.count && !same_timing(rows[t.first[g]], rows[r]))
            ++g;
        if (g == tape_streams_max)
            return stream_table{};
        if (g == t.count)
            t.first[t.count++] = static_cast<std::uint8_t>(r);
        t.of[r] = static_cast<std::uint8_t>(g);
    }
    return t;
}

constexpr stream_table streams = make_streams(table_turbo_rows);
static_assert(streams.count > 0 && streams.count <= tape_streams_max,
              "every stream's class fits an entry of the class table");

// Where stream g's class lies in an entry of stream_classes.
constexpr int stream_entry_shift(int g)
{
    return 2 * g;
}

// ---- The search's lanes ---------------------------------------------------------
//
// A lane is a pattern of 8 bits that the search looks for in one stream:
// a pilot byte that rows of the stream have, in their bit order, or, for a
// stream whose rows' pilot is a run of 0 bits, 8 of them (its bits there
// are set for a pulse not in class 0, so that a pulse in no class breaks
// the run). Each pulse's bit for every lane is one bit of its class table
// entry, and every lane is looked for at once, one bit of a word each
// (shift-and): the word of step j holds the lanes whose latest j + 1 bits
// are the first j + 1 of their pattern. A pulse in no class enters a lane
// of a pilot byte as a 0 bit.

struct lane_table {
    int count;
    std::uint8_t stream[tape_lanes_max];
    std::uint8_t pilot[tape_lanes_max];
    std::uint64_t readers[tape_lanes_max];  // a bit per turbo reader
    std::uint64_t zero_runs;                // a bit per lane of a run of 0 bits
    // Rows whose pilot byte and bit order a boot gives have a lane each,
    // whose pattern is set when the boot is read: the lanes, and each
    // reader's (-1 none).
    std::uint64_t boot_lanes;
    std::int8_t boot_lane[rows_max];
    // Each step's bit of every lane's pattern, inverted: the pattern's
    // step-th bit in the order the bits come.
    std::uint64_t not_pattern[8];
    // Streams whose rows' pilot is a run of 0 bits, their lanes, and the
    // fewest bits that make one.
    int zero_count;
    std::uint8_t zero_stream[tape_zero_streams_max];
    std::uint8_t zero_lane[tape_zero_streams_max];
    std::uint32_t zero_min[tape_zero_streams_max];
};

// Returns a table of no lanes for rows that need more lanes or more streams
// with a pilot of 0 bits than the decoder has.
constexpr lane_table make_lanes(turbo_rows rows, const stream_table &row_streams)
{
    lane_table t{};
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const tape_loader_row &row = rows[r];
        // A row whose pilot byte a boot gives searches on its own.
        if (row.pilot_kind != tape_pilot_kind::byte || row.boot != tape_boot::none)
            continue;
        const bool lsb = row.order == tape_bit_order::lsb_first;
        int lane = 0;
        while (lane < t.count && (t.stream[lane] != row_streams.of[r] || t.pilot[lane] != row.pilot_byte ||
                                  (t.zero_runs >> lane & 1) != 0))
            ++lane;
        if (lane == t.count) {
            if (t.count == tape_lanes_max)
                return lane_table{};  // too many: fails the assertion below
            t.stream[t.count] = row_streams.of[r];
            t.pilot[t.count] = row.pilot_byte;
            for (int step = 0; step < 8; ++step) {
                const int bit = lsb ? step : 7 - step;
                if ((row.pilot_byte >> bit & 1) == 0)
                    t.not_pattern[step] |= std::uint64_t{1} << t.count;
            }
            ++t.count;
        }
        t.readers[lane] |= std::uint64_t{1} << r;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const tape_loader_row &row = rows[r];
        t.boot_lane[r] = -1;
        if (row.pilot_kind != tape_pilot_kind::byte || row.boot == tape_boot::none)
            continue;
        if (t.count == tape_lanes_max)
            return lane_table{};
        t.boot_lane[r] = static_cast<std::int8_t>(t.count);
        t.stream[t.count] = row_streams.of[r];
        t.readers[t.count] = std::uint64_t{1} << r;
        t.boot_lanes |= std::uint64_t{1} << t.count;
        ++t.count;
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const tape_loader_row &row = rows[r];
        if (!tape_pilot_of_zero_bits(row.pilot_kind))
            continue;
        int z = 0;
        while (z < t.zero_count && t.zero_stream[z] != row_streams.of[r])
            ++z;
        if (z == t.zero_count) {
            if (z == tape_zero_streams_max || t.count == tape_lanes_max)
                return lane_table{};
            t.zero_stream[t.zero_count++] = row_streams.of[r];
            t.zero_min[z] = row.pilot_min;
            t.zero_lane[z] = static_cast<std::uint8_t>(t.count);
            t.stream[t.count] = row_streams.of[r];
            t.zero_runs |= std::uint64_t{1} << t.count;
            for (int step = 0; step < 8; ++step)
                t.not_pattern[step] |= std::uint64_t{1} << t.count;
            ++t.count;
        }
        t.readers[t.zero_lane[z]] |= std::uint64_t{1} << r;
        t.zero_min[z] = row.pilot_min < t.zero_min[z] ? row.pilot_min : t.zero_min[z];
    }
    return t;
}

constexpr lane_table lanes = make_lanes(table_turbo_rows, streams);
static_assert(lanes.count > 0 && lanes.count <= tape_lanes_max, "the lanes fit a word");
static_assert([] {
    for (int z = 0; z < lanes.zero_count; ++z) {
        if (lanes.zero_min[z] < 8)
            return false;
    }
    return true;
}(), "a lane finds the first 8 bits of a run of 0 bits that makes a pilot");

// The lanes looked for when a tape begins.
constexpr std::uint64_t lanes_in_use =
    (lanes.count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << lanes.count) - 1) & ~lanes.boot_lanes;

// The steps of the lanes in mask as if 8 bits of 0 had come, as when a tape
// begins and after a gap, so that a pilot byte is found as soon as its bits
// are in; a lane of a run of 0 bits has none of its run, which is counted
// only from its first pulse on.
void lane_steps_fresh(tape_files_state &s, std::uint64_t mask)
{
    std::uint64_t steps[7] = {};
    for (int pulse = 0; pulse < 8; ++pulse) {
        for (int j = 6; j > 0; --j)
            steps[j] = steps[j - 1] & s.lane_not_pattern[j];
        steps[0] = s.lane_not_pattern[0];
    }
    for (int j = 0; j < 7; ++j)
        s.lane_steps[j] = (s.lane_steps[j] & ~mask) | (steps[j] & mask & ~lanes.zero_runs);
}

// Rows made up for the check of the limits: a copy of the first turbo row
// with timing t of its own (its classes moved by t units), the bit order
// and a pilot byte, or a pilot of 0 bits.
constexpr tape_loader_row made_up_row(int t, tape_bit_order order, int pilot)
{
    tape_loader_row row = table_turbo_rows[0];
    row.order = order;
    for (auto &ranges : row.ranges) {
        for (tape_pulse_range &range : ranges) {
            range.from = static_cast<std::uint16_t>(range.from + t);
            range.to = static_cast<std::uint16_t>(range.to + t);
        }
    }
    row.pilot_kind = pilot < 0 ? tape_pilot_kind::zero_bits : tape_pilot_kind::byte;
    row.pilot_byte = static_cast<std::uint8_t>(pilot < 0 ? 0 : pilot);
    return row;
}

// 64 rows: 27 lanes of pilot bytes of each bit order (13 timings each, two
// pilot bytes on each and a third on one), six more timings with pilots of 0
// bits, and four rows more on a lane already there; with timing_more, one
// timing more, with lanes_more, a lane more, with zeros_more, a stream with
// a pilot of 0 bits more (each in place of one of the last rows).
struct made_up_table {
    std::array<tape_loader_row, rows_max> rows;
    stream_table streams;
    lane_table lanes;
};

constexpr made_up_table made_up(bool timing_more, bool lanes_more, bool zeros_more)
{
    made_up_table m{};
    std::size_t r = 0;
    for (int lsb = 0; lsb < 2; ++lsb) {
        const auto order = lsb != 0 ? tape_bit_order::lsb_first : tape_bit_order::msb_first;
        for (int lane = 0; lane < 27; ++lane) {
            const int timing = 13 * lsb + (lane < 26 ? lane / 2 : 12);
            m.rows[r++] = made_up_row(timing, order, (lane < 26 ? lane % 2 : 2) + 0x10 * lsb);
        }
    }
    for (int z = 0; z < tape_zero_streams_max; ++z)
        m.rows[r++] = made_up_row(26 + z, tape_bit_order::lsb_first, -1);
    while (r < m.rows.size())
        m.rows[r++] = made_up_row(0, tape_bit_order::msb_first, 0);
    if (timing_more)
        m.rows[rows_max - 1] = made_up_row(32, tape_bit_order::lsb_first, -1);
    if (lanes_more)
        m.rows[rows_max - 2] = made_up_row(0, tape_bit_order::msb_first, 2);
    if (zeros_more)
        m.rows[rows_max - 3] = made_up_row(0, tape_bit_order::msb_first, -1);
    m.streams = make_streams(m.rows);
    m.lanes = make_lanes(m.rows, m.streams);
    return m;
}

static_assert([] {
    const made_up_table full = made_up(false, false, false);
    return full.streams.count == tape_streams_max && full.lanes.count == tape_lanes_max &&
           full.lanes.zero_count == tape_zero_streams_max;
}(), "the decoder takes 64 rows, 32 streams, 60 lanes and 6 streams with pilots of 0 bits");
static_assert(made_up(true, false, false).streams.count == 0, "a stream too many is refused");
static_assert(made_up(false, true, false).lanes.count == 0, "a lane too many is refused");
static_assert(made_up(false, false, true).lanes.count == 0, "a stream with a pilot of 0 bits too many is refused");

constexpr std::uint64_t every_turbo_reader = tape_turbo_count == 64 ? ~std::uint64_t{0}
                                                                   : (std::uint64_t{1} << tape_turbo_count) - 1;

// Where a reader of a row that writes a 1 bit as two pulses stands
// (tape_turbo_reader::pair), and the class paired_class gives for a pulse
// that completes no bit.
enum : std::uint8_t {
    pair_none = 0,  // the next pulse begins a bit
    pair_open,      // a pulse of class 1 has come: the next one ends its bit
    pair_sync,      // as pair_open, in the sync bit after a pilot: the bit is not kept
};
constexpr std::uint8_t pair_pending = 3;

// The classes of a pulse that make a bit of their own at once
// (tape_turbo_reader::fast_classes): 0 and 1 for a reader of one pulse a
// bit; 0 alone for one of pairs while no pair is open, none while one is.
constexpr std::uint8_t fast_both = 1u << tape_class_zero | 1u << tape_class_one;
constexpr std::uint8_t fast_zero = 1u << tape_class_zero;

// No pair of pulses is open.
void pair_reset(tape_turbo_reader &t)
{
    t.pair = pair_none;
    t.fast_classes = t.one_pairs ? fast_zero : fast_both;
}

// Countdown bytes, of 9, that must read right for a ROM block to count.
constexpr int rom_countdown_min = 5;

// A bit pair, indexed by the class of its first pulse times 4 plus that of
// its second: (short, medium) is 0, (medium, short) is 1, anything else 2.
constexpr std::uint8_t rom_pair_bit[16] = {
    2, 2, 2, 2,  // none, *
    2, 2, 0, 2,  // short, *
    2, 1, 2, 2,  // medium, *
    2, 2, 2, 2,  // long, *
};

// A gap of overflow samples this long is passed on at once, so that the count
// cannot overflow.
constexpr std::uint32_t sample_gap_flush = 1u << 30;

// Speed factors, 14-bit fixed point (see tape_speed_track), and the 15 %
// either way that they are kept within.
constexpr int speed_shift = 14;
constexpr std::uint32_t speed_one = 1u << speed_shift;
constexpr std::int32_t speed_min = speed_one * 85 / 100;
constexpr std::int32_t speed_max = speed_one * 115 / 100;

// A byte read without error moves its reader's factor by 1 / 2^shift of its
// relative error: about 1/256 of a pulse's.
constexpr int rom_speed_gain_shift = 4;    // 20 pulses a byte
constexpr int turbo_speed_gain_shift = 5;  // 8 pulses a byte

// A factor within this of 1 is applied as 1, and from there to twice it the
// factor applied grows from 1 to the estimate (see tape_speed_track): 1 % for
// the ROM loader, whose bytes have the same length whatever their bits, so
// that its estimate has no bias; 3 % for the turbo loaders, whose estimate
// a bit read wrong pulls.
constexpr std::int32_t rom_speed_true = speed_one * 1 / 100;
constexpr std::int32_t turbo_speed_true = speed_one * 3 / 100;

std::uint8_t class_of(std::uint32_t value, const tape_pulse_range (&ranges)[3])
{
    for (std::uint8_t c = 0; c < 3; ++c) {
        if (value >= ranges[c].from && value < ranges[c].to)
            return static_cast<std::uint8_t>(c + 1);
    }
    return tape_class_none;
}

// Ticks of the 2 MHz clock to the units of tape images, rounded to the nearest.
std::uint32_t units_of(std::uint64_t ticks, std::uint64_t clock)
{
    const std::uint64_t unit = 8ull * dump_sample_clock_hz;
    return static_cast<std::uint32_t>((ticks * clock + unit / 2) / unit);
}

// Units of tape images to ticks, rounded to the nearest.
std::uint32_t ticks_of(std::uint64_t units, std::uint64_t clock)
{
    return static_cast<std::uint32_t>((units * 8ull * dump_sample_clock_hz + clock / 2) / clock);
}

// The ROM loader's classes and its pilot's in the low bits of an entry, the
// search's bits above them (tape_files_internal.h); each bit stream's class
// in two bits of an entry of stream_classes.
void build_classes(tape_files_state &s, tape_machine machine, tape_video video)
{
    const int m = static_cast<int>(machine);
    const std::uint64_t clock = tape_machine_clocks[m][static_cast<int>(video)];
    const tape_pulse_range pilot[3] = {rom_row.pilot_pulses[m], {0, 0}, {0, 0}};
    for (std::uint32_t ticks = 0; ticks < tape_files_classes_size; ++ticks) {
        const std::uint32_t value = units_of(ticks, clock);
        std::uint64_t entry = class_of(value, rom_row.ranges[m]);
        entry |= class_of(value, pilot) != 0 ? std::uint64_t{tape_class_rom_pilot} : 0u;
        std::uint64_t stream_entry = 0;
        for (int g = 0; g < streams.count; ++g)
            stream_entry |= std::uint64_t{class_of(value, turbo_row(streams.first[g]).ranges[m])} << stream_entry_shift(g);
        const auto stream_class = [&](int g) { return stream_entry >> stream_entry_shift(g) & 3; };
        entry |= stream_entry != 0 ? std::uint64_t{tape_class_turbo} : 0u;
        for (int lane = 0; lane < lanes.count; ++lane) {
            const bool zero_run = (lanes.zero_runs >> lane & 1) != 0;
            const auto cls = stream_class(lanes.stream[lane]);
            if (zero_run ? cls != tape_class_zero : cls == tape_class_one)
                entry |= std::uint64_t{1} << (tape_class_lane_shift + lane);
        }
        s.classes[ticks] = entry;
        s.stream_classes[ticks] = stream_entry;
    }
}

// Ticks of a loader's nominal lengths, and the gain of a byte of the given
// nominal ticks.
tape_speed_track speed_track_of(const std::uint16_t *nominal, int classes, std::uint64_t clock)
{
    tape_speed_track track{};
    for (int c = 0; c < classes; ++c)
        track.nominal[c + 1] = ticks_of(nominal[c], clock);
    return track;
}

std::int32_t speed_gain(std::uint32_t byte_ticks, int shift)
{
    return static_cast<std::int32_t>((std::uint64_t{speed_one} << 16) / (std::uint64_t{byte_ticks} << shift));
}

void build_speed_tracks(tape_files_state &s, tape_machine machine, tape_video video)
{
    const int m = static_cast<int>(machine);
    const std::uint64_t clock = tape_machine_clocks[m][static_cast<int>(video)];
    tape_speed_track &rom = s.speed_track[static_cast<int>(tape_loader::rom)];
    rom = speed_track_of(rom_row.nominal[m], rom_row.classes, clock);
    // A ROM byte: the marker (long, medium), then nine pairs of a short and a
    // medium pulse, whatever its bits.
    rom.byte_ticks = rom.nominal[tape_class_long] + 10 * rom.nominal[tape_class_medium] +
                     9 * rom.nominal[tape_class_short];
    rom.gain = speed_gain(rom.byte_ticks, rom_speed_gain_shift);
    for (int r = 0; r < tape_turbo_count; ++r) {
        tape_speed_track &turbo = s.speed_track[1 + r];
        turbo = speed_track_of(turbo_row(r).nominal[m], turbo_row(r).classes, clock);
        // A 1 bit of two pulses lasts them both.
        turbo.nominal[tape_class_one] *= static_cast<std::uint32_t>(tape_one_pulses(turbo_row(r).encoding));
        // A turbo byte: eight pulses, the gain that of one with four bits set.
        turbo.byte_ticks = 8 * turbo.nominal[tape_class_zero];
        turbo.gain = speed_gain(4 * (turbo.nominal[tape_class_zero] + turbo.nominal[tape_class_one]),
                                turbo_speed_gain_shift);
    }
}

// The entry of the class tables for a pulse of ticks: the last for any pulse
// longer than every class.
inline std::uint32_t class_index(std::uint32_t ticks)
{
    return ticks < tape_files_classes_size ? ticks : tape_files_classes_size - 1;
}

// A pulse of ticks at the speed factor: ticks x speed.
inline std::uint32_t scaled_ticks(std::uint32_t ticks, std::uint32_t speed)
{
    return (ticks * speed + speed_one / 2) >> speed_shift;
}

// The factor that pulses are classed at, for the factor estimated.
std::uint32_t speed_applied(std::uint32_t tracked, std::int32_t speed_true)
{
    const std::int32_t off = static_cast<std::int32_t>(tracked) - static_cast<std::int32_t>(speed_one);
    const std::int32_t size = off < 0 ? -off : off;
    const std::int32_t applied = size < speed_true ? 0 : size < 2 * speed_true ? 2 * (size - speed_true) : size;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(speed_one) + (off < 0 ? -applied : applied));
}

std::uint32_t speed_clamp(std::int64_t speed)
{
    return static_cast<std::uint32_t>(speed < speed_min ? speed_min : speed > speed_max ? speed_max : speed);
}

// A block begins at the factor estimated, with the ticks of its first pulse.
void speed_start(tape_speed &speed, std::uint32_t tracked, std::uint32_t ticks, std::int32_t speed_true)
{
    speed = tape_speed{tracked, speed_applied(tracked, speed_true), ticks, true};
}

// The class of a pulse of ticks in a block, in the bits of the classes table
// at shift, at the reader's factor; entry is its classes at the nominal speed,
// which serve as long as the factor applied is 1, without waiting on a
// multiplication. Its ticks join those of the byte.
inline std::uint8_t speed_class(const std::uint64_t *table, tape_speed &speed, std::uint32_t ticks,
                                std::uint64_t entry, int shift)
{
    speed.byte_ticks += ticks;
    if (speed.applied != speed_one) [[unlikely]]
        entry = table[class_index(scaled_ticks(ticks, speed.applied))];
    return static_cast<std::uint8_t>((entry >> shift) & 3);
}

// A byte is over, nominal ticks long at the nominal speed: if it and the one
// before were read without error, the difference moves the factor (the
// decision-directed loop), rounded; the next byte starts.
void speed_byte(tape_speed &speed, std::uint32_t nominal, std::int32_t gain, std::int32_t speed_true, bool bad)
{
    if (speed.valid && !bad) {
        const auto played = static_cast<std::int64_t>((std::uint64_t{speed.byte_ticks} * speed.tracked +
                                                       speed_one / 2) >> speed_shift);
        const std::int64_t error = static_cast<std::int64_t>(nominal) - played;
        speed.tracked = speed_clamp(speed.tracked + ((error * gain + (1 << 15)) >> 16));
        speed.applied = speed_applied(speed.tracked, speed_true);
    }
    speed.valid = !bad;
    speed.byte_ticks = 0;
}

// ---- Pilots without a block -------------------------------------------------

// Whether the reader is in the first lead or the first sub-block of a chain
// (or its check, or the lead after it): a chain that ends there, other than
// by its end lead, shows no sign of its loader but one lead, which noise
// after any long pilot of 0 bits may give.
bool chain_unproven(const tape_turbo_reader &t, const tape_loader_row &row)
{
    return row.layout == tape_block_layout::address_sub_blocks && (t.header || t.sub_blocks == 1);
}

// Whether the reader has yet to read its header's identifier string: until
// then a pilot of 0 bits and a sync bit are all that it has seen, which a ROM
// pilot and the long pulse after it give as well.
bool ident_unproven(const tape_turbo_reader &t, const tape_loader_row &row)
{
    return row.header.ident_count > 0 && t.header && t.block.count < row.header.ident_length;
}

// A turbo reader past the search for a pilot: a pilot of its own that other
// readers also see is its, not theirs.
bool turbo_busy(const tape_files_state &s, int r)
{
    const tape_turbo_reader &t = s.turbo[r];
    // A reader whose pilot is a run of 0 bits reads any 1 bit after one as
    // the start of its sync: only a block makes it busy.
    if (tape_pilot_of_zero_bits(turbo_row(r).pilot_kind))
        return t.state == tape_turbo_block && !chain_unproven(t, turbo_row(r)) && !ident_unproven(t, turbo_row(r));
    return t.state >= tape_turbo_sync || (t.state == tape_turbo_pilot && t.pilot_bytes >= turbo_row(r).pilot_min);
}

// A pilot of this loader from start ended without a block; it counts unless
// another reader is reading a block there. Rare, and kept out of the pulse
// loop (cold), so that the readers' hot paths stay small enough to inline.
[[gnu::cold]] void pilot_without_block(tape_files_state &s, tape_loader loader, const tape_cover_point &start)
{
    const bool rom = loader == tape_loader::rom;
    bool busy = !rom && s.rom.state != tape_rom_search;
    for (int r = 0; r < tape_turbo_count && !busy; ++r)
        busy = turbo_loader(r) != loader && turbo_busy(s, r);
    if (!busy)
        tape_cover_pilot(s.cover, static_cast<std::uint8_t>(loader), start, s.position);
}

// Where the ROM reader's run of short pulses began: no gap and no pulse out
// of class lies in it.
tape_cover_point rom_run_start(const tape_files_state &s)
{
    tape_cover_point start = tape_cover_here(s.cover, s.rom.run_start);
    start.pulse -= s.rom.run;
    return start;
}

// The ROM reader's run of short pulses ends with no block after it.
void rom_run_ends(tape_files_state &s)
{
    if (s.rom.run >= rom_row.pilot_min)
        pilot_without_block(s, tape_loader::rom, rom_run_start(s));
}

// ---- ROM loader ------------------------------------------------------------

void rom_end(tape_files_state &s, tape_block_end end)
{
    tape_rom_reader &r = s.rom;
    const bool begun = r.byte_index >= rom_row.sync_length;
    r.state = tape_rom_search;
    r.run = 0;
    if (!begun) {
        pilot_without_block(s, tape_loader::rom, s.cover.rom_start);
        return;
    }
    tape_cover_block(s.cover, s.cover.rom_start, s.position, tape_cover_closed);
    tape_rom_block_ends(s, end);
}

void rom_begin_block(tape_rom_reader &r)
{
    r.state = tape_rom_kind;
    r.byte_index = 0;
    r.block = tape_block_read{};
    r.block.position = r.run_start;
    r.run = 0;
}

void rom_begin_byte(tape_rom_reader &r, std::uint8_t error)
{
    r.state = tape_rom_bits;
    r.pulse = 2;
    r.bits = 0;
    r.byte_error = error;
}

// After the ninth byte: the countdown must read as one, and says which copy
// the block is. A block that is no block goes back to the search.
void rom_countdown_done(tape_files_state &s)
{
    tape_rom_reader &r = s.rom;
    int first = 0;
    int repeat = 0;
    for (std::uint8_t top : r.countdown_top) {
        first += top == 1;
        repeat += top == 2;
    }
    if (first < rom_countdown_min && repeat < rom_countdown_min) {
        r.state = tape_rom_search;
        r.run = 0;
        pilot_without_block(s, tape_loader::rom, s.cover.rom_start);
        return;
    }
    r.block.copy = repeat > first ? 1 : 0;
    tape_rom_block_begins(s, r.block.copy);
}

void rom_store(tape_files_state &s, std::uint8_t byte, bool bad)
{
    tape_rom_reader &r = s.rom;
    tape_block_read &block = r.block;
    if (block.count >= tape_files_block_max) {
        rom_end(s, tape_block_end::overflow);
        return;
    }
    tape_files_buffer &buffer = s.rom_data[block.copy];
    const std::uint32_t i = block.count++;
    buffer.bytes[i] = byte;
    tape_bit_put(buffer.bad, i, bad);
    tape_block_count(block, i, bad);
    if (block.bad_run >= tape_bad_run_max)
        rom_end(s, tape_block_end::broken);
}

// The parity pair ends a byte: odd parity over the nine bits.
void rom_byte_done(tape_files_state &s)
{
    tape_rom_reader &r = s.rom;
    const auto byte = static_cast<std::uint8_t>(r.bits & 0xFF);
    const bool bad = r.byte_error != 0 || (std::popcount(static_cast<unsigned>(r.bits)) & 1) == 0;
    const tape_speed_track &track = s.speed_track[static_cast<int>(tape_loader::rom)];
    speed_byte(r.speed, track.byte_ticks, track.gain, rom_speed_true, bad);
    r.state = tape_rom_marker;
    const std::uint32_t index = r.byte_index++;
    if (index >= rom_row.sync_length) {
        rom_store(s, byte, bad);
        return;
    }
    // The first copy counts down from the top, the repeat the same with bit 7
    // clear.
    const std::uint8_t down = rom_row.sync[index];
    r.countdown_top[index] = bad ? 0 : byte == down ? 1 : byte == (down & 0x7F) ? 2 : 0;
    if (index + 1 == rom_row.sync_length)
        rom_countdown_done(s);
}

void rom_bits_pulse(tape_files_state &s, std::uint8_t c)
{
    tape_rom_reader &r = s.rom;
    if (c == tape_class_long) [[unlikely]] {
        // A pulse of this byte was lost: the next byte's marker has come.
        r.byte_error = 1;
        rom_byte_done(s);
        if (r.state == tape_rom_marker)
            r.state = tape_rom_kind;
        return;
    }
    if ((r.pulse & 1) == 0) {
        r.pair_first = c;
        ++r.pulse;
        return;
    }
    const std::uint8_t bit = rom_pair_bit[r.pair_first << 2 | c];
    r.bits = static_cast<std::uint16_t>(r.bits | (bit & 1) << ((r.pulse - 3) >> 1));
    r.byte_error |= static_cast<std::uint8_t>(bit >> 1);
    if (++r.pulse == 20)
        rom_byte_done(s);
}

// The pulse after a byte marker's long pulse, and the pulse after one where
// such a long pulse was due.
void rom_frame_pulse(tape_files_state &s, std::uint8_t c)
{
    tape_rom_reader &r = s.rom;
    switch (r.state) {
    case tape_rom_marker:
        r.state = c == tape_class_long ? tape_rom_kind : tape_rom_lost;
        return;
    case tape_rom_kind:
        if (c == tape_class_medium)
            rom_begin_byte(r, 0);
        else if (c == tape_class_short)
            rom_end(s, tape_block_end::complete);  // the end-of-block marker
        else if (c == tape_class_none && r.byte_index > 0)
            rom_begin_byte(r, 1);  // a damaged medium pulse
        else if (c == tape_class_none)
            rom_end(s, tape_block_end::complete);  // no byte: the pilot led to no block
        return;  // another long pulse: it is the marker
    default:  // tape_rom_lost
        if (c == tape_class_medium)
            rom_begin_byte(r, 1);  // the marker's long pulse was damaged
        else if (c == tape_class_long)
            r.state = tape_rom_kind;  // a pulse too many before the marker
        else
            rom_end(s, tape_block_end::complete);  // no marker: the block is over
        return;
    }
}

// A pulse that may not belong to a pilot after at least a pilot's worth of
// pulses that may: the factor that makes the mean of the pilot's pulses the
// nominal short pulse reads it, and if it is the sync's long pulse, a block
// begins at that factor.
void rom_pilot_ends(tape_files_state &s, std::uint32_t ticks)
{
    tape_rom_reader &r = s.rom;
    const tape_speed_track &track = s.speed_track[static_cast<int>(tape_loader::rom)];
    const std::uint32_t speed = speed_clamp(static_cast<std::int64_t>(
        (std::uint64_t{track.nominal[tape_class_short]} * r.run << speed_shift) / r.pilot_ticks));
    if ((s.classes[class_index(scaled_ticks(ticks, speed_applied(speed, rom_speed_true)))] & 3) != tape_class_long) {
        rom_run_ends(s);
        r.run = 0;
        return;
    }
    s.cover.rom_start = rom_run_start(s);
    speed_start(r.speed, speed, ticks, rom_speed_true);
    rom_begin_block(r);
}

inline void rom_search_pulse(tape_files_state &s, std::uint32_t ticks, std::uint64_t entry)
{
    tape_rom_reader &r = s.rom;
    // Pulses of a pilot and others come in no predictable order while a
    // turbo block plays: counted with selects rather than branches.
    const bool pilot = (entry & tape_class_rom_pilot) != 0;
    r.run_start = r.run == 0 ? s.position : r.run_start;
    if (!pilot && r.run >= rom_row.pilot_min) [[unlikely]] {
        rom_pilot_ends(s, ticks);
        return;
    }
    r.pilot_ticks = (r.run == 0 ? 0 : r.pilot_ticks) + ticks;
    r.run = pilot ? r.run + 1 : 0;
}

// A pulse of ticks, entry its classes at the nominal speed.
inline void rom_pulse(tape_files_state &s, std::uint32_t ticks, std::uint64_t entry)
{
    tape_rom_reader &r = s.rom;
    if (r.state == tape_rom_search) {
        rom_search_pulse(s, ticks, entry);
        return;
    }
    const std::uint8_t c = speed_class(s.classes, r.speed, ticks, entry, 0);
    if (r.state == tape_rom_bits) {
        rom_bits_pulse(s, c);
        return;
    }
    rom_frame_pulse(s, c);
}

// ---- Turbo loaders ----------------------------------------------------------

// The reader goes back to the search: in the lanes, or on its own bits for
// a reader whose parameters a boot gave (tape_files_boot.cpp), which takes
// each pulse (bits stays 7) at the nominal speed, from the next bit on: the
// bits before were its block's, and may end in its pilot byte.
void turbo_search_again(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    if ((s.boot_search >> r & 1) == 0) {
        s.searching |= std::uint64_t{1} << r;
        return;
    }
    t.shift = static_cast<std::uint8_t>(~t.pilot_byte);
    t.bits = 7;
    t.speed.applied = speed_one;
}

void turbo_release(tape_files_state &s, int r)
{
    tape_turbo_free(s, s.turbo[r].buffer);
    s.turbo[r].buffer = -1;
}

// The reader goes back to the search, before a block began: the pilot, if it
// was one, led to no block.
[[gnu::cold]] void turbo_give_up(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    t.broke_off = t.state == tape_turbo_pilot && t.pilot_bytes < turbo_row(r).pilot_min;
    t.state = tape_turbo_search;
    pair_reset(t);
    turbo_search_again(s, r);
    // A run of 0 bits alone is no sign of a loader: only a pilot of bytes
    // counts as one without its block.
    if (t.pilot_bytes >= turbo_row(r).pilot_min && turbo_row(r).pilot_kind == tape_pilot_kind::byte)
        pilot_without_block(s, turbo_loader(r), t.start);
    t.pilot_bytes = 0;
    turbo_release(s, r);
}

// The reader goes back to the search after a stretch of its loader's
// blocks, from t.start on.
void turbo_blocks_over(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    t.state = tape_turbo_search;
    pair_reset(t);
    turbo_search_again(s, r);
    t.pilot_bytes = 0;
    tape_cover_block(s.cover, t.start, s.position, std::uint64_t{3} << stream_entry_shift(streams.of[r]));
}

// A chain that no lead ends is over where its signal ends after a whole
// sub-block, its check and tail read, and before the next lead begins.
bool chain_over_at_gap(const tape_turbo_reader &t, const tape_loader_row &row)
{
    return row.chain_to_gap && !t.header && t.sub_left == 0 && t.check_due == 0 && t.lead == 0;
}

void turbo_end(tape_files_state &s, int r, tape_block_end end)
{
    tape_turbo_reader &t = s.turbo[r];
    const bool signal_ends = end == tape_block_end::gap || end == tape_block_end::stream_end;
    if (signal_ends && chain_over_at_gap(t, turbo_row(r)))
        end = tape_block_end::complete;
    // A chained block that has not a byte yet is none: the chain is over.
    const bool chain_over = t.header && t.block.count == 0 && turbo_row(r).back_to_back;
    const bool begun = t.state == tape_turbo_block && !chain_over;
    if (begun && end != tape_block_end::complete && chain_unproven(t, turbo_row(r))) {
        if (!t.header)
            tape_turbo_chain_dropped(s, r);
        turbo_give_up(s, r);
        return;
    }
    // A header cut off before its identifier string was read whole showed
    // nothing of its loader (a ROM pilot and the long pulse after it, with
    // silence after them): no block.
    if (!begun || ident_unproven(t, turbo_row(r))) {
        turbo_give_up(s, r);
        return;
    }
    turbo_blocks_over(s, r);
    tape_turbo_block_ends(s, r, end);
    turbo_release(s, r);
}

// Whether a row's data block holds its header too and is kept byte for
// byte as it lies on the tape: readers of such rows that read the same
// block share a buffer of the pool.
bool turbo_shares(const tape_loader_row &row)
{
    return row.layout == tape_block_layout::header_data && row.data_order == tape_data_order::forward &&
           !row.back_to_back && !row.chain.chained && row.data_check != tape_checksum::sub_block_sums;
}

// The buffer of another reader of a row that shares that reads the same
// block (it locked on the same pilot byte) from the same stream of bits,
// -1 none. Readers of other timings read the block's pulses as other bits
// wherever a pulse lies between their thresholds: they keep buffers of
// their own rather than part at the first such pulse.
int turbo_sharer(const tape_files_state &s, int r)
{
    const tape_turbo_reader &t = s.turbo[r];
    for (int o = 0; o < tape_turbo_count; ++o) {
        const tape_turbo_reader &other = s.turbo[o];
        if (o != r && other.buffer >= 0 && !other.header && other.state == tape_turbo_block &&
            other.lock_position == t.lock_position && streams.of[o] == streams.of[r] &&
            turbo_shares(turbo_row(o)))
            return other.buffer;
    }
    return -1;
}

// A data block begins, of the length the header before it gave, into a
// buffer of the pool: that of another reader of the same block where the
// rows share, else a free one; with none free, the reader lets the block go.
// Where they share, the data lie after the header, as on the tape.
void turbo_begin_data(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    const tape_turbo_expect expect = tape_turbo_data_expected(s, r);
    if (expect.bytes == UINT32_MAX && turbo_row(r).data_check == tape_checksum::xor_in_header) {
        // Nothing after data whose check is in the header marks their end:
        // without a length that the header gives, they cannot be read.
        turbo_blocks_over(s, r);
        return;
    }
    const bool shares = turbo_shares(turbo_row(r));
    const int sharer = shares ? turbo_sharer(s, r) : -1;
    const int buffer = sharer >= 0 ? sharer : tape_turbo_claim(s);
    if (buffer < 0) [[unlikely]] {
        turbo_give_up(s, r);
        return;
    }
    if (sharer >= 0)
        ++s.pool_holders[buffer];
    t.buffer = static_cast<std::int8_t>(buffer);
    t.base = shares ? t.block.count : 0;
    t.header = false;
    t.state = tape_turbo_block;
    t.block = tape_block_read{};
    t.block.position = t.lock_position;
    t.remaining = expect.bytes;
    t.sub_left = 0;
    if (turbo_row(r).chain.chained) {
        // A chain's length is known only from its trigger, and a pulse out of
        // class inside it spoils a byte rather than ending it.
        const bool bad = (t.header_bad[0] & 0x0F) != 0;
        tape_chain_begin(s.chains[r], turbo_row(r), t.header_bytes, bad);
        t.remaining = UINT32_MAX - 1;
    }
    if (t.remaining == 0)
        turbo_end(s, r, tape_block_end::complete);
}

// A header begins: its identifier, if its loader has one, is its first
// byte.
void turbo_begin_header(tape_files_state &s, int r, bool with_ident)
{
    tape_turbo_reader &t = s.turbo[r];
    t.state = tape_turbo_block;
    t.header = true;
    t.block = tape_block_read{};
    t.block.position = t.lock_position;
    t.remaining = turbo_row(r).header.size;
    t.sum = 0;
    t.lead_left = t.header_lead;
    // A header that its boot says lacks its first byte (the data's key)
    // has it as 0: the data are saved as they are.
    if (with_ident || t.short_header) {
        t.header_bytes[0] = with_ident ? t.shift : 0;
        t.header_bad[0] = 0;
        t.block.count = 1;
        --t.remaining;
    }
}

// The header of a chained block follows its check byte at once: the reader
// reads on, at the speed it has.
void turbo_chain(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    s.searching &= ~(std::uint64_t{1} << r);
    // A reader whose boot gave its parameters was set to search on its own
    // bits: it reads on from the next byte's first bit.
    t.bits = t.byte_begin;
    t.speed.applied = speed_applied(t.speed.tracked, turbo_speed_true);
    t.lock_position = s.position;
    t.start = tape_cover_here(s.cover, s.position);
    turbo_begin_header(s, r, false);
}

// The identifier of a loader whose headers and data are blocks of their own;
// the block's position is that of its pilot.
void turbo_ident(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    const tape_loader_header &h = turbo_row(r).header;
    const std::uint8_t id = t.shift;
    if (t.byte_error != 0 || (id != h.data_ident && (id < h.ident_first || id > h.ident_last))) {
        turbo_give_up(s, r);
        return;
    }
    if (id == h.data_ident)
        turbo_begin_data(s, r);
    else
        turbo_begin_header(s, r, true);
}

// ---- Sub-blocks that carry their load address ---------------------------------
//
// A chain of sub-blocks after one pilot: each a lead (a byte of the row's
// range, if it has one, and the high byte of the load address), 256 data
// bytes and maybe a check byte. The first lead is read as a header, and
// opens the first file; the data of sub-blocks at consecutive pages is read
// into one buffer; a lead of another page ends that file and opens the next,
// and the lead of the row's end address ends the chain. Bytes between the
// data (leads, checks) are not stored; a run of bad ones ends the chain as
// bad data does.

// What a sub-block's check starts from: its address byte for a sum, nothing
// for an XOR of its data.
std::uint8_t sub_block_sum_start(const tape_loader_row &row, std::uint8_t page)
{
    return row.data_check == tape_checksum::sub_block_xor ? 0 : page;
}

// A file of the chain begins with the sub-block of page `page`, whose lead
// has just been read.
void chain_begin_file(tape_files_state &s, int r, std::uint8_t page, bool page_bad)
{
    turbo_begin_data(s, r);
    tape_turbo_reader &t = s.turbo[r];
    if (t.state != tape_turbo_block)
        return;
    // Not read to its end: a pulse out of class inside it is a bad bit.
    t.remaining = tape_sub_block_size;
    t.page = page;
    t.page_bad = page_bad;
    t.sub_left = tape_sub_block_size;
    t.sum = sub_block_sum_start(turbo_row(r), page);
    t.check_due = 0;
    t.lead = 0;
}

// Whether a lead, read without error, is one that ends its chain.
bool chain_ends(const tape_turbo_reader &t, const tape_loader_row &row)
{
    const tape_loader_header &h = row.header;
    if (row.chain_to_gap)
        return false;
    for (std::uint32_t i = 0; i < h.size; ++i) {
        if (tape_bit_set(t.header_bad, i))
            return false;
    }
    bool other = h.chain_end_other != 0;
    for (std::uint32_t i = 0; i < h.size; ++i)
        other = other && t.header_bytes[i] == h.chain_end_other;
    return t.header_bytes[h.start] == h.chain_end || other;
}

// Whether a lead is another's than the row's: its first byte, read well,
// out of the row's range, or a byte of the row's own opening read well and
// other than it. A misread byte may still be the row's, and makes no lead
// foreign.
bool lead_foreign(const tape_turbo_reader &t, const tape_loader_row &row)
{
    const tape_loader_header &h = row.header;
    if (!tape_bit_set(t.header_bad, 0) && (t.header_bytes[0] < h.ident_first || t.header_bytes[0] > h.ident_last))
        return true;
    for (int i = 0; i < row.lead_length; ++i) {
        if (!tape_bit_set(t.header_bad, static_cast<std::uint32_t>(i)) && t.header_bytes[i] != row.lead[i])
            return true;
    }
    return false;
}

// The first lead, read as a header, is complete: it opens the first file,
// unless the chain ends at once.
void chain_first_lead(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    const tape_loader_header &h = turbo_row(r).header;
    const std::uint8_t page = t.header_bytes[h.start];
    const bool page_bad = tape_bit_set(t.header_bad, h.start);
    if (chain_ends(t, turbo_row(r)) || lead_foreign(t, turbo_row(r))) {
        turbo_give_up(s, r);
        return;
    }
    tape_turbo_block_ends(s, r, tape_block_end::complete);
    chain_begin_file(s, r, page, page_bad);
    t.sub_blocks = 1;
}

// A lead other than the first is complete: the chain ends, goes on at the
// next page, or goes on elsewhere (its file ends, and the next begins with
// this lead for its header).
void chain_lead(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    const tape_loader_header &h = turbo_row(r).header;
    const std::uint8_t page = t.header_bytes[h.start];
    const bool page_bad = tape_bit_set(t.header_bad, h.start);
    const tape_loader_row &row = turbo_row(r);
    if (chain_ends(t, row)) {
        turbo_end(s, r, tape_block_end::complete);
        return;
    }
    if (lead_foreign(t, row)) {
        // Not a sub-block of this row: the chain broke off before its end.
        // One that no lead ends is over only where its signal ends.
        turbo_end(s, r, tape_block_end::broken);
        return;
    }
    ++t.sub_blocks;
    if (page_bad || page == static_cast<std::uint8_t>(t.page + 1)) {
        t.page = static_cast<std::uint8_t>(t.page + 1);
        t.page_bad = page_bad;
        t.sub_left = tape_sub_block_size;
        t.sum = sub_block_sum_start(row, page);
        t.lead = 0;
        return;
    }
    tape_turbo_block_ends(s, r, tape_block_end::complete);
    turbo_release(s, r);
    t.header = true;
    t.block = tape_block_read{};
    t.block.position = s.position;
    for (std::uint32_t i = 0; i < h.size; ++i)
        tape_block_count(t.block, i, tape_bit_set(t.header_bad, i));
    t.block.count = h.size;
    tape_turbo_block_ends(s, r, tape_block_end::complete);
    chain_begin_file(s, r, page, false);
}

// A data byte of a sub-block. One whose address was misread is bad at its
// first byte: where it belongs is not known.
void chain_data(tape_files_state &s, int r, bool bad)
{
    tape_turbo_reader &t = s.turbo[r];
    tape_block_read &block = t.block;
    if (block.count >= tape_files_block_max) {
        turbo_end(s, r, tape_block_end::overflow);
        return;
    }
    const std::uint32_t i = block.count++;
    const bool spoilt = bad || t.page_bad;
    t.page_bad = false;
    s.turbo_pool[t.buffer].bytes[i] = t.shift;
    tape_bit_put(s.turbo_pool[t.buffer].bad, i, spoilt);
    tape_block_count(block, i, spoilt);
    const tape_loader_row &row = turbo_row(r);
    t.sum = row.data_check == tape_checksum::sub_block_xor ? static_cast<std::uint8_t>(t.sum ^ t.shift)
                                                            : static_cast<std::uint8_t>(t.sum + t.shift);
    if (block.bad_run >= tape_bad_run_max) {
        turbo_end(s, r, tape_block_end::broken);
        return;
    }
    if (--t.sub_left == 0)
        t.check_due = static_cast<std::uint8_t>((row.data_check == tape_checksum::none ? 0 : 1) + row.sub_block_tail);
}

// A byte of a chain past its first lead.
void chain_byte(tape_files_state &s, int r, bool bad)
{
    tape_turbo_reader &t = s.turbo[r];
    if (t.sub_left != 0) {
        chain_data(s, r, bad);
        return;
    }
    t.block.bad_run = bad ? t.block.bad_run + 1 : 0;
    if (t.block.bad_run >= tape_bad_run_max) {
        turbo_end(s, r, tape_block_end::broken);
        return;
    }
    if (t.check_due != 0) {
        // The sub-block's check (the sum of its address byte and its data, or
        // the XOR of its data), then the bytes of its tail, which are let go.
        const tape_loader_row &row = turbo_row(r);
        const bool check = row.data_check != tape_checksum::none && t.check_due == 1 + row.sub_block_tail;
        --t.check_due;
        if (check && (bad || t.shift != t.sum))
            t.block.check_failed = true;
        return;
    }
    t.header_bytes[t.lead] = t.shift;
    tape_bit_put(t.header_bad, t.lead, bad);
    if (++t.lead == turbo_row(r).header.size)
        chain_lead(s, r);
}

// The sync is complete. A pilot that the reader could follow only with its
// speed factor at a limit was played at another loader's timing (Freeload's
// blocks, read by Hitload's reader on a slow deck): the block is not its
// loader's, and the reader lets it go rather than hold a buffer of the pool.
void turbo_sync_done(tape_files_state &s, int r)
{
    const std::uint32_t tracked = s.turbo[r].speed.tracked;
    if (tracked == static_cast<std::uint32_t>(speed_min) || tracked == static_cast<std::uint32_t>(speed_max)) {
        turbo_give_up(s, r);
        return;
    }
    s.turbo[r].pilot_due = false;
    if (turbo_row(r).layout == tape_block_layout::ident_blocks)
        s.turbo[r].state = tape_turbo_ident;
    else
        turbo_begin_header(s, r, false);
}

// Whether a header begins with one of its row's identifier strings, each
// byte read well (or the row has none): after a pilot of 0 bits and a sync
// bit, they are all that tells a block from noise or a ROM block.
bool ident_string_fits(const tape_turbo_reader &t, const tape_loader_header &h)
{
    if (h.ident_count == 0)
        return true;
    for (int i = 0; i < h.ident_length; ++i) {
        if (tape_bit_set(t.header_bad, static_cast<std::uint32_t>(i)))
            return false;
    }
    for (int k = 0; k < h.ident_count; ++k) {
        int i = 0;
        while (i < h.ident_length && t.header_bytes[i] == h.ident_strings[k][i])
            ++i;
        if (i == h.ident_length)
            return true;
    }
    return false;
}

// The header of a block that holds its data too is complete: it joins its
// file, and the data it announces follows.
void turbo_header_done(tape_files_state &s, int r)
{
    const tape_turbo_reader &t = s.turbo[r];
    const tape_loader_header &h = turbo_row(r).header;
    // A chain's stop block: a header of size 0, no file.
    if (turbo_row(r).back_to_back && h.end_rule == tape_end_rule::size && !tape_bit_set(t.header_bad, h.end) &&
        !tape_bit_set(t.header_bad, h.end + 1) && t.header_bytes[h.end] == 0 && t.header_bytes[h.end + 1] == 0) {
        turbo_blocks_over(s, r);
        return;
    }
    tape_turbo_block_ends(s, r, tape_block_end::complete);
    turbo_begin_data(s, r);
}

// Data that runs into a pilot of its own loader and its sync has run on into
// the next block: the header that gave its length was misread, or was not
// this loader's.
void turbo_watch_pilot(tape_block_read &block, const tape_turbo_reader &t, const tape_loader_row &row,
                       std::uint8_t byte)
{
    // A pilot of 0 bits and a sync bit, with no sync byte, is nothing that
    // bytes can show.
    if (row.sync_length == 0)
        return;
    if (byte == t.sync_first && block.pilot_run >= row.pilot_min)
        block.through_pilot = true;
    block.pilot_run = byte == t.pilot_byte ? block.pilot_run + 1 : 0;
}

// A check byte before a sub-block of data: the sum so far. It is not kept,
// and a wrong or misread one fails the block's check. Returns whether the
// byte was one.
bool turbo_sub_check(tape_turbo_reader &t, bool bad)
{
    if (t.header || t.sub_left != 0 || t.remaining == 1)
        return false;
    if (bad || t.shift != t.sum)
        t.block.check_failed = true;
    t.sum = static_cast<std::uint8_t>(t.sum + t.shift);
    t.sub_left = tape_sub_block_size;
    return true;
}

// A header that starts with its name's length grows by it; one that cannot
// be kept is not this loader's.
bool turbo_name_counted(tape_turbo_reader &t)
{
    if (t.shift > tape_turbo_header_max - t.remaining)
        return false;
    t.remaining += t.shift;
    return true;
}

// The first byte of a header that holds its data too: one out of the row's
// range is no block of its loader (the reader goes back to the search), and
// a name's length that is misread or too long ends it.
bool turbo_first_byte(tape_files_state &s, int r, bool bad)
{
    tape_turbo_reader &t = s.turbo[r];
    const tape_loader_header &h = turbo_row(r).header;
    if (!bad && (t.shift < h.ident_first || t.shift > h.ident_last)) {
        turbo_give_up(s, r);
        return false;
    }
    if (h.name_counted && (bad || !turbo_name_counted(t))) {
        turbo_end(s, r, tape_block_end::broken);
        return false;
    }
    return true;
}

// The reader reads its data byte i otherwise than another reader of its
// buffer did: it goes on in a buffer of its own with its bytes so far, or,
// with none free, its block ends there.
[[gnu::cold, gnu::noinline]] bool turbo_own_buffer(tape_files_state &s, int r, std::uint32_t i)
{
    tape_turbo_reader &t = s.turbo[r];
    const int buffer = tape_turbo_claim(s);
    if (buffer < 0) {
        t.block.count = i;  // the byte that it read is in no buffer
        turbo_end(s, r, tape_block_end::broken);
        return false;
    }
    const tape_files_buffer &from = s.turbo_pool[t.buffer];
    tape_files_buffer &to = s.turbo_pool[buffer];
    std::memcpy(to.bytes + t.base, from.bytes + t.base, i);
    for (std::uint32_t k = t.base; k < t.base + i; ++k)
        tape_bit_put(to.bad, k, tape_bit_set(from.bad, k));
    s.pool_filled[buffer] = t.base + i;
    turbo_release(s, r);
    t.buffer = static_cast<std::int8_t>(buffer);
    return true;
}

// Puts data byte i in the reader's buffer. A byte that another reader of
// the buffer wrote there already is held against it: the same byte, read as
// well or as badly, stays; any other makes the reader go on alone (false
// when that ended its block).
bool turbo_store(tape_files_state &s, int r, std::uint32_t i, bool bad)
{
    tape_turbo_reader &t = s.turbo[r];
    const std::uint32_t at = t.base + i;
    if (at < s.pool_filled[t.buffer]) {
        const tape_files_buffer &b = s.turbo_pool[t.buffer];
        if (b.bytes[at] == t.shift && tape_bit_set(b.bad, at) == bad)
            return true;
        if (s.pool_holders[t.buffer] > 1 && !turbo_own_buffer(s, r, i))
            return false;
    }
    tape_files_buffer &b = s.turbo_pool[t.buffer];
    b.bytes[at] = t.shift;
    tape_bit_put(b.bad, at, bad);
    s.pool_filled[t.buffer] = std::max(s.pool_filled[t.buffer], at + 1);
    return true;
}

// The last byte of a block of a chain of blocks without pilots: the block
// may set the next one's framing, and the next follows at once, or after a
// pilot and sync of its own where the block says so.
void turbo_chain_next(tape_files_state &s, int r)
{
    tape_boot_frame_next(s, r);
    turbo_end(s, r, tape_block_end::complete);
    if (!s.turbo[r].pilot_due)
        turbo_chain(s, r);
}

// A byte of a chain of blocks: true when it is data to keep; its framing is
// read here, and the chain ends with its trigger or where it cannot be read on.
[[gnu::noinline]] bool turbo_chain_byte(tape_files_state &s, int r, bool bad)
{
    tape_turbo_reader &t = s.turbo[r];
    switch (tape_chain_byte(s.chains[r], turbo_row(r), t.block, t.shift, bad)) {
    case tape_chain_step::store:
        return true;
    case tape_chain_step::skip:
        return false;
    case tape_chain_step::seek:
        t.bits = tape_seek_bits;
        return false;
    case tape_chain_step::end:
        turbo_end(s, r, tape_block_end::complete);
        return false;
    case tape_chain_step::broken:
        break;
    }
    turbo_end(s, r, tape_block_end::broken);
    return false;
}

// A bit while a chain seeks its next block's pilot byte: the bits seen are
// no byte, and leave the tape's speed as it was.
[[gnu::cold, gnu::noinline]] void turbo_chain_seek(tape_files_state &s, int r, std::uint8_t c)
{
    tape_turbo_reader &t = s.turbo[r];
    t.byte_error = 0;
    t.speed.byte_ticks = 0;
    t.speed.valid = false;
    switch (tape_chain_seek_bit(s.chains[r], (c >> 1) != 0, t.lsb_first)) {
    case tape_chain_seek::going:
        t.bits = tape_seek_bits;
        return;
    case tape_chain_seek::found:
        t.bits = 0;
        return;
    case tape_chain_seek::lost:
        break;
    }
    turbo_end(s, r, tape_block_end::broken);
}

void turbo_byte(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    const bool bad = t.byte_error != 0;
    t.byte_error = 0;
    tape_block_read &block = t.block;
    if (t.header && t.lead_left != 0) [[unlikely]] {
        --t.lead_left;  // a byte before the header's fields, which nothing reads
        return;
    }
    if (!t.header && turbo_row(r).layout == tape_block_layout::address_sub_blocks) {
        chain_byte(s, r, bad);
        return;
    }
    const bool sub_blocks = turbo_row(r).data_check == tape_checksum::sub_block_sums;
    if (sub_blocks && turbo_sub_check(t, bad))
        return;
    if (!t.header && turbo_row(r).chain.chained && !turbo_chain_byte(s, r, bad))
        return;
    if (block.count >= tape_files_block_max) {
        turbo_end(s, r, tape_block_end::overflow);
        return;
    }
    const std::uint32_t i = block.count++;
    t.sum = static_cast<std::uint8_t>(t.sum + t.shift);
    if (t.header) {
        t.header_bytes[i] = t.shift;
        tape_bit_put(t.header_bad, i, bad);
        if (i == 0 && !turbo_first_byte(s, r, bad))
            return;
        // A header that begins with none of its row's identifier strings is
        // no block of the loader.
        if (i + 1 == turbo_row(r).header.ident_length && !ident_string_fits(t, turbo_row(r).header)) {
            turbo_give_up(s, r);
            return;
        }
    } else {
        --t.sub_left;
        if (!turbo_store(s, r, i, bad)) [[unlikely]]
            return;
        turbo_watch_pilot(block, t, turbo_row(r), t.shift);
    }
    tape_block_count(block, i, bad);
    if (block.bad_run >= tape_bad_run_max)
        turbo_end(s, r, tape_block_end::broken);
    else if (--t.remaining != 0)
        return;
    else if (t.header && turbo_row(r).layout == tape_block_layout::header_data)
        turbo_header_done(s, r);
    else if (t.header && turbo_row(r).layout == tape_block_layout::address_sub_blocks)
        chain_first_lead(s, r);
    else if (!turbo_row(r).back_to_back)
        turbo_end(s, r, tape_block_end::complete);
    else
        turbo_chain_next(s, r);
}

// A whole byte of the pilot or the sync.
void turbo_sync_byte(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    const tape_loader_row &row = turbo_row(r);
    if (t.state == tape_turbo_pilot) {
        if (t.shift == t.pilot_byte)
            ++t.pilot_bytes;
        else if (t.pilot_bytes < (t.pilot_due ? 1 : row.pilot_min) || t.shift != t.sync_first ||
                 (row.pilot_max != 0 && t.pilot_bytes > row.pilot_max))
            turbo_give_up(s, r);
        else if (row.sync_length == 1)
            turbo_sync_done(s, r);
        else {
            t.state = tape_turbo_sync;
            t.sync_index = 1;
        }
        return;
    }
    // After a pilot of 0 bits the first sync byte is read here too.
    if (t.shift != tape_sync_byte(row, t.sync_index))
        turbo_give_up(s, r);
    else if (++t.sync_index == row.sync_length)
        turbo_sync_done(s, r);
}

// A turbo byte is over: its nominal length follows from its bits.
void turbo_speed_byte(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    const tape_speed_track &track = s.speed_track[1 + r];
    // Bits set, counted in pairs and nibbles: the compiler may have no
    // instruction for it, and a call per byte costs more than this.
    std::uint32_t ones = t.shift;
    ones = ones - ((ones >> 1) & 0x55);
    ones = (ones & 0x33) + ((ones >> 2) & 0x33);
    ones = (ones + (ones >> 4)) & 0x0F;
    const auto lead = static_cast<std::uint8_t>(-t.byte_begin);
    const std::uint32_t nominal = track.byte_ticks + lead * track.nominal[tape_class_one] +
                                  ones * (track.nominal[tape_class_one] - track.nominal[tape_class_zero]);
    speed_byte(t.speed, nominal, track.gain, turbo_speed_true, t.byte_error != 0);
}

// A bit into a byte, in the row's order.
inline std::uint8_t shifted_in(std::uint8_t shift, std::uint32_t bit, bool lsb_first)
{
    const std::uint32_t was = shift;
    return static_cast<std::uint8_t>(lsb_first ? was >> 1 | bit << 7 : was << 1 | bit);
}

void turbo_boot_search(tape_files_state &s, int r, std::uint8_t c);
// A reader of a row that writes a 1 bit as two pulses of class 1 (one_pairs)
// takes pulse c: the class of the bit it completes, or pair_pending after
// the first pulse of a pair. A pair
// whose second pulse is not of class 1 is a bit lost; a pulse in no class
// where a bit begins is one too, read as one pulse long: a bit of two pulses
// that it was puts the reader a pulse behind until the next 0 bit, whose
// long pulse then ends a pair in error and brings it back in step.
std::uint8_t paired_class(tape_turbo_reader &t, std::uint8_t c)
{
    if (t.pair == pair_none) {
        if (c != tape_class_one)
            return c;
        t.pair = pair_open;
        t.fast_classes = 0;
        return pair_pending;
    }
    pair_reset(t);
    return c == tape_class_one ? std::uint8_t{tape_class_one} : std::uint8_t{tape_class_none};
}

// The second pulse of a sync bit of two pulses: of class 1, it ends the
// sync bit (and the sync, without sync bytes); any other pulse shows that
// the pilot was none.
void pair_sync_ends(tape_files_state &s, int r, std::uint8_t c)
{
    pair_reset(s.turbo[r]);
    if (c != tape_class_one)
        turbo_give_up(s, r);
    else if (turbo_row(r).sync_length == 0)
        turbo_sync_done(s, r);
}

// tape_turbo_reader::bits from here up: a 1 bit that leads a byte (see
// tape_turbo_reader::byte_begin), not one of its data bits.
constexpr std::uint8_t byte_lead = 0x80;

// A bit that must be 1 before a byte's data bits: any other is a byte in
// error inside a block, and no pilot or sync outside one.
[[gnu::cold]] void lead_bit(tape_files_state &s, int r, std::uint8_t c, bool in_block)
{
    tape_turbo_reader &t = s.turbo[r];
    if (c != tape_class_one) {
        if (!in_block) {
            turbo_give_up(s, r);
            return;
        }
        if (c == tape_class_none && t.remaining == UINT32_MAX) {
            turbo_end(s, r, tape_block_end::complete);
            return;
        }
        t.byte_error = 1;
    }
    ++t.bits;
}

[[gnu::noinline]] void turbo_active_pulse(tape_files_state &s, int r, std::uint8_t c)
{
    tape_turbo_reader &t = s.turbo[r];
    if (t.state == tape_turbo_search) [[unlikely]] {
        turbo_boot_search(s, r, c);
        return;
    }
    if (t.one_pairs && t.pair == pair_sync) {
        pair_sync_ends(s, r, c);
        return;
    }
    if (t.one_pairs) {
        c = paired_class(t, c);
        if (c == pair_pending)
            return;
    }
    const bool in_block = t.state == tape_turbo_block;
    if (t.bits >= byte_lead) [[unlikely]] {
        lead_bit(s, r, c, in_block);
        return;
    }
    if (c == tape_class_none) {
        // Inside a block of known length a bit is lost; anywhere else the
        // attempt ends, and a data block of unknown length is over.
        if (!in_block) {
            turbo_give_up(s, r);
            return;
        }
        if (t.remaining == UINT32_MAX) {
            turbo_end(s, r, tape_block_end::complete);
            return;
        }
        t.byte_error = 1;
    }
    t.shift = shifted_in(t.shift, c >> 1, t.lsb_first);
    if (++t.bits < 8)
        return;
    if (t.bits != 8) [[unlikely]] {
        turbo_chain_seek(s, r, c);
        return;
    }
    t.bits = t.byte_begin;
    turbo_speed_byte(s, r);
    if (in_block)
        turbo_byte(s, r);
    else if (t.state == tape_turbo_ident)
        turbo_ident(s, r);
    else
        turbo_sync_byte(s, r);
}

// Reader r has met its pilot byte: its block begins here, at the nominal
// speed, unless a pilot broke off and no gap or pulse in no class came since
// it began: then it goes on, a bit that jitter threw into the other class
// having spoilt a byte of it, and its start and the speed read from it stay.
void turbo_pilot_met(tape_files_state &s, int r)
{
    tape_turbo_reader &t = s.turbo[r];
    tape_cover_point &start = t.start;
    if (t.broke_off && start.gaps == s.cover.gaps && start.strays == s.cover.fed[1]) {
        speed_start(t.speed, t.speed.tracked, 0, turbo_speed_true);
    } else {
        t.lock_position = s.position;
        speed_start(t.speed, speed_one, 0, turbo_speed_true);
        start = tape_cover_here(s.cover, s.position);
    }
    t.broke_off = false;
}

// Reader r reads its pilot from here, pilot_bytes of it read, the last of
// them byte.
void turbo_pilot_locks(tape_files_state &s, int r, std::uint8_t byte, std::uint32_t pilot_bytes)
{
    tape_turbo_reader &t = s.turbo[r];
    t.state = tape_turbo_pilot;
    t.shift = byte;
    t.bits = t.byte_begin;
    t.pilot_bytes = pilot_bytes;
    s.searching &= ~(std::uint64_t{1} << r);
}

// The search has met a pilot byte, byte, for a reader that searches alone.
// Rare, and kept out of the pulse loop (cold).
[[gnu::cold]] void turbo_pilot_begins(tape_files_state &s, int r, std::uint8_t byte)
{
    turbo_pilot_met(s, r);
    turbo_pilot_locks(s, r, byte, 1);
}

// A pulse for a reader that searches on its own bits for the pilot byte
// that its boot gave; one in no class enters as a 0 bit, as in a lane.
[[gnu::cold]] void turbo_boot_search(tape_files_state &s, int r, std::uint8_t c)
{
    tape_turbo_reader &t = s.turbo[r];
    t.shift = shifted_in(t.shift, c >> 1, t.lsb_first);
    if (t.shift == t.pilot_byte)
        turbo_pilot_begins(s, r, t.shift);
}

// Lane holds its pilot byte, byte, at the end of a pulse of ticks. Most
// bytes of data that are some lane's pilot byte are not followed by another:
// the lane's readers that search are armed, and lock on only when the next 8
// bits are the pilot byte again, the second byte taken as they would have
// read it. Until then they stay in the search and cost nothing a pulse. A
// pilot byte that repeats within itself ($AA) meets its lane again before
// those 8 bits are in: the arm stands. An arm the lane meets later than 8
// bits on broke off at its second byte.
void lane_meets(tape_files_state &s, int lane, std::uint8_t byte, std::uint32_t ticks)
{
    const std::uint64_t searching = lanes.readers[lane] & s.searching;
    if (searching == 0)
        return;
    tape_lane_arm &arm = s.lane_arms[lane];
    const std::uint64_t pulse = tape_cover_pulses(s.cover);
    const std::uint64_t end = s.position + ticks;
    if (const std::uint64_t armed = arm.readers & searching; armed != 0) {
        const std::uint64_t since = pulse - arm.pulse;
        if (since < 8)
            return;
        for (std::uint64_t readers = armed; readers != 0; readers &= readers - 1) {
            const int r = std::countr_zero(readers);
            if (since > 8) {
                s.turbo[r].broke_off = true;
                continue;
            }
            turbo_pilot_locks(s, r, byte, 2);
            s.turbo[r].speed.byte_ticks = static_cast<std::uint32_t>(end - arm.end);
            turbo_speed_byte(s, r);
        }
    }
    arm = {lanes.readers[lane] & s.searching, pulse, end};
    for (std::uint64_t readers = arm.readers; readers != 0; readers &= readers - 1)
        turbo_pilot_met(s, std::countr_zero(readers));
}

// A run of 8 bits of 0 has come in the zth stream whose pilot is a run of
// them: from here it counts them, pulse by pulse, until the run ends, and
// its lane rests.
void zero_run_begins(tape_files_state &s, int z)
{
    s.zeros[z] = 8;
    s.zeros_counted |= 1u << z;
    s.lanes_looked_for &= ~(std::uint64_t{1} << lanes.zero_lane[z]);
}

// Lanes, a bit each, hold their patterns at the end of a pulse of ticks:
// lane by lane in order, the readers of a pilot byte that search are armed
// or lock on, and a run of 0 bits is counted from then on. A reader that has
// just gone back to the search takes the bits before as they came. Rare, and
// kept out of the pulse loop (cold).
[[gnu::cold]] void lanes_pilot(tape_files_state &s, std::uint32_t ticks, std::uint64_t matches)
{
    for (; matches != 0; matches &= matches - 1) {
        const int lane = std::countr_zero(matches);
        if ((lanes.zero_runs >> lane & 1) == 0) {
            const bool boot = (lanes.boot_lanes >> lane & 1) != 0;
            const std::uint8_t pilot =
                boot ? s.turbo[std::countr_zero(lanes.readers[lane])].pilot_byte : lanes.pilot[lane];
            lane_meets(s, lane, pilot, ticks);
            continue;
        }
        for (int z = 0; z < lanes.zero_count; ++z) {
            if (lanes.zero_lane[z] == lane)
                zero_run_begins(s, z);
        }
    }
}

// Whether a pulse of the given nominal length is one of a ROM pilot's.
bool rom_pilot_length(tape_machine machine, std::uint16_t nominal)
{
    const tape_pulse_range &pilot = rom_row.pilot_pulses[static_cast<int>(machine)];
    return nominal >= pilot.from && nominal < pilot.to;
}

// Whether the ROM loader reads a block, or a pilot that the pulse just
// past did not end (the ROM reader takes each pulse first): a run of 0 bits
// of a row whose 0 bit is no ROM pilot pulse is the ROM loader's there.
bool rom_claims_run(const tape_files_state &s)
{
    return s.rom.state != tape_rom_search || s.rom.run >= rom_row.pilot_min;
}

// A run of 0 bits long enough for a pilot of stream lanes.zero_stream[z] has
// ended in a 1 bit: each of its readers that searches, and whose pilot such
// a run is, reads that bit as the first of its sync. Rare, and kept out of
// the pulse loop.
[[gnu::cold]] void zero_pilot_ends(tape_files_state &s, int z)
{
    for (int r = 0; r < tape_turbo_count; ++r) {
        const tape_loader_row &row = turbo_row(r);
        if ((s.searching >> r & 1) == 0 || streams.of[r] != lanes.zero_stream[z] ||
            !tape_pilot_of_zero_bits(row.pilot_kind) || s.zeros[z] < row.pilot_min)
            continue;
        // A row whose 0 bit is no ROM pilot pulse (Pavloda's long pulse is
        // the ROM loader's medium one) has no pilot where the ROM loader
        // reads a block or its own pilot: on a deck that plays fast the ROM's
        // short pulses make that run of 0 bits, and jitter a few of them 1
        // bits that are still the ROM's short pulses.
        if (!rom_pilot_length(s.machine, row.nominal[static_cast<int>(s.machine)][0]) && rom_claims_run(s))
            continue;
        tape_turbo_reader &t = s.turbo[r];
        const bool own_bit = row.pilot_kind == tape_pilot_kind::zero_bits_one;
        t.state = tape_turbo_sync;
        t.sync_index = 0;
        t.shift = own_bit ? 0 : shifted_in(0, 1, t.lsb_first);
        t.bits = own_bit ? 0 : 1;
        // The sync bit of two pulses ends with the next.
        pair_reset(t);
        if (t.one_pairs) {
            t.pair = pair_sync;
            t.fast_classes = 0;
        }
        t.pilot_bytes = s.zeros[z];
        t.broke_off = false;
        t.lock_position = s.position;
        speed_start(t.speed, speed_one, 0, turbo_speed_true);
        t.start = tape_cover_here(s.cover, s.position);
        if (own_bit) {
            // A pilot of its own format, not a few 0 bytes before a sync:
            // the block, as the tape's cover counts it, begins with it.
            const std::uint64_t zeros = s.zeros[z];
            t.start.pulse -= zeros;
            t.start.position -= std::min<std::uint64_t>(t.start.position,
                                                        zeros * s.speed_track[1 + r].nominal[tape_class_zero]);
        }
        s.searching &= ~(std::uint64_t{1} << r);
        // Without a sync byte the header follows the sync bit (a bit of
        // pulse pairs: once its second pulse has come).
        if (own_bit && row.sync_length == 0 && !t.one_pairs)
            turbo_sync_done(s, r);
    }
}

// A pulse for each stream that counts a run of 0 bits, stream_entry its
// streams' classes: one in class 0 adds to the run; a 1 bit ends it, as a
// pilot if it is long enough; anything else ends it. A stream whose run is
// over looks for the next in its lane.
[[gnu::cold]] void zero_runs_pulse(tape_files_state &s, std::uint64_t stream_entry)
{
    for (std::uint32_t counted = s.zeros_counted; counted != 0; counted &= counted - 1) {
        const int z = std::countr_zero(counted);
        const auto cls = static_cast<std::uint32_t>(stream_entry >> stream_entry_shift(lanes.zero_stream[z]) & 3);
        if (cls == tape_class_zero) {
            ++s.zeros[z];
            continue;
        }
        if (cls == tape_class_one && s.zeros[z] >= lanes.zero_min[z])
            zero_pilot_ends(s, z);
        s.zeros[z] = 0;
        s.zeros_counted &= ~(1u << z);
        s.lanes_looked_for |= std::uint64_t{1} << lanes.zero_lane[z];
    }
}

// Every lane takes the pulse's bit, and a lane that holds its whole pattern
// is handled; every stream that counts a run of 0 bits counts the pulse
// first, so that a run its lane finds now is not counted twice.
[[gnu::always_inline]] inline void lanes_pulse(tape_files_state &s, std::uint32_t index, std::uint32_t ticks,
                                               std::uint64_t entry)
{
    if (s.zeros_counted != 0) [[unlikely]]
        zero_runs_pulse(s, s.stream_classes[index]);
    const std::uint64_t bits = entry >> tape_class_lane_shift;
    std::uint64_t *steps = s.lane_steps;
    const std::uint64_t *not_pattern = s.lane_not_pattern;
    const std::uint64_t matches = steps[6] & (bits ^ not_pattern[7]) & s.lanes_looked_for;
    steps[6] = steps[5] & (bits ^ not_pattern[6]);
    steps[5] = steps[4] & (bits ^ not_pattern[5]);
    steps[4] = steps[3] & (bits ^ not_pattern[4]);
    steps[3] = steps[2] & (bits ^ not_pattern[3]);
    steps[2] = steps[1] & (bits ^ not_pattern[2]);
    steps[1] = steps[0] & (bits ^ not_pattern[1]);
    steps[0] = bits ^ not_pattern[0];
    if (matches != 0) [[unlikely]]
        lanes_pilot(s, ticks, matches);
}

// A pulse of ticks for a reader past the search, entry its classes at the
// nominal speed.
[[gnu::always_inline]] inline void turbo_pulse(tape_files_state &s, int r, std::uint32_t ticks, std::uint64_t entry)
{
    tape_turbo_reader &t = s.turbo[r];
    const std::uint8_t c = speed_class(s.stream_classes, t.speed, ticks, entry, t.entry_shift);
    // Most pulses are a bit inside a byte; a reader of pairs takes the rest
    // of its pulses the slow way.
    if ((t.fast_classes >> c & 1) != 0 && t.bits < 7) [[likely]] {
        t.shift = shifted_in(t.shift, c >> 1, t.lsb_first);
        ++t.bits;
        return;
    }
    turbo_active_pulse(s, r, c);
}

// The pulse for every turbo reader: the streams for those that search, their
// own reading for the others.
[[gnu::always_inline]] inline void turbo_readers_pulse(tape_files_state &s, std::uint32_t index, std::uint32_t ticks,
                                                      std::uint64_t entry)
{
    std::uint64_t active = ~s.searching & every_turbo_reader;
    lanes_pulse(s, index, ticks, entry);
    if (active == 0) [[likely]]
        return;
    const std::uint64_t stream_entry = s.stream_classes[index];
    while (active != 0) {
        const int r = std::countr_zero(active);
        active &= active - 1;
        turbo_pulse(s, r, ticks, stream_entry);
    }
}

// ---- The stream ---------------------------------------------------------------

// The signal stops (a gap, or the stream's end) while turbo reader r reads.
// Where it stops a block of pairs in the last bit of its last byte, the
// byte is taken as the machine reads it: a pause where the long pulse of a 0
// bit was due is one, and of a 1 bit it reads only the first short pulse.
// Many tapes lost that pulse when the saver stopped. Any other block ends.
[[gnu::cold]] void turbo_signal_ends(tape_files_state &s, int r, tape_block_end end)
{
    tape_turbo_reader &t = s.turbo[r];
    if (!t.one_pairs || t.state != tape_turbo_block || t.remaining != 1 || t.bits != 7 || t.pair == pair_sync) {
        turbo_end(s, r, end);
        return;
    }
    t.shift = shifted_in(t.shift, t.pair == pair_open ? 1 : 0, t.lsb_first);
    t.bits = 0;
    pair_reset(t);
    turbo_byte(s, r);
}

// A pulse too long for any loader: every block ends and every search starts
// over.
[[gnu::cold]] void gap_pulse(tape_files_state &s, std::uint32_t ticks)
{
    if (s.rom.state != tape_rom_search)
        rom_end(s, tape_block_end::gap);
    rom_run_ends(s);
    s.rom.run = 0;
    for (int r = 0; r < tape_turbo_count; ++r) {
        if (s.turbo[r].state != tape_turbo_search)
            turbo_signal_ends(s, r, tape_block_end::gap);
    }
    // Every search starts over: no bit came before the next.
    lane_steps_fresh(s, ~std::uint64_t{0});
    for (tape_lane_arm &arm : s.lane_arms)
        arm.readers = 0;
    s.lanes_looked_for = lanes_in_use | s.boot_lanes_on;
    s.zeros_counted = 0;
    for (std::uint64_t readers = s.boot_search; readers != 0; readers &= readers - 1) {
        tape_turbo_reader &t = s.turbo[std::countr_zero(readers)];
        t.shift = static_cast<std::uint8_t>(~t.pilot_byte);
    }
    for (std::uint32_t &zeros : s.zeros)
        zeros = 0;
    s.position += ticks;
    tape_cover_count_gap(s.cover);
    if (s.position >= s.deadline)
        tape_files_deadline(s);
}

// A pulse shorter than a gap, index its entry of the class tables.
[[gnu::always_inline]] inline void class_pulse(tape_files_state &s, std::uint32_t ticks, std::uint32_t index)
{
    // The readers that search share one look-up.
    const std::uint64_t entry = s.classes[index];
    rom_pulse(s, ticks, entry);
    turbo_readers_pulse(s, index, ticks, entry);
    s.position += ticks;
    // The tail of a turbo block is of its stream's classes.
    const bool tail = s.cover.tail_mask != tape_cover_closed;
    tape_cover_count(s.cover, static_cast<std::uint32_t>(entry & tape_class_readers),
                     tail ? s.stream_classes[index] : 0);
    if (s.position >= s.deadline) [[unlikely]]
        tape_files_deadline(s);
}

// A pulse longer than every class: a gap, or a pulse in no class, looked up
// as the tables' last entry. Rare, and kept out of the pulse loop (cold).
[[gnu::cold]] void long_pulse(tape_files_state &s, std::uint32_t ticks)
{
    if (ticks >= tape_files_gap_ticks)
        gap_pulse(s, ticks);
    else
        class_pulse(s, ticks, tape_files_classes_size - 1);
}

// Inlined into the loops that feed the decoder: a call per pulse would save
// and restore most of the registers each time. The one test for a long
// pulse keeps the look-up within the class tables.
[[gnu::always_inline]] inline void pulse(tape_files_state &s, std::uint32_t ticks)
{
    if (ticks >= tape_files_classes_size) [[unlikely]] {
        long_pulse(s, ticks);
        return;
    }
    class_pulse(s, ticks, ticks);
}

[[gnu::always_inline]] inline void sample(tape_files_state &s, std::uint32_t value)
{
    if (value == dump_overflow_sample) {
        s.sample_gap += dump_overflow_ticks;
        if (s.sample_gap >= sample_gap_flush) {
            gap_pulse(s, s.sample_gap);
            s.sample_gap = 0;
        }
        return;
    }
    const std::uint32_t ticks = s.sample_gap + value;
    s.sample_gap = 0;
    pulse(s, ticks);
}

// Takes the samples of a chunk: inlined into the chunk's loop, so that the
// pulse path is not called per sample.
struct sample_sink {
    tape_files_state &s;
    [[gnu::always_inline]] void operator()(std::uint16_t value) const { sample(s, value); }
};

}  // namespace

void tape_files_init(tape_files_state &state, tape_machine machine, tape_video video, tape_files_callback callback,
                     void *context)
{
    // Only the small parts are cleared: the buffers are written before they
    // are read.
    state.position = 0;
    state.deadline = UINT64_MAX;
    state.sample_gap = 0;
    state.pairing = {};
    state.machine = machine;
    state.callback = callback;
    state.context = context;
    state.files = 0;
    state.good_files = 0;
    state.seq_callback = nullptr;
    state.rom = tape_rom_reader{};
    for (int r = 0; r < tape_turbo_count; ++r) {
        tape_turbo_reader &t = state.turbo[r];
        std::memset(&t, 0, sizeof t);
        t.buffer = -1;
        t.entry_shift = static_cast<std::uint8_t>(stream_entry_shift(streams.of[r]));
        t.lsb_first = turbo_row(r).order == tape_bit_order::lsb_first;
        t.pilot_byte = turbo_row(r).pilot_byte;
        t.sync_first = turbo_row(r).sync[0];
        t.one_pairs = turbo_row(r).encoding == tape_bit_encoding::pulse_or_pair;
        pair_reset(t);
    }
    state.searching = every_turbo_reader;
    state.boot_search = 0;
    std::copy(std::begin(lanes.not_pattern), std::end(lanes.not_pattern), state.lane_not_pattern);
    state.boot_lanes_on = 0;
    lane_steps_fresh(state, ~std::uint64_t{0});
    state.lanes_looked_for = lanes_in_use;
    state.zeros_counted = 0;
    for (tape_lane_arm &arm : state.lane_arms)
        arm = tape_lane_arm{};
    for (std::uint32_t &zeros : state.zeros)
        zeros = 0;
    state.pool_free = static_cast<std::uint8_t>((1u << tape_turbo_pool_size) - 1);
    for (int b = 0; b < tape_turbo_pool_size; ++b) {
        state.pool_holders[b] = 0;
        state.pool_filled[b] = 0;
    }
    for (tape_pending_file &p : state.pending)
        p = tape_pending_file{};
    for (tape_file_build &b : state.build)
        std::memset(&b, 0, sizeof b);
    tape_cover_init(state.cover);
    state.finishing = false;
    build_classes(state, machine, video);
    build_speed_tracks(state, machine, video);
}

void tape_files_feed(tape_files_state &state, std::span<const std::uint32_t> pulses)
{
    for (std::uint32_t ticks : pulses)
        pulse(state, ticks);
}

void tape_files_feed_samples(tape_files_state &state, std::span<const std::uint8_t> bytes)
{
    dump_for_each_sample(state.pairing, bytes, sample_sink{state});
}

void tape_files_feed_sample(tape_files_state &state, std::uint16_t value)
{
    sample(state, value);
}

void tape_files_finish(tape_files_state &state)
{
    if (state.sample_gap > 0) {
        gap_pulse(state, state.sample_gap);
        state.sample_gap = 0;
    }
    // A file that this silence let wait its time out was not cut off; the
    // files reported from here on were.
    state.finishing = true;
    if (state.rom.state != tape_rom_search)
        rom_end(state, tape_block_end::stream_end);
    rom_run_ends(state);
    state.rom.run = 0;
    for (int r = 0; r < tape_turbo_count; ++r) {
        if (state.turbo[r].state != tape_turbo_search)
            turbo_signal_ends(state, r, tape_block_end::stream_end);
    }
    tape_files_close_all(state);
    tape_cover_finish(state.cover, state.position);
    state.finishing = false;
    state.deadline = UINT64_MAX;
}

void tape_turbo_boot_search(tape_files_state &state, int reader)
{
    tape_turbo_reader &t = state.turbo[reader];
    const std::uint64_t bit = std::uint64_t{1} << reader;
    const int lane = lanes.boot_lane[reader];
    // A lane sees a pulse in no class as a 0 bit: a lane of 0 bytes would
    // meet every run of such pulses. Bytes led by bits of their own are not
    // 8 bits a byte.
    if (lane < 0 || t.pilot_byte == 0 || t.byte_begin != 0) {
        if (lane >= 0) {
            state.boot_lanes_on &= ~(std::uint64_t{1} << lane);
            state.lanes_looked_for &= ~(std::uint64_t{1} << lane);
        }
        state.boot_search |= bit;
        state.searching &= ~bit;
        turbo_search_again(state, reader);
        return;
    }
    const std::uint64_t lane_bit = std::uint64_t{1} << lane;
    for (int step = 0; step < 8; ++step) {
        const int at = t.lsb_first ? step : 7 - step;
        if ((t.pilot_byte >> at & 1) == 0)
            state.lane_not_pattern[step] |= lane_bit;
        else
            state.lane_not_pattern[step] &= ~lane_bit;
    }
    state.lane_arms[lane].readers = 0;
    lane_steps_fresh(state, lane_bit);
    state.boot_lanes_on |= lane_bit;
    state.lanes_looked_for |= lane_bit;
    state.boot_search &= ~bit;
    state.searching |= bit;
}
