// A live dump in tests: the device emulator streams a payload on a pseudo-
// terminal while the real zolvik binary dumps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "sim.h"

// Runs argv (a command that uses the port at link) in dir while the device
// emulator serves one session on link with options, its result in *result.
// The one way the tests run a program against the emulator: the emulator's
// own failures are reported as test failures, and its thread is joined on
// every way out.
// With stderr_on_terminal, the program's standard error is a pseudo-terminal.
process_result run_with_emulator(const std::vector<std::string> &argv, const std::string &dir,
                                 const std::string &link, const sim_options &options, sim_result *result,
                                 bool stderr_on_terminal = false);

// The same for a program set up as child_setup says (such as with a limit
// on the size of the files it writes).
process_result run_with_emulator_setup(const std::vector<std::string> &argv, const std::string &dir,
                                       const std::string &link, const sim_options &options, sim_result *result,
                                       const child_setup &setup);

// Runs zolvik with args and the emulator's port as its last argument, in dir,
// while the emulator serves one session that streams payload. The emulator's
// own failures are reported as test failures.
process_result live_dump(const std::string &dir, const std::vector<uint8_t> &payload,
                         const std::vector<std::string> &args = {});
