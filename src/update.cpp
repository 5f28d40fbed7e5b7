// The firmware update: the bootloader request on the console, the image file
// and the programmer run on the bootloader port.
#include "update.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console.h"
#include "firmware.h"
#include "stop.h"

extern char **environ;

namespace {

// Holds the "b" command, and the programmer's port argument "-P<port>".
constexpr size_t update_buffer_size = 256;

// The device detaches from USB after "b" and starts its bootloader; this long
// passes before the bootloader port is looked for.
constexpr int update_pause_ms = 2000;
// A bootloader port that is not there after the pause is waited for this much
// longer, looked for every update_port_poll_ms.
constexpr int update_port_wait_ms = 8000;
constexpr int update_port_poll_ms = 200;

// A full programmer run takes about a second on a pty and a few seconds on the
// device. One that has not ended after this long is stuck (the programmer
// reads end-of-file for ever once the bootloader has gone) and is stopped:
// SIGTERM, then SIGKILL if it is still there after the grace.
constexpr int update_programmer_timeout_s = 60;
constexpr int update_programmer_grace_ms = 2000;
// How often the programmer's end is checked while it runs. A stop signal cuts
// the sleep short.
constexpr int update_programmer_poll_ms = 50;

// For tests only: a number of seconds, 1 to update_programmer_timeout_s, that
// replaces the programmer's time bound so that a stuck run can be tested
// without waiting a minute. Anything else is ignored; it can never lengthen
// the bound.
const char update_test_timeout_variable[] = "ZOLVIK_TEST_PROGRAMMER_TIMEOUT";

bool update_stopped()
{
    return stop_requested() != 0;
}

int64_t update_now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Sleeps ms milliseconds, or less when a signal arrives.
void update_sleep_ms(int ms)
{
    struct timespec pause = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Waits ms milliseconds unless a stop signal comes first. Returns false when
// one did.
bool update_wait_ms(int ms)
{
    const int64_t deadline = update_now_ms() + ms;
    for (;;) {
        if (update_stopped())
            return false;
        int64_t left = deadline - update_now_ms();
        if (left <= 0)
            return true;
        update_sleep_ms(static_cast<int>(left));
    }
}

// The bootloader port is there and may be opened. Right after the device node
// appears, udev may not yet have given it its group, so existence alone is not
// enough.
bool update_port_ready(const char *port)
{
    return access(port, R_OK | W_OK) == 0;
}

// Waits up to update_port_wait_ms for the bootloader port. On a terminal the
// user is told what the tool waits for; otherwise nothing is printed, so that
// the output stays the same as without the wait. Returns false when a stop
// signal came; whether the port appeared is the programmer's to find out.
bool update_wait_for_port(const char *port)
{
    if (update_port_ready(port))
        return true;
    FILE *note = isatty(STDERR_FILENO) ? stderr : isatty(STDOUT_FILENO) ? stdout : nullptr;
    if (note != nullptr) {
        std::fflush(stdout);
        std::fprintf(note, "Waiting for the bootloader on %s...\n", port);
        std::fflush(note);
    }
    const int64_t deadline = update_now_ms() + update_port_wait_ms;
    for (;;) {
        if (update_stopped())
            return false;
        if (update_port_ready(port))
            return true;
        int64_t left = deadline - update_now_ms();
        if (left <= 0)
            return true;
        update_sleep_ms(left < update_port_poll_ms ? static_cast<int>(left) : update_port_poll_ms);
    }
}

// The programmer's time bound in milliseconds: update_programmer_timeout_s,
// or the shorter test setting.
int64_t update_programmer_timeout_ms()
{
    int64_t seconds = update_programmer_timeout_s;
    const char *setting = std::getenv(update_test_timeout_variable);
    if (setting != nullptr) {
        char *end = nullptr;
        long value = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && value >= 1 && value <= update_programmer_timeout_s)
            seconds = value;
    }
    return seconds * 1000;
}

// Ends the programmer: SIGTERM, and SIGKILL if it has not ended after the
// grace. It is reaped either way, so that nothing is left behind.
void update_stop_programmer(pid_t pid)
{
    kill(pid, SIGTERM);
    const int64_t deadline = update_now_ms() + update_programmer_grace_ms;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        if (update_now_ms() >= deadline)
            break;
        update_sleep_ms(update_programmer_poll_ms);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the programmer, found on the PATH, with argv (no shell, so the port
// name is never interpreted) and waits for it to end, for the time bound at
// most. Returns 1 only when it ran and exited normally with status 0; not
// found, killed, stuck, stopped by a signal to the tool or a non-zero status
// is 0.
int update_run_programmer(const char *const argv[])
{
    pid_t pid = 0;
    // posix_spawnp takes non-const strings for historical reasons only; it
    // does not change them. The stop handlers do not carry over: exec resets
    // caught signals to their default.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return 0;
    const int64_t deadline = update_now_ms() + update_programmer_timeout_ms();
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR)
            return 0;
        if (update_stopped() || update_now_ms() >= deadline) {
            update_stop_programmer(pid);
            return 0;
        }
        update_sleep_ms(update_programmer_poll_ms);
    }
}

// Removes the image file and reports the failure.
int update_fail_after_image()
{
    firmware_unlink_firmware();
    std::puts("Firmware update failed.");
    return 0;
}

// The update itself, with the stop handlers in place.
int update_run(int fd, const char *bootloader_port)
{
    int32_t idle_ticks = 10;
    std::puts("Update started.");

    // The port goes to the programmer as one argument; a name that does not fit
    // is refused before the device is sent to its bootloader.
    char port_argument[update_buffer_size];
    int port_length = std::snprintf(port_argument, sizeof port_argument, "-P%s", bootloader_port);
    if (port_length < 0 || static_cast<size_t>(port_length) >= sizeof port_argument) {
        std::puts("Bootloader port name too long.");
        return 0;
    }

    char command[update_buffer_size];
    std::snprintf(command, sizeof command, "b%s", szConsoleCommandTail);
    int result = console_issue_command(fd, command, &idle_ticks);
    if (result == CONSOLE_TIMEOUT) {
        std::puts("Firmware update timed out.");
        return 0;
    }
    if (result != CONSOLE_SUCCESS || update_stopped()) {
        std::puts("Firmware update failed.");
        return 0;
    }

    if (!firmware_save_firmware()) {
        std::puts("Could not copy firmware.");
        return 0;
    }

    const char *const argv[] = {"avrdude", "-v", "-pm32u4", "-cavr109", port_argument, "-b57600", "-D",
                                "-Uflash:w:zolvik32u4.hex:i", nullptr};

    // Give the bootloader port time to appear; a slow one gets a while more.
    if (!update_wait_ms(update_pause_ms) || !update_wait_for_port(bootloader_port))
        return update_fail_after_image();
    // Our progress lines come before whatever the programmer prints.
    std::fflush(stdout);
    int succeeded = update_run_programmer(argv);
    if (!succeeded)
        return update_fail_after_image();
    firmware_unlink_firmware();
    std::puts("Firmware update succeeded.");
    return 1;
}

}  // namespace

int request_firmware_update(int fd, const char *bootloader_port)
{
    stop_saved saved;
    stop_catch_signals(&saved);
    int result = update_run(fd, bootloader_port);
    stop_release_signals(&saved);
    return result;
}
