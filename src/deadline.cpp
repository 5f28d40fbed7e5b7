/*
 * Reads the monotonic clock in milliseconds, sets deadlines as absolute times on it, and measures
 * time left and sleeps against it.
 */
#include "deadline.h"

#include <ctime>

int64_t clock_now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

deadline deadline_after_ms(int64_t ms)
{
    return {clock_now_ms() + ms};
}

int64_t deadline_left_ms(deadline d)
{
    int64_t left = d.at_ms - clock_now_ms();
    return left > 0 ? left : 0;
}

void clock_sleep_ms(int64_t ms)
{
    if (ms <= 0)
        return;
    // For example, 1500 ms splits into 1 s and 500000000 ns, keeping tv_nsec below one second.
    struct timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}
