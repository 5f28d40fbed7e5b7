// The stop signals of a long operation: SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGUSR2 and SIGALRM, every signal whose default action ends the
// program and that a user or a script may send. While they are caught, their
// handler only notes the signal; the operation looks at stop_requested()
// between its steps and stops in normal code.
#pragma once

#include <csignal>

inline constexpr int stop_signal_count = 7;

struct stop_saved {
    struct sigaction actions[stop_signal_count];
};

// Catches the stop signals without SA_RESTART, so that a blocked read or a
// sleep returns at once, and clears any earlier request. A signal that the
// tool was started with ignored (nohup, a background job) stays ignored.
void stop_catch_signals(stop_saved *saved);

// Puts back the actions that stop_catch_signals found.
void stop_release_signals(const stop_saved *saved);

// The stop signal received since stop_catch_signals, or 0.
[[nodiscard]] int stop_requested(void);

// Catches the stop signals for as long as it lives.
class stop_signals_guard {
public:
    stop_signals_guard() { stop_catch_signals(&saved_); }
    ~stop_signals_guard() { stop_release_signals(&saved_); }
    stop_signals_guard(const stop_signals_guard &) = delete;
    stop_signals_guard &operator=(const stop_signals_guard &) = delete;

private:
    stop_saved saved_;
};
