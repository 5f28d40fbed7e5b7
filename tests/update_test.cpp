// Tests of the firmware update: request_firmware_update in a child process
// against a fake programmer and the real one; the bootloader emulator, library
// and program; and the real binary against the device and bootloader
// emulators with the real avrdude.
#include "update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "boot.h"
#include "hex_image.h"
#include "live_dump.h"
#include "process.h"
#include "sim.h"

namespace {

const char *const update_test_image = "zolvik32u4.hex";

// The fixed arguments around the port, as the programmer must receive them.
// The image lies in a private directory of a fresh name in the temporary
// directory tmp, given by its absolute path, which the last argument's
// pattern stands for.
std::vector<std::string> update_test_programmer_args(const std::string &port, const std::string &tmp)
{
    return {"-v",      "-pm32u4", "-cavr109",
            "-P" + port, "-b57600", "-D",
            "-Uflash:w:" + std::filesystem::canonical(tmp).string() + "/zolvik-update.XXXXXX/zolvik32u4.hex:i"};
}

// The arguments with the private directory's name replaced by its pattern.
std::vector<std::string> update_test_general_args(std::vector<std::string> args)
{
    static const std::regex image("^(-Uflash:w:/.*/zolvik-update\\.)[A-Za-z0-9]{6}(/zolvik32u4\\.hex:i)$");
    if (!args.empty())
        args.back() = std::regex_replace(args.back(), image, "$1XXXXXX$2");
    return args;
}

std::vector<std::string> update_test_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// What one call of request_firmware_update did.
struct update_call {
    int result = -1;      // its return value; -1 if the child did not end normally
    std::string out;      // its standard output
    std::string err;      // its standard error (the programmer's messages)
    std::string console;  // the bytes it wrote to the console port
};

// How the child that runs the update is set up.
struct update_call_options {
    int console_fd = -1;                   // the console; -1: a pipe
    bool remove_tmp = false;               // no temporary directory: no file can be created
    int64_t programmer_timeout_ms = 0;     // a shorter bound of the programmer's run; 0: the tool's own
    bool ignore_hup = false;               // SIGHUP ignored when the update starts
    bool unprivileged = false;             // run as nobody when the tests run as root, so
                                           // that file modes count
    std::function<void(pid_t)> meanwhile;  // run with the child's pid while it runs
};

// Calls request_firmware_update in a child process, so that the working
// directory, TMPDIR, PATH and standard streams can be its own: work/ is the
// working directory, tmp/ the temporary directory, bin/ may hold a fake
// programmer that notes what it got in record/.
class UpdateCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        for (const char *sub : {"bin", "work", "record", "tmp"}) {
            ASSERT_EQ(mkdir(dir_.file(sub).c_str(), 0755), 0);
        }
        ASSERT_TRUE(file_write(port(), ""));
    }

    std::string work(const std::string &name = "") const
    {
        return dir_.file("work") + (name.empty() ? "" : "/" + name);
    }
    std::string record(const std::string &name) const { return dir_.file("record/" + name); }
    std::string tmp() const { return dir_.file("tmp"); }

    // A fake avrdude first on the PATH: it records its pid, its arguments, the
    // time it started, the image file and the time that file was written, then
    // runs ending (e.g. "exit 0").
    void install_fake_programmer(const char *ending)
    {
        std::string script = "#!/bin/sh\n"
                             "PATH=/usr/bin:/bin\n"
                             "record='" +
                             dir_.file("record") +
                             "'\n"
                             "echo $$ > \"$record/pid\"\n"
                             "printf '%s\\n' \"$@\" > \"$record/args\"\n"
                             "date +%s.%N > \"$record/started\"\n"
                             "for a in \"$@\"; do case \"$a\" in -Uflash:w:*) image=${a#-Uflash:w:}; "
                             "image=${image%:i};; esac; done\n"
                             "if [ -e \"$image\" ]; then\n"
                             "  cp \"$image\" \"$record/image\"\n"
                             "  stat -c %.9Y \"$image\" > \"$record/written\"\n"
                             "fi\n" +
                             std::string(ending) + "\n";
        std::string path = dir_.file("bin/avrdude");
        ASSERT_TRUE(file_write(path, script));
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    // A port name that exists, so that the update does not wait for it to
    // appear; the fake programmer never opens it.
    std::string port() const { return dir_.file("ttyACM1"); }

    // Runs the update with PATH set to path, in a child whose pid goes to
    // options.meanwhile while it runs.
    update_call call(const std::string &port, const std::string &path, const update_call_options &options = {})
    {
        update_call call;
        int console_fd = options.console_fd;
        int console[2] = {-1, -1};
        if (console_fd < 0) {
            if (pipe(console) != 0) {
                ADD_FAILURE() << "pipe: " << strerror(errno);
                return call;
            }
            console_fd = console[1];
        }
        std::string out_path = dir_.file("out");
        std::string err_path = dir_.file("err");
        fflush(stdout);  // nothing of ours may be flushed again by the child
        fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
                chdir(work().c_str()) != 0 || (options.remove_tmp && rmdir(tmp().c_str()) != 0) ||
                setenv("PATH", path.c_str(), 1) != 0 || setenv("TMPDIR", tmp().c_str(), 1) != 0)
                _exit(100);
            if (options.unprivileged && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                                                           setuid(65534) != 0))
                _exit(100);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGHUP, options.ignore_hup ? SIG_IGN : SIG_DFL);
            struct sigaction before[3];
            const int stops[3] = {SIGINT, SIGTERM, SIGHUP};
            for (int i = 0; i < 3; i++)
                sigaction(stops[i], nullptr, &before[i]);
            update_limits limits;
            if (options.programmer_timeout_ms > 0)
                limits.programmer_timeout_ms = options.programmer_timeout_ms;
            int result = request_firmware_update_within(console_fd, port.c_str(), limits);
            fflush(stdout);
            // The update must leave the signal actions as it found them.
            for (int i = 0; i < 3; i++) {
                struct sigaction after;
                sigaction(stops[i], nullptr, &after);
                if (after.sa_handler != before[i].sa_handler)
                    _exit(101);
            }
            _exit(result);
        }
        if (console[1] >= 0)
            close(console[1]);
        if (pid > 0 && options.meanwhile)
            options.meanwhile(pid);
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) <= 1)
            call.result = WEXITSTATUS(status);
        if (console[0] >= 0) {
            // The child has ended, so all it wrote is there; a programmer left
            // behind may still hold the pipe open, so do not wait for its end.
            fcntl(console[0], F_SETFL, O_NONBLOCK);
            char buf[256];
            ssize_t got = 0;
            while ((got = read(console[0], buf, sizeof buf)) > 0)
                call.console.append(buf, static_cast<size_t>(got));
            close(console[0]);
        }
        call.out = file_read(out_path);
        call.err = file_read(err_path);
        return call;
    }

    // The image's private directories in the temporary directory.
    std::vector<std::string> image_directories() const
    {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(tmp(), error))
            if (entry.path().filename().string().rfind("zolvik-update.", 0) == 0)
                found.push_back(entry.path().string());
        return found;
    }

    // No image file and no directory of one is left in the working or the
    // temporary directory.
    bool no_image_left() const
    {
        std::error_code error;
        for (const std::string &directory : {work(), tmp()})
            for (auto entry = std::filesystem::directory_iterator(directory, error);
                 entry != std::filesystem::directory_iterator(); ++entry)
                return false;
        return true;
    }

    // Waits up to 10 s for the image to be written.
    bool wait_for_image() const
    {
        for (int i = 0; i < 1000; i++) {
            for (const std::string &directory : image_directories())
                if (file_exists(directory + "/" + update_test_image))
                    return true;
            usleep(10000);
        }
        return false;
    }

    // Waits up to 10 s for a file to appear.
    bool wait_for_file(const std::string &path) const
    {
        for (int i = 0; i < 1000 && !file_exists(path); i++)
            usleep(10000);
        return file_exists(path);
    }

    // The pid that the fake programmer noted in record/pid; -1 if none.
    pid_t programmer_pid() const
    {
        std::string text = file_read(dir_.file("record/pid"));
        return text.empty() ? -1 : static_cast<pid_t>(atol(text.c_str()));
    }

    // True when the process is gone; one still there is killed, so that a
    // failing test leaves nothing behind either.
    static bool gone(pid_t pid)
    {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        kill(pid, SIGKILL);
        return false;
    }

    temp_dir dir_;
};

// How the programmer ends, and what the update makes of it.
struct update_programmer_case {
    const char *name;
    const char *ending;  // the fake's last command; nullptr: no programmer at all
    const char *message;
    int result;
};

void PrintTo(const update_programmer_case &c, std::ostream *out)
{
    *out << c.name;
}

const update_programmer_case update_programmer_cases[] = {
    {"succeeds", "exit 0", "Firmware update succeeded.", 1},
    {"fails", "exit 3", "Firmware update failed.", 0},
    {"is_killed", "kill -KILL $$", "Firmware update failed.", 0},
    {"is_not_installed", nullptr, "Firmware update failed.", 0},
};

class UpdateProgrammer : public UpdateCall, public ::testing::WithParamInterface<update_programmer_case> {};

TEST_P(UpdateProgrammer, GetsTheImageAfterThePauseAndTheFileGoesWhateverItsStatus)
{
    const update_programmer_case &c = GetParam();
    if (c.ending != nullptr)
        install_fake_programmer(c.ending);
    // A file of the image's name in the working directory is the user's own:
    // it is neither read nor replaced nor removed.
    ASSERT_TRUE(file_write(work(update_test_image), "stale"));

    update_call call = this->call(port(), dir_.file("bin"));

    EXPECT_EQ(call.out, std::string("Update started.\n") + c.message + "\n");
    EXPECT_EQ(call.result, c.result);
    EXPECT_EQ(file_read(work(update_test_image)), "stale");
    EXPECT_TRUE(image_directories().empty()) << "the image's directory was left behind";
    if (c.ending == nullptr) {
        // Without the programmer the device stays in its console.
        EXPECT_EQ(call.console, "");
        EXPECT_NE(call.err.find("avrdude was not found on the PATH"), std::string::npos) << call.err;
        EXPECT_NE(call.err.find("apt-get install avrdude"), std::string::npos) << call.err;
        return;
    }
    EXPECT_EQ(call.console, "b\r");
    EXPECT_EQ(update_test_general_args(update_test_lines(file_read(record("args")))), update_test_programmer_args(port(), tmp()));
    std::string image = file_read(record("image"));
    ASSERT_EQ(image.size(), 14959u);
    EXPECT_EQ(image, file_read(ZOLVIK_FIRMWARE_HEX) + '\0');
    double written = atof(file_read(record("written")).c_str());
    double started = atof(file_read(record("started")).c_str());
    EXPECT_GE(started - written, 1.9) << "the programmer must start 2 s after the file is written";
}

INSTANTIATE_TEST_SUITE_P(Programmer, UpdateProgrammer, ::testing::ValuesIn(update_programmer_cases),
                         [](const ::testing::TestParamInfo<update_programmer_case> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(UpdateCall, RealProgrammerFailsOnAnAbsentBootloaderPort)
{
    ASSERT_TRUE(require_program("avrdude", "avrdude"));

    auto start = std::chrono::steady_clock::now();
    update_call call = this->call(work("no-such-port"), "/usr/bin:/bin");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(call.out, "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(call.result, 0);
    EXPECT_NE(call.err.find("avrdude"), std::string::npos) << "the programmer did not run:\n" << call.err;
    EXPECT_EQ(call.err.find("Waiting"), std::string::npos) << "nothing extra when not on a terminal";
    EXPECT_TRUE(no_image_left());
    EXPECT_GE(took.count(), 9.9) << "the pause and the whole wait for the port come first";
}

TEST_F(UpdateCall, ShellMetacharactersInThePortReachTheProgrammerAsOneArgument)
{
    install_fake_programmer("exit 0");
    const std::string port = dir_.file("x; touch pwned1; $(touch pwned2) `touch pwned3` | tee pwned4 & \"'* > pwned5");
    ASSERT_TRUE(file_write(port, ""));

    update_call call = this->call(port, dir_.file("bin"));

    EXPECT_EQ(call.out, "Update started.\nFirmware update succeeded.\n");
    EXPECT_EQ(update_test_general_args(update_test_lines(file_read(record("args")))), update_test_programmer_args(port, tmp()));
    // Nothing else ran: the working directory is empty again, the record
    // holds only what the fake wrote.
    EXPECT_TRUE(std::filesystem::is_empty(work()));
    size_t recorded = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.file("record"))) {
        EXPECT_EQ(entry.path().filename().string().find("pwned"), std::string::npos);
        recorded++;
    }
    EXPECT_EQ(recorded, 5u);
}

TEST_F(UpdateCall, PortThatFillsTheArgumentBufferIsTakenOneMoreIsRefused)
{
    install_fake_programmer("exit 0");
    // "-P", the port and the NUL fill the 256-byte buffer.
    std::string longest = dir_.file("");
    longest.resize(253, 'p');
    ASSERT_TRUE(file_write(longest, ""));

    update_call refused = call(longest + "p", dir_.file("bin"));
    EXPECT_EQ(refused.out, "Update started.\nBootloader port name too long.\n");
    EXPECT_EQ(refused.result, 0);
    EXPECT_EQ(refused.console, "") << "the device must stay in its console";
    EXPECT_FALSE(file_exists(record("args")));

    update_call taken = call(longest, dir_.file("bin"));
    EXPECT_EQ(taken.out, "Update started.\nFirmware update succeeded.\n");
    EXPECT_EQ(update_test_general_args(update_test_lines(file_read(record("args")))), update_test_programmer_args(longest, tmp()));
}

// No image can be written, or none where it is safe from others: the device
// stays in its console, the programmer does not run, and standard error says
// why and where.
TEST_F(UpdateCall, NoSafeTemporaryDirectoryStopsBeforeTheProgrammer)
{
    install_fake_programmer("exit 0");
    const std::string parent = std::filesystem::canonical(tmp()).string();
    struct {
        const char *name;
        bool remove;
        mode_t mode;
        std::string err;
    } const cases[] = {
        {"others_write", false, 0777,
         "zolvik: " + parent +
             ": others may write to the temporary directory and it has no sticky bit; set TMPDIR to a directory of "
             "your own\n"},
        {"missing", true, 0, "zolvik: " + tmp() + ": cannot open the temporary directory: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.remove) {
            ASSERT_EQ(chmod(tmp().c_str(), c.mode), 0);
        }
        update_call_options options;
        options.remove_tmp = c.remove;
        update_call call = this->call(port(), dir_.file("bin"), options);

        EXPECT_EQ(call.out, "Update started.\nCould not copy firmware.\n");
        EXPECT_EQ(call.err, c.err);
        EXPECT_EQ(call.result, 0);
        EXPECT_EQ(call.console, "") << "the device must stay in its console when there is no image to flash";
        EXPECT_FALSE(file_exists(record("args"))) << "the programmer must not run";
        EXPECT_TRUE(no_image_left());
    }
}

TEST_F(UpdateCall, ConsoleWriteErrorRemovesTheImageAndStartsNoProgrammer)
{
    install_fake_programmer("exit 0");
    int console = open("/dev/null", O_RDONLY);  // every write fails
    ASSERT_GE(console, 0);

    update_call_options options;
    options.console_fd = console;
    update_call call = this->call(port(), dir_.file("bin"), options);
    close(console);

    EXPECT_EQ(call.out, "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(call.result, 0);
    EXPECT_TRUE(no_image_left());
    EXPECT_FALSE(file_exists(record("args")));
}

// A bootloader port that shows up, or becomes usable, only after the pause is
// waited for: the programmer starts soon after it is ready, not at the end of
// the wait, and nothing extra is printed when the output is not a terminal.
struct update_port_case {
    const char *name;
    bool there;          // the port is there from the start
    mode_t mode_before;  //   with this mode: 0 binds every user but root, who
                         //   runs the tests, or whom the update runs as
    bool unprivileged;   // the update runs as a user whom file modes bind
};

void PrintTo(const update_port_case &c, std::ostream *out)
{
    *out << c.name;
}

const update_port_case update_port_cases[] = {
    {"appears_late", false, 0, false},
    {"becomes_writable_late", true, 0, true},  // as when udev gives the new port its group
};

class UpdatePortWait : public UpdateCall, public ::testing::WithParamInterface<update_port_case> {};

TEST_P(UpdatePortWait, ProgrammerStartsOnceThePortIsReady)
{
    const update_port_case &c = GetParam();
    install_fake_programmer("exit 0");
    const std::string late = dir_.file("late-port");
    if (c.there) {
        ASSERT_TRUE(file_write(late, ""));
        ASSERT_EQ(chmod(late.c_str(), c.mode_before), 0);
    }
    if (c.unprivileged) {
        // Let the unprivileged update reach its directories.
        for (const std::string &path : {dir_.path(), work(), dir_.file("record")})
            ASSERT_EQ(chmod(path.c_str(), 0777), 0);
        ASSERT_EQ(chmod(tmp().c_str(), 01777), 0);
    }
    update_call_options options;
    options.unprivileged = c.unprivileged;
    options.meanwhile = [&](pid_t) {
        ASSERT_TRUE(wait_for_image());
        usleep(3500 * 1000);  // 1.5 s into the wait that follows the 2 s pause
        if (!c.there) {
            ASSERT_TRUE(file_write(late, ""));
        }
        ASSERT_EQ(chmod(late.c_str(), 0666), 0);
    };

    update_call call = this->call(late, dir_.file("bin"), options);

    EXPECT_EQ(call.out, "Update started.\nFirmware update succeeded.\n");
    EXPECT_EQ(call.err, "");
    EXPECT_EQ(call.result, 1);
    EXPECT_TRUE(no_image_left());
    double written = atof(file_read(record("written")).c_str());
    double started = atof(file_read(record("started")).c_str());
    EXPECT_GE(started - written, 3.4) << "the programmer started before the port was ready";
    EXPECT_LT(started - written, 9.0) << "the programmer waited for the whole 10 s";
}

INSTANTIATE_TEST_SUITE_P(Port, UpdatePortWait, ::testing::ValuesIn(update_port_cases),
                         [](const ::testing::TestParamInfo<update_port_case> &info) {
                             return std::string(info.param.name);
                         });

// A programmer that never ends by itself is stopped at the time bound (2 s
// here through the test setting): SIGTERM, and SIGKILL once the grace of 2 s
// has passed. It counts as failed, and neither it nor the image is left.
struct update_stuck_case {
    const char *name;
    const char *ending;
    double least_seconds;  // the pause, the bound and the grace if it is needed
    const char *signal;    // what the programmer noted of its end
};

void PrintTo(const update_stuck_case &c, std::ostream *out)
{
    *out << c.name;
}

const update_stuck_case update_stuck_cases[] = {
    {"ends_on_sigterm",
     "trap 'echo TERM > \"$record/signal\"; exit 1' TERM\n"
     "while :; do sleep 0.1; done",
     4.0, "TERM\n"},
    // Ignored signals stay ignored across exec: only SIGKILL ends the sleep.
    {"ignores_sigterm", "trap '' TERM\nexec sleep 30", 6.0, ""},
};

class UpdateStuckProgrammer : public UpdateCall, public ::testing::WithParamInterface<update_stuck_case> {};

TEST_P(UpdateStuckProgrammer, IsStoppedAtTheBound)
{
    const update_stuck_case &c = GetParam();
    install_fake_programmer(c.ending);
    update_call_options options;
    options.programmer_timeout_ms = 2000;

    auto start = std::chrono::steady_clock::now();
    update_call call = this->call(port(), dir_.file("bin"), options);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(call.out, "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(call.result, 0);
    EXPECT_TRUE(no_image_left());
    EXPECT_EQ(file_read(record("signal")), c.signal);
    pid_t programmer = programmer_pid();
    ASSERT_GT(programmer, 0) << "the programmer did not run";
    EXPECT_TRUE(gone(programmer)) << "the programmer was left running";
    EXPECT_GE(took.count(), c.least_seconds - 0.05);
    EXPECT_LT(took.count(), 25.0) << "the programmer was not stopped";
}

INSTANTIATE_TEST_SUITE_P(Programmer, UpdateStuckProgrammer, ::testing::ValuesIn(update_stuck_cases),
                         [](const ::testing::TestParamInfo<update_stuck_case> &info) {
                             return std::string(info.param.name);
                         });

// SIGINT, SIGTERM or SIGHUP to the tool while the programmer runs: the
// programmer is stopped, the image removed, and the update fails.
class UpdateStopSignal : public UpdateCall, public ::testing::WithParamInterface<int> {};

TEST_P(UpdateStopSignal, WhileTheProgrammerRunsLeavesNothingBehind)
{
    const int signo = GetParam();
    install_fake_programmer("exec sleep 30");
    update_call_options options;
    options.meanwhile = [&](pid_t update) {
        ASSERT_TRUE(wait_for_file(record("args")));
        kill(update, signo);
    };

    auto start = std::chrono::steady_clock::now();
    update_call call = this->call(port(), dir_.file("bin"), options);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(call.out, "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(call.result, 0) << "the update did not end normally (or left its handlers behind)";
    EXPECT_TRUE(no_image_left());
    pid_t programmer = programmer_pid();
    ASSERT_GT(programmer, 0);
    EXPECT_TRUE(gone(programmer)) << "the programmer was left running";
    EXPECT_LT(took.count(), 25.0) << "the update waited for the programmer's own end";
}

INSTANTIATE_TEST_SUITE_P(Signal, UpdateStopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(UpdateCall, StopSignalDuringThePauseStartsNoProgrammer)
{
    install_fake_programmer("exit 0");
    update_call_options options;
    options.meanwhile = [&](pid_t update) {
        ASSERT_TRUE(wait_for_image());
        kill(update, SIGINT);
    };

    update_call call = this->call(port(), dir_.file("bin"), options);

    EXPECT_EQ(call.out, "Update started.\nFirmware update failed.\n");
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.console, "b\r");
    EXPECT_TRUE(no_image_left());
    EXPECT_FALSE(file_exists(record("args"))) << "the programmer must not run";
}

// Started with SIGHUP ignored (nohup), the update keeps it ignored and goes on.
TEST_F(UpdateCall, IgnoredHangUpSignalStaysIgnored)
{
    install_fake_programmer("sleep 1\nexit 0");
    update_call_options options;
    options.ignore_hup = true;
    options.meanwhile = [&](pid_t update) {
        ASSERT_TRUE(wait_for_file(record("args")));
        kill(update, SIGHUP);
    };

    update_call call = this->call(port(), dir_.file("bin"), options);

    EXPECT_EQ(call.out, "Update started.\nFirmware update succeeded.\n");
    EXPECT_EQ(call.result, 1);
    EXPECT_TRUE(no_image_left());
}

// The bootloader emulator on its own: a programmer's side of the pty.
class BootEmulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        boot_options options = {link_.c_str(), 0, 30000, nullptr};
        ASSERT_EQ(boot_open(device_.get(), &options), 1) << device_->error;
        serving_ = std::jthread([this] { boot_serve(device_.get()); });
        port_ = open(link_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(port_, 0);
    }
    void TearDown() override
    {
        hang_up();
        boot_close(device_.get());
    }

    // Closes the programmer's side, which ends serving.
    void hang_up()
    {
        if (port_ >= 0)
            close(port_);
        port_ = -1;
        if (serving_.joinable())
            serving_.join();
    }

    // Sends a command and reads the answer of the size expected.
    std::string ask(const std::string &command, size_t answer_size)
    {
        EXPECT_EQ(write(port_, command.data(), command.size()), static_cast<ssize_t>(command.size()));
        std::string answer;
        while (answer.size() < answer_size) {
            char buf[256];
            ssize_t got = read(port_, buf, std::min(sizeof buf, answer_size - answer.size()));
            if (got <= 0)
                break;
            answer.append(buf, static_cast<size_t>(got));
        }
        return answer;
    }

    temp_dir dir_;
    std::string link_ = dir_.file("boot");
    std::unique_ptr<boot_device> device_ = std::make_unique<boot_device>();
    std::jthread serving_;
    int port_ = -1;
};

TEST_F(BootEmulator, IdentifiesItselfAsAnATmega32U4Bootloader)
{
    EXPECT_EQ(ask("S", 7), "AVRBOOT");
    EXPECT_EQ(ask("p", 1), "S");
    EXPECT_EQ(ask("a", 1), "Y");
    EXPECT_EQ(ask("b", 3), std::string("Y\x00\x80", 3));
    EXPECT_EQ(ask("s", 3), "\x87\x95\x1E");
    EXPECT_EQ(ask("Z", 1), "?");
}

TEST_F(BootEmulator, WritesAndReadsBackPagesOfTheApplicationSectionOnly)
{
    std::string page(128, '\0');
    for (size_t i = 0; i < page.size(); i++)
        page[i] = static_cast<char>(i);
    // Word address 0x40 is byte address 0x80, the second page.
    EXPECT_EQ(ask(std::string("A\x00\x40", 3), 1), "\r");
    EXPECT_EQ(ask(std::string("B\x00\x80" "F", 4) + page, 1), "\r");
    EXPECT_EQ(ask(std::string("A\x00\x40", 3), 1), "\r");
    EXPECT_EQ(ask(std::string("g\x00\x80" "F", 4), 128), page);
    // The boot section (byte address 0x7000, word 0x3800) is not written.
    EXPECT_EQ(ask(std::string("A\x38\x00", 3), 1), "\r");
    EXPECT_EQ(ask(std::string("B\x00\x80" "F", 4) + page, 1), "?");
    EXPECT_EQ(ask("E", 1), "\r");
    hang_up();

    EXPECT_EQ(device_->end, BOOT_END_CLOSED);
    EXPECT_TRUE(device_->exited);
    EXPECT_EQ(device_->blocks_written, 1u);
    EXPECT_EQ(device_->rejected, 1);
    EXPECT_EQ(std::string(device_->flash + 0x80, device_->flash + 0x100), page);
    EXPECT_EQ(std::string(device_->flash, device_->flash + 0x80), std::string(0x80, '\xFF'));
    EXPECT_EQ(std::string(device_->flash + 0x100, device_->flash + BOOT_FLASH_SIZE),
              std::string(BOOT_FLASH_SIZE - 0x100, '\xFF'));
}

TEST(BootEmulatorFault, HangsUpInTheMiddleOfTheFlashWrite)
{
    temp_dir dir;
    ASSERT_TRUE(file_write(dir.file("zolvik32u4.hex"), file_read(ZOLVIK_FIRMWARE_HEX)));
    auto device = std::make_unique<boot_device>();
    std::string link = dir.file("boot");
    boot_options options = {link.c_str(), 3, 60000, nullptr};
    ASSERT_EQ(boot_open(device.get(), &options), 1) << device->error;

    child_process programmer;
    ASSERT_TRUE(child_start(&programmer,
                            {"avrdude", "-v", "-pm32u4", "-cavr109", "-P" + link, "-b57600", "-D",
                             "-Uflash:w:zolvik32u4.hex:i"},
                            dir.path()));
    int end = boot_serve(device.get());
    // The programmer does not notice the device gone; it is stopped here.
    kill(programmer.pid, SIGKILL);
    child_finish(&programmer);
    boot_close(device.get());

    EXPECT_EQ(end, BOOT_END_HANG_UP);
    EXPECT_EQ(device->blocks_written, 2u) << "the third block is not acknowledged";
    EXPECT_FALSE(file_exists(link));
    unsigned char expected[BOOT_FLASH_SIZE];
    size_t image_end = 0;
    ASSERT_TRUE(hex_image_flash(file_read(ZOLVIK_FIRMWARE_HEX), expected, sizeof expected, &image_end));
    EXPECT_EQ(std::string(device->flash, device->flash + 256), std::string(expected, expected + 256));
    EXPECT_EQ(std::string(device->flash + 256, device->flash + BOOT_FLASH_SIZE),
              std::string(BOOT_FLASH_SIZE - 256, '\xFF'));
}

TEST(BootEmulatorProgram, SavesTheFlashAndTheCommandsOfASession)
{
    ASSERT_TRUE(require_program("avrdude", "avrdude"));
    temp_dir dir;
    ASSERT_TRUE(file_write(dir.file("zolvik32u4.hex"), file_read(ZOLVIK_FIRMWARE_HEX)));
    std::string link = dir.file("boot");
    child_process bootsim;
    ASSERT_TRUE(child_start(&bootsim,
                            {ZOLVIK_BOOTSIM_BINARY, "--link", link, "--save", dir.file("flash.bin"), "--record",
                             dir.file("commands.txt"), "--timeout", "60"},
                            dir.path()));
    for (int i = 0; i < 500 && !file_exists(link); i++)
        usleep(10000);
    ASSERT_TRUE(file_exists(link)) << "no link after 5 s";

    process_result programmer = process_run(
        {"avrdude", "-v", "-pm32u4", "-cavr109", "-P" + link, "-b57600", "-D", "-Uflash:w:zolvik32u4.hex:i"},
        dir.path());
    // The emulator ends by itself once the programmer has closed the port.
    process_result emulator = child_finish(&bootsim);

    EXPECT_EQ(programmer.status, 0) << programmer.err;
    EXPECT_EQ(emulator.status, 0) << emulator.err;
    EXPECT_FALSE(file_exists(link));
    unsigned char expected[BOOT_FLASH_SIZE];
    size_t end = 0;
    ASSERT_TRUE(hex_image_flash(file_read(ZOLVIK_FIRMWARE_HEX), expected, sizeof expected, &end));
    EXPECT_EQ(file_read(dir.file("flash.bin")), std::string(expected, expected + BOOT_FLASH_SIZE));
    std::string commands = file_read(dir.file("commands.txt"));
    ASSERT_GE(commands.size(), 22u) << commands;
    EXPECT_EQ(commands.substr(0, 22), "ESC 0x0000\nS 0x0000\nV ") << commands;
    EXPECT_NE(commands.find("\nB F 128 0x0000\n"), std::string::npos) << commands;
    EXPECT_EQ(commands.substr(commands.size() - 18), "L 0x1500\nE 0x1500\n") << commands;
}

// The link's path holds something of the user's: a file, or a device node
// as root, is refused and kept; a stale link is replaced. At the end only
// the link the emulator made goes: one that someone put in its place stays.
TEST(BootEmulatorLink, OnlyAStaleLinkIsReplacedAndOnlyItsOwnLinkRemoved)
{
    temp_dir dir;
    const std::string link = dir.file("boot");
    boot_options options = {link.c_str(), 0, 1000, nullptr};

    ASSERT_TRUE(file_write(link, "notes"));
    auto device = std::make_unique<boot_device>();
    EXPECT_EQ(boot_open(device.get(), &options), 0);
    EXPECT_EQ(std::string(device->error), link + " exists and is not a symlink");
    EXPECT_EQ(file_read(link), "notes");
    ASSERT_EQ(unlink(link.c_str()), 0);

    ASSERT_EQ(symlink("/nowhere/stale", link.c_str()), 0);
    ASSERT_EQ(boot_open(device.get(), &options), 1) << device->error;
    char target[128] = "";
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, device->slave_path);
    // Someone else's link takes the path over before the end.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    boot_close(device.get());
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0) << "another's link was removed";
    target[n] = '\0';
    EXPECT_STREQ(target, "/dev/null");

    // Its own link goes at the end.
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(boot_open(device.get(), &options), 1) << device->error;
    boot_close(device.get());
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

TEST(BootEmulatorProgram, RefusesABadCommandLineAndPointsToItsHelp)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--link"},
        {"--link", "x", "--timeout", "0"},
        {"--link", "x", "--hang-up-after", "many"},
        {"--link", "x", "--bogus"},
        {"--link", "x", "stray"},
    };
    for (const std::vector<std::string> &args : bad) {
        std::vector<std::string> argv = {ZOLVIK_BOOTSIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        process_result r = process_run(argv, "/");
        EXPECT_EQ(r.status, 1) << (args.empty() ? "" : args.back());
        EXPECT_EQ(r.err.rfind("zolvik-bootsim: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nTry 'zolvik-bootsim --help'.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    process_result help = process_run({ZOLVIK_BOOTSIM_BINARY, "--help"}, "/");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zolvik-bootsim --link PATH", 0), 0u);
}

// The real binary, `zolvik -u <bootloader> <console>`, with the real avrdude
// against the bootloader emulator.

const char *const update_test_success =
    "ZOLVIK utilities, rel 1.0.0\n\nUpdate started.\nFirmware update succeeded.\n";

// What the programmer must leave in the bootloader emulator: one session that
// ended with 'E', no chip erase (-D), and the image's data byte for byte with
// erased flash everywhere else.
void update_test_expect_flashed(const boot_device &device)
{
    EXPECT_EQ(device.end, BOOT_END_CLOSED);
    EXPECT_TRUE(device.exited);
    EXPECT_FALSE(device.chip_erased);
    EXPECT_EQ(device.rejected, 0);
    EXPECT_EQ(device.blocks_written, 42u);
    unsigned char expected[BOOT_FLASH_SIZE];
    size_t end = 0;
    ASSERT_TRUE(hex_image_flash(file_read(ZOLVIK_FIRMWARE_HEX), expected, sizeof expected, &end));
    EXPECT_EQ(std::string(device.flash, device.flash + BOOT_FLASH_SIZE),
              std::string(expected, expected + BOOT_FLASH_SIZE));
}

// The device's bootloader, brought up by the device emulator once its console
// has hung up on "b", the way the device re-enumerates as another port.
struct update_test_bootloader {
    boot_device *device;
    const char *link;
    std::function<void()> on_b = nullptr;  // run first, while the tool pauses
};

int update_test_run_bootloader(void *context)
{
    auto *bootloader = static_cast<update_test_bootloader *>(context);
    if (bootloader->on_b)
        bootloader->on_b();
    boot_options options = {bootloader->link, 0, 60000, nullptr};
    if (!boot_open(bootloader->device, &options))
        return 0;
    boot_serve(bootloader->device);
    boot_close(bootloader->device);
    return 1;
}

// Runs `zolvik -u` in dir/work against the device emulator on dir/console,
// whose "b" brings up the bootloader emulator on dir/boot.
process_result update_test_with_device(const temp_dir &dir, update_test_bootloader *bootloader, sim_result *console)
{
    std::string console_link = dir.file("console");
    sim_options options = {};
    options.open_timeout_ms = 30000;
    options.on_bootloader = update_test_run_bootloader;
    options.bootloader_context = bootloader;
    return run_with_emulator({ZOLVIK_BINARY, "-u", bootloader->link, console_link}, dir.file("work"), console_link,
                             options, console);
}

class UpdateWithDevice : public ::testing::TestWithParam<bool> {};

TEST_P(UpdateWithDevice, EntersTheBootloaderAndFlashesTheImage)
{
    ASSERT_TRUE(require_program("avrdude", "avrdude"));
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
    if (GetParam()) {
        ASSERT_TRUE(file_write(dir.file("work/zolvik32u4.hex"), "stale"));
    }
    std::string boot_link = dir.file("boot");
    auto device = std::make_unique<boot_device>();
    update_test_bootloader bootloader = {device.get(), boot_link.c_str()};
    auto console = std::make_unique<sim_result>();
    process_result r = update_test_with_device(dir, &bootloader, console.get());

    EXPECT_EQ(r.out, update_test_success);
    EXPECT_EQ(r.status, 0) << r.err;
    // The user's own file of the image's name stays as it was.
    EXPECT_EQ(file_exists(dir.file("work/zolvik32u4.hex")), GetParam());
    if (GetParam()) {
        EXPECT_EQ(file_read(dir.file("work/zolvik32u4.hex")), "stale");
    }
    EXPECT_TRUE(console->saw_b);
    EXPECT_EQ(std::string(console->host_bytes, console->host_bytes + console->host_count), "b\r");
    EXPECT_EQ(console->bootloader_status, 1) << device->error;
    update_test_expect_flashed(*device);
}

INSTANTIATE_TEST_SUITE_P(WorkingDirectory, UpdateWithDevice, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "with_stale_image_file" : "empty");
                         });

// Someone who can write to the working directory plants a link where the
// image used to be written, and during the pause swaps in an image of their
// own, in place of the file and of any folder of the tool's there. The tool's
// image lives in a private directory of the temporary directory: the link's
// target stays as it was and the device gets the embedded image.
TEST(UpdateWithHostileDirectory, LinkAndSwapNeitherRedirectNorReplaceTheImage)
{
    ASSERT_TRUE(require_program("avrdude", "avrdude"));
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
    const std::string victim = dir.file("victim");
    ASSERT_TRUE(file_write(victim, "not to be overwritten"));
    ASSERT_EQ(symlink(victim.c_str(), dir.file("work/zolvik32u4.hex").c_str()), 0);
    std::string console_link = dir.file("console");
    std::string boot_link = dir.file("boot");
    auto device = std::make_unique<boot_device>();
    // One byte 0x55 at address 0: a valid image that is not the tool's.
    const std::string foreign = ":0100000055AA\r\n:00000001FF\r\n";
    bool swapped = false;
    int folders_swapped = 0;
    update_test_bootloader bootloader = {device.get(), boot_link.c_str(), [&] {
                                             std::string path = dir.file("work/zolvik32u4.hex");
                                             std::string fresh = path + ".new";
                                             swapped = file_write(fresh, foreign) &&
                                                       rename(fresh.c_str(), path.c_str()) == 0;
                                             // Any folder of the tool's in the working directory is
                                             // renamed away and one with the foreign image put under
                                             // its name.
                                             std::vector<std::string> folders;
                                             for (const auto &entry :
                                                  std::filesystem::directory_iterator(dir.file("work")))
                                                 if (entry.path().filename().string().rfind("zolvik-update.", 0) == 0)
                                                     folders.push_back(entry.path().string());
                                             for (const std::string &folder : folders) {
                                                 if (rename(folder.c_str(), (folder + ".away").c_str()) == 0 &&
                                                     mkdir(folder.c_str(), 0755) == 0 &&
                                                     file_write(folder + "/zolvik32u4.hex", foreign))
                                                     folders_swapped++;
                                             }
                                         }};
    auto console = std::make_unique<sim_result>();
    process_result r = update_test_with_device(dir, &bootloader, console.get());

    EXPECT_TRUE(swapped);
    EXPECT_EQ(r.out, update_test_success);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_read(victim), "not to be overwritten");
    EXPECT_EQ(file_read(dir.file("work/zolvik32u4.hex")), foreign);
    EXPECT_EQ(folders_swapped, 0) << "the image's folder was in the working directory";
    update_test_expect_flashed(*device);
}

// The console as a bare pty whose both sides the test keeps, so that the
// bytes waiting for the host show whether the update read any.
TEST(UpdateConsole, OnlyTheBootloaderCommandGoesOutAndNothingIsRead)
{
    temp_dir dir;
    ASSERT_EQ(mkdir(dir.file("work").c_str(), 0755), 0);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Raw, so that what is queued for the host is neither echoed nor changed.
    termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    ASSERT_EQ(symlink(ttyname(slave), dir.file("console").c_str()), 0);
    const std::string greeting = "\r\nZOLVIK Console. Firmware v2.4\r\n> ";
    ASSERT_EQ(write(master, greeting.data(), greeting.size()), static_cast<ssize_t>(greeting.size()));

    auto device = std::make_unique<boot_device>();
    std::string boot_link = dir.file("boot");
    boot_options options = {boot_link.c_str(), 0, 60000, nullptr};
    ASSERT_EQ(boot_open(device.get(), &options), 1) << device->error;
    std::jthread bootloader([&device] { boot_serve(device.get()); });

    process_result r = process_run({ZOLVIK_BINARY, "-u", boot_link, dir.file("console")}, dir.file("work"));
    bootloader.join();
    boot_close(device.get());

    EXPECT_EQ(r.out, update_test_success);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    char sent[64];
    ssize_t got = read(master, sent, sizeof sent);
    EXPECT_EQ(std::string(sent, got > 0 ? static_cast<size_t>(got) : 0), "b\r");
    int unread = 0;
    EXPECT_EQ(ioctl(slave, FIONREAD, &unread), 0);
    EXPECT_EQ(unread, static_cast<int>(greeting.size())) << "the update read from the console";
    close(master);
    close(slave);
    update_test_expect_flashed(*device);
}

}  // namespace
