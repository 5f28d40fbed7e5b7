// The firmware update: the bootloader request on the console, the image file
// and the programmer run on the bootloader port.
#include "update.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console.h"
#include "firmware.h"

extern char **environ;

namespace {

// Holds the "b" command, and the programmer's port argument "-P<port>".
constexpr size_t update_buffer_size = 256;

// Starts the programmer, found on the PATH, with argv (no shell, so the port
// name is never interpreted) and waits for it. Returns 1 only when it ran and
// exited normally with status 0; not found, killed or a non-zero status is 0.
int update_run_programmer(const char *const argv[])
{
    pid_t pid = 0;
    // posix_spawnp takes non-const strings for historical reasons only; it
    // does not change them.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ) != 0)
        return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 0;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int request_firmware_update(int fd, const char *bootloader_port)
{
    int32_t idle_ticks = 10;
    puts("Update started.");

    // The port goes to the programmer as one argument; a name that does not fit
    // is refused before the device is sent to its bootloader.
    char port_argument[update_buffer_size];
    int port_length = snprintf(port_argument, sizeof port_argument, "-P%s", bootloader_port);
    if (port_length < 0 || static_cast<size_t>(port_length) >= sizeof port_argument) {
        puts("Bootloader port name too long.");
        return 0;
    }

    char command[update_buffer_size];
    snprintf(command, sizeof command, "b%s", szConsoleCommandTail);
    int result = console_issue_command(fd, command, &idle_ticks);
    if (result == CONSOLE_TIMEOUT) {
        puts("Firmware update timed out.");
        return 0;
    }
    if (result != CONSOLE_SUCCESS) {
        puts("Firmware update failed.");
        return 0;
    }

    if (!firmware_save_firmware()) {
        puts("Could not copy firmware.");
        return 0;
    }

    const char *const argv[] = {"avrdude", "-v", "-pm32u4", "-cavr109", port_argument, "-b57600", "-D",
                                "-Uflash:w:zolvik32u4.hex:i", nullptr};

    // The device detaches from USB and starts its bootloader after "b"; give
    // the bootloader port time to appear.
    sleep(2);
    // Our progress lines come before whatever the programmer prints.
    fflush(stdout);
    int succeeded = update_run_programmer(argv);
    firmware_unlink_firmware();

    if (succeeded) {
        puts("Firmware update succeeded.");
        return 1;
    }
    puts("Firmware update failed.");
    return 0;
}
