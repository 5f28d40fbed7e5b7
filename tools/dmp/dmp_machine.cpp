#include "dmp_machine.h"

#include "dmp_tap.h"
#include "tape_pulses.h"

dmp_machine dmp_machine_of(const dmp_header *header)
{
    dmp_machine m = {};
    m.machine = header->machine >= 0 && header->machine <= 2 ? header->machine : 0;
    m.video = header->video >= 0 && header->video <= 1 ? header->video : 0;
    m.clock = tape_machine_clocks[m.machine][m.video];
    int k = 0;
    for (const tape_loader_row &row : tape_loaders) {
        for (int c = 0; c < row.classes; c++) {
            const tape_pulse_range &range = row.ranges[m.machine][c];
            m.classes[k++] = {row.short_name, row.class_names[c], range.from, range.to, row.nominal[m.machine][c],
                              row.id};
        }
    }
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
