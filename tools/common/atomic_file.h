// An output file that replaces the one at its path only when it is whole.
//
// The output goes to a temporary file created beside the target, which is
// renamed over the target once everything was written, flushed to the disk
// and closed without error. Until then the old file stays as it was; on a
// failure it is left untouched and the temporary file is removed. A symlink
// at the target is replaced itself, never written through. A target that is
// not a regular file (a device such as /dev/null, a pipe) is written
// directly, since it cannot be replaced.
#pragma once

#include <cstdio>
#include <string>

struct atomic_file {
    FILE *stream = nullptr;  // where the output goes; nullptr once finished
    std::string target;
    std::string temp;  // the temporary file; empty when writing to the target directly
    int error = 0;     // errno of the failed open or commit
};

// Opens the output for target: a new temporary file in the target's
// directory, created exclusively with the mode that a new file gets (0666
// less the umask), or the target itself when it is not a regular file.
// On failure sets file->error and leaves nothing behind.
[[nodiscard]] bool atomic_file_open(atomic_file *file, const char *target);

// Flushes, syncs and closes the output and renames it over the target. On
// failure sets file->error, removes the temporary file and leaves the target
// as it was.
[[nodiscard]] bool atomic_file_commit(atomic_file *file);

// Closes the output without putting it in place and removes the temporary
// file. Does nothing once the file is committed or discarded.
void atomic_file_discard(atomic_file *file);

// Discards the file on every way out that did not commit it.
class atomic_file_guard {
public:
    explicit atomic_file_guard(atomic_file *file) : file_(file) {}
    ~atomic_file_guard() { atomic_file_discard(file_); }
    atomic_file_guard(const atomic_file_guard &) = delete;
    atomic_file_guard &operator=(const atomic_file_guard &) = delete;

private:
    atomic_file *file_;
};
