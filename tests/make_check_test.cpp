// The developer's entry points: make check asks for the packages of every
// stage once, before it builds anything, and tools/packages.sh names the
// clang run-time of the clang that is installed.

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "process.h"

namespace {

const std::string source_dir = ZOLVIK_SOURCE_DIR;

std::vector<std::string> make_check_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// What make check would run, in order: the package check comes first, once,
// for the build, the tests and the fuzz targets together.
TEST(make_check, checks_every_package_once_before_it_runs_anything)
{
    ASSERT_TRUE(require_program("make", "make"));
    // Run as a make of its own, whatever make runs the tests: a parent's
    // flags and level would make it name the directories it enters.
    process_result r = process_run(
        {"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make", "--no-print-directory", "-n", "check"},
        source_dir);
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> lines = make_check_lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("sh tools/packages.sh build test fuzz", lines[0]);
    int checks = 0;
    for (const std::string &line : lines)
        checks += line.find("packages.sh") != std::string::npos;
    EXPECT_EQ(1, checks) << r.out;
}

// As a user who is not root, on a system without any of the packages that
// dpkg is asked about, and with clang 17 installed: one line names them all,
// the run-time library of clang 17 among them.
TEST(make_check, names_the_runtime_of_the_installed_clang)
{
    temp_dir bin;
    const std::pair<const char *, const char *> fakes[] = {
        {"id", "#!/bin/sh\necho 1000\n"},
        {"dpkg-query", "#!/bin/sh\nexit 1\n"},
        {"clang++", "#!/bin/sh\n[ \"$1\" = -dumpversion ] && echo 17.0.6\n"},
    };
    for (const auto &[name, script] : fakes) {
        ASSERT_TRUE(file_write(bin.file(name), script));
        ASSERT_EQ(0, chmod(bin.file(name).c_str(), 0755));
    }
    process_result r = process_run({"sh", source_dir + "/tools/packages.sh", "build", "test", "fuzz"}, bin.path(),
                                   {"PATH=" + bin.path() + ":/usr/bin:/bin"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    std::vector<std::string> lines = make_check_lines(r.err);
    ASSERT_EQ(2u, lines.size()) << r.err;
    EXPECT_EQ("Missing packages. Install them with:", lines[0]);
    const std::string install = lines[1] + " ";
    for (const char *package : {"libgtest-dev", "libclang-rt-17-dev"})
        EXPECT_NE(std::string::npos, install.find(std::string(" ") + package + " ")) << install;
    EXPECT_EQ(std::string::npos, install.find("libclang-rt-14-dev")) << install;
}

}  // namespace
