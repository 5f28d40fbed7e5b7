#include "dmp_machine.h"

#include "dmp_tap.h"
#include "tape_pulses.h"

namespace {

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
    const uint16_t *nominal = tape_rom_nominal[m.machine];
    m.classes[0] = dmp_machine_class_of("ROM", "short", rom.short_pulse, nominal[0]);
    m.classes[1] = dmp_machine_class_of("ROM", "medium", rom.medium_pulse, nominal[1]);
    m.classes[2] = dmp_machine_class_of("ROM", "long", rom.long_pulse, nominal[2]);
    m.classes[3] = dmp_machine_class_of("TT250", "0", tape_tt250_pulses.zero, tape_tt250_nominal[0]);
    m.classes[4] = dmp_machine_class_of("TT250", "1", tape_tt250_pulses.one, tape_tt250_nominal[1]);
    m.classes[5] = dmp_machine_class_of("Turrican", "0", tape_turrican_pulses.zero, tape_turrican_nominal[0]);
    m.classes[6] = dmp_machine_class_of("Turrican", "1", tape_turrican_pulses.one, tape_turrican_nominal[1]);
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
