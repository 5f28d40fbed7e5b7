// The embedded device firmware image and the file the programmer reads.
#pragma once

// The image file's name, in the private directory of one update.
inline constexpr char firmware_file_name[] = "zolvik32u4.hex";

// Where one update has written the image: a directory that this run created
// in the working directory, readable by its owner alone, and the file in it.
struct firmware_file {
    char directory[32] = "";  // "zolvik-update.XXXXXX"; empty while none exists
    char path[64] = "";       // "<directory>/zolvik32u4.hex"; empty while none exists
};

// Creates the private directory (mode 0700, a fresh name of its own) and
// writes the image, its trailing NUL included, into a file created there
// exclusively. Nobody else can then replace or redirect the image between
// this write and the programmer's read, and no file of the working directory
// is touched. On failure nothing is left behind. Returns 1 when all of the
// image was written.
[[nodiscard]] int firmware_save_firmware(firmware_file *file);

// Removes the image file and its directory; failures are ignored.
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
