// The console link over a real pseudo-terminal: the host side runs in a child
// process on the slave, configured as the tool configures its port, while the
// test plays the device on the master and decides what each read returns.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "console.h"
#include "process.h"
#include "serial.h"
#include "sim_pty.h"

namespace {

constexpr int wait_ms = 10000;

// What the host side of a test saw, sent back from the child.
struct host_report {
    int result;
    int32_t idle_ticks;
    size_t filled;              // bytes of buf that the test should compare
    unsigned char buf[64];
};

// Reads one counter of /proc/<pid>/io ("syscr", "rchar", ...).
unsigned long long proc_io(pid_t pid, const char *field)
{
    std::string text = file_read("/proc/" + std::to_string(pid) + "/io");
    std::string key = std::string(field) + ": ";
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

class console_link : public ::testing::Test {
protected:
    void SetUp() override
    {
        link = dir.file("tty");
        ASSERT_EQ(sim_pty_open(&pty, link.c_str()), 1) << pty.error;
    }
    void TearDown() override
    {
        sim_pty_close(&pty);
        if (host > 0) {
            kill(host, SIGKILL);
            waitpid(host, nullptr, 0);
        }
        if (release_fd >= 0)
            close(release_fd);
    }

    // Runs body on the host side: a child that opens and configures the port
    // and reports what body left in the report. It stays until finish_host
    // lets it go: the counters of /proc/PID/io, which the emulator reads,
    // are readable for root alone once a process has exited.
    void start_host(std::function<void(int fd, host_report *)> body)
    {
        int fds[2];
        int go[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(pipe(go), 0);
        host = fork();
        ASSERT_GE(host, 0);
        if (host == 0) {
            sim_pty_forget(&pty);
            close(fds[0]);
            close(go[1]);
            host_report report = {};
            serial_port port;
            if (serial_open_exclusive(link.c_str(), &port) != serial_open_result::opened ||
                !serial_configure_port(&port, 500))
                _exit(2);
            body(port.fd, &report);
            ssize_t ignored = write(fds[1], &report, sizeof report);
            (void)ignored;
            char end = 0;
            ignored = read(go[0], &end, 1);
            _exit(0);
        }
        close(fds[1]);
        close(go[0]);
        report_fd = fds[0];
        release_fd = go[1];
        ASSERT_EQ(sim_pty_wait_host(&pty, host, wait_ms), sim_status::ok) << pty.error;
        syscr_base = proc_io(host, "syscr");
    }

    host_report finish_host()
    {
        host_report report = {};
        EXPECT_EQ(read(report_fd, &report, sizeof report), static_cast<ssize_t>(sizeof report));
        close(report_fd);
        close(release_fd);
        release_fd = -1;
        int status = 0;
        waitpid(host, &status, 0);
        host = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return report;
    }

    void send(const std::string &chunk)
    {
        ASSERT_EQ(sim_pty_send_chunk(&pty, chunk.data(), chunk.size(), wait_ms), sim_status::ok) << pty.error;
    }

    // Waits until the host has come back from `reads` more read calls since
    // it was attached: with nothing sent, each is one empty read.
    // Waits until the host has made this many more read calls, for wait_ms
    // at most; a host that never reads fails the test instead of hanging it.
    [[nodiscard]] ::testing::AssertionResult wait_for_reads(unsigned long long reads)
    {
        for (int waited_ms = 0; waited_ms < wait_ms; waited_ms += 2) {
            if (proc_io(host, "syscr") >= syscr_base + reads)
                return ::testing::AssertionSuccess();
            usleep(2000);
        }
        return ::testing::AssertionFailure() << "the host did not make " << reads << " reads within " << wait_ms << " ms";
    }

    // Everything the host wrote, waiting up to a moment for it.
    std::string host_wrote(size_t expected)
    {
        std::string bytes;
        char buf[256];
        while (bytes.size() < expected) {
            size_t got = 0;
            if (sim_pty_read_host(&pty, buf, sizeof buf, &got, wait_ms) != sim_status::ok || got == 0)
                break;
            bytes.append(buf, got);
        }
        return bytes;
    }

    temp_dir dir;
    std::string link;
    sim_pty pty = {};
    pid_t host = -1;
    int report_fd = -1;
    int release_fd = -1;  // closed to let the host exit
    unsigned long long syscr_base = 0;
};

void synch(int fd, host_report *r, int32_t ticks)
{
    r->idle_ticks = ticks;
    r->result = console_synch_with_device(fd, r->buf, sizeof r->buf, &r->idle_ticks);
    r->filled = sizeof r->buf;
}

// The wait for the prompt, "\r\n> " as the last four bytes of a read: what
// the device sends, each string a read of its own, and what the wait makes
// of it with the budget given.
struct prompt_case {
    const char *what;
    int32_t ticks;                    // the budget
    std::vector<std::string> chunks;  // what the device sends
    int result;
    int32_t ticks_left;               // data moved costs no tick, an empty read one
    std::string buffer;               // the start of what the wait read
};

void PrintTo(const prompt_case &c, std::ostream *out)
{
    *out << c.what;
}

class console_prompt : public console_link, public ::testing::WithParamInterface<prompt_case> {};

TEST_P(console_prompt, is_waited_for_within_the_budget)
{
    const prompt_case &c = GetParam();
    const int32_t ticks = c.ticks;
    start_host([ticks](int fd, host_report *r) { synch(fd, r, ticks); });
    for (const std::string &chunk : c.chunks)
        send(chunk);
    host_report r = finish_host();
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.idle_ticks, c.ticks_left);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.buf), c.buffer.size()), c.buffer);
}

INSTANTIATE_TEST_SUITE_P(
    cases, console_prompt,
    ::testing::Values(
        prompt_case{"silence_spends_the_budget_one_tick_per_empty_read", 3, {}, CONSOLE_TIMEOUT, 0, ""},
        prompt_case{"split_over_two_reads_is_recognised_when_it_completes", 10,
                    {"\r\nZOLVIK Console. v2.4\r", "\n> "}, CONSOLE_SUCCESS, 10,
                    "\r\nZOLVIK Console. v2.4\r\n> "},
        prompt_case{"followed_by_more_bytes_is_not_the_prompt", 2, {"\r\n> x"}, CONSOLE_TIMEOUT, 0, ""},
        prompt_case{"fewer_than_four_bytes_never_count_as_the_prompt", 2, {"\n> "}, CONSOLE_TIMEOUT, 0, ""},
        prompt_case{"full_buffer_without_the_prompt_drains_the_budget", 10, {std::string(64, 'x')},
                    CONSOLE_TIMEOUT, 0, std::string(64, 'x')}),
    [](const ::testing::TestParamInfo<prompt_case> &info) { return std::string(info.param.what); });

void count_idle(void *context)
{
    ++*static_cast<int *>(context);
}

// The watched wait tells of each empty read that leaves budget, and of
// nothing else: its results and budget are those of the plain wait.
TEST_F(console_link, watched_synch_tells_of_every_empty_read_that_does_not_end_it)
{
    start_host([](int fd, host_report *r) {
        int calls = 0;
        const console_idle idle = {count_idle, &calls};
        r->idle_ticks = 10;
        r->result = console_synch_with_device_watched(fd, r->buf, sizeof r->buf, &r->idle_ticks, &idle);
        int32_t silent_ticks = 3;
        int silent_calls_from = calls;
        int silent_result = console_synch_with_device_watched(fd, r->buf, sizeof r->buf, &silent_ticks, &idle);
        r->filled = 0;
        r->buf[0] = static_cast<unsigned char>(silent_calls_from);
        r->buf[1] = static_cast<unsigned char>(calls - silent_calls_from);
        r->buf[2] = static_cast<unsigned char>(silent_result);
        r->buf[3] = static_cast<unsigned char>(silent_ticks);
    });
    ASSERT_TRUE(wait_for_reads(2));  // two empty reads, then the prompt
    send("\r\n> ");
    host_report r = finish_host();
    EXPECT_EQ(r.result, CONSOLE_SUCCESS);
    EXPECT_EQ(r.idle_ticks, 8);
    EXPECT_EQ(r.buf[0], 2) << "calls while waiting for the prompt";
    // Then silence with a budget of 3: three empty reads, the last of which
    // ends the wait with the time-out instead of a call.
    EXPECT_EQ(r.buf[1], 2) << "calls while the device stayed silent";
    EXPECT_EQ(r.buf[2], CONSOLE_TIMEOUT);
    EXPECT_EQ(r.buf[3], 0);
}

TEST_F(console_link, one_budget_serves_the_whole_exchange)
{
    start_host([](int fd, host_report *r) {
        int32_t ticks = 10;
        unsigned char buf[64];
        if (console_synch_with_device(fd, buf, sizeof buf, &ticks) != CONSOLE_SUCCESS)
            return;
        r->buf[0] = static_cast<unsigned char>(ticks);  // what the prompt wait left
        r->result = console_execute_command(fd, buf, sizeof buf, "u 0 0 0\r\n", &ticks);
        r->idle_ticks = ticks;
    });
    ASSERT_TRUE(wait_for_reads(3));  // three empty reads before the prompt comes
    send("\r\n> ");
    EXPECT_EQ(host_wrote(8), "u 0 0 0\r");
    send("u 0 0 0\r\n");
    host_report r = finish_host();
    EXPECT_EQ(r.buf[0], 7);
    EXPECT_EQ(r.result, CONSOLE_SUCCESS);
    EXPECT_EQ(r.idle_ticks, 7);
}

struct echo_case {
    const char *what;
    std::string echo;
    int result;
};

class console_echo : public console_link, public ::testing::WithParamInterface<echo_case> {};

TEST_P(console_echo, whole_line_tail_included_is_compared)
{
    start_host([](int fd, host_report *r) {
        r->idle_ticks = 10;
        r->result = console_execute_command(fd, r->buf, sizeof r->buf, "u 3 2 1\r\n", &r->idle_ticks);
    });
    // The line goes out without its final line feed.
    EXPECT_EQ(host_wrote(8), "u 3 2 1\r");
    send(GetParam().echo);
    host_report r = finish_host();
    EXPECT_EQ(r.result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(cases, console_echo,
                         ::testing::Values(echo_case{"exact", "u 3 2 1\r\n", CONSOLE_SUCCESS},
                                           echo_case{"other_digit", "u 3 2 2\r\n", CONSOLE_FAILURE},
                                           echo_case{"line_end_swapped", "u 3 2 1\n\r", CONSOLE_FAILURE},
                                           echo_case{"first_byte", "U 3 2 1\r\n", CONSOLE_FAILURE}),
                         [](const ::testing::TestParamInfo<echo_case> &info) { return std::string(info.param.what); });

TEST_F(console_link, reply_buffer_too_small_is_found_after_sending)
{
    start_host([](int fd, host_report *r) {
        r->idle_ticks = 10;
        r->result = console_execute_command(fd, r->buf, 8, "u 0 0 0\r\n", &r->idle_ticks);
    });
    EXPECT_EQ(host_wrote(8), "u 0 0 0\r");
    host_report r = finish_host();
    EXPECT_EQ(r.result, CONSOLE_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.idle_ticks, 10);
}

TEST_F(console_link, issue_command_sends_the_letter_and_carriage_return_and_reads_nothing)
{
    start_host([](int fd, host_report *r) {
        r->idle_ticks = 10;
        r->result = console_issue_command(fd, "b\r\n", &r->idle_ticks);
    });
    EXPECT_EQ(host_wrote(2), "b\r");
    host_report r = finish_host();
    EXPECT_EQ(r.result, CONSOLE_SUCCESS);
    EXPECT_EQ(r.idle_ticks, 10);  // an attempt to read would have cost a tick
}

TEST_F(console_link, data_moved_at_an_empty_budget_is_a_time_out)
{
    start_host([](int fd, host_report *r) {
        r->idle_ticks = 0;
        r->result = console_read(fd, r->buf, sizeof r->buf, 4, &r->idle_ticks);
    });
    send("data");
    host_report r = finish_host();
    EXPECT_EQ(r.result, CONSOLE_TIMEOUT);
    EXPECT_EQ(r.idle_ticks, 0);
}

TEST_F(console_link, check_success_reads_two_bytes)
{
    start_host([](int fd, host_report *r) {
        int32_t ticks = 10;
        r->result = console_check_success(fd, r->buf, sizeof r->buf, &ticks);
        r->idle_ticks = console_check_success(fd, r->buf + 2, sizeof r->buf - 2, &ticks);
    });
    send("OK");
    send("KO");
    host_report r = finish_host();
    EXPECT_EQ(r.result, CONSOLE_SUCCESS);
    EXPECT_EQ(r.idle_ticks, CONSOLE_FAILURE);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r.buf), 4), "OKKO");
}

// Errors and size checks need no device: a closed descriptor fails any
// transfer, so a result other than CONSOLE_FAILURE shows that none was tried.
TEST(console_errors, transfer_error_fails_at_once_and_keeps_the_budget)
{
    unsigned char buf[8];
    int32_t ticks = 6;
    EXPECT_EQ(console_read(-1, buf, sizeof buf, 4, &ticks), CONSOLE_FAILURE);
    EXPECT_EQ(console_write(-1, buf, 4, &ticks), CONSOLE_FAILURE);
    EXPECT_EQ(console_synch_with_device(-1, buf, sizeof buf, &ticks), CONSOLE_FAILURE);
    EXPECT_EQ(console_issue_command(-1, "b\r\n", &ticks), CONSOLE_FAILURE);
    EXPECT_EQ(ticks, 6);
}

TEST(console_errors, size_checks_come_before_any_transfer)
{
    unsigned char buf[8];
    int32_t ticks = 6;
    EXPECT_EQ(console_read(-1, buf, 4, 5, &ticks), CONSOLE_BUFFER_TOO_SMALL);
    EXPECT_EQ(console_check_success(-1, buf, 1, &ticks), CONSOLE_BUFFER_TOO_SMALL);
    EXPECT_EQ(ticks, 6);
}

TEST(console_errors, write_error_after_partial_success_is_a_failure)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    int32_t ticks = 10;
    EXPECT_EQ(console_execute_command(fds[1], nullptr, 0, "u 0 0 0\r\n", &ticks), CONSOLE_FAILURE);
    close(fds[1]);
}

// On a port set non-blocking for a stream, console_read_ready takes what is
// there at once, waits as console_read_some does when nothing is, and tells
// the end of the stream as a read does; it never leaves EAGAIN to the caller.
TEST(console_read_ready, takes_what_is_there_waits_when_nothing_is_and_sees_the_end)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    unsigned char buf[64];
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    EXPECT_EQ(console_read_ready(fds[0], buf, sizeof buf), 3);
    EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
    errno = 0;
    EXPECT_EQ(console_read_ready(fds[0], buf, sizeof buf), 0) << "nothing came within the wait";
    EXPECT_EQ(console_read_ready(fds[0], buf, 0), 0);
    ASSERT_EQ(write(fds[1], "d", 1), 1);
    close(fds[1]);
    EXPECT_EQ(console_read_ready(fds[0], buf, sizeof buf), 1);
    EXPECT_EQ(console_read_ready(fds[0], buf, sizeof buf), 0) << "the other end is gone";
    close(fds[0]);
    EXPECT_EQ(console_read_ready(fds[0], buf, sizeof buf), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
