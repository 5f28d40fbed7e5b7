// The embedded device firmware image and the file the programmer reads.
#include "firmware.h"

#include <cstdio>

#include <unistd.h>

namespace {

// `firmware`: the Intel HEX text of the device program followed by one NUL
// byte, generated from the image file by the build (embed_firmware.cmake),
// which also checks that the image is well-formed.
#include "firmware_image.inc"

const char *const firmware_file_name = "zolvik32u4.hex";

}  // namespace

int firmware_save_firmware(void)
{
    FILE *file = fopen(firmware_file_name, "w");
    if (file == nullptr)
        return 0;
    // The whole object, its NUL included: the programmer stops reading at the
    // end-of-file record, so the NUL is never seen.
    size_t written = fwrite(firmware, 1, sizeof firmware, file);
    // A full disk may only show when the buffer is flushed by fclose.
    int closed = fclose(file);
    return written == sizeof firmware && closed == 0;
}

void firmware_unlink_firmware(void)
{
    unlink(firmware_file_name);
}
