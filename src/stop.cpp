#include "stop.h"

#include <cstring>

namespace {

const int stop_signals[3] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t stop_signal = 0;

void stop_on_signal(int signo)
{
    stop_signal = signo;
}

}  // namespace

void stop_catch_signals(stop_saved *saved)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = stop_on_signal;
    sigemptyset(&action.sa_mask);
    stop_signal = 0;
    for (int i = 0; i < 3; ++i) {
        sigaction(stop_signals[i], nullptr, &saved->actions[i]);
        if (saved->actions[i].sa_handler != SIG_IGN)
            sigaction(stop_signals[i], &action, nullptr);
    }
}

void stop_release_signals(const stop_saved *saved)
{
    for (int i = 0; i < 3; ++i)
        sigaction(stop_signals[i], &saved->actions[i], nullptr);
}

int stop_requested(void)
{
    return stop_signal;
}
