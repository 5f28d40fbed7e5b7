// The stop signals of a long operation: SIGINT, SIGTERM and SIGHUP. While
// they are caught, their handler only notes the signal; the operation looks
// at stop_requested() between its steps and stops in normal code.
#pragma once

#include <csignal>

struct stop_saved {
    struct sigaction actions[3];
};

// Catches the stop signals without SA_RESTART, so that a blocked read or a
// sleep returns at once, and clears any earlier request. A signal that the
// tool was started with ignored (nohup, a background job) stays ignored.
void stop_catch_signals(stop_saved *saved);

// Puts back the actions that stop_catch_signals found.
void stop_release_signals(const stop_saved *saved);

// The stop signal received since stop_catch_signals, or 0.
int stop_requested(void);
