// A dump's machine as the histogram draws it: its clock, and the pulse
// classes of the ROM loader and the turbo loaders in the machine's own tape
// image units (machine cycles / 8, the "TAP values" of tape images), each
// with the length that its saver writes.
#pragma once

#include <cstdint>

#include "dmp_file.h"
#include "loaders/loaders.h"

enum {
    DMP_MACHINE_CLASSES = tape_loader_classes_total(),
};

struct dmp_machine_class {
    const char *loader;  // the loader's short name: "ROM", "TT250", "Turrican"
    const char *name;    // "short", "medium", "long"; "0", "1"
    uint16_t from;       // tape image units, included
    uint16_t to;         // excluded
    uint16_t nominal;    // the length that the saver writes
    tape_loader id;      // the loader's row in the table
};

struct dmp_machine {
    int machine;     // 0 C64, 1 VIC20, 2 C16 and Plus/4
    int video;       // 0 PAL, 1 NTSC
    uint32_t clock;  // Hz
    // Every class of every loader, in the order of the loaders' table: ROM
    // short, medium and long; Turbo Tape 250 bit 0 and 1; Turrican bit 0 and
    // 1.
    dmp_machine_class classes[DMP_MACHINE_CLASSES];
};

// The machine of a dump header. An unknown machine type reads as the C64,
// an unknown video standard as PAL.
[[nodiscard]] dmp_machine dmp_machine_of(const dmp_header *header);

// A length in 2 MHz counts in tape image units of the machine, and back.
[[nodiscard]] double dmp_machine_units(const dmp_machine *machine, double counts);
[[nodiscard]] double dmp_machine_counts(const dmp_machine *machine, double units);

// The tape image value of a pulse of counts: units rounded to the nearest,
// not limited to a byte.
[[nodiscard]] int dmp_machine_value(const dmp_machine *machine, uint64_t counts);
