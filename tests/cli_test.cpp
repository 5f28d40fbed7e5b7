// The command line of the real binary: banner, usage text, the argument walk,
// the range tests and the start-up failures, with their streams and statuses.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "process.h"

namespace {

// Expected at the head of standard output on every run here except --version, whose output is
// version_text alone.
const std::string banner = "ZOLVIK utilities, rel 1.0.0\n\n";

// The program name appears three times, as the binary received it in argv[0].
std::string usage_text(const std::string &program)
{
    return "Firmware version included: v2.4\n"
           "\nUsage:\n"
           "   " + program + " [options] <communication port>\n"
           "\nOptions:\n"
           "   -o <filename.dmp>: Output filename (defaults to \"output.dmp\")\n"
           "   -m <machine type>: 0 = C64/Generic, 1 = VIC20, 2 = C16\n"
           "   -v <video standard>: 0 = PAL, 1 = NTSC\n"
           "   -r: set the first active edge to rising (default is falling)\n"
           "   -b: set both signal edges as active after the first one (default is single)\n"
           "\nAdmin tasks:\n"
           "   -u <bootloader port>: Update the ZOLVIK firmware\n"
           "\nExamples:\n"
           "   " + program + " -o \"The Untouchables.dmp\" /dev/ttyACM0\n"
           "   " + program + " -r -o \"MSX Batman Side B.dmp\" /dev/ttyACM0\n"
           "   " + program + " -m 2 -b -o \"C16 FL.dmp\" /dev/ttyACM0\n";
}

// Each test runs the binary with a fresh temporary directory as its working directory, so the
// default output.dmp and the files a test creates belong to that test alone.
class cli : public ::testing::Test {
protected:
    // ZOLVIK_BINARY becomes argv[0], which is why the expected usage names that same path.
    process_result run(std::vector<std::string> args)
    {
        args.insert(args.begin(), ZOLVIK_BINARY);
        return process_run(args, dir.path());
    }

    temp_dir dir;
};

TEST_F(cli, no_arguments_print_banner_and_usage)
{
    process_result r = run({});
    EXPECT_EQ(r.out, banner + usage_text(ZOLVIK_BINARY));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// With bash -c, the argument after the script is $0, so exec -a runs ZOLVIK_BINARY with
// "./my-zolvik" as its argv[0].
TEST_F(cli, usage_names_the_program_as_invoked)
{
    // argv[0] as the shell passed it, not shortened to its base name.
    process_result r = process_run({"bash", "-c", "exec -a ./my-zolvik \"$0\"", ZOLVIK_BINARY}, dir.path());
    EXPECT_EQ(r.out, banner + usage_text("./my-zolvik"));
    EXPECT_EQ(r.status, 1);
}

// what names the test instance through the name generator at the end of the instantiation, so it
// must be a valid test name and unique.
struct walk_case {
    const char *what;
    std::vector<std::string> args;
    bool usage;       // standard output carries the usage text
    std::string err;  // standard error, exactly
};

class cli_walk : public cli, public ::testing::WithParamInterface<walk_case> {};

// Every case ends with status 1: either the walk stops it, or it reaches a
// port that cannot be opened, which shows that the walk accepted the line.
TEST_P(cli_walk, streams_and_status)
{
    const walk_case &c = GetParam();
    process_result r = run(c.args);
    EXPECT_EQ(r.out, banner + (c.usage ? usage_text(ZOLVIK_BINARY) : ""));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
}

const std::string machine_msg = "Valid machine type values are 0-2.\n";
const std::string video_msg = "Valid video standard values are 0-1.\n";
// /nonexistent/tty cannot exist, so this message shows that the walk accepted the line and went on
// to open the port.
const std::string no_port = "Unable to open port /nonexistent/tty.\n";

// Out-of-range, negative, beyond 32 bits or digits followed by junk are refused with the range
// message as soon as the option is met. A value with no leading digits leaves the earlier value in
// place, and a leading space and plus sign are accepted. Unknown options are passed over, but a
// port that is not last, a stray argument, a glued -ofile or a missing value brings the usage
// text.
INSTANTIATE_TEST_SUITE_P(
    cases, cli_walk,
    ::testing::Values(
        walk_case{"machine_3", {"-m", "3", "/nonexistent/tty"}, false, machine_msg},
        walk_case{"machine_negative", {"-m", "-1", "/nonexistent/tty"}, false, machine_msg},
        walk_case{"machine_huge_does_not_wrap", {"-m", "4294967296", "/nonexistent/tty"}, false, machine_msg},
        walk_case{"machine_leading_number_counts", {"-m", "3x", "/nonexistent/tty"}, false, machine_msg},
        walk_case{"machine_checked_when_met", {"-m", "2", "-m", "5", "-v", "9"}, false, machine_msg},
        walk_case{"video_without_port", {"-v", "2"}, false, video_msg},
        walk_case{"video_negative", {"-v", "-1", "/nonexistent/tty"}, false, video_msg},
        walk_case{"video_keeps_earlier_value", {"-v", "7x", "-v", "junk"}, false, video_msg},
        walk_case{"machine_junk_keeps_default", {"-m", "x", "/nonexistent/tty"}, false, no_port},
        walk_case{"machine_junk_keeps_earlier", {"-m", "2", "-m", "x", "/nonexistent/tty"}, false, no_port},
        walk_case{"machine_space_and_sign", {"-m", " +2", "-v", " 1", "/nonexistent/tty"}, false, no_port},
        walk_case{"unknown_options_and_lone_dash", {"-x", "-q", "-", "-rb", "/nonexistent/tty"}, false, no_port},
        walk_case{"repeated_flags", {"-r", "-r", "-b", "-b", "/nonexistent/tty"}, false, no_port},
        walk_case{"update_needs_the_port_too", {"-u", "/dev/ttyACM9", "/nonexistent/tty"}, false, no_port},
        walk_case{"port_not_last", {"/nonexistent/tty", "-r"}, true, ""},
        walk_case{"stray_argument_before_port", {"extra", "/nonexistent/tty"}, true, ""},
        walk_case{"flag_alone", {"-r"}, true, ""},
        walk_case{"last_argument_is_an_option", {"-b", "-r"}, true, ""},
        walk_case{"o_glued_takes_next_argument", {"-ofile", "/nonexistent/tty"}, true, ""},
        walk_case{"value_missing", {"-o"}, true, ""},
        walk_case{"update_value_missing", {"/nonexistent/tty", "-u"}, true, ""},
        walk_case{"stray_argument_after_range_ok", {"-m", "1", "stray", "/nonexistent/tty"}, true, ""}),
    [](const ::testing::TestParamInfo<walk_case> &param_info) { return std::string(param_info.param.what); });

struct request_case {
    const char *what;
    std::vector<std::string> args;
    std::string out;  // standard output, exactly
    std::string err;  // standard error, exactly
    int status;
};

// gtest prints a failing parameter with this function, so a report shows the case's name instead
// of the bytes of the struct.
void PrintTo(const request_case &c, std::ostream *os)
{
    *os << c.what;
}

const std::string version_text = "zolvik 1.0.0\nfirmware v2.4\n";

class cli_request : public cli, public ::testing::WithParamInterface<request_case> {};

// --help and --version where an option may stand before the port answer on
// standard output and end with status 0; as the value of an option or after
// the port, the walk goes on as it always has.
TEST_P(cli_request, streams_and_status)
{
    const request_case &c = GetParam();
    process_result r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // None of these runs may create the default output file, whether it answered the request or
    // failed.
    EXPECT_FALSE(file_exists(dir.file("output.dmp")));
}

// An option that takes a value swallows --help or --version as its value: after -o the walk
// reaches the port, and after -u no port remains, so the usage text and status 1 follow. Options
// that only begin with these words are passed over like unknown ones.
INSTANTIATE_TEST_SUITE_P(
    cases, cli_request,
    ::testing::Values(
        request_case{"help", {"--help"}, banner + usage_text(ZOLVIK_BINARY), "", 0},
        request_case{"help_after_options", {"-r", "-m", "1", "-o", "x.dmp", "--help"},
                     banner + usage_text(ZOLVIK_BINARY), "", 0},
        request_case{"help_before_the_port", {"--help", "/nonexistent/tty"}, banner + usage_text(ZOLVIK_BINARY), "", 0},
        request_case{"help_before_a_bad_value", {"--help", "-m", "3"}, banner + usage_text(ZOLVIK_BINARY), "", 0},
        request_case{"help_after_a_bad_value", {"-m", "3", "--help"}, banner + usage_text(ZOLVIK_BINARY), "", 0},
        request_case{"version", {"--version"}, version_text, "", 0},
        request_case{"version_before_the_port", {"-b", "--version", "/nonexistent/tty"}, version_text, "", 0},
        request_case{"first_of_the_two_wins", {"--version", "--help"}, version_text, "", 0},
        request_case{"help_as_the_output_file", {"-o", "--help", "/nonexistent/tty"}, banner, no_port, 1},
        request_case{"version_as_the_bootloader_port", {"-u", "--version"}, banner + usage_text(ZOLVIK_BINARY), "", 1},
        request_case{"help_after_the_port", {"/nonexistent/tty", "--help"}, banner + usage_text(ZOLVIK_BINARY), "", 1},
        request_case{"help_after_a_stray_argument", {"stray", "--help"}, banner + usage_text(ZOLVIK_BINARY), "", 1},
        request_case{"longer_option_is_ignored", {"--helpful", "--versions", "/nonexistent/tty"}, banner, no_port, 1}),
    [](const ::testing::TestParamInfo<request_case> &param_info) { return std::string(param_info.param.what); });

TEST_F(cli, help_and_version_fail_when_standard_output_cannot_be_written)
{
    for (const char *request : {"--help", "--version"}) {
        child_setup setup;
        // Standard output is set up so that writes to it fail; the request must then end with
        // status 1 rather than 0.
        setup.out = child_output::full;
        process_result r = process_run_with({ZOLVIK_BINARY, request}, dir.path(), setup);
        EXPECT_EQ(r.status, 1) << request;
    }
}

// The existing default output is refused before the -u update or the port is tried, and its
// content is left as it was.
TEST_F(cli, existing_default_output_refused_before_the_update)
{
    ASSERT_TRUE(file_write(dir.file("output.dmp"), "keep"));
    process_result r = run({"-u", "/dev/ttyACM9", "/nonexistent/tty"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "Output file \"output.dmp\" exists.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_read(dir.file("output.dmp")), "keep");
}

TEST_F(cli, option_value_is_the_next_argument_even_with_a_dash)
{
    // A file named "-r" proves that -o took "-r" as its value instead of reading it as a flag.
    ASSERT_TRUE(file_write(dir.file("-r"), ""));
    process_result r = run({"-o", "-r", "/nonexistent/tty"});
    EXPECT_EQ(r.err, "Output file \"-r\" exists.\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(cli, last_output_option_wins)
{
    ASSERT_TRUE(file_write(dir.file("first.dmp"), ""));
    // Only the last -o is checked: first.dmp exists, but here the run reaches the port.
    process_result second_free = run({"-o", "first.dmp", "-o", "second.dmp", "/nonexistent/tty"});
    EXPECT_EQ(second_free.err, no_port);

    process_result second_taken = run({"-o", "second.dmp", "-o", "first.dmp", "/nonexistent/tty"});
    EXPECT_EQ(second_taken.err, "Output file \"first.dmp\" exists.\n");
    EXPECT_EQ(second_taken.status, 1);
}

// A device file whose reads ignore the port's read time-out (the master side
// of a new pseudo-terminal, which nobody ever writes to) still ends the wait
// for the prompt at its bound of about 5 seconds, instead of hanging.
TEST_F(cli, port_that_never_answers_and_ignores_the_read_time_out_times_out)
{
    child_process child;
    // /dev/ptmx opens a new pseudo-terminal master that nobody writes to, so nothing ever answers
    // the tool.
    ASSERT_TRUE(child_start(&child, {ZOLVIK_BINARY, "/dev/ptmx"}, dir.path()));
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    // 300 looks 100 ms apart bound the wait at about 30 s.
    for (int i = 0; i < 300 && !ended; i++) {
        // Looked at without reaping it: child_finish collects it.
        siginfo_t info = {};
        // WNOWAIT leaves the ended child unreaped, so child_finish can still collect its status
        // and streams.
        ended = waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child.pid;
        if (!ended)
            usleep(100000);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child still running is killed, so that child_finish cannot hang and the assertion below
    // reports the hang.
    if (!ended)
        kill(child.pid, SIGKILL);
    process_result r = child_finish(&child);
    ASSERT_TRUE(ended) << "the tool was still waiting after 30 s";
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "Timed out synchronizing with device.\n");
    EXPECT_EQ(r.status, 1);
    // At least 4 s shows that the tool waited out its bound and did not give up at once.
    EXPECT_GE(seconds, 4.0);
    EXPECT_FALSE(file_exists(dir.file("output.dmp")));
}

// A path given by the user reaches the terminal with its control bytes
// escaped: a file name cannot clear the screen or retitle the window.
TEST_F(cli, control_bytes_in_the_paths_given_are_escaped_in_messages)
{
    // The name holds ESC [2J, a clear-screen sequence; messages show the ESC as \x1B.
    ASSERT_TRUE(file_write(dir.file("a\x1b[2Jb.dmp"), ""));
    struct {
        std::vector<std::string> args;
        std::string err;
    } const rows[] = {
        {{dir.file("no\x1b]0;owned\x07port")}, "Unable to open port " + dir.file("no\\x1B]0;owned\\x07port") + ".\n"},
        {{"-o", "a\x1b[2Jb.dmp", "/dev/null"}, "Output file \"a\\x1B[2Jb.dmp\" exists.\n"},
    };
    for (const auto &row : rows) {
        process_result r = run(row.args);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(cli, port_that_is_not_a_terminal_cannot_be_configured)
{
    // /dev/null opens but is not a terminal, so the failure comes at configuring the port, after
    // it was opened.
    process_result r = run({"/dev/null"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "Unable to reconfigure port /dev/null.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir.file("output.dmp")));
}

}  // namespace
