// Pulse classes of the whole-file decoders, per machine, in the units of tape
// images: machine cycles / 8 at the machine's own clock. A class is the
// half-open range [from, to) of pulse values rounded to the nearest unit, so
// that a tape image's value v is in the class exactly when v is. The decoders
// turn these into counts of the device's 2 MHz sample clock for the machine
// and video standard of a dump.
//
// Measured on real tapes (TAP values at the machine's clock):
//   C64 ROM      short 46-48, medium 64-67, long 87-88 (saved at $30, $42, $56)
//   VIC-20 ROM   short 43-44, medium 61-64, long 84
//   C16 ROM      short 53-54, medium 106-107, long 213
//   Turbo Tape 250 on a C64: bit 0 26-28, bit 1 40 (saved at $19 and $28,
//   threshold $21); the Turrican loader has about the same timing.
#pragma once

#include <cstdint>

#include "format/machine_clocks.h"

struct tape_pulse_range {
    std::uint16_t from, to;  // cycles / 8, from included, to excluded
};

// Short, medium and long pulses of the ROM loader.
struct tape_rom_classes {
    tape_pulse_range short_pulse, medium_pulse, long_pulse;
};

// Bit 0 and bit 1 of a one-bit-per-pulse turbo loader.
struct tape_turbo_classes {
    tape_pulse_range zero, one;
};

// The lengths that the savers write, in the same units: each machine's ROM
// short, medium and long pulse, as measured on tapes that the machines saved
// (the C64 at $30, $42, $56); and bit 0 and bit 1 of the turbo loaders as
// they write them on a C64.
inline constexpr std::uint16_t tape_rom_nominal[3][3] = {
    {0x30, 0x42, 0x56},  // C64
    {0x2C, 0x3F, 0x54},  // VIC-20
    {0x36, 0x6B, 0xD5},  // C16 and Plus/4
};
inline constexpr std::uint16_t tape_tt250_nominal[2] = {0x1A, 0x28};
inline constexpr std::uint16_t tape_turrican_nominal[2] = {0x1B, 0x28};

// ROM loader classes indexed by machine. The boundaries lie where a pulse is
// the same share too long for the shorter class as too short for the longer
// one (2ab / (a + b)), since jitter and speed errors grow with the length;
// the outer ones leave room for a tape 15 % slow or fast with some jitter on
// top.
inline constexpr tape_rom_classes tape_rom_pulses[3] = {
    {{36, 56}, {56, 75}, {75, 105}},    // C64
    {{33, 52}, {52, 72}, {72, 101}},    // VIC-20
    {{36, 72}, {72, 142}, {142, 301}},  // C16 and Plus/4
};

// Turbo Tape 250 and the Turrican loader, on any machine: a 0 and a 1 meet
// at 32.5, near where they read with the same share of error (32.2 for the
// Turrican loader's 27 and 40); the outer edges are wide enough for a slow
// tape's 1 with jitter on top.
inline constexpr tape_turbo_classes tape_tt250_pulses = {{17, 33}, {33, 52}};
inline constexpr tape_turbo_classes tape_turrican_pulses = {{17, 33}, {33, 52}};

// The pulses that may be a ROM pilot while the tape's speed is not known yet:
// short pulses of a tape up to 15 % slow or fast, with jitter on top.
inline constexpr tape_pulse_range tape_rom_pilot_pulses[3] = {
    {36, 62},  // C64
    {33, 57},  // VIC-20
    {36, 72},  // C16 and Plus/4
};
