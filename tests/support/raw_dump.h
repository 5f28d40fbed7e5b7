// A dump built sample by sample, for tests that need exact sample values
// (0xFFFF included), where the synthesizer's writer would encode pulse
// lengths instead.
#pragma once

#include <cstdint>
#include <vector>

#include "tape.h"

// The device's header for the mode, machine and video standard, then the
// samples as they are given, little-endian.
inline std::vector<uint8_t> dump_of(int mode, int machine, int video, const std::vector<uint32_t> &samples)
{
    std::vector<uint8_t> dump(TAPE_DUMP_HEADER_SIZE);
    tape_dump_header(dump.data(), mode, machine, video);
    for (uint32_t s : samples) {
        dump.push_back(static_cast<uint8_t>(s));
        dump.push_back(static_cast<uint8_t>(s >> 8));
    }
    return dump;
}
