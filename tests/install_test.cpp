// Installing like a Linux tool: the install tree that `cmake --install`
// makes, the programs run from it, the manual pages, the Debian package that
// cpack builds, and the bash completion.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

const std::string banner = "ZOLVIK utilities, rel 1.0.0\n\n";
const std::string source_dir = ZOLVIK_SOURCE_DIR;

// The lines of a text.
std::vector<std::string> install_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// The companion programs of this build, from a comma-separated list.
std::vector<std::string> install_companions()
{
    std::vector<std::string> names;
    std::string list = ZOLVIK_COMPANIONS;
    size_t begin = 0;
    while (begin < list.size()) {
        size_t end = list.find(',', begin);
        if (end == std::string::npos)
            end = list.size();
        if (end > begin)
            names.push_back(list.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

// Whether a companion program is part of this build.
bool install_builds(const std::string &program)
{
    std::vector<std::string> names = install_companions();
    return std::find(names.begin(), names.end(), program) != names.end();
}

// Every program that is installed: the tool and its companions.
std::vector<std::string> install_programs()
{
    std::vector<std::string> programs = {"zolvik"};
    for (const std::string &name : install_companions())
        programs.push_back(name);
    return programs;
}

// The manual page of program as installed: the source's, with the project's
// version filled in where it stands.
std::string install_man_page(const std::string &program)
{
    std::string page = file_read(source_dir + "/man/" + program + ".1");
    const std::string mark = "@PROJECT_VERSION@";
    EXPECT_NE(page.find(mark), std::string::npos) << program;
    for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at))
        page.replace(at, mark.size(), ZOLVIK_VERSION);
    return page;
}

// The names of the files in dir that end with suffix, sorted.
std::vector<std::string> install_list(const std::string &dir, const std::string &suffix)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The programs that have a manual page in the source: the page's name
// without ".1".
std::vector<std::string> install_man_pages()
{
    std::vector<std::string> pages;
    for (const std::string &name : install_list(source_dir + "/man", ".1"))
        pages.push_back(name.substr(0, name.size() - 2));
    return pages;
}

// What the tool prints with no arguments, invoked as program.
void install_expect_usage(const std::string &program)
{
    process_result r = process_run({program}, ".");
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.err, "") << program;
    EXPECT_EQ(r.out.rfind(banner + "Firmware version included: v", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nUsage:\n   " + program + " [options] <communication port>\n"), std::string::npos)
        << r.out;
}

// One install of the build tree into a fresh prefix, shared by the tests of a
// process.
class install : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix_ = new temp_dir;
        install_result_ = new process_result(
            process_run({ZOLVIK_CMAKE_COMMAND, "--install", ZOLVIK_BUILD_DIR, "--prefix", prefix_->path()}, "."));
    }

    static void TearDownTestSuite()
    {
        delete install_result_;
        delete prefix_;
        install_result_ = nullptr;
        prefix_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_EQ(install_result_->status, 0) << install_result_->out << install_result_->err;
    }

    static std::string installed(const std::string &relative) { return prefix_->file(relative); }

    static temp_dir *prefix_;
    static process_result *install_result_;
};

temp_dir *install::prefix_ = nullptr;
process_result *install::install_result_ = nullptr;

TEST_F(install, puts_every_file_where_the_system_looks_for_it)
{
    std::vector<std::string> expected = {
        "share/bash-completion/completions/zolvik",
        "share/doc/zolvik/README.md",
    };
    for (const std::string &program : install_programs()) {
        expected.push_back("bin/" + program);
        expected.push_back("share/man/man1/" + program + ".1");
    }
    for (const std::string &file : expected)
        EXPECT_TRUE(file_exists(installed(file))) << file;

    for (const std::string &program : install_programs())
        EXPECT_EQ(access(installed("bin/" + program).c_str(), X_OK), 0) << program;
    for (const std::string &program : install_programs())
        EXPECT_EQ(file_read(installed("share/man/man1/" + program + ".1")), install_man_page(program)) << program;
    EXPECT_EQ(file_read(installed("share/bash-completion/completions/zolvik")),
              file_read(source_dir + "/completion/zolvik"));
    // bash-completion loads a command's completion from the file of its name.
    for (const std::string program : {"zolvik-dmp", "zolvik-tape", "zolvik-sim", "zolvik-bootsim"}) {
        if (install_builds(program)) {
            EXPECT_EQ(file_read(installed("share/bash-completion/completions/" + program)),
                      file_read(source_dir + "/completion/" + program))
                << program;
        }
    }
}

TEST_F(install, installed_zolvik_prints_its_usage_and_fails)
{
    install_expect_usage(installed("bin/zolvik"));

    process_result r = process_run({installed("bin/zolvik"), "-m", "3", "/dev/ttyACM0"}, ".");
    EXPECT_EQ(r.err, "Valid machine type values are 0-2.\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(install, installed_zolvik_answers_version_with_the_project_version)
{
    process_result r = process_run({installed("bin/zolvik"), "--version"}, ".");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("zolvik " + std::string(ZOLVIK_VERSION) + "\nfirmware v", 0), 0u) << r.out;
}

// Every command and long option that zolvik-dmp's help lists is offered by
// the installed completion.
TEST_F(install, installed_completion_offers_every_command_and_option_of_zolvik_dmp)
{
    if (!install_builds("zolvik-dmp"))
        GTEST_SKIP() << "zolvik-dmp is not part of this build";
    process_result help = process_run({installed("bin/zolvik-dmp"), "--help"}, ".");
    ASSERT_EQ(help.status, 0);
    std::string script = "source \"$0\" || exit 9\n"
                         "printf '%s\\n' \"$_zolvik_dmp_commands\" \"$_zolvik_dmp_options\"\n";
    process_result lists = process_run(
        {"bash", "--norc", "--noprofile", "-c", script, installed("share/bash-completion/completions/zolvik-dmp")}, ".");
    ASSERT_EQ(lists.status, 0) << lists.err;
    std::vector<std::string> offered = install_lines(lists.out);
    ASSERT_EQ(offered.size(), 2u) << lists.out;
    const std::string commands = " " + offered[0] + " ";
    const std::string options = " " + offered[1] + " ";

    int seen = 0;
    for (const std::string &line : install_lines(help.out)) {
        for (const std::string lead : {"Usage: zolvik-dmp ", "       zolvik-dmp "}) {
            if (line.rfind(lead, 0) != 0)
                continue;
            std::string command = line.substr(lead.size(), line.find(' ', lead.size()) - lead.size());
            EXPECT_NE(commands.find(" " + command + " "), std::string::npos) << command;
            ++seen;
        }
    }
    for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < help.out.size() && std::islower(static_cast<unsigned char>(help.out[end])))
            ++end;
        if (end == at + 2)
            continue;  // "--" alone, which ends the options
        EXPECT_NE(options.find(" " + help.out.substr(at, end - at) + " "), std::string::npos)
            << help.out.substr(at, end - at);
        ++seen;
    }
    EXPECT_GT(seen, 5) << help.out;
}

// The installed completion of zolvik-tape, with the installed program on
// the PATH, offers the option of every loader that the program lists, and
// every long option of its help, and nothing else.
TEST_F(install, installed_completion_offers_the_loaders_zolvik_tape_lists)
{
    if (!install_builds("zolvik-tape"))
        GTEST_SKIP() << "zolvik-tape is not part of this build";
    process_result list = process_run({installed("bin/zolvik-tape"), "--list-loaders"}, ".");
    ASSERT_EQ(list.status, 0) << list.err;
    process_result help = process_run({installed("bin/zolvik-tape"), "--help"}, ".");
    ASSERT_EQ(help.status, 0) << help.err;

    std::vector<std::string> expected = {"-o"};
    for (const std::string &line : install_lines(list.out))
        expected.push_back("--" + line.substr(0, line.find('\t')));
    ASSERT_GE(expected.size(), 4u) << list.out;
    for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < help.out.size() &&
               (std::isalnum(static_cast<unsigned char>(help.out[end])) || help.out[end] == '-'))
            ++end;
        expected.push_back(help.out.substr(at, end - at));
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

    std::string script = "source \"$0\" || exit 9\n"
                         "PATH=\"$1:$PATH\"; COMP_WORDS=(zolvik-tape -); COMP_CWORD=1; _zolvik_tape || exit 8\n"
                         "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
    process_result offered = process_run({"bash", "--norc", "--noprofile", "-c", script,
                                          installed("share/bash-completion/completions/zolvik-tape"), installed("bin")},
                                         ".");
    ASSERT_EQ(offered.status, 0) << offered.err;
    EXPECT_EQ(offered.err, "");
    EXPECT_EQ(install_lines(offered.out), expected) << offered.out;
}

TEST_F(install, installed_companions_answer_help)
{
    for (const std::string &program : install_companions()) {
        process_result r = process_run({installed("bin/" + program), "--help"}, ".");
        EXPECT_EQ(r.status, 0) << program << r.err;
        std::string out = r.out;
        for (char &c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(out.rfind("usage: " + program + " ", 0), 0u) << program << ": " << r.out;
    }
}

TEST_F(install, companion_pages_document_every_long_option_of_their_help)
{
    for (const std::string &program : install_companions()) {
        process_result help = process_run({installed("bin/" + program), "--help"}, ".");
        std::string page = file_read(installed("share/man/man1/" + program + ".1"));
        int options = 0;
        for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
            size_t end = at + 2;
            while (end < help.out.size() && (std::islower(static_cast<unsigned char>(help.out[end])) ||
                                             help.out[end] == '-'))
                ++end;
            // In roff every dash of an option is written "\-".
            std::string roff;
            for (size_t i = at; i < end; ++i)
                roff += help.out[i] == '-' ? "\\-" : std::string(1, help.out[i]);
            ++options;
            EXPECT_NE(page.find(roff), std::string::npos) << program << ": " << help.out.substr(at, end - at);
        }
        EXPECT_GT(options, 0) << program << ": " << help.out;
    }
}

TEST_F(install, installed_tool_dumps_from_the_installed_emulator)
{
    std::vector<std::string> companions = install_companions();
    bool have_sim = false;
    for (const std::string &name : companions)
        have_sim = have_sim || name == "zolvik-sim";
    if (!have_sim)
        GTEST_SKIP() << "zolvik-sim is not part of this build";

    temp_dir work;
    std::string link = work.file("ttyZOLVIK0");
    child_process sim;
    ASSERT_TRUE(child_start(&sim, {installed("bin/zolvik-sim"), "--link", link}, work.path()));
    for (int i = 0; i < 200 && !file_exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));

    process_result r = process_run({installed("bin/zolvik"), "-o", "demo.dmp", link}, work.path());
    process_result device = child_finish(&sim);

    EXPECT_EQ(r.status, 0) << r.out << r.err << device.err;
    EXPECT_EQ(r.out.rfind(banner + "Reading data from " + link + ".\nPress PLAY on tape... OK.\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Finished!\nTotal bytes saved: "), std::string::npos) << r.out;
    EXPECT_EQ(file_read(work.file("demo.dmp")).substr(0, 12), "ZOLV-TAP-RAW");
    EXPECT_EQ(device.status, 0) << device.err;
}

// The manual pages, as the source holds them.
class man_page : public ::testing::TestWithParam<std::string> {};

TEST_P(man_page, renders_without_warnings)
{
    std::string page = source_dir + "/man/" + GetParam() + ".1";
    ASSERT_TRUE(file_exists(page)) << page;
    ASSERT_TRUE(require_program("groff", "groff-base"));
    ASSERT_TRUE(require_program("man", "man-db"));

    process_result groff = process_run({"groff", "-man", "-ww", "-z", page}, ".");
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.out + groff.err, "");

    process_result man = process_run({"man", "--warnings", "-l", page}, ".", {"MANWIDTH=80", "LC_ALL=C"});
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    // The page names its program in its NAME section.
    EXPECT_NE(man.out.find("NAME\n       " + GetParam() + " "), std::string::npos) << man.out;
}

INSTANTIATE_TEST_SUITE_P(pages, man_page, ::testing::ValuesIn(install_man_pages()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 c = c == '-' ? '_' : c;
                             return name;
                         });

TEST(man_page_zolvik, documents_every_option_of_the_usage_text)
{
    // The options are the lines "   -X..." of the usage text; each needs an
    // entry ".B \-X" or ".BI \-X" in the page.
    process_result usage = process_run({ZOLVIK_BINARY}, ".");
    std::string page = file_read(source_dir + "/man/zolvik.1");
    int options = 0;
    for (const std::string &line : install_lines(usage.out)) {
        if (line.rfind("   -", 0) != 0)
            continue;
        std::string flag = "\\-" + line.substr(4, 1);
        ++options;
        bool documented = page.find("\n.B " + flag + "\n") != std::string::npos ||
                          page.find("\n.BI " + flag + " ") != std::string::npos;
        EXPECT_TRUE(documented) << "no entry for " << line;
    }
    EXPECT_EQ(options, 6) << usage.out;

    // And the sections a reader looks for.
    for (const char *section : {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "FILES", "DUMP FILE FORMAT", "EXAMPLES"})
        EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
}

TEST(man_page_zolvik, see_also_names_every_companion_page)
{
    std::string page = file_read(source_dir + "/man/zolvik.1");
    size_t see_also = page.find("\n.SH SEE ALSO\n");
    ASSERT_NE(see_also, std::string::npos);
    std::string section = page.substr(see_also);
    for (const std::string &name : install_man_pages()) {
        if (name == "zolvik")
            continue;
        std::string roff = "\n.BR ";
        for (char c : name)
            roff += c == '-' ? "\\-" : std::string(1, c);
        roff += " (1)";
        EXPECT_NE(section.find(roff), std::string::npos) << name;
    }
}

// The Debian package, built by cpack from this build tree into a fresh
// directory.
class package : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(require_program("dpkg-deb", "dpkg"));
        process_result r = process_run({ZOLVIK_CPACK_COMMAND, "-G", "DEB", "-B", out.path(), "--config",
                                        std::string(ZOLVIK_BUILD_DIR) + "/CPackConfig.cmake"},
                                       out.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> debs = install_list(out.path(), ".deb");
        ASSERT_EQ(debs.size(), 1u) << r.out;
        deb = out.file(debs[0]);
    }

    std::string field(const std::string &name)
    {
        process_result r = process_run({"dpkg-deb", "-f", deb, name}, ".");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    temp_dir out;
    std::string deb;
};

TEST_F(package, control_fields_name_version_maintainer_and_dependencies)
{
    EXPECT_EQ(field("Package"), "zolvik\n");
    EXPECT_EQ(field("Version"), std::string(ZOLVIK_VERSION) + "\n");
    EXPECT_NE(field("Maintainer"), "\n");
    EXPECT_NE(field("Maintainer").find('@'), std::string::npos);
    std::string depends = field("Depends");
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libstdc++6"), std::string::npos) << depends;
    EXPECT_EQ(field("Recommends"), "avrdude, bash-completion\n");
    std::string name = deb.substr(deb.rfind('/') + 1);
    EXPECT_EQ(name.rfind("zolvik_" + std::string(ZOLVIK_VERSION) + "_", 0), 0u) << name;
}

TEST_F(package, lists_the_programs_man_pages_and_completion_under_usr)
{
    process_result r = process_run({"dpkg-deb", "-c", deb}, ".");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = {"./usr/share/bash-completion/completions/zolvik"};
    for (const std::string program : {"zolvik-dmp", "zolvik-tape", "zolvik-sim", "zolvik-bootsim"}) {
        if (install_builds(program))
            expected.push_back("./usr/share/bash-completion/completions/" + program);
    }
    for (const std::string &program : install_programs()) {
        expected.push_back("./usr/bin/" + program);
        expected.push_back("./usr/share/man/man1/" + program + ".1");
    }
    for (const std::string &path : expected) {
        // "dpkg-deb -c" lists like "tar -tv": the path ends each line.
        EXPECT_NE(r.out.find(" " + path + "\n"), std::string::npos) << path << " not in\n" << r.out;
    }
    // Files belong to root, as installed by dpkg.
    for (const std::string &line : install_lines(r.out))
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
}

TEST_F(package, extracts_into_a_staging_directory_and_runs)
{
    temp_dir staging;
    process_result r = process_run({"dpkg-deb", "-x", deb, staging.path()}, ".");
    ASSERT_EQ(r.status, 0) << r.err;
    install_expect_usage(staging.file("usr/bin/zolvik"));
    EXPECT_EQ(file_read(staging.file("usr/share/man/man1/zolvik.1")), install_man_page("zolvik"));
}

TEST_F(package, installs_with_dpkg_into_a_staging_root)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dpkg installs as root only";
    temp_dir root;
    for (const char *dir : {"var", "var/lib", "var/lib/dpkg", "var/lib/dpkg/updates", "var/lib/dpkg/info"})
        ASSERT_EQ(mkdir(root.file(dir).c_str(), 0755), 0) << dir;
    ASSERT_TRUE(file_write(root.file("var/lib/dpkg/status"), ""));

    // The staging root has no C library registered: its dependencies are
    // known to be missing there.
    process_result r = process_run({"dpkg", "--root=" + root.path(), "--force-depends", "--force-bad-path",
                                    "--log=/dev/null", "-i", deb},
                                   ".");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    install_expect_usage(root.file("usr/bin/zolvik"));

    process_result status = process_run({"dpkg", "--root=" + root.path(), "-s", "zolvik"}, ".");
    EXPECT_NE(status.out.find("Status: install ok installed\n"), std::string::npos) << status.out;
    r = process_run({"dpkg", "--root=" + root.path(), "--force-bad-path", "--log=/dev/null", "-r", "zolvik"}, ".");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(root.file("usr/bin/zolvik")));
}

// The bash completion, sourced into a bash whose completion function, the one
// registered for the command in the first word, is called with the words of
// a command line; the replies come back one a line.
class completion : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(file_write(dir.file("tape side A.dmp"), ""));
        ASSERT_TRUE(file_write(dir.file("tape side B.dmp"), ""));
        ASSERT_TRUE(file_write(dir.file("notes.txt"), ""));
        ASSERT_EQ(mkdir(dir.file("dev").c_str(), 0755), 0);
        for (const char *name : {"ttyACM0", "ttyACM1", "ttyUSB0", "ttyS0", "null"})
            ASSERT_TRUE(file_write(dir.file("dev/") + name, ""));
    }

    // The replies for words, the last of them being completed. With
    // fake_ports, the ports come from dir/dev instead of /dev.
    std::vector<std::string> complete(const std::vector<std::string> &words, bool fake_ports = true)
    {
        std::string script = "source \"$0\" || exit 9\n";
        if (fake_ports)
            script += "_zolvik_port_patterns=(\"$PWD/dev/ttyACM*\" \"$PWD/dev/ttyUSB*\")\n";
        // Programs in dir/bin come first, as zolvik-tape does for its loaders.
        script += "PATH=\"$PWD/bin:$PATH\"\n";
        script += "registered=$(complete -p \"$1\") || exit 7; function=${registered##* -F }; function=${function%% *}\n"
                  "COMP_WORDS=(\"${@:1}\"); COMP_CWORD=$(($# - 1)); \"$function\" || exit 8\n"
                  "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
        std::string program = words.empty() ? "zolvik" : words[0];
        std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-c", script,
                                         source_dir + "/completion/" + program};
        argv.insert(argv.end(), words.begin(), words.end());
        process_result r = process_run(argv, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> replies;
        for (const std::string &line : install_lines(r.out)) {
            if (!line.empty())
                replies.push_back(line);
        }
        return replies;
    }

    std::string port(const char *name) { return dir.file("dev/") + name; }

    temp_dir dir;
};

TEST_F(completion, options_and_their_values)
{
    struct {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    } cases[] = {
        {{"zolvik", "-"}, {"-b", "-m", "-o", "-r", "-u", "-v"}},
        {{"zolvik", "-r", "-"}, {"-b", "-m", "-o", "-r", "-u", "-v"}},
        {{"zolvik", "-m", ""}, {"0", "1", "2"}},
        {{"zolvik", "-m", "2"}, {"2"}},
        {{"zolvik", "-v", ""}, {"0", "1"}},
        {{"zolvik", "-b", "-v", "1"}, {"1"}},
        {{"zolvik", "-o", "tape"}, {"tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik", "-o", "n"}, {"notes.txt"}},
        // Only the character after the dash counts: -ofile is -o.
        {{"zolvik", "-ofile", "tape side A"}, {"tape side A.dmp"}},
        {{"zolvik", "-mx", ""}, {"0", "1", "2"}},
        // The word after -o is its value even when it looks like an option,
        // so the one after that is the port.
        {{"zolvik", "-o", "-m", ""}, {port("ttyACM0"), port("ttyACM1"), port("ttyUSB0")}},
        {{"zolvik", "-o", "-m", "-"}, {"-b", "-m", "-o", "-r", "-u", "-v"}},
        {{"zolvik", "--"}, {"--help", "--version"}},
        {{"zolvik", "--v"}, {"--version"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(complete(c.words), c.expected) << ::testing::PrintToString(c.words);
}

TEST_F(completion, port_from_the_serial_devices_then_any_path)
{
    struct {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    } cases[] = {
        {{"zolvik", ""}, {port("ttyACM0"), port("ttyACM1"), port("ttyUSB0")}},
        {{"zolvik", "-o", "x.dmp", port("ttyA")}, {port("ttyACM0"), port("ttyACM1")}},
        {{"zolvik", "-m", "1", port("ttyU")}, {port("ttyUSB0")}},
        {{"zolvik", "-u", ""}, {port("ttyACM0"), port("ttyACM1"), port("ttyUSB0")}},
        {{"zolvik", "-u", port("ttyACM1")}, {port("ttyACM1")}},
        {{"zolvik", "-u", port("ttyACM1"), port("ttyACM0")}, {port("ttyACM0")}},
        // No device matches what was typed: any path, such as the link of
        // the device emulator.
        {{"zolvik", port("ttyS")}, {port("ttyS0")}},
        {{"zolvik", "no"}, {"notes.txt"}},
        {{"zolvik", "-u", "no"}, {"notes.txt"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(complete(c.words), c.expected) << ::testing::PrintToString(c.words);
}

TEST_F(completion, zolvik_dmp_commands_files_options_and_their_values)
{
    ASSERT_TRUE(file_write(dir.file("game.tap"), ""));
    ASSERT_TRUE(file_write(dir.file("picture.svg"), ""));
    const std::vector<std::string> options = {"--bin",   "--force", "--help",    "--json", "--log", "--machine",
                                              "--svg",   "--version", "--video", "-d",     "-o"};
    struct {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    } cases[] = {
        {{"zolvik-dmp", ""}, {"compare", "dmp", "extract", "files", "histogram", "info", "names", "tap"}},
        {{"zolvik-dmp", "h"}, {"histogram"}},
        {{"zolvik-dmp", "-"}, options},
        {{"zolvik-dmp", "--m"}, {"--machine"}},
        // The input: a dump or a tape image, only a tape image for dmp and
        // only a dump for tap; directories to walk into. files, extract and
        // compare take several.
        {{"zolvik-dmp", "info", ""}, {"dev", "game.tap", "tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-dmp", "tap", ""}, {"dev", "tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-dmp", "files", "game.tap", "t"}, {"tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-dmp", "compare", "game.tap", "t"}, {"tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-dmp", "extract", "game.tap", "t"}, {"tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-dmp", "extract", "game.tap", "-d", ""}, {"dev"}},
        {{"zolvik-dmp", "histogram", "tape side B"}, {"tape side B.dmp"}},
        {{"zolvik-dmp", "dmp", ""}, {"dev", "game.tap"}},
        {{"zolvik-dmp", "names", "tape side A.dmp", ""}, {"--help", "--json", "--machine", "--version", "--video"}},
        // Option values.
        {{"zolvik-dmp", "dmp", "game.tap", "--machine", ""}, {"c16", "c64", "vic20"}},
        {{"zolvik-dmp", "dmp", "game.tap", "--video", "n"}, {"ntsc"}},
        {{"zolvik-dmp", "histogram", "x.dmp", "--bin", ""}, {}},
        {{"zolvik-dmp", "histogram", "x.dmp", "--svg", ""}, {"dev", "picture.svg"}},
        {{"zolvik-dmp", "tap", "x.dmp", "-o", "n"}, {"notes.txt"}},
        // The word after an option that takes a value is that value, even
        // when it names a command.
        {{"zolvik-dmp", "-o", "out.tap", "tap", ""}, {"dev", "tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-dmp", "-o", "info", "d"}, {"dmp"}},
        {{"zolvik-dmp", "--machine", "c64", "dmp", "g"}, {"game.tap"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(complete(c.words), c.expected) << ::testing::PrintToString(c.words);
}

// After the command, zolvik-dmp's completion offers the options that the
// command takes, as the program itself tells them: an option that it does
// not take is refused as "... is for ..." before the input is looked at.
TEST_F(completion, zolvik_dmp_options_of_each_command_are_those_it_takes)
{
    const std::vector<std::string> commands = complete({"zolvik-dmp", ""});
    ASSERT_GE(commands.size(), 7u);
    const std::vector<std::string> options = complete({"zolvik-dmp", "-"});
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        std::vector<std::string> taken;
        for (const std::string &option : options) {
            std::vector<std::string> argv = {ZOLVIK_DMP_BINARY, command, "none.dmp", option};
            // A value for those that take one; -o for the commands that need it.
            if (option == "-o" || option == "-d" || option == "--svg")
                argv.push_back("x");
            else if (option == "--machine" || option == "--video" || option == "--bin")
                argv.push_back(option == "--machine" ? "c64" : option == "--video" ? "pal" : "4");
            if (option != "-o")
                argv.insert(argv.end(), {"-o", "x"});
            process_result r = process_run(argv, dir.path());
            const bool refused_o = option != "-o" && r.err.find("-o is for") != std::string::npos;
            if (refused_o) {
                argv.resize(argv.size() - 2);
                r = process_run(argv, dir.path());
            }
            if (r.err.find(" is for ") == std::string::npos && r.err.find(" are for ") == std::string::npos)
                taken.push_back(option);
        }
        EXPECT_EQ(complete({"zolvik-dmp", command, "tape side A.dmp", "-"}), taken);
        EXPECT_EQ(complete({"zolvik-dmp", "-", command, "tape side A.dmp"}).size(), 0u);
    }
}

// The emulators' completion offers every long option of their help, the
// files of their file options and the kinds of fault.
TEST_F(completion, emulators_offer_their_options_and_files)
{
    ASSERT_TRUE(file_write(dir.file("game.tap"), ""));
    const std::pair<const char *, const char *> programs[] = {
        {"zolvik-sim", ZOLVIK_SIM_BINARY},
        {"zolvik-bootsim", ZOLVIK_BOOTSIM_BINARY},
    };
    for (const auto &[name, binary] : programs) {
        SCOPED_TRACE(name);
        process_result help = process_run({binary, "--help"}, ".");
        ASSERT_EQ(help.status, 0);
        std::vector<std::string> expected;
        for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
            size_t end = at + 2;
            while (end < help.out.size() && (std::islower(static_cast<unsigned char>(help.out[end])) ||
                                             help.out[end] == '-'))
                ++end;
            expected.push_back(help.out.substr(at, end - at));
        }
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_GT(expected.size(), 4u);
        EXPECT_EQ(complete({name, "--"}), expected);
        EXPECT_EQ(complete({name, "--link", "-"}), std::vector<std::string>{}) << "a path, not an option";
    }
    struct {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    } cases[] = {
        {{"zolvik-sim", "--tape", ""}, {"dev", "game.tap", "tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-sim", "--dump", "t"}, {"tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-sim", "--fault", "s"}, {"silent", "split="}},
        {{"zolvik-sim", "--record", "n"}, {"notes.txt"}},
        {{"zolvik-sim", "--sessions", ""}, {}},
        {{"zolvik-bootsim", "--save", "n"}, {"notes.txt"}},
        {{"zolvik-bootsim", "--timeout", ""}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(complete(c.words), c.expected) << ::testing::PrintToString(c.words);
}

// zolvik-tape asks the program being completed for its loaders: here a
// stand-in whose table has a row the real one lacks, so that a list of
// options written into the completion shows.
TEST_F(completion, zolvik_tape_loaders_from_the_program_files_and_values)
{
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    ASSERT_TRUE(file_write(dir.file("bin/zolvik-tape"),
                           "#!/bin/sh\n"
                           "[ \"$1\" = --list-loaders ] || exit 1\n"
                           "printf 'rom\\tROM loader\\tc64,vic20,c16\\t2\\tpulse-pair\\tlsb-first\\n'\n"
                           "printf 'newload\\tNew loader\\tc64\\t1\\tpulse-per-bit\\tmsb-first\\n'\n"));
    ASSERT_EQ(chmod(dir.file("bin/zolvik-tape").c_str(), 0755), 0);
    ASSERT_TRUE(file_write(dir.file("game.tap"), ""));
    const std::vector<std::string> options = {
        "--bad-checksum", "--boot", "--cut", "--damage", "--demo", "--force", "--framing", "--from-tap", "--gap", "--glitch",
        "--help", "--jitter", "--list-loaders", "--machine", "--mode", "--newload", "--no-boot", "--no-header",
        "--noise", "--rom", "--seed", "--seq", "--size", "--speed", "--start",
        "--stop", "--trailing-gap", "--type", "--version", "--video", "--wow", "-o"};
    struct {
        std::vector<std::string> words;
        std::vector<std::string> expected;
    } cases[] = {
        {{"zolvik-tape", ""}, options},
        {{"zolvik-tape", "-"}, options},
        {{"zolvik-tape", "--n"}, {"--newload", "--no-boot", "--no-header", "--noise"}},
        {{"zolvik-tape", "--rom", "A", "--boot", ""}, {}},
        {{"zolvik-tape", "--rom", "A", "--framing", ""}, {}},
        {{"zolvik-tape", "-o", "x.dmp", "--rom", "A", "--size", "9", "--r"}, {"--rom"}},
        // The dump to write, the image to convert, and the values of the
        // options that have a fixed set.
        {{"zolvik-tape", "-o", ""}, {"bin", "dev", "tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-tape", "-o", "t"}, {"tape side A.dmp", "tape side B.dmp"}},
        {{"zolvik-tape", "-o", "x.dmp", "--from-tap", ""}, {"bin", "dev", "game.tap"}},
        {{"zolvik-tape", "--machine", ""}, {"c16", "c64", "vic20"}},
        {{"zolvik-tape", "--video", "p"}, {"pal"}},
        {{"zolvik-tape", "--mode", ""}, {"0", "1", "2", "3"}},
        // A file's name, and the other values that are numbers or a block
        // and a byte: nothing to offer.
        {{"zolvik-tape", "--newload", ""}, {}},
        {{"zolvik-tape", "--rom", "A", "--damage", ""}, {}},
        // The word after an option that takes a value is that value, even
        // when it looks like an option, a loader's too.
        {{"zolvik-tape", "--newload", "-o", "--d"}, {"--damage", "--demo"}},
        {{"zolvik-tape", "--type", "--machine", "--vi"}, {"--video"}},
        {{"zolvik-tape", "--demo", "-o", "t"}, {"tape side A.dmp", "tape side B.dmp"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(complete(c.words), c.expected) << ::testing::PrintToString(c.words);
}

TEST_F(completion, looks_for_ports_in_dev_and_registers_for_zolvik)
{
    std::string script = "source \"$0\" || exit 9\n"
                         "printf '%s\\n' \"${_zolvik_port_patterns[@]}\"\n"
                         "complete -p zolvik\n";
    process_result r = process_run({"bash", "--norc", "--noprofile", "-c", script, source_dir + "/completion/zolvik"},
                                   dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "/dev/ttyACM*\n/dev/ttyUSB*\ncomplete -o default -F _zolvik zolvik\n");

    // With the real patterns, the ports offered are the ones that exist; with
    // no device plugged in, nothing, and bash falls back to file names.
    std::vector<std::string> real;
    process_result devices = process_run({"sh", "-c", "ls -d /dev/ttyACM* /dev/ttyUSB* 2>/dev/null | LC_ALL=C sort"}, ".");
    for (const std::string &line : install_lines(devices.out))
        real.push_back(line);
    EXPECT_EQ(complete({"zolvik", ""}, false), real);
}

// The package script, as a user who cannot install: it stops at once with
// the line that installs what is missing. Run with a PATH that holds only
// the shell and the two tools it needs, so that every package with a program
// is missing whatever this machine has.
TEST(packages_script, without_root_names_the_install_line_and_stops)
{
    temp_dir bin;
    for (const char *tool : {"sh", "id", "grep"}) {
        process_result where = process_run({"sh", "-c", "command -v \"$0\"", tool}, "/");
        ASSERT_EQ(where.status, 0) << tool;
        std::string path = where.out.substr(0, where.out.find('\n'));
        ASSERT_EQ(symlink(path.c_str(), bin.file(tool).c_str()), 0) << tool;
    }
    // A copy that the other user can read wherever the sources are.
    ASSERT_TRUE(file_write(bin.file("packages.sh"), file_read(source_dir + "/tools/packages.sh")));
    ASSERT_EQ(chmod(bin.file("packages.sh").c_str(), 0644), 0);
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    std::vector<std::string> argv = {"env", "PATH=" + bin.path(), "sh", bin.file("packages.sh"), "build", "fuzz"};
    if (geteuid() == 0)
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    process_result r = process_run(argv, "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Missing packages. Install them with:\n    sudo apt-get install cmake make g++ clang\n");
}

}  // namespace
