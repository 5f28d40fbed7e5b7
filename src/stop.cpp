#include "stop.h"

#include <cstring>

namespace {

// SIGQUIT (Ctrl-\ on a terminal), SIGUSR1, SIGUSR2 and SIGALRM too: their
// default action would end the program with the output file's buffer
// unwritten.
const int stop_signals[stop_signal_count] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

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
    for (int i = 0; i < stop_signal_count; ++i) {
        sigaction(stop_signals[i], nullptr, &saved->actions[i]);
        if (saved->actions[i].sa_handler != SIG_IGN)
            sigaction(stop_signals[i], &action, nullptr);
    }
}

void stop_release_signals(const stop_saved *saved)
{
    for (int i = 0; i < stop_signal_count; ++i)
        sigaction(stop_signals[i], &saved->actions[i], nullptr);
}

int stop_requested(void)
{
    return stop_signal;
}
