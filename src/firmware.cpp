// The embedded device firmware image and the file the programmer reads.
#include "firmware.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>  // getenv, mkdtemp, realpath
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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

// $TMPDIR when it is set, else the system's temporary directory.
const char *firmware_temporary_directory()
{
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : P_tmpdir;
}

// Notes why the save failed; returns 0 for the caller to pass on.
int firmware_fail(firmware_file *file, const char *failure, int error)
{
    file->failure = failure;
    file->error = error;
    firmware_unlink_firmware(file);
    return 0;
}

// Why the directory may not hold the image's, or nullptr when it may. Without
// the sticky bit, whoever may write to it may rename any entry in it; with
// it, its owner still may. Root owns the system's temporary directory.
const char *firmware_unsafe_parent(const struct stat &st)
{
    if (!S_ISDIR(st.st_mode))
        return "the temporary directory is not a directory";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "the temporary directory belongs to another user";
    if ((st.st_mode & S_ISVTX) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "others may write to the temporary directory and it has no sticky bit";
    return nullptr;
}

// The private directory's name within the temporary directory.
const char *firmware_directory_name(const firmware_file *file)
{
    return file->directory + std::strlen(file->parent) + (file->parent[1] == '\0' ? 0 : 1);
}

}  // namespace

int firmware_save_firmware(firmware_file *file)
{
    firmware_unlink_firmware(file);
    file->failure = nullptr;
    file->error = 0;
    const char *temporary = firmware_temporary_directory();
    std::snprintf(file->parent, sizeof file->parent, "%s", temporary);
    // The programmer gets an absolute path with no link in it.
    char resolved[PATH_MAX];
    if (realpath(temporary, resolved) == nullptr)
        return firmware_fail(file, "cannot open the temporary directory", errno);
    std::memcpy(file->parent, resolved, sizeof resolved);
    file->parent_fd = open(file->parent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (file->parent_fd < 0 || fstat(file->parent_fd, &st) != 0)
        return firmware_fail(file, "cannot open the temporary directory", errno);
    if (const char *unsafe = firmware_unsafe_parent(st))
        return firmware_fail(file, unsafe, 0);

    const char *separator = file->parent[1] == '\0' ? "" : "/";
    int n = std::snprintf(file->directory, sizeof file->directory, "%s%s%s", file->parent, separator,
                          firmware_directory_template);
    if (n < 0 || static_cast<size_t>(n) + sizeof firmware_file_name + 1 >= sizeof file->directory)
        return firmware_fail(file, "the temporary directory's path is too long", 0);
    if (mkdtemp(file->directory) == nullptr) {
        int error = errno;
        file->directory[0] = '\0';
        return firmware_fail(file, "cannot create a directory in the temporary directory", error);
    }
    // From here on the directory is reached through its descriptor, and
    // checked to be the one just made: ours, for us alone.
    int directory_fd =
        openat(file->parent_fd, firmware_directory_name(file), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory_fd < 0 || fstat(directory_fd, &st) != 0 || st.st_uid != geteuid() ||
        (st.st_mode & 07777) != 0700) {
        int error = directory_fd < 0 ? errno : 0;
        if (directory_fd >= 0)
            close(directory_fd);
        file->directory[0] = '\0';  // not known to be ours: left alone
        return firmware_fail(file, "cannot create a directory in the temporary directory", error);
    }
    file->directory_fd = directory_fd;
    // Checked to fit before the directory was made.
    size_t directory_length = std::strlen(file->directory);
    std::memcpy(file->path, file->directory, directory_length);
    file->path[directory_length] = '/';
    std::memcpy(file->path + directory_length + 1, firmware_file_name, sizeof firmware_file_name);

    int fd = openat(file->directory_fd, firmware_file_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    // The whole object, its NUL included: the programmer stops reading at the
    // end-of-file record, so the NUL is never seen. A full disk may only show
    // at the close.
    bool written = fd >= 0 && firmware_write_all(fd);
    int error = errno;
    bool closed = fd >= 0 && close(fd) == 0;
    if (!closed && written)
        error = errno;
    if (written && closed)
        return 1;
    return firmware_fail(file, "cannot write the image", error);
}

void firmware_unlink_firmware(firmware_file *file)
{
    if (file->directory_fd >= 0 && file->path[0] != '\0')
        unlinkat(file->directory_fd, firmware_file_name, 0);
    // The directory goes only while its name is still the one it was made
    // under.
    struct stat made;
    struct stat named;
    if (file->directory_fd >= 0 && file->parent_fd >= 0 && file->directory[0] != '\0' &&
        fstat(file->directory_fd, &made) == 0 &&
        fstatat(file->parent_fd, firmware_directory_name(file), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino)
        unlinkat(file->parent_fd, firmware_directory_name(file), AT_REMOVEDIR);
    if (file->directory_fd >= 0)
        close(file->directory_fd);
    if (file->parent_fd >= 0)
        close(file->parent_fd);
    file->directory_fd = -1;
    file->parent_fd = -1;
    file->path[0] = '\0';
    file->directory[0] = '\0';
}
