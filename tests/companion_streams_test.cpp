// The standard streams of the companion programs: a report that cannot be
// written makes the program fail with the reason, and a standard stream that
// was closed when the program started is taken by no file it opens.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "tape.h"

namespace {

class companion_streams : public ::testing::Test {
protected:
    // The demo tape, whose names give "names" lines to print.
    void SetUp() override
    {
        tape_build_demo(&demo, 0, 0, 0);
        ASSERT_TRUE(file_write(dir.file("a.dmp"), std::string(demo.begin(), demo.end())));
    }

    process_result run(const std::vector<std::string> &argv, child_output out)
    {
        child_setup setup;
        setup.out = out;
        return process_run_with(argv, dir.path(), setup);
    }

    temp_dir dir;
    std::vector<uint8_t> demo;
};

// Every program checks that its standard output took everything: on a full
// disk it says so and exits 1, whatever it printed.
TEST_F(companion_streams, a_report_to_a_full_disk_fails_with_the_reason)
{
    struct row {
        const char *program;
        std::vector<std::string> argv;
    };
    const row rows[] = {
        {"zolvik-dmp", {ZOLVIK_DMP_BINARY, "info", "a.dmp"}},
        {"zolvik-dmp", {ZOLVIK_DMP_BINARY, "names", "a.dmp"}},
        {"zolvik-dmp", {ZOLVIK_DMP_BINARY, "histogram", "a.dmp"}},
        {"zolvik-dmp", {ZOLVIK_DMP_BINARY, "tap", "a.dmp", "-o", "a.tap"}},
        {"zolvik-dmp", {ZOLVIK_DMP_BINARY, "--help"}},
        {"zolvik-tape", {ZOLVIK_TAPE_BINARY, "--demo", "-o", "demo.dmp"}},
        {"zolvik-tape", {ZOLVIK_TAPE_BINARY, "--help"}},
        {"zolvik-sim", {ZOLVIK_SIM_BINARY, "--help"}},
        {"zolvik-bootsim", {ZOLVIK_BOOTSIM_BINARY, "--help"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.argv[1]);
        SCOPED_TRACE(r.program);
        process_result p = run(r.argv, child_output::full);
        EXPECT_EQ(1, p.status);
        EXPECT_EQ(std::string(r.program) + ": standard output: No space left on device\n", p.err);
    }
}

// A conversion started with descriptor 1 closed writes its file exactly as
// with standard output open, and its report goes nowhere.
TEST_F(companion_streams, with_standard_output_closed_the_output_file_holds_only_its_data)
{
    process_result p = run({ZOLVIK_DMP_BINARY, "tap", "a.dmp", "-o", "expected.tap"}, child_output::pipe);
    ASSERT_EQ(0, p.status) << p.err;

    struct row {
        std::vector<std::string> argv;
        std::string output;
        std::string expected;
    };
    const row rows[] = {
        {{ZOLVIK_DMP_BINARY, "tap", "a.dmp", "-o", "out.tap"}, "out.tap", file_read(dir.file("expected.tap"))},
        {{ZOLVIK_TAPE_BINARY, "--demo", "-o", "demo.dmp"}, "demo.dmp", std::string(demo.begin(), demo.end())},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.argv[0]);
        p = run(r.argv, child_output::closed);
        EXPECT_EQ(0, p.status) << p.err;
        EXPECT_EQ("", p.err);
        std::string written = file_read(dir.file(r.output));
        EXPECT_EQ(r.expected.size(), written.size());
        EXPECT_TRUE(r.expected == written) << r.output << " differs from the file written with standard output open";
    }
}

}  // namespace
