// Loaders whose parameters are read from the boot file: the file that the
// ROM loader loads first and that holds the turbo loader's own code. Such a
// loader's pilot byte, sync byte and bit order differ from tape to tape; the
// loader's code holds them, and so does the boot file. A row with a boot
// hook says how to find them there, as the real loader's own code would be
// found by looking at it: read says whether a ROM header's payload (its
// file type first, 192 bytes) is this loader's boot and takes the
// parameters from it; write puts the parameters where read finds them, for
// the synthesizer.
#pragma once

#include <cstdint>
#include <span>

// What a boot file tells a turbo reader.
struct tape_boot_params {
    std::uint8_t pilot_byte;
    std::uint8_t sync;        // the one sync byte after the pilot
    bool lsb_first;           // the bit order
    std::uint8_t place;       // which of a loader's places in the boot holds them, the
                              // first (0) or another (Burner's Mastertronic variant has two)
};

// The loaders that read parameters from their boot: a row names its own,
// and tape_boot_hooks_of (loaders.h) gives its hooks.
enum class tape_boot : std::uint8_t {
    none,    // the row's parameters are fixed
    burner,
    burner_var,
    cyberload_t1,
    cyberload_t2,
};

struct tape_boot_hooks {
    // Whether the payload of a ROM header read without error is this
    // loader's boot; if so, fills params.
    bool (*read)(std::span<const std::uint8_t> header, tape_boot_params &params);
    // Writes params into a ROM header's payload of 192 bytes, so that read
    // finds them there.
    void (*write)(std::span<std::uint8_t> header, const tape_boot_params &params);
    // Bytes that the boot's program holds and that tell its loader to the
    // eye (its name on the screen), for the synthesizer to put in the boot's
    // data; none for a boot known by its header alone.
    std::span<const std::uint8_t> mark = {};
};
