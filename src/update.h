// The firmware update operation.
#pragma once

// Tells the device to enter its bootloader, writes the firmware image and runs
// the programmer on bootloader_port. Returns 1 on success, 0 on failure.
int request_firmware_update(int fd, const char *bootloader_port);
