// Tests of the device emulator: its payload helpers, the console it plays on
// a pty, the reads a host gets from it (each chunk one read), its faults, and
// the zolvik-sim program.
//
// The host is a child process, forked before the emulator starts, that opens
// the port as the tool does (raw mode, VMIN 0, VTIME 5) and reports every
// read it gets through a pipe.

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim.h"

extern char **environ;

namespace {

// ---------------------------------------------------------------- the host

// What the host child does once it has opened and configured the port.
struct host_script {
    const char *port;          // path to open
    bool wait_prompt;          // first read until the bytes received end in "\r\n> "
    const char *command;       // then write these bytes in one write (nullptr: none)
    int pause_ms;              // then sleep this long without reading
    bool listen;               // read on even without a command
    size_t stop_after;         // then read until this many bytes came (0: no limit),
                               // the bytes end in "\r\n> ", the port hangs up,
    int idle_reads;            // or this many reads in a row come back empty
    size_t other_bytes;        // after the prompt, read this many bytes of another file (as
                               // the tool reads /proc for other holders of the port)
    int stream_pause_ms;       // after the command, sleep this long once the start marker came
                               // (a host that falls behind on a loaded machine), then read on
};

// Records in the report pipe. A read: kind host_read, its bytes behind.
enum host_event : int {
    host_read = 0,
    host_command_sent,
    host_hang_up,      // a read returned 0 with POLLHUP
    host_hang_up_eio,  // tcgetattr failed with EIO after the hang-up
    host_idle,         // the empty reads ran out
    host_open_failed,
};

struct host_record {
    int event;
    unsigned size;
    long long ns;  // CLOCK_MONOTONIC when the read returned
};

long long host_now_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void host_report(int report, int event, const unsigned char *data, size_t size)
{
    host_record record = {event, static_cast<unsigned>(size), host_now_ns()};
    if (write(report, &record, sizeof record) != sizeof record)
        _exit(3);
    if (size > 0 && write(report, data, size) != static_cast<ssize_t>(size))
        _exit(3);
}

bool host_ends_with_prompt(const unsigned char *tail, size_t total)
{
    return total >= 4 && std::memcmp(tail, "\r\n> ", 4) == 0;
}

// Keeps the last four bytes received.
void host_keep_tail(unsigned char tail[4], const unsigned char *data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        std::memmove(tail, tail + 1, 3);
        tail[3] = data[i];
    }
}

// Reads 64 bytes at a time until the stop condition; returns false when the
// host should end (hang-up or idle).
bool host_read_until(int fd, int report, const host_script *h, bool prompt, size_t stop_after,
                     bool after_command = false)
{
    unsigned char chunk[64];
    unsigned char tail[4] = {};
    size_t total = 0;
    int idle = 0;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            host_report(report, host_read, chunk, static_cast<size_t>(n));
            if (after_command && h->stream_pause_ms > 0 && n == 4 && std::memcmp(chunk, "OK\r\n", 4) == 0)
                usleep(static_cast<useconds_t>(h->stream_pause_ms) * 1000);
            host_keep_tail(tail, chunk, static_cast<size_t>(n));
            total += static_cast<size_t>(n);
            idle = 0;
            if ((prompt && host_ends_with_prompt(tail, total)) || (stop_after > 0 && total >= stop_after))
                return true;
            continue;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (n == 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0) {
            host_report(report, host_hang_up, nullptr, 0);
            struct termios tio;
            if (tcgetattr(fd, &tio) != 0 && errno == EIO)
                host_report(report, host_hang_up_eio, nullptr, 0);
            return false;
        }
        if (++idle >= h->idle_reads) {
            host_report(report, host_idle, nullptr, 0);
            return false;
        }
    }
}

[[noreturn]] void host_main(const host_script *h, int report)
{
    // The port appears once the emulator is up.
    int fd = -1;
    for (int i = 0; i < 1000 && fd < 0; ++i) {
        fd = open(h->port, O_RDWR);
        if (fd < 0)
            usleep(10000);
    }
    if (fd < 0) {
        host_report(report, host_open_failed, nullptr, 0);
        _exit(1);
    }
    struct termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 5;
    tcsetattr(fd, TCSANOW, &tio);

    if (h->wait_prompt && !host_read_until(fd, report, h, true, 0))
        _exit(0);
    if (h->other_bytes > 0) {
        int other = open("/dev/zero", O_RDONLY | O_CLOEXEC);
        char bytes[4096];
        for (size_t left = h->other_bytes; left > 0;) {
            ssize_t n = other < 0 ? -1 : read(other, bytes, left < sizeof bytes ? left : sizeof bytes);
            if (n <= 0)
                _exit(2);
            left -= static_cast<size_t>(n);
        }
        close(other);
    }
    if (h->command != nullptr) {
        size_t size = std::strlen(h->command);
        if (write(fd, h->command, size) != static_cast<ssize_t>(size))
            _exit(2);
        host_report(report, host_command_sent, nullptr, 0);
        if (h->pause_ms > 0)
            usleep(static_cast<useconds_t>(h->pause_ms) * 1000);
    }
    if (h->command != nullptr || h->listen)
        host_read_until(fd, report, h, true, h->stop_after, true);
    _exit(0);
}

struct host_read_log {
    std::string data;
    long long ns;
};

// What the host saw, split at the command.
struct host_log {
    std::vector<host_read_log> before;  // reads before the command was written
    std::vector<host_read_log> after;   // reads after it
    bool hung_up = false;
    bool hang_up_eio = false;
    bool idle = false;
    bool open_failed = false;
    int exit_status = -1;

    std::string text_before() const
    {
        std::string all;
        for (const host_read_log &r : before)
            all += r.data;
        return all;
    }
};

bool read_exactly(int fd, void *buf, size_t size)
{
    char *p = static_cast<char *>(buf);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

host_log collect_host(int report, pid_t pid)
{
    host_log log;
    bool command_sent = false;
    host_record record;
    while (read_exactly(report, &record, sizeof record)) {
        std::string data(record.size, '\0');
        if (record.size > 0 && !read_exactly(report, data.data(), record.size))
            break;
        switch (record.event) {
        case host_read:
            (command_sent ? log.after : log.before).push_back({data, record.ns});
            break;
        case host_command_sent:
            command_sent = true;
            break;
        case host_hang_up:
            log.hung_up = true;
            break;
        case host_hang_up_eio:
            log.hang_up_eio = true;
            break;
        case host_idle:
            log.idle = true;
            break;
        case host_open_failed:
            log.open_failed = true;
            break;
        }
    }
    close(report);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        log.exit_status = WEXITSTATUS(status);
    return log;
}

// Forks the host; *report receives the pipe's reading end. A pty that the
// test plays the device on itself is given as own_pty: the host lets go of
// its copy of the device's side.
pid_t start_host(const host_script *h, int *report, sim_pty *own_pty = nullptr)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (own_pty != nullptr)
            sim_pty_forget(own_pty);
        close(p[0]);
        host_main(h, p[1]);
    }
    close(p[1]);
    *report = p[0];
    return pid;
}

std::vector<size_t> read_sizes(const std::vector<host_read_log> &reads, size_t from)
{
    std::vector<size_t> sizes;
    for (size_t i = from; i < reads.size(); ++i)
        sizes.push_back(reads[i].data.size());
    return sizes;
}

std::string joined(const std::vector<host_read_log> &reads, size_t from, size_t to)
{
    std::string all;
    for (size_t i = from; i < to && i < reads.size(); ++i)
        all += reads[i].data;
    return all;
}

// Index of the first read that is exactly text, or reads.size().
size_t find_read(const std::vector<host_read_log> &reads, const std::string &text)
{
    size_t i = 0;
    while (i < reads.size() && reads[i].data != text)
        ++i;
    return i;
}

// A payload: the header, then bytes that never make a carriage return, so no
// marker or prompt can appear in it by chance.
std::vector<unsigned char> test_payload(size_t size)
{
    std::vector<unsigned char> payload(size);
    unsigned char header[SIM_DUMP_HEADER_SIZE];
    sim_dump_header(0, 0, 0, header);
    for (size_t i = 0; i < size; ++i) {
        unsigned char b = static_cast<unsigned char>((i * 37 + 11) & 0xFF);
        payload[i] = i < sizeof header ? header[i] : b == '\r' ? 0x0E : b;
    }
    return payload;
}

std::string as_text(const unsigned char *data, size_t size)
{
    return std::string(reinterpret_cast<const char *>(data), size);
}

// ------------------------------------------------------- the dump's payload

TEST(SimDump, HeaderCarriesTheLineValues)
{
    struct header_case {
        int mode, machine, video;
        unsigned char edges, machine_byte, video_byte;
    };
    const header_case cases[] = {
        {0, 0, 0, 0, 0x00, 0},
        {1, 2, 1, 0, 0x02, 1},
        {2, 1, 0, 1, 0x21, 0},
        {3, 2, 1, 1, 0x32, 1},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.mode);
        unsigned char h[SIM_DUMP_HEADER_SIZE];
        std::memset(h, 0xAA, sizeof h);
        sim_dump_header(c.mode, c.machine, c.video, h);
        EXPECT_EQ(as_text(h, 12), "ZOLV-TAP-RAW");
        EXPECT_EQ(h[12], c.edges);
        EXPECT_EQ(h[13], c.machine_byte);
        EXPECT_EQ(h[14], c.video_byte);
        EXPECT_EQ(h[15], 0x10);
        const unsigned char clock[4] = {0x80, 0x84, 0x1E, 0x00};
        EXPECT_EQ(std::memcmp(h + 16, clock, 4), 0);
    }
}

TEST(SimDump, CountsSkipTheHeaderAndTakeFFFFAs65536)
{
    unsigned char p[SIM_DUMP_HEADER_SIZE + 7];
    sim_dump_header(0, 0, 0, p);
    const unsigned char samples[7] = {0xE8, 0x03, 0xFF, 0xFF, 0x03, 0x00, 0x55};  // 1000, gap, 3, odd byte
    std::memcpy(p + SIM_DUMP_HEADER_SIZE, samples, sizeof samples);
    const unsigned long long total = 1000 + 65536 + 3;

    EXPECT_EQ(sim_dump_counts(p, sizeof p, 0, sizeof p), total);
    EXPECT_EQ(sim_dump_counts(p, sizeof p, 0, SIM_DUMP_HEADER_SIZE), 0u);
    EXPECT_EQ(sim_dump_duration_us(p, sizeof p), total / 2);
    // Any cut into two ranges counts every sample once, also inside a sample.
    for (size_t cut = 0; cut <= sizeof p; ++cut)
        EXPECT_EQ(sim_dump_counts(p, sizeof p, 0, cut) + sim_dump_counts(p, sizeof p, cut, sizeof p), total)
            << "cut at " << cut;
}

TEST(SimDump, DemoIsSecondsOfTapeBehindItsHeader)
{
    static unsigned char demo[SIM_DUMP_DEMO_MAX];
    size_t samples[2] = {};
    for (int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        size_t size = sim_dump_demo(mode, 2, 1, demo, sizeof demo);
        ASSERT_GT(size, static_cast<size_t>(SIM_DUMP_HEADER_SIZE));
        EXPECT_LT(size, sizeof demo) << "the demo was cut off by its buffer";
        EXPECT_EQ(size % 2, 0u);
        unsigned char header[SIM_DUMP_HEADER_SIZE];
        sim_dump_header(mode, 2, 1, header);
        EXPECT_EQ(std::memcmp(demo, header, sizeof header), 0);
        unsigned long long us = sim_dump_duration_us(demo, size);
        EXPECT_GE(us, 2000000u);
        EXPECT_LE(us, 6000000u);
        for (size_t i = SIM_DUMP_HEADER_SIZE; i < size; i += 2)
            ASSERT_NE(demo[i] | demo[i + 1], 0) << "zero sample at " << i;
        samples[mode == 0 ? 0 : 1] = (size - SIM_DUMP_HEADER_SIZE) / 2;
    }
    // Both edges: two half cycles for each cycle.
    EXPECT_NEAR(static_cast<double>(samples[1]) / static_cast<double>(samples[0]), 2.0, 0.1);
    EXPECT_EQ(sim_dump_demo(0, 0, 0, demo, SIM_DUMP_HEADER_SIZE - 1), 0u);
}

// ------------------------------------------------------------- the sessions

class SimSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sim_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        link_ = dir_ + "/ttyZOLVIK0";
        options_.link_path = link_.c_str();
        options_.open_timeout_ms = 10000;
        host_.port = link_.c_str();
        host_.idle_reads = 10;
    }

    void TearDown() override
    {
        unlink(link_.c_str());
        unlink((dir_ + "/file").c_str());
        rmdir(dir_.c_str());
    }

    // One session: the host child against sim_run on a thread.
    host_log serve()
    {
        int report = -1;
        pid_t pid = start_host(&host_, &report);
        EXPECT_GT(pid, 0);
        int served = 0;
        std::jthread device([&] { served = sim_run(&options_, &result_); });
        host_log log = collect_host(report, pid);
        device.join();
        served_ = served;
        host_pid_ = pid;
        return log;
    }

    // A "u" line whose reads are looked at up to the end marker.
    void dump_with(const std::vector<unsigned char> &payload, const char *command = "u 1 2 0\r")
    {
        payload_ = payload;
        options_.payload = payload_.data();
        options_.payload_size = payload_.size();
        host_.wait_prompt = true;
        host_.command = command;
    }

    std::string dir_;
    std::string link_;
    sim_options options_ = {};
    sim_result result_ = {};
    host_script host_ = {};
    std::vector<unsigned char> payload_;
    int served_ = -1;
    pid_t host_pid_ = -1;
};

TEST_F(SimSession, GreetsTheHostOnceItConfiguresThePort)
{
    host_.wait_prompt = true;
    host_log log = serve();

    ASSERT_FALSE(log.open_failed);
    std::string greeting = log.text_before();
    EXPECT_EQ(greeting.rfind("\r\nZOLVIK Console. ", 0), 0u) << greeting;
    ASSERT_GE(greeting.size(), 4u);
    EXPECT_EQ(greeting.substr(greeting.size() - 4), "\r\n> ");
    EXPECT_LT(greeting.size(), 64u);
    // One line of greeting between the line breaks.
    EXPECT_EQ(greeting.find("\r\n", 2), greeting.size() - 4);

    EXPECT_EQ(served_, 1) << result_.error;
    EXPECT_TRUE(result_.greeted);
    EXPECT_TRUE(result_.host_left);
    EXPECT_EQ(result_.host_pid, host_pid_);
    EXPECT_EQ(result_.host_total, 0u);
    struct stat st;
    EXPECT_NE(lstat(link_.c_str(), &st), 0) << "the link outlived the session";
}

TEST_F(SimSession, EchoesLinesAsTheConsoleDoes)
{
    struct echo_case {
        const char *name;
        const char *input;
        std::string reply;
    };
    const std::string unknown = "\r\nUnknown command.\r\n> ";
    const echo_case cases[] = {
        {"unknown command", "x 1\r", "x 1" + unknown},
        {"only 31 characters kept", "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\r", std::string(31, 'q') + unknown},
        {"line feed ignored", "ab\ncd\r", "abcd" + unknown},
        {"control bytes ignored", "\x1b" "z\t\r", "z" + unknown},
        {"empty line", "\r", "\r\n> "},
    };
    for (const echo_case &c : cases) {
        SCOPED_TRACE(c.name);
        host_.wait_prompt = true;
        host_.command = c.input;
        host_log log = serve();

        EXPECT_EQ(joined(log.after, 0, log.after.size()), c.reply);
        EXPECT_EQ(served_, 1) << result_.error;
        EXPECT_FALSE(result_.saw_u);
        EXPECT_EQ(as_text(result_.host_bytes, result_.host_count), c.input);
        EXPECT_EQ(result_.host_total, std::strlen(c.input));
    }
}

TEST_F(SimSession, DumpSendsMarkersAndBlocksAsSeparateReads)
{
    struct end_case {
        const char *name;
        sim_end_marker marker;
        sim_end_form form;
        int split;
        size_t payload_size;
        std::vector<size_t> reads;  // after the start marker
    };
    const end_case cases[] = {
        {"end marker alone", sim_end_marker::ok, sim_end_form::own_chunk, 0, 200, {64, 64, 64, 8, 7}},
        {"end marker behind 30 bytes", sim_end_marker::ok, sim_end_form::appended, 0, 3 * 64 + 30, {64, 64, 64, 37}},
        {"end marker split 4 + 3", sim_end_marker::ok, sim_end_form::split, 4, 266, {64, 64, 64, 14, 64, 3}},
        {"end marker split 1 + 6", sim_end_marker::ok, sim_end_form::split, 1, 127, {64, 64, 6}},
        {"end marker split 6 + 1", sim_end_marker::ok, sim_end_form::split, 6, 58, {64, 1}},
        {"error marker alone", sim_end_marker::ko, sim_end_form::own_chunk, 0, 100, {64, 36, 7}},
        {"error marker behind 30 bytes", sim_end_marker::ko, sim_end_form::appended, 0, 30, {37}},
        {"error marker split 2 + 5", sim_end_marker::ko, sim_end_form::split, 2, 190, {64, 64, 64, 5}},
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.name);
        options_.end_marker = c.marker;
        options_.end_form = c.form;
        options_.end_split = c.split;
        dump_with(test_payload(c.payload_size));
        host_log log = serve();

        size_t start = find_read(log.after, "OK\r\n");
        ASSERT_LT(start, log.after.size()) << "no start marker as a read of its own";
        EXPECT_EQ(joined(log.after, 0, start), "u 1 2 0\r\n");
        EXPECT_EQ(read_sizes(log.after, start + 1), c.reads);
        const char *marker = c.marker == sim_end_marker::ko ? "KO!\r\n> " : "OK!\r\n> ";
        EXPECT_EQ(joined(log.after, start + 1, log.after.size()),
                  as_text(payload_.data(), payload_.size()) + marker);

        EXPECT_EQ(served_, 1) << result_.error;
        EXPECT_TRUE(result_.saw_u);
        EXPECT_EQ(result_.mode, 1);
        EXPECT_EQ(result_.machine, 2);
        EXPECT_EQ(result_.video, 0);
        EXPECT_TRUE(result_.ended);
        EXPECT_EQ(result_.payload_sent, c.payload_size);
        EXPECT_EQ(as_text(result_.host_bytes, result_.host_count), "u 1 2 0\r");
    }
}

TEST_F(SimSession, LongStreamKeepsEveryReadAWholeBlock)
{
    dump_with(test_payload(64 * 2000 + 20), "u 0 0 0\r");
    host_log log = serve();

    size_t start = find_read(log.after, "OK\r\n");
    ASSERT_LT(start, log.after.size());
    std::vector<size_t> expected(2000, 64);
    expected.push_back(20);
    expected.push_back(7);
    EXPECT_EQ(read_sizes(log.after, start + 1), expected);
    EXPECT_EQ(joined(log.after, start + 1, log.after.size()),
              as_text(payload_.data(), payload_.size()) + "OK!\r\n> ");
    EXPECT_EQ(served_, 1) << result_.error;
}

// A host that reads other files once the device talks (the tool looks for
// other holders of the port in /proc), then falls behind: the bytes it read
// elsewhere are not taken for the device's, so the pty never holds more
// than the window, and every read is still a whole block. (Overfilled, the
// pty hands on 4095 bytes at once, and a read of 63 bytes shifts the
// pairs of bytes that the tool's name interception makes of each read.)
TEST_F(SimSession, HostThatReadsElsewhereAndFallsBehindStillGetsWholeBlocks)
{
    dump_with(test_payload(64 * 300 + 20), "u 0 0 0\r");
    host_.other_bytes = 16384;
    host_.stream_pause_ms = 200;
    host_log log = serve();

    size_t start = find_read(log.after, "OK\r\n");
    ASSERT_LT(start, log.after.size());
    std::vector<size_t> expected(300, 64);
    expected.push_back(20);
    expected.push_back(7);
    EXPECT_EQ(read_sizes(log.after, start + 1), expected);
    EXPECT_EQ(joined(log.after, start + 1, log.after.size()),
              as_text(payload_.data(), payload_.size()) + "OK!\r\n> ");
    EXPECT_EQ(served_, 1) << result_.error;
}

TEST_F(SimSession, TextBeforePlayAndRestartComeAsReadsOfTheirOwn)
{
    options_.before_play_text = "Waiting for tape...\r\n";
    options_.restart = true;
    options_.restart_after_blocks = 2;
    dump_with(test_payload(300));
    host_log log = serve();

    ASSERT_GE(log.after.size(), 3u);
    size_t text = find_read(log.after, "Waiting for tape...\r\n");
    ASSERT_LT(text, log.after.size());
    EXPECT_EQ(joined(log.after, 0, text), "u 1 2 0\r\n");
    ASSERT_LT(text + 1, log.after.size());
    EXPECT_EQ(log.after[text + 1].data, "OK\r\n");

    std::vector<size_t> expected = {64, 64, 64, 64, 64, 44, 7};
    EXPECT_EQ(read_sizes(log.after, text + 2), expected);
    ASSERT_GE(log.after.size(), text + 5);
    const std::string restart = log.after[text + 4].data;
    EXPECT_EQ(restart.substr(60), "OK\r\n");
    EXPECT_EQ(restart.find_first_not_of('.'), 60u);
    // The payload, without the restart read, ends with the end marker.
    std::string stream = joined(log.after, text + 2, text + 4) + joined(log.after, text + 5, log.after.size());
    EXPECT_EQ(stream, as_text(payload_.data(), payload_.size()) + "OK!\r\n> ");
    EXPECT_EQ(served_, 1) << result_.error;
}

TEST_F(SimSession, HangUpInTheStreamIsSeenAsEndOfFileWithPollHup)
{
    options_.hang_up = true;
    options_.hang_up_after_bytes = 130;
    dump_with(test_payload(1000));
    host_log log = serve();

    size_t start = find_read(log.after, "OK\r\n");
    ASSERT_LT(start, log.after.size());
    EXPECT_EQ(read_sizes(log.after, start + 1), (std::vector<size_t>{64, 64, 2}));
    EXPECT_EQ(joined(log.after, start + 1, log.after.size()), as_text(payload_.data(), 130));
    EXPECT_TRUE(log.hung_up);
    EXPECT_TRUE(log.hang_up_eio);
    EXPECT_FALSE(log.idle);

    EXPECT_EQ(served_, 1) << result_.error;
    EXPECT_TRUE(result_.hung_up);
    EXPECT_FALSE(result_.ended);
    EXPECT_EQ(result_.payload_sent, 130u);
    struct stat st;
    EXPECT_NE(lstat(link_.c_str(), &st), 0);
}

int count_bootloader_calls(void *context)
{
    ++*static_cast<int *>(context);
    return 42;
}

TEST_F(SimSession, BootloaderLineHangsUpAndHandsOver)
{
    int calls = 0;
    options_.on_bootloader = count_bootloader_calls;
    options_.bootloader_context = &calls;
    host_.wait_prompt = true;
    host_.command = "b\r";
    host_log log = serve();

    EXPECT_TRUE(log.hung_up);
    std::string echo = joined(log.after, 0, log.after.size());
    EXPECT_TRUE(echo.empty() || echo == "b") << "echo after the line: " << echo;
    EXPECT_EQ(served_, 1) << result_.error;
    EXPECT_TRUE(result_.saw_b);
    EXPECT_FALSE(result_.saw_u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result_.bootloader_status, 42);
    EXPECT_EQ(as_text(result_.host_bytes, result_.host_count), "b\r");
}

TEST_F(SimSession, SilentDeviceSendsNothing)
{
    options_.silent = true;
    host_.wait_prompt = true;
    host_.idle_reads = 3;
    host_log log = serve();

    EXPECT_TRUE(log.before.empty());
    EXPECT_TRUE(log.idle);
    EXPECT_EQ(served_, 1) << result_.error;
    EXPECT_FALSE(result_.greeted);
    EXPECT_TRUE(result_.host_left);
}

TEST_F(SimSession, WrongEchoThenHostLeavesInTheDump)
{
    options_.echo_text = "u 0 0 1\r\n";
    options_.play_delay_ms = 2000;
    dump_with(test_payload(100), "u 0 0 0\r");
    host_.stop_after = 9;
    host_log log = serve();

    EXPECT_EQ(joined(log.after, 0, log.after.size()), "u 0 0 1\r\n");
    EXPECT_EQ(served_, 1) << result_.error;
    EXPECT_TRUE(result_.saw_u);
    EXPECT_TRUE(result_.host_left);
    EXPECT_FALSE(result_.ended);
    EXPECT_EQ(result_.payload_sent, 0u);
}

TEST_F(SimSession, NoEndMarkerLeavesTheDeviceSilent)
{
    options_.end_marker = sim_end_marker::none;
    dump_with(test_payload(150));
    host_.idle_reads = 2;
    host_log log = serve();

    size_t start = find_read(log.after, "OK\r\n");
    ASSERT_LT(start, log.after.size());
    EXPECT_EQ(read_sizes(log.after, start + 1), (std::vector<size_t>{64, 64, 22}));
    EXPECT_TRUE(log.idle);
    EXPECT_EQ(served_, 1) << result_.error;
    EXPECT_FALSE(result_.ended);
    EXPECT_TRUE(result_.host_left);
    EXPECT_EQ(result_.payload_sent, 150u);
}

TEST_F(SimSession, HostThatStopsReadingFailsTheSession)
{
    options_.host_timeout_ms = 300;
    dump_with(test_payload(100));
    host_.pause_ms = 1500;
    host_log log = serve();

    EXPECT_EQ(served_, 0);
    EXPECT_NE(std::strstr(result_.error, "read nothing"), nullptr) << result_.error;
    EXPECT_FALSE(result_.ended);
}

TEST_F(SimSession, TapeSpeedTakesTheTapeTime)
{
    // 100 samples of 4,000 counts: 200 ms of tape.
    std::vector<unsigned char> payload = test_payload(SIM_DUMP_HEADER_SIZE + 200);
    for (size_t i = SIM_DUMP_HEADER_SIZE; i < payload.size(); i += 2) {
        payload[i] = 4000 & 0xFF;
        payload[i + 1] = 4000 >> 8;
    }
    options_.tape_speed = true;
    dump_with(payload);
    host_log log = serve();

    size_t start = find_read(log.after, "OK\r\n");
    ASSERT_LT(start, log.after.size());
    ASSERT_EQ(log.after.back().data, "OK!\r\n> ");
    long long took_ns = log.after.back().ns - log.after[start].ns;
    EXPECT_GE(took_ns, 200000000LL);
    EXPECT_EQ(joined(log.after, start + 1, log.after.size()),
              as_text(payload_.data(), payload_.size()) + "OK!\r\n> ");
}

TEST_F(SimSession, DemoPayloadFollowsTheLineValues)
{
    host_.wait_prompt = true;
    host_.command = "u 3 2 1\r";
    host_log log = serve();

    size_t start = find_read(log.after, "OK\r\n");
    ASSERT_LT(start, log.after.size());
    static unsigned char demo[SIM_DUMP_DEMO_MAX];
    size_t size = sim_dump_demo(3, 2, 1, demo, sizeof demo);
    EXPECT_EQ(joined(log.after, start + 1, log.after.size()), as_text(demo, size) + "OK!\r\n> ");
    EXPECT_EQ(result_.payload_size, size);
}

TEST_F(SimSession, LinkReplacesAStaleSymlinkButNoFile)
{
    ASSERT_EQ(symlink("/dev/pts/nonexistent", link_.c_str()), 0);
    sim_pty pty;
    ASSERT_EQ(sim_pty_open(&pty, link_.c_str()), 1) << pty.error;
    char target[64] = {};
    ASSERT_GT(readlink(link_.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, pty.slave_path);

    // A link that another device has taken over stays.
    unlink(link_.c_str());
    ASSERT_EQ(symlink("/dev/null", link_.c_str()), 0);
    sim_pty_close(&pty);
    struct stat st;
    EXPECT_EQ(lstat(link_.c_str(), &st), 0);
    sim_pty_close(&pty);

    const std::string file = dir_ + "/file";
    FILE *f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(sim_pty_open(&pty, file.c_str()), 0);
    EXPECT_NE(std::strstr(pty.error, "not a symlink"), nullptr) << pty.error;
    EXPECT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// ------------------------------------------------------ the low-level pieces

TEST(SimPty, ChunksAndBlocksEachArriveAsOneRead)
{
    sim_pty pty;
    ASSERT_EQ(sim_pty_open(&pty, nullptr), 1) << pty.error;
    host_script h = {};
    h.port = pty.slave_path;
    h.listen = true;
    h.idle_reads = 20;

    int report = -1;
    pid_t pid = start_host(&h, &report, &pty);
    ASSERT_GT(pid, 0);

    // Chunks of odd sizes back to back, then a stream with a short tail.
    std::vector<std::string> chunks;
    for (int i = 0; i < 300; ++i)
        chunks.push_back(std::string(static_cast<size_t>(1 + (i * 29) % 63), static_cast<char>('A' + i % 26)));
    std::vector<unsigned char> stream = test_payload(64 * 500 + 10);

    std::string failure;
    std::jthread device([&] {
        sim_status status = sim_pty_wait_host(&pty, pid, 10000);
        for (size_t i = 0; i < chunks.size() && status == sim_status::ok; ++i)
            status = sim_pty_send_chunk(&pty, chunks[i].data(), chunks[i].size(), 5000);
        if (status == sim_status::ok)
            status = sim_pty_stream(&pty, stream.data(), stream.size(), 5000);
        if (status == sim_status::ok)
            status = sim_pty_drain(&pty, 5000);
        if (status != sim_status::ok)
            failure = pty.error;
        else if (sim_pty_find_host(&pty) != pid)
            failure = "the host holding the port was not found";
        sim_pty_close(&pty);
    });
    host_log log = collect_host(report, pid);
    device.join();

    EXPECT_EQ(failure, "");
    ASSERT_EQ(log.before.size(), chunks.size() + 501);
    for (size_t i = 0; i < chunks.size(); ++i)
        ASSERT_EQ(log.before[i].data, chunks[i]) << "read " << i;
    std::vector<size_t> expected(500, 64);
    expected.push_back(10);
    EXPECT_EQ(read_sizes(log.before, chunks.size()), expected);
    EXPECT_EQ(joined(log.before, chunks.size(), log.before.size()), as_text(stream.data(), stream.size()));
    EXPECT_TRUE(log.hung_up);
}

TEST(SimPty, ReadsTheHostAndNoticesItLeave)
{
    sim_pty pty;
    ASSERT_EQ(sim_pty_open(&pty, nullptr), 1) << pty.error;
    host_script h = {};
    h.port = pty.slave_path;
    h.command = "hello\r";
    h.stop_after = 1;
    h.idle_reads = 2;

    int report = -1;
    pid_t pid = start_host(&h, &report, &pty);
    ASSERT_GT(pid, 0);

    ASSERT_EQ(sim_pty_wait_host(&pty, 0, 10000), sim_status::ok) << pty.error;
    EXPECT_EQ(pty.host_pid, pid);
    EXPECT_TRUE(sim_pty_host_configured(&pty));
    char in[64];
    std::string got;
    for (int i = 0; i < 50 && got.size() < 6; ++i) {
        size_t n = 0;
        ASSERT_EQ(sim_pty_read_host(&pty, in, sizeof in, &n, 100), sim_status::ok);
        got.append(in, n);
    }
    EXPECT_EQ(got, "hello\r");
    ASSERT_EQ(sim_pty_send_chunk(&pty, "!", 1, 5000), sim_status::ok) << pty.error;

    host_log log = collect_host(report, pid);  // the host ends after one byte
    ASSERT_EQ(log.after.size(), 1u);
    EXPECT_EQ(log.after[0].data, "!");
    EXPECT_FALSE(sim_pty_host_present(&pty, pid));
    EXPECT_EQ(sim_pty_find_host(&pty), 0);
    size_t n = 99;
    EXPECT_EQ(sim_pty_read_host(&pty, in, sizeof in, &n, 20), sim_status::ok);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(sim_pty_send_chunk(&pty, "?", 1, 5000), sim_status::host_left);
    sim_pty_close(&pty);
    EXPECT_EQ(sim_pty_send_chunk(&pty, "?", 1, 5000), sim_status::failed);
}

// -------------------------------------------------------------- the program

struct program_run {
    int status = -1;
    std::string err;
};

// Runs zolvik-sim with its standard error read into run.err, or closed when
// stderr_closed.
program_run run_program(const std::vector<std::string> &args, const host_script *h, host_log *log,
                        bool stderr_closed = false)
{
    program_run run;
    int report = -1;
    pid_t host = h != nullptr ? start_host(h, &report) : -1;

    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stderr_closed)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    std::string program = ZOLVIK_SIM_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(err_pipe[0]);
        return run;
    }
    if (host > 0)
        *log = collect_host(report, host);
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(err_pipe[0], buf, sizeof buf)) > 0)
        run.err.append(buf, static_cast<size_t>(n));
    close(err_pipe[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

TEST_F(SimSession, ProgramServesARecordedSession)
{
    std::string record = dir_ + "/file";
    host_.wait_prompt = true;
    host_.command = "u 0 1 0\r";
    host_log log;
    program_run run = run_program({"--link", link_, "--record", record, "--fault", "split=3", "--fault",
                                   "text=Waiting\\x21\\r\\n"},
                                  &host_, &log);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("zolvik-sim: device on " + link_ + " (pty /dev/pts/"), std::string::npos) << run.err;
    size_t text = find_read(log.after, "Waiting!\r\n");
    ASSERT_LT(text, log.after.size());
    ASSERT_LT(text + 1, log.after.size());
    EXPECT_EQ(log.after[text + 1].data, "OK\r\n");
    ASSERT_GE(log.after.size(), 2u);
    EXPECT_EQ(log.after[log.after.size() - 2].data.size(), 64u);
    EXPECT_EQ(log.after[log.after.size() - 2].data.substr(61), "OK!");
    EXPECT_EQ(log.after.back().data, "\r\n> ");

    FILE *f = std::fopen(record.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "u 0 1 0\r");
}

// Started with standard error closed, the program opens the record file and
// the port on other descriptors: its report lines reach neither the host nor
// the record.
TEST_F(SimSession, ProgramWithStandardErrorClosedKeepsItsReportsOutOfItsFiles)
{
    std::string record = dir_ + "/file";
    host_.wait_prompt = true;
    host_.command = "u 0 1 0\r";
    host_log log;
    program_run run = run_program({"--link", link_, "--record", record}, &host_, &log, true);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::string greeting = log.text_before();
    EXPECT_EQ(greeting.rfind("\r\nZOLVIK Console. ", 0), 0u) << greeting;
    EXPECT_EQ(greeting.find("zolvik-sim"), std::string::npos) << greeting;
    FILE *f = std::fopen(record.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "u 0 1 0\r");
}

TEST(SimProgram, HelpAndBadArguments)
{
    host_log unused;
    program_run help = run_program({"--help"}, nullptr, &unused);
    EXPECT_EQ(help.status, 0);

    // Each bad command line with the first line of what is said about it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{}, "zolvik-sim: --link PATH is needed"},
        {{"--link"}, "zolvik-sim: bad argument: --link"},
        {{"--link", "/tmp/x", "--fault", "split=7"}, "zolvik-sim: bad argument: --fault split=7"},
        {{"--link", "/tmp/x", "--fault", "bogus"}, "zolvik-sim: bad argument: --fault bogus"},
        {{"--link", "/tmp/x", "--play-delay", "soon"}, "zolvik-sim: bad argument: --play-delay soon"},
        {{"--link=/tmp/x", "--timeout=0"}, "zolvik-sim: bad argument: --timeout 0"},
        {{"--link", "/tmp/x", "--bogus"}, "zolvik-sim: bad argument: --bogus"},
        {{"--link", "/tmp/x", "stray"}, "zolvik-sim: bad argument: stray"},
        {{"--link", "/tmp/x", "--dump", "/nonexistent/file.dmp"}, "zolvik-sim: /nonexistent/file.dmp: cannot read the file: No such file or directory"},
    };
    for (const auto &[args, first_line] : bad) {
        program_run run = run_program(args, nullptr, &unused);
        EXPECT_EQ(run.status, 1) << (args.empty() ? "" : args.back());
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), first_line);
    }
}

}  // namespace
