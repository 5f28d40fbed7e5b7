// Dumps end to end: the real binary against the device emulator on a
// pseudo-terminal, checking the wire, the output file, the streams and the
// exit status.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "sim.h"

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
        sim_pty pty = {};
        if (!sim_pty_open(&pty, link.c_str())) {
            ADD_FAILURE() << pty.error;
            return {};
        }
        std::jthread device([&] { sim_serve(&pty, &opt, &res); });
        args.insert(args.begin(), ZOLVIK_BINARY);
        args.push_back(link);
        process_result r = process_run(args, dir.path());
        device.join();
        EXPECT_STREQ(res.error, "");
        return r;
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
    opt.end_form = SIM_END_APPENDED;
    process_result r = run({});
    expect_finished(r, payload.size());
    EXPECT_EQ(file_read(output), payload);
}

class dump_split : public dump_e2e, public ::testing::WithParamInterface<int> {};

TEST_P(dump_split, end_marker_split_over_two_reads)
{
    opt.end_form = SIM_END_SPLIT;
    opt.end_split = GetParam();
    process_result r = run({});
    expect_finished(r, 64000);
    EXPECT_EQ(file_read(output), payload);
}

TEST_P(dump_split, error_marker_split_over_two_reads)
{
    opt.end_marker = SIM_END_KO;
    opt.end_form = SIM_END_SPLIT;
    opt.end_split = GetParam();
    process_result r = run({});
    EXPECT_EQ(r.out, started() + "Dumping error reported by the device!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // The marker's first bytes came with the last full chunk and stay.
    EXPECT_EQ(file_read(output), payload + error_marker.substr(0, static_cast<size_t>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(bytes_in_first_read, dump_split, ::testing::Range(1, 7));

TEST_F(dump_e2e, error_marker_alone)
{
    opt.end_marker = SIM_END_KO;
    process_result r = run({});
    EXPECT_EQ(r.out, started());
    EXPECT_EQ(r.err, "Dumping error reported by the device!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(output), payload);
}

TEST_F(dump_e2e, error_marker_behind_data_drops_that_chunk)
{
    use_payload(make_payload(20 + 64 * 10 + 10));
    opt.end_marker = SIM_END_KO;
    opt.end_form = SIM_END_APPENDED;
    process_result r = run({});
    EXPECT_EQ(r.err, "Dumping error reported by the device!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(output), payload.substr(0, payload.size() - 30));
}

TEST_F(dump_e2e, wrong_echo_leaves_an_empty_file)
{
    opt.echo_text = "u 0 0 1\r\n";
    process_result r = run({});
    EXPECT_EQ(r.out, banner + "Error sending commands to device.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(file_exists(output));
    EXPECT_EQ(file_read(output), "");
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
    sim_pty pty = {};
    ASSERT_EQ(sim_pty_open(&pty, link.c_str()), 1) << pty.error;
    std::jthread device([&] { sim_serve(&pty, &opt, &res); });
    process_result r = process_run({"bash", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" \"$1\"", ZOLVIK_BINARY, link},
                                   dir.path());
    device.join();
    EXPECT_EQ(r.out, started() + "Finished!\n");
    EXPECT_EQ(r.err, "Error writing data to file output.dmp.\n");
    EXPECT_EQ(r.status, 1);
}

// A stop signal while the tape plays: the device has streamed everything and
// waits; the tool must keep all of it.
class dump_signal : public dump_e2e, public ::testing::WithParamInterface<int> {};

TEST_P(dump_signal, stops_the_dump_and_keeps_every_byte)
{
    use_payload(make_payload(6420));  // not a whole number of file buffers
    sim_pty pty = {};
    ASSERT_EQ(sim_pty_open(&pty, link.c_str()), 1) << pty.error;
    child_process child;
    ASSERT_TRUE(child_start(&child, {ZOLVIK_BINARY, link}, dir.path()));

    // Play the device by hand, so that the test knows when the tool has read
    // the whole stream.
    const std::string greeting = "\r\nZOLVIK Console. test\r\n> ";
    const std::string echo = "u 0 0 0\r\n";
    char line[16];
    size_t got = 0, seen = 0;
    ASSERT_EQ(sim_pty_wait_host(&pty, child.pid, 15000), SIM_OK) << pty.error;
    ASSERT_EQ(sim_pty_send_chunk(&pty, greeting.data(), greeting.size(), 10000), SIM_OK);
    while (seen < 8 && sim_pty_read_host(&pty, line + seen, 8 - seen, &got, 10000) == SIM_OK && got > 0)
        seen += got;
    ASSERT_EQ(std::string(line, seen), "u 0 0 0\r");
    ASSERT_EQ(sim_pty_send_chunk(&pty, echo.data(), echo.size(), 10000), SIM_OK);
    ASSERT_EQ(sim_pty_send_chunk(&pty, "OK\r\n", 4, 10000), SIM_OK);
    ASSERT_EQ(sim_pty_stream(&pty, payload.data(), payload.size(), 10000), SIM_OK);
    ASSERT_EQ(sim_pty_drain(&pty, 10000), SIM_OK);

    kill(child.pid, GetParam());
    process_result r = child_finish(&child);
    sim_pty_close(&pty);
    EXPECT_EQ(r.out, started());
    EXPECT_EQ(r.err, "Interrupted: dump stopped, 6420 bytes kept in output.dmp.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(output), payload);
}

INSTANTIATE_TEST_SUITE_P(signals, dump_signal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
