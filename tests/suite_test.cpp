// The five programs as one suite: each answers --version with the build's
// version, the companions refuse a wrong command line with one status and
// one pointer to their help, and the emulators, ended by a stop signal, say
// so with the status a shell gives a program the signal killed.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "process.h"

namespace {

TEST(suite, every_program_answers_version_with_the_build_version)
{
    const std::string version = ZOLVIK_VERSION;
    const std::pair<const char *, const char *> programs[] = {
        {"zolvik", ZOLVIK_BINARY},
        {"zolvik-dmp", ZOLVIK_DMP_BINARY},
        {"zolvik-tape", ZOLVIK_TAPE_BINARY},
        {"zolvik-sim", ZOLVIK_SIM_BINARY},
        {"zolvik-bootsim", ZOLVIK_BOOTSIM_BINARY},
    };
    for (const auto &[name, binary] : programs) {
        SCOPED_TRACE(name);
        process_result r = process_run({binary, "--version"}, "/");
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string(name) + " " + version + "\n", r.out.substr(0, r.out.find('\n') + 1));
        EXPECT_EQ("", r.err);
    }
}

// A wrong command line: status 1, nothing on standard output, and on
// standard error "PROGRAM: what..." ending in the one pointer to the help.
TEST(suite, companions_refuse_a_wrong_command_line_alike)
{
    struct row {
        const char *name;
        std::vector<std::string> argv;
    };
    const row rows[] = {
        {"zolvik-dmp", {ZOLVIK_DMP_BINARY, "info", "--bogus"}},
        {"zolvik-dmp", {ZOLVIK_DMP_BINARY}},
        {"zolvik-tape", {ZOLVIK_TAPE_BINARY, "--bogus"}},
        {"zolvik-tape", {ZOLVIK_TAPE_BINARY, "-o", "x.dmp"}},
        {"zolvik-sim", {ZOLVIK_SIM_BINARY, "--bogus"}},
        {"zolvik-sim", {ZOLVIK_SIM_BINARY}},
        {"zolvik-bootsim", {ZOLVIK_BOOTSIM_BINARY, "--bogus"}},
        {"zolvik-bootsim", {ZOLVIK_BOOTSIM_BINARY}},
        {"zolvik-bootsim", {ZOLVIK_BOOTSIM_BINARY, "--link", "x", "--timeout=0"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.argv.back());
        SCOPED_TRACE(r.name);
        process_result p = process_run(r.argv, "/");
        EXPECT_EQ(1, p.status);
        EXPECT_EQ("", p.out);
        const std::string name = r.name;
        EXPECT_EQ(0u, p.err.rfind(name + ": ", 0)) << p.err;
        const std::string pointer = "\nTry '" + name + " --help'.\n";
        ASSERT_GE(p.err.size(), pointer.size()) << p.err;
        EXPECT_EQ(pointer, p.err.substr(p.err.size() - pointer.size())) << p.err;
        EXPECT_EQ(2, std::count(p.err.begin(), p.err.end(), '\n')) << p.err;
    }
}

// The word of a wrong command line that the message quotes is the user's: its
// control bytes are shown as \xHH, so that it cannot clear the screen.
TEST(suite, companions_show_the_control_bytes_of_a_wrong_word_escaped)
{
    struct row {
        std::vector<std::string> argv;
        const char *err;
    };
    const row rows[] = {
        {{ZOLVIK_DMP_BINARY, "info", "a.dmp", "b\x1b[2J.dmp"},
         "zolvik-dmp: one input file only: b\\x1B[2J.dmp\nTry 'zolvik-dmp --help'.\n"},
        {{ZOLVIK_TAPE_BINARY, "--bo\x1b[2Jgus"}, "zolvik-tape: unknown option: --bo\\x1B[2Jgus\nTry 'zolvik-tape --help'.\n"},
        {{ZOLVIK_SIM_BINARY, "--link", "x", "st\x07ray"}, "zolvik-sim: bad argument: st\\x07ray\nTry 'zolvik-sim --help'.\n"},
        {{ZOLVIK_BOOTSIM_BINARY, "--link", "x", "st\nray"},
         "zolvik-bootsim: bad argument: st\\x0Aray\nTry 'zolvik-bootsim --help'.\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.argv[0]);
        process_result p = process_run(r.argv, "/");
        EXPECT_EQ(1, p.status);
        EXPECT_EQ(r.err, p.err);
    }
}

// A stop signal while an emulator waits for its host: the handler only
// notes it, the session ends in normal code, the emulator says so, removes
// its link, saves what it was asked to and exits with 128 plus the signal's
// number.
// A file of the session that cannot be written is named with the reason,
// and the run fails.
TEST(suite, an_emulator_that_cannot_save_names_the_file_and_why)
{
    temp_dir dir;
    const std::string link = dir.file("tty");
    const std::string saved = dir.file("no such folder/flash.bin");
    child_process child;
    ASSERT_TRUE(child_start(&child, {ZOLVIK_BOOTSIM_BINARY, "--link", link, "--save", saved}, dir.path()));
    for (int i = 0; i < 1000 && !file_exists(link); i++)
        usleep(10000);
    ASSERT_TRUE(file_exists(link)) << "no link after 10 s";
    kill(child.pid, SIGTERM);
    process_result p = child_finish(&child);
    EXPECT_EQ(1, p.status) << p.err;
    EXPECT_NE(std::string::npos, p.err.find("zolvik-bootsim: " + saved + ": cannot write: No such file or directory\n"))
        << p.err;
}

TEST(suite, a_stop_signal_ends_an_emulator_with_its_own_status)
{
    struct row {
        const char *name;
        const char *binary;
        const char *says;   // on standard error when stopped
        const char *saves;  // the option of a file written at the end, or none
        std::string saved;  // what that file holds
    };
    const row rows[] = {
        {"zolvik-sim", ZOLVIK_SIM_BINARY, "zolvik-sim: device on ", "--record", ""},
        // The flash, erased.
        {"zolvik-bootsim", ZOLVIK_BOOTSIM_BINARY, "zolvik-bootsim: stopped; 0 blocks written", "--save",
         std::string(32768, '\xFF')},
    };
    for (const row &r : rows) {
        for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
            SCOPED_TRACE(signo);
            SCOPED_TRACE(r.name);
            temp_dir dir;
            const std::string link = dir.file("tty");
            child_process child;
            ASSERT_TRUE(child_start(&child, {r.binary, "--link", link, r.saves, "saved"}, dir.path()));
            for (int i = 0; i < 1000 && !file_exists(link); i++)
                usleep(10000);
            ASSERT_TRUE(file_exists(link)) << "no link after 10 s";
            kill(child.pid, signo);
            process_result p = child_finish(&child);
            EXPECT_EQ(128 + signo, p.status) << p.err;
            EXPECT_NE(std::string::npos, p.err.find(r.says)) << p.err;
            EXPECT_FALSE(file_exists(link)) << "the link was left behind";
            EXPECT_TRUE(file_exists(dir.file("saved")));
            EXPECT_EQ(r.saved, file_read(dir.file("saved")));
        }
    }
}

// A stop signal while a converter waits for its input (a pipe no one writes
// to): the run ends with 128 plus the signal's number, as the emulators'.
TEST(suite, a_stop_signal_ends_a_converter_with_the_same_status)
{
    const std::vector<std::string> rows[] = {
        {ZOLVIK_DMP_BINARY, "info", "pipe"},
        {ZOLVIK_DMP_BINARY, "dmp", "pipe", "-o", "out.dmp"},
        {ZOLVIK_TAPE_BINARY, "--from-tap", "pipe", "-o", "out.dmp"},
    };
    for (const std::vector<std::string> &argv : rows) {
        for (int signo : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(signo);
            SCOPED_TRACE(argv[1]);
            temp_dir dir;
            ASSERT_EQ(0, mkfifo(dir.file("pipe").c_str(), 0600));
            child_process child;
            ASSERT_TRUE(child_start(&child, argv, dir.path()));
            usleep(200 * 1000);
            kill(child.pid, signo);
            process_result p = child_finish(&child);
            EXPECT_EQ(128 + signo, p.status) << p.err;
            EXPECT_FALSE(file_exists(dir.file("out.dmp")));
        }
    }
}

}  // namespace
