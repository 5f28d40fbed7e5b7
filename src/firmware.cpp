// The embedded device firmware image and the file the programmer reads.
#include "firmware.h"

#include <cstdio>
#include <cstdlib>  // mkdtemp

#include <fcntl.h>
#include <unistd.h>

namespace {

// `firmware`: the Intel HEX text of the device program followed by one NUL
// byte, generated from the image file by the build (embed_firmware.cmake),
// which also checks that the image is well-formed.
#include "firmware_image.inc"

const char firmware_directory_template[] = "zolvik-update.XXXXXX";

// Writes all of the image to a descriptor, a short write at a time if need be.
bool firmware_write_all(int fd)
{
    size_t done = 0;
    while (done < sizeof firmware) {
        ssize_t wrote = write(fd, firmware + done, sizeof firmware - done);
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

int firmware_save_firmware(firmware_file *file)
{
    firmware_unlink_firmware(file);
    char directory[sizeof file->directory];
    std::snprintf(directory, sizeof directory, "%s", firmware_directory_template);
    if (mkdtemp(directory) == nullptr)
        return 0;
    std::snprintf(file->directory, sizeof file->directory, "%s", directory);
    std::snprintf(file->path, sizeof file->path, "%s/%s", directory, firmware_file_name);

    int fd = open(file->path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The whole object, its NUL included: the programmer stops reading at the
    // end-of-file record, so the NUL is never seen. A full disk may only show
    // at the close.
    bool written = fd >= 0 && firmware_write_all(fd);
    bool closed = fd >= 0 && close(fd) == 0;
    if (written && closed)
        return 1;
    firmware_unlink_firmware(file);
    return 0;
}

void firmware_unlink_firmware(firmware_file *file)
{
    if (file->path[0] != '\0')
        unlink(file->path);
    if (file->directory[0] != '\0')
        rmdir(file->directory);
    file->path[0] = '\0';
    file->directory[0] = '\0';
}
