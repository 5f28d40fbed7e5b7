// The embedded device firmware image and the file the programmer reads.
#pragma once

#include <climits>

// The image file's name, in the private directory of one update.
inline constexpr char firmware_file_name[] = "zolvik32u4.hex";

// Where one update has written the image: a directory that this run created
// in the temporary directory, readable by its owner alone, and the file in
// it. Both are reached through descriptors once made, so that no name that
// someone else might change is followed again.
struct firmware_file {
    int parent_fd = -1;               // the temporary directory; -1 while none is open
    int directory_fd = -1;            // the private directory; -1 while none exists
    char directory[PATH_MAX] = "";    // its absolute path, "<tmp>/zolvik-update.XXXXXX"
    char path[PATH_MAX] = "";         // "<directory>/zolvik32u4.hex"; empty while none exists
    const char *failure = nullptr;    // why the save failed, a fixed text
    int error = 0;                    // with the errno behind it, or 0
    char parent[PATH_MAX] = "";       // the temporary directory that was used or refused
};

// Creates the private directory (mode 0700, a fresh name of its own) in
// $TMPDIR when that is set to a directory, else in the system's temporary
// directory, and writes the image, its trailing NUL included, into a file
// created there exclusively. A temporary directory that others may write to
// without the sticky bit is refused: there, anyone could rename the private
// directory away and put their own under its name. Nobody else can then
// replace or redirect the image between this write and the programmer's
// read, and no file of the working directory is touched. On failure nothing
// is left behind and failure says why. Returns 1 when all of the image was
// written.
[[nodiscard]] int firmware_save_firmware(firmware_file *file);

// Removes the image file and its directory through the descriptors kept, so
// that a name changed meanwhile is never followed; failures are ignored.
void firmware_unlink_firmware(firmware_file *file);

// Removes the image file and its directory when the update ends, on every
// way out.
class firmware_file_guard {
public:
    explicit firmware_file_guard(firmware_file *file) : file_(file) {}
    ~firmware_file_guard() { firmware_unlink_firmware(file_); }
    firmware_file_guard(const firmware_file_guard &) = delete;
    firmware_file_guard &operator=(const firmware_file_guard &) = delete;

private:
    firmware_file *file_;
};
