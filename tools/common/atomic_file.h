// An output file that takes its name only when it is whole.
//
// The output goes to a temporary file created beside the target, which is
// given the target's name once everything was written, flushed to the disk
// and closed without error. Until then what is at the target stays as it
// was; on a failure it is left untouched and the temporary file is removed,
// also when a stop signal ends the program. An output that may not replace a
// file takes the name only while it is free, at that very moment: a file
// that appeared meanwhile is kept and the output fails as existing. A
// symlink at the target is replaced itself, never written through. A target
// that exists and is not a regular file (a device, a pipe) is written into
// directly, since it cannot be replaced, and only when asked for.
#pragma once

#include <csignal>

#include <cstdio>
#include <string>

// What an output may do with what is at its path.
struct atomic_file_rules {
    bool replace = false;          // replace an existing file, keeping its mode
    bool write_special = false;    // write into an existing target that is no regular file
    bool standard_output = false;  // "-" is standard output (for a command that writes in order)
    const char *input = nullptr;   // a file being read, which the output may not be
};

// Why an output was refused, or could not take its name.
enum class atomic_file_refusal {
    none,
    exists,              // a file is at the path and may not be replaced
    not_regular,         // what is at the path is no regular file
    is_input,            // the path is the file being read
    no_standard_output,  // "-" where the output cannot be standard output
};

struct atomic_file {
    FILE *stream = nullptr;  // where the output goes; nullptr once finished
    std::string target;
    std::string temp;  // the temporary file; empty when writing to the target directly
    int error = 0;     // errno of the failed open or commit
    atomic_file_refusal refusal = atomic_file_refusal::none;
    bool replace = true;     // the commit may replace a file at the target
    bool to_stdout = false;  // the output is standard output
};

// Opens the output for target as rules allow: a new temporary file in the
// target's directory, created exclusively with the mode that a new file gets
// (0666 less the umask); the target itself when it is no regular file and
// rules.write_special; standard output for "-" and rules.standard_output.
// On failure sets file->error or file->refusal and leaves nothing behind.
[[nodiscard]] bool atomic_file_open(atomic_file *file, const char *target, const atomic_file_rules &rules);

// Flushes, syncs and closes the output and gives it the target's name: over
// a file there only when the rules allowed replacing, with that file's mode.
// On failure sets file->error (EEXIST and refusal exists when a file took
// the name meanwhile), removes the temporary file and leaves the target as
// it was.
[[nodiscard]] bool atomic_file_commit(atomic_file *file);

// Closes the output without putting it in place and removes the temporary
// file. Does nothing once the file is committed or discarded.
void atomic_file_discard(atomic_file *file);

// The message of a refusal, a fixed text ("exists; use --force to replace
// it").
[[nodiscard]] const char *atomic_file_refusal_text(atomic_file_refusal refusal);

// Gives the temporary file name_from in dir the name name_to, only while no
// file has it. Returns 0, or the errno (EEXIST when the name is taken).
[[nodiscard]] int atomic_file_place(int dir, const char *name_from, const char *name_to);

// The temporary file name in dir (AT_FDCWD for the working directory) is
// removed if a stop signal (INT, TERM, HUP, QUIT, USR1, USR2, ALRM) ends the
// program before atomic_file_forget. One file at a time.
void atomic_file_watch(int dir, const char *name);
void atomic_file_forget();

// Holds the stop signals back while a temporary file is made and watched, so
// that none ends the program between the two and leaves the file behind; a
// signal that came meanwhile arrives when the guard goes, and the file is
// removed. The handlers are in place from its start.
class atomic_file_stops_held {
public:
    atomic_file_stops_held();
    ~atomic_file_stops_held();
    atomic_file_stops_held(const atomic_file_stops_held &) = delete;
    atomic_file_stops_held &operator=(const atomic_file_stops_held &) = delete;

private:
    sigset_t before_;
};

// Every file in dir whose name begins with prefix (a name of its own, not
// empty) is removed if a stop signal ends the program before
// atomic_file_forget_prefix: for temporary files written one after another
// and kept until they are placed at the end. Alongside the one file above.
void atomic_file_watch_prefix(int dir, const char *prefix);
void atomic_file_forget_prefix();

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
