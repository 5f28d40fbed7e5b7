#include "dmp_machine.h"

#include "dmp_tap.h"
#include "tape_pulses.h"

namespace {

// The lengths that each machine's ROM writes, short, medium and long, in
// its own units, as measured on tapes that the machines saved: the C64 at
// $30, $42, $56; the VIC-20 at $2C, $3F, $54; the C16 and Plus/4 at $36,
// $6B, $D5.
constexpr uint16_t dmp_machine_rom_nominal[3][3] = {
    {0x30, 0x42, 0x56},
    {0x2C, 0x3F, 0x54},
    {0x36, 0x6B, 0xD5},
};

// Bit 0 and bit 1 of the turbo loaders as they write them on a C64.
constexpr uint16_t dmp_machine_tt250_nominal[2] = {0x1A, 0x28};
constexpr uint16_t dmp_machine_turrican_nominal[2] = {0x1B, 0x28};

dmp_machine_class dmp_machine_class_of(const char *loader, const char *name, const tape_pulse_range &range,
                                       uint16_t nominal)
{
    return {loader, name, range.from, range.to, nominal};
}

}  // namespace

dmp_machine dmp_machine_of(const dmp_header *header)
{
    dmp_machine m = {};
    m.machine = header->machine >= 0 && header->machine <= 2 ? header->machine : 0;
    m.video = header->video >= 0 && header->video <= 1 ? header->video : 0;
    m.clock = tape_machine_clocks[m.machine][m.video];
    const tape_rom_classes &rom = tape_rom_pulses[m.machine];
    const uint16_t *nominal = dmp_machine_rom_nominal[m.machine];
    m.classes[0] = dmp_machine_class_of("ROM", "short", rom.short_pulse, nominal[0]);
    m.classes[1] = dmp_machine_class_of("ROM", "medium", rom.medium_pulse, nominal[1]);
    m.classes[2] = dmp_machine_class_of("ROM", "long", rom.long_pulse, nominal[2]);
    m.classes[3] = dmp_machine_class_of("TT250", "0", tape_tt250_pulses.zero, dmp_machine_tt250_nominal[0]);
    m.classes[4] = dmp_machine_class_of("TT250", "1", tape_tt250_pulses.one, dmp_machine_tt250_nominal[1]);
    m.classes[5] = dmp_machine_class_of("Turrican", "0", tape_turrican_pulses.zero, dmp_machine_turrican_nominal[0]);
    m.classes[6] = dmp_machine_class_of("Turrican", "1", tape_turrican_pulses.one, dmp_machine_turrican_nominal[1]);
    return m;
}

double dmp_machine_units(const dmp_machine *machine, double counts)
{
    return counts * machine->clock / (8.0 * DMP_SAMPLE_CLOCK);
}

double dmp_machine_counts(const dmp_machine *machine, double units)
{
    return units * 8.0 * DMP_SAMPLE_CLOCK / machine->clock;
}

int dmp_machine_value(const dmp_machine *machine, uint64_t counts)
{
    return static_cast<int>((dmp_tap_cycles(counts, machine->clock) + 4) / 8);
}
