// The firmware update end to end when things go wrong or slowly: the real
// binary, `zolvik -u <bootloader> <console>`, against the device emulator, which
// brings up the bootloader emulator on "b", with the real avrdude. A bootloader
// that comes up late, one that never does, one that vanishes in the middle of
// the flash write, and stop signals while the programmer runs. Every run
// watches the tool's children, to tell that the programmer ran and that none
// is left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "boot.h"
#include "hex_image.h"
#include "process.h"
#include "sim.h"

extern char **environ;

namespace {

const std::string update_e2e_banner = "ZOLVIK utilities, rel 1.0.0\n\n";

// A process as /proc shows it; the start time tells a reused pid apart.
struct update_e2e_process {
    pid_t pid = -1;
    pid_t parent = -1;
    char state = '?';
    unsigned long long start_time = 0;
    std::string name;
};

// Reads /proc/<pid>/stat. Returns false when there is no such process.
bool update_e2e_read_process(pid_t pid, update_e2e_process *process)
{
    std::string stat = file_read("/proc/" + std::to_string(pid) + "/stat");
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    process->pid = pid;
    process->name = stat.substr(open + 1, close - open - 1);
    // After the name: state, parent, then 18 more fields up to the start time.
    const char *rest = stat.c_str() + close + 2;
    process->state = rest[0];
    char *end = nullptr;
    process->parent = static_cast<pid_t>(strtol(rest + 2, &end, 10));
    for (int field = 5; field < 22 && end != nullptr && *end == ' '; field++)
        process->start_time = strtoull(end + 1, &end, 10);
    return true;
}

// Adds the children that parent has now to seen. Walks /proc with readdir,
// which reports the end of the listing and never throws: processes come and
// go while it reads.
void update_e2e_scan_children(pid_t parent, std::vector<update_e2e_process> *seen)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return;
    while (const dirent *entry = readdir(proc)) {
        const char *name = entry->d_name;
        if (name[0] == '\0' || strspn(name, "0123456789") != strlen(name))
            continue;
        update_e2e_process process;
        if (!update_e2e_read_process(static_cast<pid_t>(atol(name)), &process) || process.parent != parent)
            continue;
        // Seen again: the name may have changed from the tool's to the
        // programmer's by the exec that follows the spawn.
        bool known = false;
        for (update_e2e_process &other : *seen) {
            if (other.pid == process.pid) {
                other.name = process.name;
                known = true;
            }
        }
        if (!known)
            seen->push_back(process);
    }
    closedir(proc);
}

// The children that run the programmer. Others may come and go: a sanitized
// build starts helper processes of its own at exit, under the tool's name.
int update_e2e_count_programmers(const std::vector<update_e2e_process> &children)
{
    int count = 0;
    for (const update_e2e_process &child : children)
        count += child.name == "avrdude" ? 1 : 0;
    return count;
}

// True when the process is still running (a zombie is not: its parent, or
// init, reaps it). One found running is killed, so that a failing test leaves
// nothing behind.
bool update_e2e_still_running(const update_e2e_process &process)
{
    update_e2e_process now;
    if (!update_e2e_read_process(process.pid, &now) || now.start_time != process.start_time || now.state == 'Z')
        return false;
    kill(process.pid, SIGKILL);
    return true;
}

struct update_e2e_options {
    bool stdout_terminal = false;  // standard output on a pty instead of a pipe
    bool stderr_terminal = false;  // the same for standard error
    std::vector<std::string> env;  // extra "NAME=value" entries
    int stop_signal = 0;           // sent once the programmer has run for a moment
    bool to_group = false;         // to the tool's process group, as Ctrl-C does
};

struct update_e2e_result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    double seconds = 0;
    std::vector<update_e2e_process> children;  // the tool's, seen while it ran
    int programmers = 0;                        // of those, how many ran avrdude
};

// One side of the tool's output: a pipe, or a pty in raw mode so that the
// bytes arrive as written.
struct update_e2e_stream {
    int read_fd = -1;
    int write_fd = -1;
};

bool update_e2e_open_stream(update_e2e_stream *stream, bool terminal)
{
    if (!terminal) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        stream->read_fd = ends[0];
        stream->write_fd = ends[1];
        return true;
    }
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return false;
    termios raw;
    if (tcgetattr(slave, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    stream->read_fd = master;
    stream->write_fd = slave;
    return true;
}

// Longer than any run of the tool can take when it works, the 60 s bound of
// the programmer included, and shorter than the test's own time-out.
const std::chrono::seconds update_e2e_limit(80);

// Runs the tool in cwd in a process group of its own, collecting both streams
// and watching its children, and sends the stop signal if one is asked for.
// Once the tool has ended, what its streams still hold is read for up to a
// second: a programmer left behind may keep them open.
update_e2e_result update_e2e_run(const std::vector<std::string> &args, const std::string &cwd,
                                 const update_e2e_options &options)
{
    update_e2e_result result;
    update_e2e_stream streams[2];
    if (!update_e2e_open_stream(&streams[0], options.stdout_terminal) ||
        !update_e2e_open_stream(&streams[1], options.stderr_terminal)) {
        ADD_FAILURE() << "cannot open the output streams";
        return result;
    }
    std::vector<std::string> argv = {ZOLVIK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (std::string &arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // Built before the fork: the emulators' threads run meanwhile, so the
    // child only calls what is safe after a fork.
    std::vector<char *> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
        env.push_back(*entry);
    for (const std::string &entry : options.env)
        env.push_back(const_cast<char *>(entry.c_str()));
    env.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(streams[0].write_fd, 1) < 0 || dup2(streams[1].write_fd, 2) < 0 ||
            chdir(cwd.c_str()) != 0 || setpgid(0, 0) != 0)
            _exit(126);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execve(pointers[0], pointers.data(), env.data());
        _exit(127);
    }
    for (update_e2e_stream &stream : streams)
        close(stream.write_fd);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        for (update_e2e_stream &stream : streams)
            close(stream.read_fd);
        return result;
    }

    std::string *sinks[2] = {&result.out, &result.err};
    pollfd fds[2] = {{streams[0].read_fd, POLLIN, 0}, {streams[1].read_fd, POLLIN, 0}};
    bool ended = false;
    bool signalled = false;
    bool killed = false;
    std::chrono::steady_clock::time_point ended_at;
    std::chrono::steady_clock::time_point programmer_seen_at;
    for (;;) {
        poll(fds, 2, 50);
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {  // end of a pipe, or EIO on a pty nobody holds
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (!ended) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                ended_at = now;
                result.seconds = std::chrono::duration<double>(now - start).count();
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                update_e2e_scan_children(pid, &result.children);
                int programmers = update_e2e_count_programmers(result.children);
                if (result.programmers == 0 && programmers > 0)
                    programmer_seen_at = now;
                result.programmers = programmers;
            }
        }
        if (!ended && options.stop_signal != 0 && !signalled && result.programmers > 0 &&
            now - programmer_seen_at >= std::chrono::milliseconds(300)) {
            kill(options.to_group ? -pid : pid, options.stop_signal);
            signalled = true;
        }
        if (ended && ((fds[0].fd < 0 && fds[1].fd < 0) || now - ended_at >= std::chrono::seconds(1)))
            break;
        if (!ended && !killed && now - start >= update_e2e_limit) {
            killed = true;
            // Hung: the tool and whatever it started go, and the test fails
            // with what was collected rather than at the test's time-out.
            ADD_FAILURE() << "the tool had not ended after " << update_e2e_limit.count() << " s";
            kill(-pid, SIGKILL);
        }
    }
    for (pollfd &p : fds) {
        if (p.fd >= 0)
            close(p.fd);
    }
    EXPECT_TRUE(options.stop_signal == 0 || signalled) << "the programmer never ran: no signal sent";
    return result;
}

// The device's bootloader, brought up by the device emulator once its console
// has hung up on "b", after a delay if asked.
struct update_e2e_bootloader {
    boot_device *device;
    const char *link;
    int delay_ms;
    int hang_up_after_blocks;
};

int update_e2e_bring_up(void *context)
{
    auto *bootloader = static_cast<update_e2e_bootloader *>(context);
    if (bootloader->delay_ms > 0)
        usleep(static_cast<useconds_t>(bootloader->delay_ms) * 1000);
    boot_options options = {bootloader->link, bootloader->hang_up_after_blocks, 30000, nullptr};
    if (!boot_open(bootloader->device, &options))
        return 0;
    boot_serve(bootloader->device);
    boot_close(bootloader->device);
    return 1;
}

// A working directory, a temporary directory for the image, the device
// emulator on the console and, unless told otherwise, the bootloader emulator
// behind it.
class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(require_program("avrdude", "avrdude"));
        ASSERT_EQ(mkdir(dir_.file("work").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.file("tmp").c_str(), 0700), 0);
    }

    // Runs `zolvik -u <boot link> <console link>` while the device emulator
    // serves the console; with bootloader false no bootloader ever comes up.
    update_e2e_result run(const update_e2e_options &options, bool bootloader = true)
    {
        update_e2e_bootloader context = {device_.get(), boot_link_.c_str(), delay_ms_, hang_up_after_blocks_};
        sim_options sim = {};
        sim.open_timeout_ms = 30000;
        if (bootloader) {
            sim.on_bootloader = update_e2e_bring_up;
            sim.bootloader_context = &context;
        }
        sim_pty pty;
        if (!sim_pty_open(&pty, console_link_.c_str())) {
            ADD_FAILURE() << pty.error;
            return update_e2e_result{};
        }
        auto console = std::make_unique<sim_result>();
        // Joined on every way out, so that a failure inside the run ends the
        // test with its report, not the whole program.
        std::jthread serving([&] { sim_serve(&pty, &sim, console.get()); });
        update_e2e_options with_tmpdir = options;
        with_tmpdir.env.push_back("TMPDIR=" + dir_.file("tmp"));
        update_e2e_result result = update_e2e_run({"-u", boot_link_, console_link_}, dir_.file("work"), with_tmpdir);
        serving.join();
        EXPECT_TRUE(console->saw_b) << "the device was not sent to its bootloader";
        for (const update_e2e_process &child : result.children) {
            EXPECT_FALSE(update_e2e_still_running(child)) << "programmer " << child.pid << " left running";
        }
        EXPECT_FALSE(file_exists(dir_.file("work/zolvik32u4.hex"))) << "the image file was left behind";
        for (const char *where : {"work", "tmp"})
            for (const auto &entry : std::filesystem::directory_iterator(dir_.file(where)))
                ADD_FAILURE() << "left behind: " << entry.path();
        return result;
    }

    std::string waiting_line() const { return "Waiting for the bootloader on " + boot_link_ + "...\n"; }
    // What a person at a terminal reads during the pause, then during the wait.
    static std::string pause_line() { return "The device is restarting into its bootloader...\n"; }
    std::string notes() const { return pause_line() + waiting_line(); }

    temp_dir dir_;
    std::string console_link_ = dir_.file("console");
    std::string boot_link_ = dir_.file("boot");
    std::unique_ptr<boot_device> device_ = std::make_unique<boot_device>();
    int delay_ms_ = 0;
    int hang_up_after_blocks_ = 0;
};

// Which of the tool's streams is a terminal.
struct update_e2e_terminal_case {
    const char *name;
    bool stdout_terminal;
    bool stderr_terminal;
};

void PrintTo(const update_e2e_terminal_case &c, std::ostream *out)
{
    *out << c.name;
}

const update_e2e_terminal_case update_e2e_terminal_cases[] = {
    {"no_terminal", false, false},
    {"stderr_terminal", false, true},
    {"stdout_terminal", true, false},
};

class UpdateLateBootloader : public UpdateEndToEnd,
                             public ::testing::WithParamInterface<update_e2e_terminal_case> {};

// The bootloader comes up 3.5 s after "b", 1.5 s into the wait that follows
// the pause; the programmer still flashes the whole image. The user hears of
// the wait only on a terminal, stderr preferred.
TEST_P(UpdateLateBootloader, IsWaitedForAndFlashed)
{
    const update_e2e_terminal_case &c = GetParam();
    delay_ms_ = 3500;
    update_e2e_options options;
    options.stdout_terminal = c.stdout_terminal;
    options.stderr_terminal = c.stderr_terminal;

    update_e2e_result r = run(options);

    EXPECT_EQ(r.status, 0) << r.err;
    std::string note_on_stdout = c.stdout_terminal && !c.stderr_terminal ? notes() : "";
    EXPECT_EQ(r.out, update_e2e_banner + "Update started.\n" + note_on_stdout + "Firmware update succeeded.\n");
    if (c.stderr_terminal)
        EXPECT_EQ(r.err.find(notes()), 0u) << r.err;
    else
        EXPECT_EQ(r.err.find("Waiting"), std::string::npos) << r.err;
    EXPECT_EQ(r.programmers, 1);

    EXPECT_TRUE(device_->exited);
    EXPECT_EQ(device_->end, BOOT_END_CLOSED);
    EXPECT_EQ(device_->blocks_written, 42u);
    unsigned char expected[BOOT_FLASH_SIZE];
    size_t end = 0;
    ASSERT_TRUE(hex_image_flash(file_read(ZOLVIK_FIRMWARE_HEX), expected, sizeof expected, &end));
    size_t differs = 0;
    while (differs < BOOT_FLASH_SIZE && device_->flash[differs] == expected[differs])
        differs++;
    EXPECT_EQ(differs, static_cast<size_t>(BOOT_FLASH_SIZE)) << "the flash differs from the image first here";
}

INSTANTIATE_TEST_SUITE_P(Output, UpdateLateBootloader, ::testing::ValuesIn(update_e2e_terminal_cases),
                         [](const ::testing::TestParamInfo<update_e2e_terminal_case> &info) {
                             return std::string(info.param.name);
                         });

// No bootloader ever: after the pause and the whole wait the programmer runs
// anyway and fails on the absent port.
TEST_F(UpdateEndToEnd, AbsentBootloaderFailsInTheProgrammerAfterTheWait)
{
    update_e2e_options options;
    options.stderr_terminal = true;

    update_e2e_result r = run(options, false);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, update_e2e_banner + "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(r.err.find(notes()), 0u) << r.err;
    EXPECT_NE(r.err.find("avrdude", notes().size()), std::string::npos) << r.err;
    // Why it failed, where the tool knows: the port never came, and the
    // programmer's status.
    EXPECT_NE(r.err.find("The bootloader port " + boot_link_ + " never appeared.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("avrdude exited with status 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.programmers, 1) << "the programmer did not run";
    EXPECT_GE(r.seconds, 9.9) << "the programmer ran before the wait was over";
}

// The bootloader vanishes on the third flash block. The programmer then reads
// end-of-file for ever; the tool stops it at its bound of 60 s.
TEST_F(UpdateEndToEnd, BootloaderGoneInTheMiddleOfTheWriteEndsAtTheBound)
{
    hang_up_after_blocks_ = 3;
    update_e2e_options options;

    update_e2e_result r = run(options);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, update_e2e_banner + "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(device_->end, BOOT_END_HANG_UP);
    EXPECT_EQ(device_->blocks_written, 2u);
    EXPECT_EQ(r.programmers, 1) << "the programmer did not run";
    EXPECT_GE(r.seconds, 62.0) << "the pause and the bound come first";
    EXPECT_LT(r.seconds, 100.0) << "the programmer was not stopped at the bound";
}

// A stop signal while the programmer runs (stuck, as above, so that it cannot
// end first), to the tool alone or to its process group as Ctrl-C sends it.
struct update_e2e_signal_case {
    const char *name;
    int signo;
    bool to_group;
};

void PrintTo(const update_e2e_signal_case &c, std::ostream *out)
{
    *out << c.name;
}

const update_e2e_signal_case update_e2e_signal_cases[] = {
    {"sigint", SIGINT, false},
    {"sigterm", SIGTERM, false},
    {"sighup", SIGHUP, false},
    {"ctrl_c", SIGINT, true},
};

class UpdateInterrupted : public UpdateEndToEnd, public ::testing::WithParamInterface<update_e2e_signal_case> {};

TEST_P(UpdateInterrupted, LeavesNoImageAndNoProgrammer)
{
    const update_e2e_signal_case &c = GetParam();
    hang_up_after_blocks_ = 3;
    update_e2e_options options;
    options.stop_signal = c.signo;
    options.to_group = c.to_group;

    update_e2e_result r = run(options);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, update_e2e_banner + "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(r.programmers, 1);
    EXPECT_LT(r.seconds, 30.0) << "the tool waited for the bound, not the signal";
}

INSTANTIATE_TEST_SUITE_P(Signal, UpdateInterrupted, ::testing::ValuesIn(update_e2e_signal_cases),
                         [](const ::testing::TestParamInfo<update_e2e_signal_case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
