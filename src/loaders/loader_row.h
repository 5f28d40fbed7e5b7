// What a whole-file decoder needs to know of a tape loader, as one row of
// named facts: its name, the machines it runs on, how its bits are written
// as pulses, the lengths of those pulses and the classes that read them, its
// pilot and sync, its header and its check. Each loader is one file with its
// row (rom.h, tt250.h, turrican.h); loaders.h lists them in one table.
//
// Pulse lengths are in the units of tape images: machine cycles / 8 at the
// machine's own clock. A class is the half-open range [from, to) of pulse
// values rounded to the nearest unit, so that a tape image's value v is in
// the class exactly when v is. The decoders turn these into counts of the
// device's 2 MHz sample clock for the machine and video standard of a dump.
#pragma once

#include <cstdint>

#include "tape_pulses.h"

enum class tape_loader : std::uint8_t { rom = 0, tt250 = 1, turrican = 2 };

// Machines, as rows index their lengths: C64, VIC-20, C16 and Plus/4.
inline constexpr int tape_loader_machines = 3;

// How bits become pulses.
enum class tape_bit_encoding : std::uint8_t {
    pulse_pair,     // each bit a pair of pulses of two classes
    pulse_per_bit,  // one pulse a bit, its class the bit
};

enum class tape_bit_order : std::uint8_t { lsb_first, msb_first };

// The check a block carries.
enum class tape_checksum : std::uint8_t {
    none,      // nothing to check: a block read whole passes
    xor_byte,  // a byte after the payload, the XOR of the payload's bytes
};

// Where the fields lie in a header: the ROM loader's payload, a turbo header
// from its identifier on. The identifier (the ROM loader's file type) is the
// header's first byte.
struct tape_loader_header {
    std::uint8_t ident_first, ident_last;  // the identifier values that open a header
    std::uint32_t size;         // bytes of a header, the identifier included, no check byte
    std::uint32_t start;        // offset of the start address, the end address after it
    std::uint32_t name;         // offset of the name
    std::uint32_t name_length;  // bytes of the name
};

struct tape_loader_row {
    tape_loader id;
    const char *name;        // in reports: "ROM loader"
    const char *short_name;  // in the histogram's class names: "ROM"
    std::uint8_t machines;   // a bit per machine that it saves on, 1 << machine
    std::uint8_t copies;     // copies of each block: the ROM loader repeats every block
    tape_bit_encoding encoding;
    tape_bit_order order;
    // Pulse classes: short, medium and long for a pulse pair; bit 0 and bit 1
    // for one pulse per bit. Per machine: each class's nominal length, the one
    // that the saver writes, and the range of values that reads as it.
    std::uint8_t classes;
    const char *class_names[3];
    std::uint16_t nominal[tape_loader_machines][3];
    tape_pulse_range ranges[tape_loader_machines][3];
    // The pilot: a run of pulses of pilot_pulses (the ROM loader), or of a
    // pilot byte (turbo loaders); pilot_min of them make one.
    tape_pulse_range pilot_pulses[tape_loader_machines];
    std::uint8_t pilot_byte;
    std::uint32_t pilot_min;
    // The sync: a countdown of sync_length bytes from sync_top down by one.
    std::uint8_t sync_top;
    std::uint8_t sync_length;
    tape_loader_header header;
    tape_checksum header_check;
    tape_checksum data_check;
};
