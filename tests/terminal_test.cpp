// What a person at a terminal sees: the hints after a port that cannot be
// opened, and the live status line of a dump, which must leave the screen
// exactly as the plain output would read.

#include <gtest/gtest.h>

#include <filesystem>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "sim.h"

namespace {

const std::string banner = "ZOLVIK utilities, rel 1.0.0\n\n";

std::string present_acm_ports()
{
    std::string list;
    glob_t found;
    if (glob("/dev/ttyACM*", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i)
            list += std::string(" ") + found.gl_pathv[i];
    }
    globfree(&found);
    return list;
}

TEST(open_hints, missing_port_lists_the_ports_that_look_like_the_device)
{
    temp_dir dir;
    std::string port = dir.file("ttyACM9");
    process_result r = process_run({ZOLVIK_BINARY, port}, dir.path(), {}, true);
    std::string ports = present_acm_ports();
    std::string hint = ports.empty() ? "No such port, and no /dev/ttyACM* port is present: is the ZOLVIK plugged in?\n"
                                     : "No such port. Ports that look like the ZOLVIK:" + ports + "\n";
    EXPECT_EQ(r.err, "Unable to open port " + port + ".\n" + hint);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 1);
}

TEST(open_hints, hints_are_for_terminals_only)
{
    temp_dir dir;
    process_result r = process_run({ZOLVIK_BINARY, dir.file("ttyACM9")}, dir.path());
    EXPECT_EQ(r.err, "Unable to open port " + dir.file("ttyACM9") + ".\n");
}

TEST(open_hints, permission_denied_names_the_group_to_join)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to open the port as another user";
    temp_dir dir;
    chmod(dir.path().c_str(), 0755);
    // A copy that the other user can run, wherever the build tree lives.
    std::string tool = dir.file("zolvik");
    std::filesystem::copy_file(ZOLVIK_BINARY, tool);
    chmod(tool.c_str(), 0755);
    std::string port = dir.file("ttyACM0");
    ASSERT_TRUE(file_write(port, ""));
    ASSERT_EQ(chmod(port.c_str(), 0660), 0);
    ASSERT_EQ(chown(port.c_str(), 0, 0), 0);

    process_result r = process_run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool, port},
                                   dir.path(), {}, true);
    EXPECT_EQ(r.err, "Unable to open port " + port + ".\n"
                     "Permission denied: " + port + " belongs to the group root; join it with "
                     "\"sudo usermod -aG root $USER\" and log in again.\n");
    EXPECT_EQ(r.status, 1);
}

// Runs a command in a detached tmux session of a fixed size and returns its
// screen once `until` shows on it.
class tmux_screen {
public:
    tmux_screen(const std::string &dir) : name_("zolvik-test-" + std::to_string(getpid())), dir_(dir) {}
    ~tmux_screen() { process_run({"tmux", "-L", name_, "kill-server"}, dir_); }

    bool start(const std::string &command)
    {
        return process_run({"tmux", "-L", name_, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30",
                            command + "; sleep 600"},
                           dir_)
                   .status == 0;
    }

    std::string capture()
    {
        return process_run({"tmux", "-L", name_, "capture-pane", "-p"}, dir_).out;
    }

private:
    std::string name_;
    std::string dir_;
};

// Runs the tool on a port served by the device emulator with opt, in a tmux
// screen, and returns every different screen seen until the tool ended
// (the shell then prints "status=<exit status>"); empty when it cannot run.
std::vector<std::string> screens_of_a_dump(const sim_options &opt)
{
    std::vector<std::string> seen;
    temp_dir dir;
    std::string link = dir.file("tty");
    sim_options options = opt;
    sim_result res = {};
    sim_pty pty = {};
    if (sim_pty_open(&pty, link.c_str()) != 1) {
        ADD_FAILURE() << pty.error;
        return seen;
    }
    std::jthread device([&] { sim_serve(&pty, &options, &res); });

    tmux_screen screen(dir.path());
    if (!screen.start(std::string(ZOLVIK_BINARY) + " " + link + "; echo status=$?")) {
        ADD_FAILURE() << "tmux did not start";
        return seen;
    }
    for (int i = 0; i < 600 && (seen.empty() || seen.back().find("status=") == std::string::npos); ++i) {
        usleep(50000);
        std::string now = screen.capture();
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
    }
    return seen;
}

// The port name the screens show: the emulator's link in the temporary
// directory, which differs from run to run.
std::string without_port(std::string screen)
{
    size_t at = screen.find("Reading data from ");
    if (at != std::string::npos) {
        at += sizeof "Reading data from " - 1;
        screen.replace(at, screen.find(".\n", at) - at, "PORT");
    }
    return screen;
}

TEST(status_line, shows_while_streaming_and_leaves_the_plain_transcript)
{
    if (process_run({"tmux", "-V"}, "/").status != 0)
        GTEST_SKIP() << "tmux is not installed";
    sim_options opt = {};
    opt.open_timeout_ms = 15000;
    opt.tape_speed = true;  // the built-in demo then plays for a few seconds
    opt.play_delay_ms = 1500;
    std::vector<std::string> seen = screens_of_a_dump(opt);
    ASSERT_FALSE(seen.empty());

    bool waited = false;
    std::vector<std::string> statuses;  // the different status lines seen
    for (const std::string &s : seen) {
        waited = waited || s.find("Press PLAY on tape... (waiting ") != std::string::npos;
        size_t at = s.find(" saved  tape ");
        if (at == std::string::npos)
            continue;
        size_t from = s.rfind('\n', at) + 1;
        std::string line = s.substr(from, s.find('\n', at) - from);
        if (statuses.empty() || statuses.back() != line)
            statuses.push_back(line);
    }
    EXPECT_TRUE(waited) << "no wait counter seen";
    EXPECT_GE(statuses.size(), 2u) << "the status line did not refresh";

    // The final screen reads as the plain output: no trace of the status.
    const std::string last = without_port(seen.back());
    const std::string expected_start =
        banner + "Reading data from PORT.\nPress PLAY on tape... OK.\nFinished!\nTotal bytes saved: ";
    EXPECT_EQ(last.substr(0, expected_start.size()), expected_start) << last;
    EXPECT_EQ(last.find("saved  tape"), std::string::npos) << last;
    EXPECT_EQ(last.find("waiting"), std::string::npos) << last;
    EXPECT_NE(last.find("status=0"), std::string::npos) << last;
}

// A device that never answers: while the tool waits for its prompt the
// seconds count on the line, and the time-out leaves the plain transcript.
TEST(status_line, counts_the_wait_for_the_device_and_leaves_the_plain_transcript)
{
    if (process_run({"tmux", "-V"}, "/").status != 0)
        GTEST_SKIP() << "tmux is not installed";
    sim_options opt = {};
    opt.open_timeout_ms = 15000;
    opt.silent = true;
    std::vector<std::string> seen = screens_of_a_dump(opt);
    ASSERT_FALSE(seen.empty());

    std::vector<std::string> counts;  // the different counts seen
    for (const std::string &s : seen) {
        size_t at = s.find("(waiting for the device ");
        if (at == std::string::npos)
            continue;
        std::string count = s.substr(at, s.find(')', at) + 1 - at);
        if (counts.empty() || counts.back() != count)
            counts.push_back(count);
    }
    ASSERT_GE(counts.size(), 2u) << "the count did not move";
    EXPECT_EQ(counts[0], "(waiting for the device 1 s)");
    EXPECT_EQ(counts[1], "(waiting for the device 2 s)");
    const std::string expected = banner + "Timed out synchronizing with device.\nstatus=1\n";
    EXPECT_EQ(seen.back().substr(0, expected.size()), expected) << seen.back();
}

}  // namespace
