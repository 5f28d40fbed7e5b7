// The monotonic clock, deadlines on it, and waits for a condition bounded by
// a deadline and cut short by a stop signal.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock: never set back, whatever the wall
// clock does.
[[nodiscard]] int64_t clock_now_ms();

struct deadline {
    int64_t at_ms;
};

[[nodiscard]] deadline deadline_after_ms(int64_t ms);

// What is left of it, never below 0.
[[nodiscard]] int64_t deadline_left_ms(deadline d);

// Sleeps ms milliseconds, or less when a signal arrives.
void clock_sleep_ms(int64_t ms);

enum class wait_result {
    ready,    // the condition held
    expired,  // the deadline passed first
    stopped,  // a stop signal came first
};

// Tests stopped() and then ready() every poll_ms until one holds or the
// deadline passes. ready() is tested once more at the deadline, so that a
// condition that comes true in the last sleep is not missed.
template <typename Ready, typename Stopped>
[[nodiscard]] wait_result deadline_wait(deadline d, int64_t poll_ms, Ready ready, Stopped stopped)
{
    for (;;) {
        if (stopped())
            return wait_result::stopped;
        if (ready())
            return wait_result::ready;
        int64_t left = deadline_left_ms(d);
        if (left == 0)
            return wait_result::expired;
        clock_sleep_ms(left < poll_ms ? left : poll_ms);
    }
}
