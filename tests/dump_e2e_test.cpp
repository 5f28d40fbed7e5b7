// Dumps end to end: the real binary against the device emulator on a
// pseudo-terminal, checking the wire, the output file, the streams and the
// exit status.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <regex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <string>
#include <thread>
#include <vector>

#include "format/tape_image.h"
#include "live_dump.h"
#include "process.h"
#include "sim.h"
#include "tape.h"

namespace {

const std::string banner = "ZOLVIK utilities, rel 1.0.0\n\n";
const std::string end_marker = "OK!\r\n> ";
const std::string error_marker = "KO!\r\n> ";

// A payload as the device sends it: its 20-byte header, then samples whose
// high bytes (2 to 5) can never end a chunk in a marker.
std::string make_payload(size_t size)
{
    unsigned char header[SIM_DUMP_HEADER_SIZE];
    sim_dump_header(0, 0, 0, header);
    std::string payload(reinterpret_cast<char *>(header), sizeof header);
    for (unsigned i = 0; payload.size() < size; ++i) {
        unsigned sample = 0x200 + (i * 37) % 0x400;
        payload.push_back(static_cast<char>(sample & 0xFF));
        payload.push_back(static_cast<char>(sample >> 8));
    }
    payload.resize(size);
    return payload;
}

class dump_e2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        link = dir.file("ttyZOLVIK0");
        output = dir.file("output.dmp");
        opt.open_timeout_ms = 15000;
        use_payload(make_payload(64000));
    }

    void use_payload(const std::string &bytes)
    {
        payload = bytes;
        opt.payload = reinterpret_cast<const unsigned char *>(payload.data());
        opt.payload_size = payload.size();
    }

    // Runs zolvik with args and the emulator's port as the last argument,
    // while the emulator serves one session.
    process_result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), ZOLVIK_BINARY);
        args.push_back(link);
        return run_with_emulator(args, dir.path(), link, opt, &res);
    }

    std::string wire() const { return std::string(reinterpret_cast<const char *>(res.host_bytes), res.host_count); }

    std::string started() const
    {
        return banner + "Reading data from " + link + ".\nPress PLAY on tape... OK.\n";
    }

    // The whole standard output of a dump that saved `total` bytes.
    void expect_finished(const process_result &r, size_t total, const std::string &between = "")
    {
        std::string expected = started() + between + "Finished!\nTotal bytes saved: " + std::to_string(total) + ".\n";
        ASSERT_GE(r.out.size(), expected.size()) << r.out;
        EXPECT_EQ(r.out.substr(0, expected.size()), expected);
        EXPECT_TRUE(std::regex_match(r.out.substr(expected.size()), std::regex("Succeeded in: [0-9]+\\.[0-9]{3} seconds\\.\n")))
            << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }

    temp_dir dir;
    std::string link;
    std::string output;
    std::string payload;
    sim_options opt = {};
    sim_result res = {};
};

TEST_F(dump_e2e, default_dump_writes_the_stream_and_the_totals)
{
    process_result r = run({});
    expect_finished(r, 64000);
    EXPECT_EQ(wire(), "u 0 0 0\r");  // 8 bytes: the line feed is not sent
    EXPECT_EQ(file_read(output), payload);
}

struct flags_case {
    const char *what;
    std::vector<std::string> args;
    std::string line;
};

class dump_flags : public dump_e2e, public ::testing::WithParamInterface<flags_case> {};

TEST_P(dump_flags, sampling_command_on_the_wire)
{
    use_payload(make_payload(640));
    process_result r = run(GetParam().args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wire(), GetParam().line);
    EXPECT_EQ(file_read(output), payload);
}

INSTANTIATE_TEST_SUITE_P(
    cases, dump_flags,
    ::testing::Values(flags_case{"rising", {"-r"}, "u 1 0 0\r"},
                      flags_case{"both_edges", {"-b"}, "u 2 0 0\r"},
                      flags_case{"only_first_letter_counts", {"-rb"}, "u 1 0 0\r"},
                      flags_case{"everything", {"-r", "-b", "-m", "2", "-v", "1"}, "u 3 2 1\r"},
                      flags_case{"vic20_ntsc", {"-m", "1", "-v", "1"}, "u 0 1 1\r"}),
    [](const ::testing::TestParamInfo<flags_case> &info) { return std::string(info.param.what); });

TEST_F(dump_e2e, second_output_option_names_the_file)
{
    use_payload(make_payload(640));
    process_result r = run({"-o", "first.dmp", "-o", "second.dmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_read(dir.file("second.dmp")), payload);
    EXPECT_FALSE(file_exists(dir.file("first.dmp")));
}

TEST_F(dump_e2e, text_before_play_and_a_restart_are_not_written)
{
    opt.before_play_text = "Waiting for tape...\r\n";
    opt.restart = true;
    opt.restart_after_blocks = 100;
    process_result r = run({});
    // A chunk that ends in the start marker restarts the clock and says so.
    expect_finished(r, 64000, "OK.\n");
    EXPECT_EQ(file_read(output), payload);
}

TEST_F(dump_e2e, end_marker_behind_the_last_data_bytes)
{
    use_payload(make_payload(20 + 64 * 10 + 10));  // last block: 30 bytes, then the marker
    opt.end_form = sim_end_form::appended;
    process_result r = run({});
    expect_finished(r, payload.size());
    EXPECT_EQ(file_read(output), payload);
}

class dump_split : public dump_e2e, public ::testing::WithParamInterface<int> {};

TEST_P(dump_split, end_marker_split_over_two_reads)
{
    opt.end_form = sim_end_form::split;
    opt.end_split = GetParam();
    process_result r = run({});
    expect_finished(r, 64000);
    EXPECT_EQ(file_read(output), payload);
}

TEST_P(dump_split, error_marker_split_over_two_reads)
{
    opt.end_marker = sim_end_marker::ko;
    opt.end_form = sim_end_form::split;
    opt.end_split = GetParam();
    process_result r = run({});
    EXPECT_EQ(r.out, started() + "Dumping error reported by the device!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // The marker's first bytes came with the last full chunk; they are taken
    // out of the file again, as for the end marker.
    EXPECT_EQ(file_read(output), payload);
}

INSTANTIATE_TEST_SUITE_P(bytes_in_first_read, dump_split, ::testing::Range(1, 7));

// A disk that fills up at the end of the dump: the tool writes through a
// buffer of the file's block size (at most BUFSIZ), so a limit on the file's
// size makes the write fail that must empty a full buffer. Failing writes
// at the end marker are said as such, and the dump is not called finished.
class dump_full_disk : public dump_e2e {
protected:
    // The size of the output's write buffer: the file system's block size,
    // as the C library takes it for a file.
    size_t write_buffer_size()
    {
        struct stat st;
        const std::string probe = dir.file("probe");
        if (!file_write(probe, "") || stat(probe.c_str(), &st) != 0)
            return 0;
        unlink(probe.c_str());
        return st.st_blksize > 0 && st.st_blksize < BUFSIZ ? static_cast<size_t>(st.st_blksize) : BUFSIZ;
    }

    process_result run_limited(long long limit)
    {
        child_setup setup;
        setup.file_size_limit = limit;
        return run_with_emulator_setup({ZOLVIK_BINARY, link}, dir.path(), link, opt, &res, setup);
    }
};

TEST_F(dump_full_disk, bytes_before_the_end_marker_that_cannot_be_written)
{
    const size_t buffer = write_buffer_size();
    ASSERT_EQ(buffer % 64, 0u) << buffer;
    // Two buffers of full blocks, then 30 bytes in the read of the end
    // marker: writing them must first empty the second buffer, which the
    // limit does not let through.
    use_payload(make_payload(2 * buffer + 30));
    opt.end_form = sim_end_form::appended;
    process_result r = run_limited(static_cast<long long>(buffer) + 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error flushing trailing data (30 bytes) to file output.dmp.\n");
    EXPECT_EQ(r.out.find("Total bytes saved"), std::string::npos) << r.out;
}

TEST_F(dump_full_disk, split_end_marker_that_cannot_be_cut_from_the_file)
{
    // Everything is still in the write buffer when the marker's first bytes
    // are to be cut: the buffer must reach the file first, and cannot.
    use_payload(make_payload(2000));
    opt.end_form = sim_end_form::split;
    opt.end_split = 3;
    process_result r = run_limited(1000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, started()) << "a dump whose file still holds marker bytes is not finished";
    EXPECT_EQ(r.err, "Last file operation failed!\n");
}

TEST_F(dump_e2e, error_marker_alone)
{
    opt.end_marker = sim_end_marker::ko;
    process_result r = run({});
    EXPECT_EQ(r.out, started());
    EXPECT_EQ(r.err, "Dumping error reported by the device!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(output), payload);
}

TEST_F(dump_e2e, error_marker_behind_data_drops_that_chunk)
{
    use_payload(make_payload(20 + 64 * 10 + 10));
    opt.end_marker = sim_end_marker::ko;
    opt.end_form = sim_end_form::appended;
    process_result r = run({});
    EXPECT_EQ(r.err, "Dumping error reported by the device!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(output), payload.substr(0, payload.size() - 30));
}

// A device that echoes the sampling command wrongly, or not at all, ends the
// dump before any data: the empty file goes, so that a retry with the same
// name is not refused.
TEST_F(dump_e2e, wrong_or_missing_echo_removes_the_empty_file)
{
    struct row {
        const char *echo;
        int play_delay_ms;  // silence after the echo
        const char *message;
    };
    const row rows[] = {
        {"u 0 0 1\r\n", 0, "Error sending commands to device.\n"},
        {"", 7000, "Timed out sending commands to device.\n"},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.message);
        opt.echo_text = c.echo;
        opt.play_delay_ms = c.play_delay_ms;
        process_result r = run({});
        EXPECT_EQ(r.out, banner + c.message);
        EXPECT_EQ(r.err, "Removed the empty file output.dmp.\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(output));
    }
}

TEST_F(dump_e2e, silent_device_times_out_after_five_seconds_of_reads)
{
    opt.silent = true;
    process_result r = run({});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "Timed out synchronizing with device.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(output));
}

TEST_F(dump_e2e, unplugged_device_fails_the_dump_and_keeps_what_came)
{
    opt.hang_up = true;
    opt.hang_up_after_bytes = 64 * 150;
    process_result r = run({});
    EXPECT_EQ(r.out, started());
    EXPECT_EQ(r.err, "Lost the connection to the device on " + link + ": dump stopped, 9600 bytes kept in output.dmp.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(output), payload.substr(0, 9600));
}

TEST_F(dump_e2e, data_lost_when_the_file_is_closed_is_a_failure)
{
    // The whole stream fits in the file stream's buffer, so every write
    // succeeds and only the flush at the close meets the 1 KiB file size
    // limit: the dump must not be reported as saved.
    use_payload(make_payload(3000));
    process_result r = run_with_emulator(
        {"bash", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$1\"", ZOLVIK_BINARY, link}, dir.path(), link, opt,
        &res);
    EXPECT_EQ(r.out, started() + "Finished!\n");
    EXPECT_EQ(r.err, "Error writing data to file output.dmp.\n");
    EXPECT_EQ(r.status, 1);
}

// The device played by hand: greeting, the "u" line and its echo; what comes
// after is each test's own.
class dump_by_hand : public dump_e2e {
protected:
    void start(const std::vector<std::string> &args = {})
    {
        ASSERT_EQ(sim_pty_open(&pty, link.c_str()), 1) << pty.error;
        std::vector<std::string> argv = {ZOLVIK_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(link);
        ASSERT_TRUE(child_start(&child, argv, dir.path()));
        const std::string greeting = "\r\nZOLVIK Console. test\r\n> ";
        const std::string echo = "u 0 0 0\r\n";
        char line[16];
        size_t got = 0, seen = 0;
        ASSERT_EQ(sim_pty_wait_host(&pty, child.pid, 15000), sim_status::ok) << pty.error;
        ASSERT_EQ(sim_pty_send_chunk(&pty, greeting.data(), greeting.size(), 10000), sim_status::ok);
        while (seen < 8 && sim_pty_read_host(&pty, line + seen, 8 - seen, &got, 10000) == sim_status::ok && got > 0)
            seen += got;
        ASSERT_EQ(std::string(line, seen), "u 0 0 0\r");
        ASSERT_EQ(sim_pty_send_chunk(&pty, echo.data(), echo.size(), 10000), sim_status::ok);
    }

    process_result finish()
    {
        process_result r = child_finish(&child);
        sim_pty_close(&pty);
        return r;
    }

    std::string waiting_for_play() const { return banner + "Reading data from " + link + ".\nPress PLAY on tape... "; }

    sim_pty pty = {};
    child_process child;
};

// A stop signal while the tape plays: the device has streamed everything and
// waits; the tool must keep all of it.
class dump_signal : public dump_by_hand, public ::testing::WithParamInterface<int> {};

TEST_P(dump_signal, stops_the_dump_and_keeps_every_byte)
{
    use_payload(make_payload(6420));  // not a whole number of file buffers
    // The device by hand, so that the test knows when the tool has read the
    // whole stream.
    start();
    ASSERT_EQ(sim_pty_send_chunk(&pty, "OK\r\n", 4, 10000), sim_status::ok);
    ASSERT_EQ(sim_pty_stream(&pty, payload.data(), payload.size(), 10000), sim_status::ok);
    ASSERT_EQ(sim_pty_drain(&pty, 10000), sim_status::ok);

    // The tape has stopped: after a read time-out the file holds everything,
    // even before the tool ends (a power cut now would lose nothing).
    usleep(1200 * 1000);
    EXPECT_EQ(file_read(output), payload) << "the file buffer was not written while the stream was idle";

    kill(child.pid, GetParam());
    process_result r = finish();
    EXPECT_EQ(r.out, started());
    EXPECT_EQ(r.err, "Interrupted: dump stopped, 6420 bytes kept in output.dmp.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(output), payload);
}

INSTANTIATE_TEST_SUITE_P(signals, dump_signal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM));


// A dump that ends before a single byte of tape came leaves no file behind,
// so that the retry with the same name is not refused.
TEST_F(dump_by_hand, end_marker_without_a_start_is_a_failed_dump_and_leaves_no_file)
{
    start();
    ASSERT_EQ(sim_pty_send_chunk(&pty, end_marker.data(), end_marker.size(), 10000), sim_status::ok);
    process_result r = finish();
    EXPECT_EQ(r.out, waiting_for_play() + "Finished!\n");
    EXPECT_EQ(r.err, "No tape data came from the device: nothing was saved.\nRemoved the empty file output.dmp.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(output));
}

TEST_F(dump_by_hand, stop_signal_while_waiting_for_play_removes_the_empty_file)
{
    start();
    ASSERT_EQ(sim_pty_drain(&pty, 10000), sim_status::ok);
    usleep(200 * 1000);
    kill(child.pid, SIGINT);
    process_result r = finish();
    EXPECT_EQ(r.out, waiting_for_play());
    EXPECT_EQ(r.err, "Interrupted: dump stopped before any tape data came.\nRemoved the empty file output.dmp.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(output));
}

TEST_F(dump_by_hand, a_file_that_holds_data_is_kept_when_the_dump_stops)
{
    start();
    ASSERT_EQ(sim_pty_send_chunk(&pty, "OK\r\n", 4, 10000), sim_status::ok);
    ASSERT_EQ(sim_pty_stream(&pty, payload.data(), 640, 10000), sim_status::ok);
    ASSERT_EQ(sim_pty_drain(&pty, 10000), sim_status::ok);
    usleep(200 * 1000);
    kill(child.pid, SIGINT);
    process_result r = finish();
    EXPECT_EQ(r.err, "Interrupted: dump stopped, 640 bytes kept in output.dmp.\n");
    EXPECT_EQ(file_read(output), payload.substr(0, 640));
}

// Standard output or error closed when the tool starts: the port must not
// take the free descriptor, so that nothing but the console commands reaches
// the device.
struct closed_stream_case {
    const char *what;
    const char *redirect;
};

class dump_closed_stream : public dump_e2e, public ::testing::WithParamInterface<closed_stream_case> {};

TEST_P(dump_closed_stream, nothing_but_the_commands_reaches_the_device)
{
    use_payload(make_payload(6400));
    process_result r = run_with_emulator(
        {"bash", "-c", std::string("exec \"$0\" \"$1\" ") + GetParam().redirect, ZOLVIK_BINARY, link}, dir.path(),
        link, opt, &res);
    EXPECT_EQ(wire(), "u 0 0 0\r");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_read(output), payload);
}

INSTANTIATE_TEST_SUITE_P(streams, dump_closed_stream,
                         ::testing::Values(closed_stream_case{"stdout", ">&-"}, closed_stream_case{"stderr", "2>&-"},
                                           closed_stream_case{"both", ">&- 2>&-"}),
                         [](const ::testing::TestParamInfo<closed_stream_case> &info) {
                             return std::string(info.param.what);
                         });

// Standard output that goes away (a reader that quits early) or fills up
// never stops the capture: the file gets the whole tape, and the failed
// output is reported at the end with status 1.
struct lost_output_case {
    const char *what;
    const char *command;
};

class dump_lost_output : public dump_e2e, public ::testing::WithParamInterface<lost_output_case> {};

TEST_P(dump_lost_output, keeps_the_whole_capture_and_fails_at_the_end)
{
    opt.play_delay_ms = 1000;  // the reader is gone before the tape starts
    process_result r =
        run_with_emulator({"bash", "-c", GetParam().command, ZOLVIK_BINARY, link}, dir.path(), link, opt, &res);
    EXPECT_EQ(r.status, 1) << "status 141 is a death by SIGPIPE";
    EXPECT_EQ(r.err, "Standard output could not be written; the dump file is complete.\n");
    EXPECT_EQ(file_read(output), payload);
    EXPECT_TRUE(res.ended) << "the tool did not read the stream to its end";
}

INSTANTIATE_TEST_SUITE_P(
    outputs, dump_lost_output,
    ::testing::Values(lost_output_case{"closed_pipe", "\"$0\" \"$1\" | head -c1 >/dev/null; exit ${PIPESTATUS[0]}"},
                      lost_output_case{"full_disk", "exec \"$0\" \"$1\" >/dev/full"}),
    [](const ::testing::TestParamInfo<lost_output_case> &info) { return std::string(info.param.what); });

// Two dumps to the same file started together: one of them creates it, the
// other is refused, and the file is the winner's stream whole.
TEST_F(dump_e2e, two_dumps_to_one_file_one_wins_the_other_is_refused)
{
    const std::string links[2] = {dir.file("ttyA"), dir.file("ttyB")};
    const std::string payloads[2] = {make_payload(6400), make_payload(6400).replace(100, 2, "\x11\x03")};
    sim_options options[2] = {opt, opt};
    sim_result results[2] = {};
    sim_pty ptys[2] = {};
    std::jthread devices[2];
    child_process children[2];
    for (int i = 0; i < 2; i++) {
        options[i].payload = reinterpret_cast<const unsigned char *>(payloads[i].data());
        options[i].payload_size = payloads[i].size();
        ASSERT_EQ(sim_pty_open(&ptys[i], links[i].c_str()), 1) << ptys[i].error;
    }
    for (int i = 0; i < 2; i++)
        devices[i] = std::jthread([&, i] { sim_serve(&ptys[i], &options[i], &results[i]); });
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(child_start(&children[i], {ZOLVIK_BINARY, "-o", "same.dmp", links[i]}, dir.path()));
    process_result r[2] = {child_finish(&children[0]), child_finish(&children[1])};
    for (std::jthread &device : devices)
        device.join();

    ASSERT_NE(r[0].status == 0, r[1].status == 0) << "exactly one dump must succeed: " << r[0].err << r[1].err;
    int winner = r[0].status == 0 ? 0 : 1;
    EXPECT_EQ(r[1 - winner].status, 1);
    EXPECT_EQ(r[1 - winner].err, "Output file \"same.dmp\" exists.\n");
    EXPECT_EQ(file_read(dir.file("same.dmp")), payloads[winner]);
}

// A second program on the port while a dump runs is refused at once; the
// running dump loses nothing.
TEST_F(dump_e2e, second_user_of_the_port_is_refused_and_the_dump_loses_nothing)
{
    use_payload(make_payload(20 + 64 * 100));
    opt.tape_speed = true;
    sim_pty pty = {};
    ASSERT_EQ(sim_pty_open(&pty, link.c_str()), 1) << pty.error;
    std::jthread device([&] { sim_serve(&pty, &opt, &res); });
    child_process first;
    ASSERT_TRUE(child_start(&first, {ZOLVIK_BINARY, link}, dir.path()));
    for (int i = 0; i < 1000 && !file_exists(output); i++)
        usleep(10000);
    ASSERT_TRUE(file_exists(output)) << "the first dump did not start";

    process_result second = process_run({ZOLVIK_BINARY, "-o", "second.dmp", link}, dir.path());
    process_result r = child_finish(&first);
    device.join();

    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Unable to open port " + link + ": the port is in use by another program.\n");
    EXPECT_FALSE(file_exists(dir.file("second.dmp")));
    expect_finished(r, payload.size());
    EXPECT_EQ(file_read(output), payload);
    EXPECT_EQ(wire(), "u 0 0 0\r");
}

// The page cache's view of a file (cachestat(2), Linux 6.5): the kernel's
// headers of the build machine may not know it yet.
struct dump_cache_range {
    uint64_t off;
    uint64_t len;  // 0: to the end of the file
};
struct dump_cache_state {
    uint64_t nr_cache;
    uint64_t nr_dirty;
    uint64_t nr_writeback;
    uint64_t nr_evicted;
    uint64_t nr_recently_evicted;
};
constexpr long dump_cachestat_syscall = 451;

// When the tape stops, what came is on the disk, not only in the system's
// cache: no page of the file is left dirty while the tool waits.
TEST_F(dump_e2e, a_pause_in_the_stream_puts_the_file_on_the_disk)
{
    use_payload(make_payload(20 + 64 * 200));
    opt.end_marker = sim_end_marker::none;  // the stream stops; the device stays silent
    sim_pty pty = {};
    ASSERT_EQ(sim_pty_open(&pty, link.c_str()), 1) << pty.error;
    std::jthread device([&] { sim_serve(&pty, &opt, &res); });
    child_process tool;
    ASSERT_TRUE(child_start(&tool, {ZOLVIK_BINARY, link}, dir.path()));
    struct stat st = {};
    for (int i = 0; i < 1000 && (stat(output.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < payload.size());
         i++)
        usleep(10000);
    usleep(1500 * 1000);  // three read time-outs of the pause
    dump_cache_state cache = {};
    dump_cache_range range = {0, 0};
    int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC);
    long got = fd >= 0 ? syscall(dump_cachestat_syscall, fd, &range, &cache, 0) : -1;
    int error = errno;
    if (fd >= 0)
        close(fd);
    kill(tool.pid, SIGINT);
    process_result r = child_finish(&tool);
    device.join();

    ASSERT_EQ(static_cast<size_t>(st.st_size), payload.size()) << "the data was not written at the pause";
    if (got != 0 && error == ENOSYS)
        GTEST_SKIP() << "the kernel has no cachestat";
    ASSERT_EQ(got, 0) << strerror(error);
    EXPECT_EQ(cache.nr_dirty, 0u) << "pages of the file were left in the cache only";
    EXPECT_EQ(cache.nr_writeback, 0u);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(output), payload);
}

// The port's terminal settings are put back when the tool ends, so that a
// terminal used as the port is not left raw.
TEST(dump_port_settings, are_put_back_when_the_tool_ends)
{
    temp_dir dir;
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    child_process child;
    ASSERT_TRUE(child_start(&child, {ZOLVIK_BINARY, name}, dir.path()));
    // Play a device that greets once the port is raw and then echoes the
    // wrong line, so that the tool ends at once.
    struct termios now = before;
    for (int i = 0; i < 1000 && (now.c_lflag & ICANON) != 0; i++) {
        usleep(10000);
        ASSERT_EQ(tcgetattr(slave, &now), 0);
    }
    ASSERT_EQ(now.c_lflag & ICANON, 0u) << "the tool did not configure the port";
    const std::string greeting = "\r\n> ";
    ASSERT_EQ(write(master, greeting.data(), greeting.size()), static_cast<ssize_t>(greeting.size()));
    char line[8];
    size_t seen = 0;
    while (seen < sizeof line) {
        ssize_t got = read(master, line + seen, sizeof line - seen);
        ASSERT_GT(got, 0);
        seen += static_cast<size_t>(got);
    }
    ASSERT_EQ(write(master, "u 0 0 1\r\n", 9), 9);
    process_result r = child_finish(&child);
    EXPECT_EQ(r.status, 1);

    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    close(master);
    close(slave);
}

// A program that had the port open before the tool (a terminal left open, a
// modem prober) would take the device's bytes: the tool refuses to start,
// naming it, and sends nothing. The test holds the master side, as the device
// emulator does, and the slave too: that is the device's side, not counted.
TEST(dump_port_holders, a_program_already_on_the_port_is_named_and_nothing_is_sent)
{
    temp_dir dir;
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The holder must not inherit the master side, which would make it the
    // device's side.
    ASSERT_EQ(fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(fcntl(slave, F_SETFD, FD_CLOEXEC), 0);
    child_process holder;
    ASSERT_TRUE(child_start(&holder, {"sh", "-c", "exec sleep 60 <\"$1\"", "sh", name}, dir.path()));
    const std::string fd0 = "/proc/" + std::to_string(holder.pid) + "/fd/0";
    char target[128] = "";
    for (int i = 0; i < 1000; i++) {
        ssize_t length = readlink(fd0.c_str(), target, sizeof target - 1);
        target[length > 0 ? length : 0] = '\0';
        if (std::strcmp(target, name) == 0 &&
            file_read("/proc/" + std::to_string(holder.pid) + "/comm") == "sleep\n")
            break;
        usleep(10000);
    }
    ASSERT_STREQ(target, name) << "the holder did not open the port";

    process_result r = process_run({ZOLVIK_BINARY, "-o", "x.dmp", name}, dir.path());
    const std::string pid = std::to_string(holder.pid);
    kill(holder.pid, SIGKILL);
    child_finish(&holder);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Unable to use port ") + name + ": it is also open in process " + pid +
                         " (sleep), which would take the device's bytes. Close that program (or end it: kill " +
                         pid + ") and try again.\n");
    EXPECT_FALSE(file_exists(dir.file("x.dmp")));
    ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
    char sent[16];
    EXPECT_EQ(read(master, sent, sizeof sent), -1) << "something was sent to the device";
    close(master);
    close(slave);
}

// The whole files of the tape while it plays: on a terminal, a verdict per
// file and a summary; off a terminal, streams exactly as without them.
class dump_files : public dump_e2e {
protected:
    // A tape of a clean ROM file, a ROM file whose first data copy lost a
    // byte, and a Turbo Tape 250 file with a bad check byte.
    void use_tape()
    {
        tape_desc tape;
        tape_desc_init(&tape);
        const char *names[3] = {"CLEAN", "REPAIRED", "BROKEN"};
        const tape_format formats[3] = {TAPE_FORMAT_ROM, TAPE_FORMAT_ROM, TAPE_FORMAT_TT250};
        for (int i = 0; i < 3; i++) {
            tape_file *file = tape_add_file(&tape, formats[i], reinterpret_cast<const uint8_t *>(names[i]),
                                            std::strlen(names[i]));
            ASSERT_NE(file, nullptr);
            file->data_size = 300;
        }
        tape.files[1].damage[0] = {TAPE_BLOCK_DATA, 17};
        tape.files[1].damage_count = 1;
        tape.files[2].bad_checksum = true;
        std::vector<uint32_t> pulses;
        tape_synthesize(&tape, &pulses);
        std::vector<uint8_t> dump;
        tape_write_dump(pulses, 0, 0, 0, &dump);
        use_payload(std::string(dump.begin(), dump.end()));
    }
};

TEST_F(dump_files, each_file_and_a_summary_on_a_terminal)
{
    use_tape();
    process_result r = run_with_emulator({ZOLVIK_BINARY, link}, dir.path(), link, opt, &res, true);
    EXPECT_EQ(r.status, 0) << r.err;
    // The status line draws between the lines; only the lines count here.
    std::vector<std::string> lines;
    for (size_t at = 0; (at = r.err.find("File: ", at)) != std::string::npos; at += 6)
        lines.push_back(r.err.substr(at, r.err.find('\n', at) - at));
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], "File: ROM loader \"CLEAN\" $0801-$092d: good");
    EXPECT_EQ(lines[1], "File: ROM loader \"REPAIRED\" $0801-$092d: good (data copy 1 1 bad byte, copy 2 ok)");
    EXPECT_EQ(lines[2], "File: Turbo Tape 250 \"BROKEN\" $0801-$092d: bad (data checksum error)");
    // The verdict first, then the files, and the whole tape accounted for.
    EXPECT_NE(r.err.find("Tape check: bad: 3 files, 2 good, 1 bad (REPAIRED: data copy 1 1 bad byte, copy 2 ok; "
                         "BROKEN: data checksum error); 100.0% of the tape recognised\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(file_read(output), payload);
}

// A Virgin file on a deck 8 % slow, which the Hi-Tec loader reads alike
// (with these data bytes: their timing then fits both as well), and a file
// of a loader without a check byte: live, the File: lines say what
// was not checked and name both loaders.
TEST_F(dump_files, what_was_not_checked_and_who_else_reads_a_file_live)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 0;
    tape.speed_percent = -8;
    for (tape_loader loader : {tape_loader::virgin, tape_loader::anirog}) {
        tape_file *file = tape_add_file(&tape, tape_format_of(loader), reinterpret_cast<const uint8_t *>("X"), 1);
        ASSERT_NE(file, nullptr);
        file->data_size = 300;
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    std::vector<uint8_t> dump;
    tape_write_dump(pulses, 0, 0, 0, &dump);
    use_payload(std::string(dump.begin(), dump.end()));
    process_result r = run_with_emulator({ZOLVIK_BINARY, link}, dir.path(), link, opt, &res, true);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0; (at = r.err.find("File: ", at)) != std::string::npos; at += 6)
        lines.push_back(r.err.substr(at, r.err.find('\n', at) - at));
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "File: Hi-Tec loader \"\" $0801-$092d: good (Hi-Tec loader or Virgin loader: the same blocks "
                        "read alike)");
    EXPECT_EQ(lines[1], "File: Anirog loader \"\" $0801-$092d: unchecked (data read without pulse errors)");
    EXPECT_NE(r.err.find("Tape check: clean: 2 files, 2 good (1 without a check), 0 bad; 100.0% of the tape "
                         "recognised\n"),
              std::string::npos)
        << r.err;
}

// Two Bleepload chains on a worn deck running slow, a byte of the first
// one's third block lost: live, each chain is one File: line, and the
// second is read whole after the first.
TEST_F(dump_files, chains_of_blocks_are_one_file_each_live)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.jitter_percent = 6;
    tape.speed_percent = -5;
    for (uint16_t start : {0x0801, 0x4000}) {
        tape_file *file =
            tape_add_file(&tape, tape_format_of(tape_loader::bleepload), reinterpret_cast<const uint8_t *>("X"), 1);
        ASSERT_NE(file, nullptr);
        file->start_address = start;
        file->data_size = 1000;
    }
    ASSERT_TRUE(tape_add_damage(&tape.files[0], TAPE_BLOCK_DATA, 600));
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    std::vector<uint8_t> dump;
    tape_write_dump(pulses, 0, 0, 0, &dump);
    use_payload(std::string(dump.begin(), dump.end()));
    process_result r = run_with_emulator({ZOLVIK_BINARY, link}, dir.path(), link, opt, &res, true);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0; (at = r.err.find("File: ", at)) != std::string::npos; at += 6)
        lines.push_back(r.err.substr(at, r.err.find('\n', at) - at));
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "File: Bleepload \"\" $0801-$0be9: bad (data 1 bad byte)");
    EXPECT_EQ(lines[1], "File: Bleepload \"\" $4000-$43e8: good");
}

TEST_F(dump_files, nothing_new_off_a_terminal)
{
    use_tape();
    process_result r = run({});
    expect_finished(r, payload.size(),
                    "Filename intercepted: CLEAN.\nFilename intercepted: REPAIRED.\nFilename intercepted: BROKEN.\n");
    EXPECT_EQ(file_read(output), payload);
}

// Live and offline say the same: on a terminal, the File: lines and the
// Tape check: line of a dump are the lines that zolvik-dmp files gives for
// the file it saved, whatever the tape and however the reads cut it.
struct live_case {
    const char *name;
    std::string tape;   // a tape image in tests/data; "damage" or "turbo" for a synthesized tape
    int machine;        // the tape's machine and video standard (the images' headers give none)
    int video;
    bool both_edges;
    size_t chunk_size;  // of the emulator's reads; 0: full 64-byte blocks
    sim_end_form end_form;
};

void PrintTo(const live_case &c, std::ostream *os)
{
    *os << c.name;
}

// The strings of the "line" fields of zolvik-dmp's JSON, in order: a file's
// line each, then the summary's.
std::vector<std::string> json_lines(const std::string &json)
{
    std::vector<std::string> lines;
    const std::string key = "\"line\":\"";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
        std::string text;
        for (at += key.size(); at < json.size() && json[at] != '"'; ++at) {
            if (json[at] == '\\' && at + 1 < json.size()) {
                ++at;
                if (json[at] == 'u' && at + 4 < json.size()) {
                    text.push_back(static_cast<char>(std::stoi(json.substr(at + 1, 4), nullptr, 16)));
                    at += 4;
                    continue;
                }
            }
            text.push_back(json[at]);
        }
        lines.push_back(text);
    }
    return lines;
}

// What the tool printed for the tape on standard error: its File: lines and
// its Tape check: line, prefixes taken off.
std::vector<std::string> live_lines(const std::string &err)
{
    std::vector<std::string> lines;
    for (const std::string prefix : {"File: ", "Tape check: "})
        for (size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at)) {
            at += prefix.size();
            lines.push_back(err.substr(at, err.find('\n', at) - at));
        }
    return lines;
}

class dump_live_equals_offline : public dump_files, public ::testing::WithParamInterface<live_case> {
protected:
    // The pulses of the case's tape.
    void tape_pulses(std::vector<uint32_t> *pulses)
    {
        const live_case &c = GetParam();
        if (c.tape == "damage" || c.tape == "turbo") {
            synthesized_tape(c.tape == "damage", pulses);
            return;
        }
        if (c.tape == "slow_deck") {
            slow_deck_tape(pulses);
            return;
        }
        std::string image = file_read(std::string(ZOLVIK_TEST_DATA) + "/" + c.tape);
        const auto *bytes = reinterpret_cast<const uint8_t *>(image.data());
        tape_image_info info;
        ASSERT_EQ(tape_image_to_pulses(bytes, image.size(), tape_image_clock(c.machine, c.video), pulses, &info),
                  TAPE_IMAGE_OK);
    }

    // Files of every verdict, the last one a data block without a header
    // cut off by the end of the dump (its length is unknown: only how the
    // stream ends tells that it was cut short): with the ROM loader, read
    // clean and through the repeat; or (for reads of a byte, which take
    // long) only the short files of the turbo loaders.
    void synthesized_tape(bool rom, std::vector<uint32_t> *pulses)
    {
        struct file_case {
            const char *name;
            tape_format format;
        };
        const std::vector<file_case> files =
            rom ? std::vector<file_case>{{"CLEAN", TAPE_FORMAT_ROM}, {"REPAIRED", TAPE_FORMAT_ROM},
                                         {"BROKEN", TAPE_FORMAT_TT250}, {"TURRICAN", TAPE_FORMAT_TURRICAN},
                                         {"CUT", TAPE_FORMAT_ROM}}
                : std::vector<file_case>{{"GOOD", TAPE_FORMAT_TT250}, {"BROKEN", TAPE_FORMAT_TURRICAN},
                                         {"CUT", TAPE_FORMAT_TT250}};
        tape_desc tape;
        tape_desc_init(&tape);
        tape.jitter_percent = 8;
        for (const file_case &f : files) {
            tape_file *file = tape_add_file(&tape, f.format, reinterpret_cast<const uint8_t *>(f.name),
                                            std::strlen(f.name));
            ASSERT_NE(file, nullptr);
            file->data_size = rom ? 300 : 100;
        }
        tape_file &broken = tape.files[rom ? 2 : 1];
        broken.bad_checksum = true;
        if (rom) {
            ASSERT_TRUE(tape_add_damage(&tape.files[1], TAPE_BLOCK_DATA, 17));
            ASSERT_TRUE(tape_add_damage(&tape.files[1], TAPE_BLOCK_DATA_REPEAT, 200));
        }
        tape_file &cut = tape.files[tape.file_count - 1];
        cut.cut_block = TAPE_BLOCK_DATA;
        cut.cut_bytes = 40;
        cut.cut_ends_tape = true;
        cut.no_header = true;
        tape_synthesize(&tape, pulses);
    }

    // A file of each loader on a deck 10 % slow whose speed wobbles: the
    // readers follow the speed the same way live.
    void slow_deck_tape(std::vector<uint32_t> *pulses)
    {
        tape_desc tape;
        tape_desc_init(&tape);
        tape.jitter_percent = 8;
        tape.speed_percent = -10;
        tape.wow_percent = 3;
        for (tape_format format : {TAPE_FORMAT_ROM, TAPE_FORMAT_TT250, TAPE_FORMAT_TURRICAN}) {
            tape_file *file = tape_add_file(&tape, format, reinterpret_cast<const uint8_t *>("SLOW"), 4);
            ASSERT_NE(file, nullptr);
            file->data_size = 300;
        }
        tape_synthesize(&tape, pulses);
    }
};

TEST_P(dump_live_equals_offline, file_lines_and_summary)
{
    const live_case &c = GetParam();
    std::vector<uint32_t> pulses;
    ASSERT_NO_FATAL_FAILURE(tape_pulses(&pulses));
    if (c.both_edges)
        tape_split_half_waves(&pulses);
    std::vector<uint8_t> dump;
    tape_write_dump(pulses, c.both_edges ? 2 : 0, c.machine, c.video, &dump);
    use_payload(std::string(dump.begin(), dump.end()));
    opt.chunk_size = c.chunk_size;
    opt.end_form = c.end_form;
    opt.end_split = 3;

    std::vector<std::string> args = {ZOLVIK_BINARY, "-m", std::to_string(c.machine), "-v", std::to_string(c.video)};
    if (c.both_edges)
        args.push_back("-b");
    args.push_back(link);
    process_result r = run_with_emulator(args, dir.path(), link, opt, &res, true);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(file_read(output), payload);

    process_result offline = process_run({ZOLVIK_DMP_BINARY, "files", "--json", output}, dir.path());
    std::vector<std::string> expected = json_lines(offline.out);
    ASSERT_GE(expected.size(), 2u) << offline.out << offline.err;
    EXPECT_EQ(live_lines(r.err), expected) << r.err;
}

const std::string rom_tape = "openroms_c64_pal_rom_romeo.tap";
const sim_end_form own = sim_end_form::own_chunk;
const sim_end_form appended = sim_end_form::appended;
const sim_end_form split = sim_end_form::split;

INSTANTIATE_TEST_SUITE_P(
    tapes, dump_live_equals_offline,
    ::testing::Values(live_case{"c64_pal", rom_tape, 0, 0, false, 0, own},
                      live_case{"c64_ntsc", "openroms_c64_ntsc_rom_romeo.tap", 0, 1, false, 0, appended},
                      live_case{"c128", "openroms_c128_rom_romeo.tap", 0, 0, false, 0, split},
                      live_case{"c64_damaged", "openroms_c64_pal_rom_romeo_damaged.tap", 0, 0, false, 0, own},
                      live_case{"tt250", "openroms_c64_pal_tt250_romeo.tap", 0, 0, false, 0, appended},
                      live_case{"c16_pal", "openroms_plus4_pal_rom_romeo.tap", 2, 0, false, 0, own},
                      live_case{"c16_ntsc", "openroms_plus4_ntsc_rom_romeo.tap", 2, 1, false, 0, split},
                      live_case{"vic20_pal", "openroms_vic20_pal_rom_romeo.tap", 1, 0, false, 0, own},
                      live_case{"vic20_ntsc", "openroms_vic20_ntsc_rom_romeo.tap", 1, 1, false, 0, appended},
                      live_case{"real_hardware", "sigrok_c64_realhw_rom_h.tap", 0, 0, false, 0, split},
                      live_case{"damage", "damage", 0, 0, false, 0, appended},
                      live_case{"damage_split", "damage", 0, 0, false, 0, split},
                      live_case{"both_edges", rom_tape, 0, 0, true, 0, own},
                      live_case{"both_edges_damage", "damage", 0, 0, true, 0, appended},
                      live_case{"both_edges_damage_split", "damage", 0, 0, true, 0, split},
                      live_case{"slow_deck", "slow_deck", 0, 0, false, 0, split},
                      live_case{"byte_reads", "openroms_c64_pal_tt250_romeo.tap", 0, 0, false, 1, own},
                      live_case{"byte_reads_damage", "turbo", 0, 0, false, 1, split},
                      live_case{"byte_reads_both_edges", "turbo", 0, 0, true, 1, own},
                      live_case{"odd_reads", "sigrok_c64_realhw_rom_h.tap", 0, 0, false, 7, appended}),
    [](const ::testing::TestParamInfo<live_case> &info) { return std::string(info.param.name); });

}  // namespace
