// The embedded device firmware image and the file the programmer reads.
#pragma once

// Writes the image, its trailing NUL included, to "zolvik32u4.hex" in the
// working directory. Returns 1 when all of it was written.
int firmware_save_firmware(void);

// Removes "zolvik32u4.hex"; a failure is ignored.
void firmware_unlink_firmware(void);
