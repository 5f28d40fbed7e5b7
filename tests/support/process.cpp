/*
 * Starts test programs as child processes and collects what they print and how they end.
 * child_start_with opens a pipe for standard output and a pipe or raw pseudo-terminal for standard
 * error, forks, and in the child rewires descriptors 0 to 2, applies the child_setup, changes
 * directory and execs; the parent keeps only the read ends in a child_process. Each successful
 * start must be followed by child_finish, which drains both streams with poll until both end, then
 * reaps the child with wait4 and records its status, CPU time and peak memory. Temporary
 * directories and small file helpers serve the tests around these runs.
 */
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Declared here because the child replaces environ with a copy that has the extra entries
// appended, just before execvp.
extern char **environ;

namespace {

// A pty pair for a child's standard error: err[0] the master, err[1] the
// slave, in raw mode so that the bytes arrive as written.
bool process_terminal(int err[2])
{
    // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal;
    // O_CLOEXEC on both ends leaves open across exec only the copy that dup2 puts on descriptor 2.
    err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0)
        return false;
    // grantpt and unlockpt must both succeed before ptsname can name the slave; any failure leaves
    // name null, and the open below is skipped, so the cleanup path runs.
    const char *name = grantpt(err[0]) == 0 && unlockpt(err[0]) == 0 ? ptsname(err[0]) : nullptr;
    err[1] = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    struct termios tio;
    if (err[1] < 0 || tcgetattr(err[1], &tio) != 0) {
        close(err[0]);
        if (err[1] >= 0)
            close(err[1]);
        return false;
    }
    // Raw mode turns off output post-processing, so a "\n" the child writes arrives as one byte
    // rather than "\r\n" and tests can compare standard error exactly.
    cfmakeraw(&tio);
    tcsetattr(err[1], TCSANOW, &tio);
    return true;
}

// In the child, after its standard streams are in place: standard output
// as the setup wants it (full is the descriptor of /dev/full) and the limit
// on file sizes. Only async-signal-safe calls.
bool process_setup_child(const child_setup &setup, int full)
{
    // Runs after standard output is already the pipe: full replaces it with /dev/full, and closed
    // drops it, so the program's writes to descriptor 1 fail.
    if (setup.out == child_output::full && dup2(full, 1) < 0)
        return false;
    if (setup.out == child_output::closed)
        close(1);
    // A negative limit means none; soft and hard limits are set to the same value, so the child
    // cannot raise its soft limit past it.
    if (setup.file_size_limit >= 0) {
        rlim_t bytes = static_cast<rlim_t>(setup.file_size_limit);
        struct rlimit limit = {bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        // SIGXFSZ keeps its default action, as under `ulimit -f` in a shell:
        // the programs must ignore it themselves.
        signal(SIGXFSZ, SIG_DFL);
    }
    return true;
}

}  // namespace

bool child_start(child_process *child, const std::vector<std::string> &argv, const std::string &cwd,
                 const std::vector<std::string> &extra_env, bool stderr_on_terminal)
{
    child_setup setup;
    setup.extra_env = extra_env;
    setup.stderr_on_terminal = stderr_on_terminal;
    return child_start_with(child, argv, cwd, setup);
}

bool child_start_with(child_process *child, const std::vector<std::string> &argv, const std::string &cwd,
                      const child_setup &setup)
{
    // /dev/full is opened before fork so that the child only needs dup2; if it cannot be opened,
    // the start fails before any pipe exists.
    int full = setup.out == child_output::full ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    if (setup.out == child_output::full && full < 0)
        return false;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        if (full >= 0)
            close(full);
        return false;
    }
    // If the standard error channel cannot be made, the output pipe and /dev/full opened before it
    // are closed, so a failed start leaks no descriptor.
    if (!(setup.stderr_on_terminal ? process_terminal(err) : pipe2(err, O_CLOEXEC) == 0)) {
        close(out[0]);
        close(out[1]);
        if (full >= 0)
            close(full);
        return false;
    }

    // Both arrays are built before fork because allocating in the child is not async-signal-safe;
    // their pointers borrow from argv and setup, which outlive the exec.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> env;
    // The extra entries come after the inherited ones, so a name the test already has then appears
    // twice.
    for (char **e = environ; *e != nullptr; ++e)
        env.push_back(*e);
    for (const std::string &e : setup.extra_env)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int in = open("/dev/null", O_RDONLY);
        // Status 126 marks a failure to set up the child and 127 an execvp that returned, so a
        // test can tell the two apart from the status.
        if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
            _exit(126);
        if (!process_setup_child(setup, full))
            _exit(126);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // Default dispositions, whatever the test runner set.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        environ = env.data();
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its write ends: otherwise the read ends would never see end of file,
    // and child_finish would block after the child exits.
    close(out[1]);
    close(err[1]);
    if (full >= 0)
        close(full);
    // A failed fork is handled only after the write ends are closed, so the read ends are the last
    // descriptors left to close.
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return false;
    }
    child->pid = pid;
    child->out_fd = out[0];
    child->err_fd = err[0];
    return true;
}

process_result child_finish(child_process *child)
{
    process_result result;
    // Both streams are polled together, so a child that fills one pipe while the test waits on the
    // other cannot deadlock the pair.
    struct pollfd fds[2] = {{child->out_fd, POLLIN, 0}, {child->err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A finished stream gets fd -1, which poll ignores; a hang-up without data makes read
            // return 0 on a pipe, or fail on a pty master, and either case closes the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    struct rusage usage = {};
    // The child is reaped only after both streams end, and wait4 is retried on EINTR; its rusage
    // gives the CPU and memory figures.
    while (wait4(child->pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Seconds and microseconds are summed apart: user {1, 200000} plus system {0, 500000} gives 1
    // + 0.7 = 1.7 seconds.
    result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.max_rss_kb = usage.ru_maxrss;
    // A child killed by SIGTERM (15) gets 143, the status a shell reports for it.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    // Clearing the handle keeps a second child_finish from reusing closed descriptors or a reaped
    // pid.
    child->pid = -1;
    child->out_fd = child->err_fd = -1;
    return result;
}

process_result process_run(const std::vector<std::string> &argv, const std::string &cwd,
                           const std::vector<std::string> &extra_env, bool stderr_on_terminal)
{
    child_process child;
    // A failed start gives the default result: status -1 and both streams empty.
    if (!child_start(&child, argv, cwd, extra_env, stderr_on_terminal))
        return process_result{};
    return child_finish(&child);
}

process_result process_run_with(const std::vector<std::string> &argv, const std::string &cwd,
                                const child_setup &setup)
{
    child_process child;
    if (!child_start_with(&child, argv, cwd, setup))
        return process_result{};
    return child_finish(&child);
}

temp_dir::temp_dir()
{
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp rewrites the six X's in place, hence
    // the writable copy, and on failure path_ stays empty so the destructor does nothing.
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zolvik-test.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr)
        path_ = name.data();
}

temp_dir::~temp_dir()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    // Make read-only directories of a test removable again.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// Plain read(2): a file under /proc may fail to read when its process has
// just ended, and a stream buffer would throw from inside an iterator then.
std::string file_read(const std::string &path)
{
    std::string data;
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buf[65536];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0)
            data.append(buf, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(fd);
    return data;
}

bool file_write(const std::string &path, const std::string &data)
{
    // trunc replaces any earlier contents; the stream's state afterwards reflects failures to open
    // or write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow a final symlink, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> dir_names(const std::string &path)
{
    std::vector<std::string> names;
    std::error_code ignored;
    // An unreadable or missing directory gives an empty list through the ignored error code; the
    // iterator never yields "." or "..".
    for (const auto &entry : std::filesystem::directory_iterator(path, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

::testing::AssertionResult require_program(const std::string &program, const std::string &package)
{
    // The program name is passed as $0, so the shell treats it as data and never parses it as
    // code; command -v exits 0 only when it finds the program.
    if (process_run({"sh", "-c", "command -v \"$0\" >/dev/null", program}, "/").status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << program << " is missing: install the Debian package " << package
                                         << " (sudo apt-get install " << package << ")";
}
