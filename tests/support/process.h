// Running a program as a child process in tests: its standard output and
// standard error captured apart, its exit status collected.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

struct child_process {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

struct process_result {
    int status = -1;  // exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
    double cpu_seconds = 0;  // user and system time of the child
    long max_rss_kb = 0;     // its peak resident set size
};

// Starts argv[0] (searched on PATH when it has no slash) in cwd, with standard
// input from /dev/null. Extra environment entries ("NAME=value") are added to
// the test's own. With stderr_on_terminal, standard error is a pseudo-terminal
// in raw mode (no line-end translation) instead of a pipe. Returns false when
// the process could not be started.
bool child_start(child_process *child, const std::vector<std::string> &argv, const std::string &cwd,
                 const std::vector<std::string> &extra_env = {}, bool stderr_on_terminal = false);

// Where a child's standard output goes.
enum class child_output {
    pipe,    // read into process_result::out
    full,    // /dev/full: every write fails with "No space left on device"
    closed,  // descriptor 1 is not open
};

// A child set up beyond what child_start offers: its standard output, and a
// limit on the size of the files it writes (RLIMIT_FSIZE), past which a
// write raises SIGXFSZ, whose action is the default, as under `ulimit -f`
// (a program that ignores it sees EFBIG, as on a full disk); -1: none.
struct child_setup {
    std::vector<std::string> extra_env;
    bool stderr_on_terminal = false;
    child_output out = child_output::pipe;
    long long file_size_limit = -1;
};

bool child_start_with(child_process *child, const std::vector<std::string> &argv, const std::string &cwd,
                      const child_setup &setup);

// Reads both streams to their end, then waits for the child.
process_result child_finish(child_process *child);

// child_start followed by child_finish.
process_result process_run(const std::vector<std::string> &argv, const std::string &cwd,
                           const std::vector<std::string> &extra_env = {}, bool stderr_on_terminal = false);

// child_start_with followed by child_finish.
process_result process_run_with(const std::vector<std::string> &argv, const std::string &cwd,
                                const child_setup &setup);

// A fresh directory under TMPDIR, removed with everything in it at the end.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Succeeds when program is on the PATH; otherwise fails at once with a
// message that names the Debian package to install (tools/packages.sh lists
// them all), so that a missing tool is never taken for a time-out.
[[nodiscard]] ::testing::AssertionResult require_program(const std::string &program, const std::string &package);

// Whole-file helpers.
std::string file_read(const std::string &path);
bool file_write(const std::string &path, const std::string &data);
bool file_exists(const std::string &path);
// The names in a directory, hidden ones included, sorted.
std::vector<std::string> dir_names(const std::string &path);
