// The firmware update: the image file, the bootloader request on the console
// and the programmer run on the bootloader port.
#include "update.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glob.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console.h"
#include "deadline.h"
#include "firmware.h"
#include "stop.h"
#include "user_text.h"

extern char **environ;

namespace {

// Holds the "b" command and the programmer's port argument "-P<port>".
constexpr size_t update_buffer_size = 256;

// What the device gets to take the "b" command.
constexpr int update_command_timeout_s = 5;

const char update_programmer[] = "avrdude";

// How often a port or the programmer's end is looked for. A stop signal cuts
// the sleep short.
constexpr int64_t update_port_poll_ms = 200;
constexpr int64_t update_programmer_poll_ms = 50;
// A programmer told to stop (SIGTERM) gets this long before SIGKILL.
constexpr int64_t update_programmer_grace_ms = 2000;

// Where the device's ports show up, to tell a person which ones are there.
const char update_port_pattern[] = "/dev/ttyACM*";

bool update_stopped()
{
    return stop_requested() != 0;
}

// Where notes for a person at a terminal go: standard error, or standard
// output when only that is a terminal; nullptr when neither is, so that the
// output stays the same as without them.
FILE *update_note_stream()
{
    return isatty(STDERR_FILENO) ? stderr : isatty(STDOUT_FILENO) ? stdout : nullptr;
}

void update_note(const char *format, const char *text)
{
    FILE *note = update_note_stream();
    if (note == nullptr)
        return;
    std::fflush(stdout);
    std::fprintf(note, format, text);
    std::fflush(note);
}

// The programmer is looked for as posix_spawnp will look for it: on the PATH,
// or on the system's default path when PATH is not set.
bool update_programmer_on_path()
{
    const char *path = std::getenv("PATH");
    char fallback[256] = "/bin:/usr/bin";
    if (path == nullptr) {
        size_t n = confstr(_CS_PATH, fallback, sizeof fallback);
        if (n == 0 || n > sizeof fallback)
            std::snprintf(fallback, sizeof fallback, "/bin:/usr/bin");
        path = fallback;
    }
    for (const char *start = path;; ) {
        const char *end = std::strchr(start, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
        char candidate[4096];
        int n = length == 0 ? std::snprintf(candidate, sizeof candidate, "%s", update_programmer)
                            : std::snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(length), start,
                                            update_programmer);
        struct stat st;
        if (n > 0 && static_cast<size_t>(n) < sizeof candidate && stat(candidate, &st) == 0 &&
            S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
            return true;
        if (end == nullptr)
            return false;
        start = end + 1;
    }
}

// The bootloader port is there and may be opened. Right after the device node
// appears, udev may not yet have given it its group, so existence alone is not
// enough.
bool update_port_ready(const char *port)
{
    return access(port, R_OK | W_OK) == 0;
}

enum class update_port_state { ready, missing, stopped };

// Waits up to the limit for the bootloader port. On a terminal the user is
// told what the tool waits for. Whether a port that never appeared can be
// used is the programmer's to find out.
update_port_state update_wait_for_port(const char *port, int64_t wait_ms)
{
    if (update_port_ready(port))
        return update_port_state::ready;
    update_note("Waiting for the bootloader on %s...\n", user_text_shown(port).text);
    switch (deadline_wait(deadline_after_ms(wait_ms), update_port_poll_ms, [&] { return update_port_ready(port); },
                          update_stopped)) {
    case wait_result::ready:
        return update_port_state::ready;
    case wait_result::expired:
        return update_port_state::missing;
    case wait_result::stopped:
        break;
    }
    return update_port_state::stopped;
}

// How the programmer's run ended.
struct update_programmer_end {
    enum class kind { exited, killed, timed_out, stopped, not_started } how;
    int code;  // the exit status or the signal
};

// Waits for the child's end. True when it ended (and was reaped).
bool update_reaped(pid_t pid, int *status)
{
    pid_t done = waitpid(pid, status, WNOHANG);
    return done == pid || (done < 0 && errno != EINTR && errno != EAGAIN);
}

// Ends the programmer: SIGTERM, and SIGKILL if it has not ended after the
// grace. It is reaped either way, so that nothing is left behind.
void update_stop_programmer(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    if (deadline_wait(deadline_after_ms(update_programmer_grace_ms), update_programmer_poll_ms,
                      [&] { return update_reaped(pid, &status); }, [] { return false; }) == wait_result::ready)
        return;
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the programmer, found on the PATH, with argv (no shell, so the port
// name is never interpreted) and waits for it to end, for the time bound at
// most.
update_programmer_end update_run_programmer(const char *const argv[], int64_t timeout_ms)
{
    // The tool ignores SIGPIPE; the programmer gets the default back. The
    // stop handlers do not carry over: exec resets caught signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // posix_spawnp takes non-const strings for historical reasons only.
    int spawned = posix_spawnp(&pid, argv[0], nullptr, &attributes, const_cast<char *const *>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return {update_programmer_end::kind::not_started, spawned};

    int status = 0;
    switch (deadline_wait(deadline_after_ms(timeout_ms), update_programmer_poll_ms,
                          [&] { return update_reaped(pid, &status); }, update_stopped)) {
    case wait_result::ready:
        if (WIFEXITED(status))
            return {update_programmer_end::kind::exited, WEXITSTATUS(status)};
        return {update_programmer_end::kind::killed, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    case wait_result::expired:
        update_stop_programmer(pid);
        return {update_programmer_end::kind::timed_out, 0};
    case wait_result::stopped:
        break;
    }
    update_stop_programmer(pid);
    return {update_programmer_end::kind::stopped, 0};
}

// Lists the ports that look like the device's, for a person at a terminal.
void update_note_ports_present()
{
    FILE *note = update_note_stream();
    if (note == nullptr)
        return;
    glob_t found;
    if (glob(update_port_pattern, 0, nullptr, &found) != 0 || found.gl_pathc == 0) {
        std::fprintf(note, "No %s port is present.\n", update_port_pattern);
    } else {
        std::fputs("Ports present:", note);
        for (size_t i = 0; i < found.gl_pathc; ++i)
            std::fprintf(note, " %s", found.gl_pathv[i]);
        std::fputc('\n', note);
    }
    globfree(&found);
}

// Tells a person at a terminal why the programmer's run failed.
void update_explain(const update_programmer_end &end, const char *port, bool port_missing, int64_t timeout_ms)
{
    FILE *note = update_note_stream();
    if (note == nullptr)
        return;
    std::fflush(stdout);
    if (port_missing) {
        std::fprintf(note, "The bootloader port %s never appeared.\n", user_text_shown(port).text);
        update_note_ports_present();
    }
    switch (end.how) {
    case update_programmer_end::kind::exited:
        std::fprintf(note, "%s exited with status %d; its messages above say why.\n", update_programmer, end.code);
        break;
    case update_programmer_end::kind::killed:
        std::fprintf(note, "%s was ended by signal %d.\n", update_programmer, end.code);
        break;
    case update_programmer_end::kind::timed_out:
        std::fprintf(note, "%s had not finished after %lld seconds and was stopped.\n", update_programmer,
                     static_cast<long long>(timeout_ms / 1000));
        break;
    case update_programmer_end::kind::stopped:
        std::fprintf(note, "Stopped: %s was ended.\n", update_programmer);
        break;
    case update_programmer_end::kind::not_started:
        std::fprintf(note, "%s could not be started: %s.\n", update_programmer, std::strerror(end.code));
        break;
    }
    std::fflush(note);
}

// Says on standard error why the image could not be written, and what to do
// when the temporary directory was refused.
void update_explain_image(const firmware_file &image)
{
    std::fflush(stdout);
    if (image.error != 0)
        std::fprintf(stderr, "zolvik: %s: %s: %s\n", user_text_shown(image.parent).text, image.failure,
                     std::strerror(image.error));
    else
        std::fprintf(stderr, "zolvik: %s: %s; set TMPDIR to a directory of your own\n",
                     user_text_shown(image.parent).text,
                     image.failure != nullptr ? image.failure : "cannot write the image");
}

// Sends "b": the device leaves its console for its bootloader. Returns the
// message of a failure, or nullptr.
const char *update_send_bootloader_command(int fd)
{
    int32_t idle_ticks = console_ticks_for_seconds(update_command_timeout_s);
    char command[update_buffer_size];
    std::snprintf(command, sizeof command, "b%s", szConsoleCommandTail);
    int result = console_issue_command(fd, command, &idle_ticks);
    if (result == CONSOLE_TIMEOUT)
        return "Firmware update timed out.";
    if (result != CONSOLE_SUCCESS || update_stopped())
        return "Firmware update failed.";
    return nullptr;
}

// The update itself, with the stop handlers in place.
int update_run(int fd, const char *bootloader_port, const update_limits &limits)
{
    std::puts("Update started.");

    // The port goes to the programmer as one argument; a name that does not fit
    // is refused before the device is sent to its bootloader.
    char port_argument[update_buffer_size];
    int port_length = std::snprintf(port_argument, sizeof port_argument, "-P%s", bootloader_port);
    if (port_length < 0 || static_cast<size_t>(port_length) >= sizeof port_argument) {
        std::puts("Bootloader port name too long.");
        return 0;
    }
    // Without the programmer the device must stay in its console.
    if (!update_programmer_on_path()) {
        std::fprintf(stderr, "%s was not found on the PATH; install it (on Debian: sudo apt-get install %s) "
                     "and run the update again.\n", update_programmer, update_programmer);
        std::puts("Firmware update failed.");
        return 0;
    }
    // The image is written, and known to be whole, before the device leaves
    // its console.
    firmware_file image;
    firmware_file_guard removing(&image);
    if (!firmware_save_firmware(&image)) {
        update_explain_image(image);
        std::puts("Could not copy firmware.");
        return 0;
    }
    char image_argument[sizeof image.path + 16];
    std::snprintf(image_argument, sizeof image_argument, "-Uflash:w:%s:i", image.path);

    if (const char *failure = update_send_bootloader_command(fd)) {
        std::puts(failure);
        return 0;
    }

    const char *const argv[] = {update_programmer, "-v", "-pm32u4", "-cavr109", port_argument, "-b57600", "-D",
                                image_argument, nullptr};

    update_note("%s", "The device is restarting into its bootloader...\n");
    if (deadline_wait(deadline_after_ms(limits.pause_ms), limits.pause_ms, [] { return false; }, update_stopped) ==
        wait_result::stopped) {
        std::puts("Firmware update failed.");
        return 0;
    }
    update_port_state port = update_wait_for_port(bootloader_port, limits.port_wait_ms);
    if (port == update_port_state::stopped) {
        std::puts("Firmware update failed.");
        return 0;
    }
    // Our progress lines come before whatever the programmer prints.
    std::fflush(stdout);
    update_programmer_end end = update_run_programmer(argv, limits.programmer_timeout_ms);
    if (end.how == update_programmer_end::kind::exited && end.code == 0) {
        std::puts("Firmware update succeeded.");
        return 1;
    }
    update_explain(end, bootloader_port, port == update_port_state::missing, limits.programmer_timeout_ms);
    std::puts("Firmware update failed.");
    return 0;
}

}  // namespace

int request_firmware_update(int fd, const char *bootloader_port)
{
    return request_firmware_update_within(fd, bootloader_port, update_limits{});
}

int request_firmware_update_within(int fd, const char *bootloader_port, const update_limits &limits)
{
    stop_signals_guard stop_signals;
    return update_run(fd, bootloader_port, limits);
}
