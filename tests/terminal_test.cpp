// What a person at a terminal sees: the hints after a port that cannot be
// opened, and the live status line of a dump, which must leave the screen
// exactly as the plain output would read.

#include <gtest/gtest.h>

#include <grp.h>

#include <filesystem>
#include <functional>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "sim.h"
#include "status.h"
#include "tape.h"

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

// The group of the port is named only when its members may read and write
// the port and it is not root's; otherwise the user is told to ask for access.
TEST(open_hints, permission_denied_names_a_group_only_when_joining_it_helps)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to open the port as another user";
    const struct group *dialout = getgrnam("dialout");
    if (dialout == nullptr)
        GTEST_SKIP() << "no group dialout on this system";
    temp_dir dir;
    chmod(dir.path().c_str(), 0755);
    // A copy that the other user can run, wherever the build tree lives.
    std::string tool = dir.file("zolvik");
    std::filesystem::copy_file(ZOLVIK_BINARY, tool);
    chmod(tool.c_str(), 0755);
    std::string port = dir.file("ttyACM0");
    ASSERT_TRUE(file_write(port, ""));
    const std::string ask = "Permission denied: ask for read and write access to " + port + ".\n";
    struct row {
        gid_t group;
        mode_t mode;
        std::string hint;
    };
    const row rows[] = {
        {dialout->gr_gid, 0660,
         "Permission denied: " + port + " belongs to the group dialout; join it with "
         "\"sudo usermod -aG dialout $USER\" and log in again.\n"},
        {dialout->gr_gid, 0600, ask},  // the group may not use it
        {dialout->gr_gid, 0640, ask},
        {0, 0660, ask},  // root's group is no group to join
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.mode);
        SCOPED_TRACE(r.group);
        ASSERT_EQ(chown(port.c_str(), 0, r.group), 0);
        ASSERT_EQ(chmod(port.c_str(), r.mode), 0);
        process_result p = process_run(
            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool, port}, dir.path(), {}, true);
        EXPECT_EQ(p.err, "Unable to open port " + port + ".\n" + r.hint);
        EXPECT_EQ(p.status, 1);
    }
}

// Runs a command in a detached tmux session and shows its screen; the
// window can be narrowed or widened while the command runs.
class tmux_screen {
public:
    tmux_screen(const std::string &dir) : name_("zolvik-test-" + std::to_string(getpid())), dir_(dir) {}
    ~tmux_screen() { process_run({"tmux", "-L", name_, "kill-server"}, dir_); }

    // The command runs under /bin/sh, given to tmux as the program to run and
    // as SHELL, not under the user's login shell, which may be nologin.
    bool start(const std::string &command, int columns)
    {
        return process_run({"tmux", "-L", name_, "-f", "/dev/null", "new-session", "-d", "-x",
                            std::to_string(columns), "-y", "30", "/bin/sh", "-c", command + "; sleep 600"},
                           dir_, {"SHELL=/bin/sh"})
                   .status == 0;
    }

    bool resize(int columns)
    {
        return process_run({"tmux", "-L", name_, "resize-window", "-x", std::to_string(columns)}, dir_).status == 0;
    }

    // The screen; with history, the lines scrolled off it too, and each
    // line that the terminal wrapped joined into one.
    std::string capture(bool history)
    {
        std::vector<std::string> argv = {"tmux", "-L", name_, "capture-pane", "-p"};
        if (history)
            argv.insert(argv.end(), {"-J", "-S", "-"});
        return process_run(argv, dir_).out;
    }

private:
    std::string name_;
    std::string dir_;
};

// How a dump is watched: the width of the window, a command run before the
// tool (one that fills the screen puts the tool's lines on the bottom row),
// whether the screens include the history, and what to do at each new
// screen, such as resize the window.
struct dump_view {
    int columns = 100;
    std::string before;
    bool history = false;
    std::function<void(tmux_screen &, const std::string &)> on_screen;
};

// Runs the tool on a port served by the device emulator with opt, in a tmux
// screen, and returns every different screen seen until the tool ended
// (the shell then prints "status=<exit status>"); empty when it cannot run.
std::vector<std::string> screens_of_a_dump(const sim_options &opt, const dump_view &view = {})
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
    std::string before = view.before.empty() ? "" : view.before + "; ";
    if (!screen.start(before + ZOLVIK_BINARY + " " + link + "; echo status=$?", view.columns)) {
        ADD_FAILURE() << "tmux did not start";
        return seen;
    }
    for (int i = 0; i < 600 && (seen.empty() || seen.back().find("status=") == std::string::npos); ++i) {
        usleep(50000);
        std::string now = screen.capture(view.history);
        if (seen.empty() || seen.back() != now) {
            seen.push_back(now);
            if (view.on_screen)
                view.on_screen(screen, now);
        }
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

// The screen without the lines of the tape check, which a dump on a terminal
// prints to standard error as each file of the tape ends and after the end:
// what is left is the plain transcript of standard output. The summary,
// wider than the window when it lists stretches, wraps onto the rows up to
// the totals that follow it.
std::string without_tape_check(const std::string &screen)
{
    std::string kept;
    size_t begin = 0;
    bool in_summary = false;
    while (begin < screen.size()) {
        size_t end = screen.find('\n', begin);
        end = end == std::string::npos ? screen.size() : end + 1;
        std::string line = screen.substr(begin, end - begin);
        in_summary = line.rfind("Tape check: ", 0) == 0 || (in_summary && line.rfind("Total bytes saved: ", 0) != 0);
        if (line.rfind("File: ", 0) != 0 && !in_summary)
            kept += line;
        begin = end;
    }
    return kept;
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
    const std::string last = without_port(without_tape_check(seen.back()));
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

// The count of seconds while waiting for PLAY stands behind the prompt: in a
// narrow window it is shortened to what fits the room left on that row,
// "(N s)", never cut inside a word nor wrapped onto a row of its own.
TEST(status_line, wait_count_behind_the_prompt_fits_a_narrow_window)
{
    ASSERT_TRUE(require_program("tmux", "tmux"));
    sim_options opt = {};
    opt.open_timeout_ms = 15000;
    opt.play_delay_ms = 2500;
    dump_view view;
    view.columns = 30;
    std::vector<std::string> seen = screens_of_a_dump(opt, view);
    ASSERT_FALSE(seen.empty());

    bool counted = false;
    for (const std::string &seen_screen : seen) {
        // The tape check's summary gives stretches in seconds too.
        const std::string screen = without_tape_check(seen_screen);
        size_t begin = 0;
        while (begin < screen.size()) {
            size_t end = screen.find('\n', begin);
            end = end == std::string::npos ? screen.size() : end;
            std::string row = screen.substr(begin, end - begin);
            if (row.rfind("Press PLAY on tape... (", 0) == 0) {
                counted = true;
                const std::string count = row.substr(std::string("Press PLAY on tape... ").size());
                EXPECT_TRUE(count.size() >= 5 && count.front() == '(' && count.substr(count.size() - 3) == " s)" &&
                            count.find_first_not_of("0123456789", 1) == count.size() - 3)
                    << "not a whole count: " << count;
            } else {
                EXPECT_EQ(row.find(" s)"), std::string::npos) << "the count wrapped onto a row of its own:\n"
                                                              << screen;
            }
            begin = end + 1;
        }
    }
    EXPECT_TRUE(counted) << "no count seen behind the prompt";
    EXPECT_NE(seen.back().find("status=0"), std::string::npos) << seen.back();
}

// A tape of Turbo Tape 250 files with these names, headers alone with little
// silence between them: about three seconds a file at the tape's own speed.
std::vector<uint8_t> turbo_tape(const std::vector<std::string> &names)
{
    tape_desc tape;
    tape_desc_init(&tape);
    for (const std::string &name : names) {
        tape_file *file = tape_add_file(&tape, TAPE_FORMAT_TT250, reinterpret_cast<const uint8_t *>(name.data()),
                                        name.size());
        if (file == nullptr) {
            ADD_FAILURE() << name;
            continue;
        }
        file->data_size = 0;
        file->gap_ms = 300;
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    std::vector<uint8_t> dump;
    tape_write_dump(pulses, 0, 0, 0, &dump);
    return dump;
}

// The lines of a screen that hold a status line of a streaming dump, which
// shows its rate in "kB/s" or "k/s", and how many rates the screen shows:
// copies of the line that wrapped and scrolled are joined into one line, but
// each brings its rate.
std::vector<std::string> status_lines_of(const std::string &screen, int *rates)
{
    std::string text = without_port(screen);
    std::vector<std::string> lines;
    *rates = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        line.erase(line.find_last_not_of(' ') + 1);
        for (size_t at = line.find("/s"); at != std::string::npos; at = line.find("/s", at + 2))
            ++*rates;
        if (line.find("/s") != std::string::npos)
            lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The window starts 50 columns wide, widens to 100 when the first name is
// out and narrows to 30 when the second is, with the tool's lines on the
// bottom row: the status line follows each width, never wraps (a wrapped
// line scrolls at every draw and stacks copies of itself), and the screen
// ends as the plain transcript with every name.
TEST(status_line, follows_the_window_width_and_never_wraps)
{
    if (process_run({"tmux", "-V"}, "/").status != 0)
        GTEST_SKIP() << "tmux is not installed";
    std::vector<uint8_t> tape = turbo_tape({"FIRST", "SECOND", "THIRD"});
    sim_options opt = {};
    opt.open_timeout_ms = 15000;
    opt.tape_speed = true;
    opt.payload = tape.data();
    opt.payload_size = tape.size();
    dump_view view;
    view.columns = 50;
    view.before = "seq 40";
    view.history = true;
    int columns = 50;
    view.on_screen = [&columns](tmux_screen &screen, const std::string &now) {
        if (columns == 50 && now.find("Filename intercepted: FIRST.") != std::string::npos && screen.resize(100))
            columns = 100;
        else if (columns == 100 && now.find("Filename intercepted: SECOND.") != std::string::npos &&
                 screen.resize(30))
            columns = 30;
    };
    std::vector<std::string> seen = screens_of_a_dump(opt, view);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(columns, 30) << "the window was not resized";

    bool compact_at_50 = false;
    bool full_at_100 = false;
    bool compact_at_30 = false;
    for (const std::string &s : seen) {
        int rates = 0;
        for (const std::string &line : status_lines_of(s, &rates)) {
            compact_at_50 = compact_at_50 || (line.size() <= 49 && ends_with(line, "k/s FIRST"));
            full_at_100 = full_at_100 || (line.find(" saved  tape ") != std::string::npos &&
                                          ends_with(line, " kB/s  last: FIRST"));
            compact_at_30 = compact_at_30 || (line.size() <= 29 && ends_with(line, "k/s THIRD"));
        }
        EXPECT_LE(rates, 1) << "more than one status line:\n" << s;
    }
    EXPECT_TRUE(compact_at_50) << "no compact status line with the name at 50 columns";
    EXPECT_TRUE(full_at_100) << "no full status line with the name once widened to 100 columns";
    EXPECT_TRUE(compact_at_30) << "no compact status line with the name once narrowed to 30 columns";

    std::string numbers;
    for (int i = 1; i <= 40; ++i)
        numbers += std::to_string(i) + "\n";
    const std::string last = without_port(without_tape_check(seen.back()));
    const std::string expected_start = numbers + banner +
                                       "Reading data from PORT.\nPress PLAY on tape... OK.\n"
                                       "Filename intercepted: FIRST.\nFilename intercepted: SECOND.\n"
                                       "Filename intercepted: THIRD.\nFinished!\nTotal bytes saved: " +
                                       std::to_string(tape.size()) + ".\nSucceeded in: ";
    EXPECT_EQ(last.substr(0, expected_start.size()), expected_start) << last;
    EXPECT_EQ(last.find("/s"), std::string::npos) << last;
    EXPECT_NE(last.find("status=0"), std::string::npos) << last;
}

// The status text of a streaming dump: 1:05 into the dump, 280,512 bytes
// saved, 1:05.3 of tape, 3.9 kB/s.
status_figures figures_with(const char *name, int64_t bytes = 280512)
{
    return {65000, bytes, 130600000, 3900.0, name};
}

TEST(status_text, full_layout_when_it_fits_else_compact_and_never_the_last_column)
{
    const std::string full = "1:05  280.5 kB saved  tape 1:05.3  3.9 kB/s  last: INTRO";
    struct {
        int columns;
        status_figures figures;
        std::string expected;
    } cases[] = {
        {100, figures_with("INTRO"), full},
        {static_cast<int>(full.size()) + 1, figures_with("INTRO"), full},
        {static_cast<int>(full.size()), figures_with("INTRO"), "1:05 280k 3.9k/s INTRO"},
        {40, figures_with("INTRO"), "1:05 280k 3.9k/s INTRO"},
        // A long name goes to the compact layout rather than being cut.
        {60, figures_with("0123456789ABCDEF"), "1:05 280k 3.9k/s 0123456789ABCDEF"},
        {50, figures_with(""), "1:05  280.5 kB saved  tape 1:05.3  3.9 kB/s"},
        {30, figures_with("", 12345678), "1:05 12.3M 3.9k/s"},
        {30, figures_with("NAME", 2345678901), "1:05 2.35G 3.9k/s NAME"},
        {12, figures_with("INTRO"), "1:05 280k 3"},
        {1, figures_with("INTRO"), ""},
        {0, figures_with("INTRO"), ""},
    };
    for (const auto &c : cases) {
        char out[160];
        size_t length = status_format(&c.figures, c.columns, out);
        EXPECT_EQ(std::string(out, length), c.expected) << c.columns << " columns";
    }
    // A buffer smaller than the text takes what fits.
    char small[8];
    status_figures f = figures_with("INTRO");
    EXPECT_EQ(std::string(small, status_format(&f, 100, small)), full.substr(0, sizeof small));
}

TEST(status_rate, smooths_chunks_that_come_unevenly)
{
    // 4.2 kB/s on average, drawn every 250 ms with 950 and 1150 bytes in
    // turn: from one draw to the next the rate would swing from 3.8 to 4.6.
    status_rate rate;
    status_rate_reset(&rate, 0, 0);
    int64_t bytes = 0;
    for (int64_t ms = 250; ms <= 10000; ms += 250) {
        bytes += ms % 500 == 0 ? 1150 : 950;
        double per_second = status_rate_per_second(&rate, ms, bytes);
        if (ms >= 4000) {  // the window holds an even number of draws
            EXPECT_NEAR(per_second, 4200.0, 1.0) << ms;
        }
        status_rate_add(&rate, ms, bytes);
    }
}

TEST(status_rate, covers_the_last_seconds_however_often_it_draws)
{
    // Drawn every 50 ms (a name forces draws), 8 kB/s in even seconds and
    // nothing in odd ones: over the last 4 s that is 4 kB/s, while over the
    // last second it would swing from 0 to 8.
    status_rate rate;
    status_rate_reset(&rate, 0, 0);
    int64_t bytes = 0;
    for (int64_t ms = 50; ms <= 12000; ms += 50) {
        bytes += (ms - 50) / 1000 % 2 == 0 ? 400 : 0;
        double per_second = status_rate_per_second(&rate, ms, bytes);
        if (ms >= 5000) {
            EXPECT_NEAR(per_second, 4000.0, 500.0) << ms;
        }
        status_rate_add(&rate, ms, bytes);
    }
}

TEST(status_rate, forgets_what_is_older_than_the_window)
{
    status_rate rate;
    status_rate_reset(&rate, 0, 0);
    int64_t bytes = 0;
    int64_t ms = 0;
    for (; ms < 8000; ms += 250) {  // 10 kB/s
        bytes += 2500;
        status_rate_add(&rate, ms + 250, bytes);
    }
    for (; ms < 13000; ms += 250) {  // then 2 kB/s
        bytes += 500;
        status_rate_add(&rate, ms + 250, bytes);
    }
    EXPECT_NEAR(status_rate_per_second(&rate, ms, bytes), 2000.0, 1.0);
    // The tape stopped for 10 s: every sample is older than the window, and
    // the rate runs from the newest.
    EXPECT_EQ(status_rate_per_second(&rate, ms + 10000, bytes), 0.0);
    EXPECT_NEAR(status_rate_per_second(&rate, ms + 10000, bytes + 5000), 500.0, 1e-9);
    // No time since the only sample: no rate.
    status_rate_reset(&rate, 500, 100);
    EXPECT_EQ(status_rate_per_second(&rate, 500, 300), 0.0);
}

}  // namespace
