// Pulse lengths of the whole-file decoders, in the units of tape images:
// machine cycles / 8 at the machine's own clock. Each loader's lengths and
// classes are in its row (loaders/).
#pragma once

#include <cstdint>

#include "format/machine_clocks.h"

struct tape_pulse_range {
    std::uint16_t from, to;  // cycles / 8, from included, to excluded
};
