// A live dump in tests: the device emulator streams a payload on a pseudo-
// terminal while the real zolvik binary dumps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

// Runs zolvik with args and the emulator's port as its last argument, in dir,
// while the emulator serves one session that streams payload. The emulator's
// own failures are reported as test failures.
process_result live_dump(const std::string &dir, const std::vector<uint8_t> &payload,
                         const std::vector<std::string> &args = {});
