// The firmware update operation.
#pragma once

#include <cstdint>

// The time bounds of an update.
struct update_limits {
    // The device detaches from USB after "b" and starts its bootloader; this
    // long passes before the bootloader port is looked for.
    int64_t pause_ms = 2000;
    // A bootloader port that is not there after the pause is waited for this
    // much longer.
    int64_t port_wait_ms = 8000;
    // A full programmer run takes about a second on a pty and a few seconds
    // on the device. One that has not ended after this long is stuck (the
    // programmer reads end-of-file for ever once the bootloader has gone) and
    // is stopped.
    int64_t programmer_timeout_ms = 60000;
};

// Writes the firmware image, tells the device to enter its bootloader and
// runs the programmer on bootloader_port, within the default limits.
// Returns 1 on success, 0 on failure.
[[nodiscard]] int request_firmware_update(int fd, const char *bootloader_port);

// The same within the given limits.
[[nodiscard]] int request_firmware_update_within(int fd, const char *bootloader_port, const update_limits &limits);
