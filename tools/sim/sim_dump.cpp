#include "sim_dump.h"

#include <cstring>

#include "loaders/rom.h"
#include "tape_pulses.h"

namespace {

// Pulse lengths of the C64's ROM tape format in machine cycles; the machine
// clocks turn them into time.
constexpr unsigned long sim_dump_short_cycles = tape_loader_rom_row.nominal[0][0] * 8ul;
constexpr unsigned long sim_dump_medium_cycles = tape_loader_rom_row.nominal[0][1] * 8ul;
constexpr unsigned long sim_dump_long_cycles = tape_loader_rom_row.nominal[0][2] * 8ul;
constexpr unsigned long sim_dump_pal_hz = tape_machine_clocks[0][0];
constexpr unsigned long sim_dump_ntsc_hz = tape_machine_clocks[0][1];

const char sim_dump_demo_text[] = "ZOLVIK DEMO TAPE ";

struct sim_dump_writer {
    unsigned char *out;
    size_t cap;
    size_t size;
    unsigned long long counts;  // tape time written so far
    unsigned seed;              // for a little speed wobble, as a real tape has
    bool both_edges;            // modes 2 and 3 time half cycles
    unsigned long cpu_hz;
};

void sim_dump_put(sim_dump_writer *w, unsigned value)
{
    if (w->size + 2 > w->cap)
        return;
    w->out[w->size] = static_cast<unsigned char>(value & 0xFF);
    w->out[w->size + 1] = static_cast<unsigned char>(value >> 8);
    w->size += 2;
    w->counts += dump_sample_ticks(value);
}

// One full cycle of the tape signal, given in machine cycles.
void sim_dump_pulse(sim_dump_writer *w, unsigned long cycles)
{
    unsigned counts = static_cast<unsigned>(cycles * dump_sample_clock_hz / w->cpu_hz);
    w->seed = w->seed * 1103515245u + 12345u;
    unsigned wobble = counts / 64;
    counts = counts - wobble + (w->seed >> 16) % (2 * wobble + 1);
    if (w->both_edges) {
        sim_dump_put(w, counts / 2);
        sim_dump_put(w, counts - counts / 2);
    } else {
        sim_dump_put(w, counts);
    }
}

// Short pulses for the given time.
void sim_dump_tone(sim_dump_writer *w, unsigned long long micros)
{
    unsigned long long until = w->counts + micros * 2;
    while (w->counts < until && w->size + 4 <= w->cap)
        sim_dump_pulse(w, sim_dump_short_cycles);
}

// A byte as the ROM loader writes it: a long-medium marker, eight bits low
// bit first and an odd parity bit, each bit a pair of pulses (0: short then
// medium, 1: medium then short).
void sim_dump_byte(sim_dump_writer *w, unsigned char byte)
{
    sim_dump_pulse(w, sim_dump_long_cycles);
    sim_dump_pulse(w, sim_dump_medium_cycles);
    unsigned parity = 1;
    for (int bit = 0; bit < 9; ++bit) {
        unsigned value = bit < 8 ? (byte >> bit) & 1u : parity;
        parity ^= value;
        sim_dump_pulse(w, value != 0 ? sim_dump_medium_cycles : sim_dump_short_cycles);
        sim_dump_pulse(w, value != 0 ? sim_dump_short_cycles : sim_dump_medium_cycles);
    }
}

}  // namespace

void sim_dump_header(int mode, int machine, int video, unsigned char out[SIM_DUMP_HEADER_SIZE])
{
    dump_header_write(out, mode, machine, video);
}

size_t sim_dump_demo(int mode, int machine, int video, unsigned char *out, size_t cap)
{
    if (cap < SIM_DUMP_HEADER_SIZE)
        return 0;
    sim_dump_header(mode, machine, video, out);

    sim_dump_writer w = {out, cap & ~static_cast<size_t>(1), SIM_DUMP_HEADER_SIZE, 0, 0x5EED,
                         mode == 2 || mode == 3, video == 1 ? sim_dump_ntsc_hz : sim_dump_pal_hz};
    // The motor comes up to speed: no edges for a while.
    sim_dump_put(&w, dump_overflow_sample);
    sim_dump_put(&w, dump_overflow_sample);
    sim_dump_put(&w, 30000);
    sim_dump_tone(&w, 1500000);
    unsigned long long data_end = w.counts + 2000000;  // about a second of bytes
    for (size_t i = 0; w.counts < data_end && w.size + 80 <= w.cap; ++i)
        sim_dump_byte(&w, static_cast<unsigned char>(sim_dump_demo_text[i % (sizeof sim_dump_demo_text - 1)]));
    sim_dump_tone(&w, 200000);
    for (int i = 0; i < 3; ++i)
        sim_dump_put(&w, dump_overflow_sample);
    return w.size;
}

unsigned long long sim_dump_counts(const unsigned char *payload, size_t size, size_t from, size_t to)
{
    if (to > size)
        to = size;
    // A sample at offset o (o - 20 even) ends at o + 1.
    size_t first = from < SIM_DUMP_HEADER_SIZE + 1 ? SIM_DUMP_HEADER_SIZE + 1 : from;
    if ((first - SIM_DUMP_HEADER_SIZE) % 2 == 0)
        ++first;
    unsigned long long counts = 0;
    for (size_t end = first; end < to; end += 2) {
        counts += dump_sample_ticks(dump_sample_at(payload + end - 1));
    }
    return counts;
}

unsigned long long sim_dump_duration_us(const unsigned char *payload, size_t size)
{
    return sim_dump_counts(payload, size, 0, size) * 1000000ULL / dump_sample_clock_hz;
}
