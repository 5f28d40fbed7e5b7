// Loaders whose parameters are read from the boot file: the file that the
// ROM loader loads first and that holds the turbo loader's own code. Such a
// loader's pilot byte, sync byte and bit order differ from tape to tape; the
// loader's code holds them, and so does the boot file. A row with a boot
// hook says how to find them there, as the real loader's own code would be
// found by looking at it: read says whether a ROM header's payload (its
// file type first, 192 bytes) is this loader's boot and takes the
// parameters from it; write puts the parameters where read finds them, for
// the synthesizer. A loader whose code is the data of a ROM file, not its
// header (Rack-It, Visiload), has read_data and write_data instead, which
// see that file's data and where it loads; one whose blocks change how the
// next is framed has frame_next.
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
    std::uint8_t check_seed;      // the value the data's check starts from (Rack-It: $00 or $80)
    bool short_header;            // the blocks' headers lack their first byte, the data's key:
                                  // the data are saved as they are (Rack-It's variant)
    // How a byte and a header are framed (Visiload): 1 bits that lead each
    // byte, bytes that lead a header's fields, and whether the next block
    // comes after a pilot and sync of its own, however short (a block that
    // follows another at once has none).
    std::uint8_t lead_bits;
    std::uint8_t header_lead;
    bool pilot_due;
};

// The loaders that read parameters from their boot: a row names its own,
// and tape_boot_hooks_of (loaders.h) gives its hooks.
enum class tape_boot : std::uint8_t {
    none,    // the row's parameters are fixed
    burner,
    burner_var,
    rackit,
    visiload,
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
    // Whether the data of a ROM file read without error, loaded at start,
    // is this loader's boot; if so, fills params. Null for a loader whose
    // boot is found in a header.
    bool (*read_data)(std::uint16_t start, std::span<const std::uint8_t> data, tape_boot_params &params) = nullptr;
    // Writes params into such data, so that read_data finds them there.
    void (*write_data)(std::uint16_t start, std::span<std::uint8_t> data, const tape_boot_params &params) = nullptr;
    // A block of this loader was read to its end, loaded at start, its data
    // (as far as read) `data`: the block may set how the next one is framed
    // (Visiload's blocks that load into the loader's own variables do), and
    // this changes params to that. Null for a loader whose framing stays
    // what its boot gave.
    void (*frame_next)(std::uint16_t start, std::span<const std::uint8_t> data, tape_boot_params &params) = nullptr;
    // Bytes that the boot's program holds and that tell its loader to the
    // eye (its name on the screen), for the synthesizer to put in the boot's
    // data; none for a boot known by its header alone.
    std::span<const std::uint8_t> mark = {};
};
