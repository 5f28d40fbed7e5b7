// zolvik: dumps a tape through the ZOLVIK tape sampler, or updates its firmware.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "dump.h"
#include "port_holders.h"
#include "serial.h"
#include "std_streams.h"
#include "update.h"
#include "user_text.h"
#include "version.h"

namespace {

const char *const main_version = zolvik_version;
const char *const main_default_output = "output.dmp";
const char *const main_example_port = "/dev/ttyACM0";
constexpr int main_console_timeout_seconds = 5;

void main_print_usage(const char *program)
{
    std::printf("Firmware version included: v%d.%d\n", ZOLVIK_FIRMWARE_MAJOR, ZOLVIK_FIRMWARE_MINOR);
    std::puts("\nUsage:");
    std::printf("   %s [options] <communication port>\n", program);
    std::puts("\nOptions:");
    std::puts("   -o <filename.dmp>: Output filename (defaults to \"output.dmp\")");
    std::puts("   -m <machine type>: 0 = C64/Generic, 1 = VIC20, 2 = C16");
    std::puts("   -v <video standard>: 0 = PAL, 1 = NTSC");
    std::puts("   -r: set the first active edge to rising (default is falling)");
    std::puts("   -b: set both signal edges as active after the first one (default is single)");
    std::puts("\nAdmin tasks:");
    std::puts("   -u <bootloader port>: Update the ZOLVIK firmware");
    std::puts("\nExamples:");
    std::printf("   %s -o \"The Untouchables.dmp\" %s\n", program, main_example_port);
    std::printf("   %s -r -o \"MSX Batman Side B.dmp\" %s\n", program, main_example_port);
    std::printf("   %s -m 2 -b -o \"C16 FL.dmp\" %s\n", program, main_example_port);
}

// What the command line asks for besides a dump or an update.
enum class main_request { run, help, version };

// --help or --version where an option may stand, before the port: the values
// of -o, -u, -m and -v are skipped as the option walk skips them, so that
// "-o --help" still names an output file. The first of the two wins.
main_request main_find_request(int argc, char **argv)
{
    for (int i = 1; i < argc && argv[i][0] == '-';) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0)
            return main_request::help;
        if (std::strcmp(arg, "--version") == 0)
            return main_request::version;
        char option = arg[1];
        i += option == 'o' || option == 'u' || option == 'm' || option == 'v' ? 2 : 1;
    }
    return main_request::run;
}

// Reads a decimal integer the way "%d" scans it: leading white space and a
// sign are accepted, trailing characters are ignored, and without digits the
// value is left as it was. A number beyond the range of int becomes INT_MIN,
// which every range test refuses, rather than wrapping into range.
void main_scan_int(const char *text, int *value)
{
    char *end = nullptr;
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (end == text)
        return;
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        parsed = INT_MIN;
    *value = static_cast<int>(parsed);
}

// Where the device shows up: a USB CDC ACM serial port.
const char *const main_port_pattern = "/dev/ttyACM*";

// The group to join for the port at path: the one that owns it when its
// members may read and write it, and it is not root's, which is no group to
// join for a port; else none.
const struct group *main_port_group(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return nullptr;
    return getgrgid(st.st_gid);
}

// Tells a person at a terminal what to do about a port that cannot be opened:
// join the group that may use it, or pick one of the ports that are there.
void main_explain_open_failure(const char *port, int error)
{
    if (error == EACCES || error == EPERM) {
        const struct group *owner = main_port_group(port);
        if (owner != nullptr)
            std::fprintf(stderr, "Permission denied: %s belongs to the group %s; join it with "
                         "\"sudo usermod -aG %s $USER\" and log in again.\n", port, owner->gr_name, owner->gr_name);
        else
            std::fprintf(stderr, "Permission denied: ask for read and write access to %s.\n", port);
        return;
    }
    if (error != ENOENT && error != ENOTDIR)
        return;
    glob_t found;
    if (glob(main_port_pattern, 0, nullptr, &found) != 0 || found.gl_pathc == 0) {
        std::fprintf(stderr, "No such port, and no %s port is present: is the ZOLVIK plugged in?\n", main_port_pattern);
    } else {
        std::fputs("No such port. Ports that look like the ZOLVIK:", stderr);
        for (size_t i = 0; i < found.gl_pathc; ++i)
            std::fprintf(stderr, " %s", found.gl_pathv[i]);
        std::fputc('\n', stderr);
    }
    globfree(&found);
}

// What the command line asks for.
struct main_options {
    const char *output_path = nullptr;
    const char *bootloader_port = nullptr;
    const char *port = nullptr;
    int machine_type = 0;
    int video_standard = 0;
    int first_edge = 1;
    int single_edge = 1;
    bool update = false;
};

enum class main_walk {
    ok,
    usage,    // the usage text is due
    refused,  // a value out of range, said on standard error
};

// Takes one option of the walk. False when its value is out of range, after
// saying so.
bool main_take_option(main_options *o, char option, const char *value)
{
    switch (option) {
    case 'b':
        o->single_edge = 0;
        return true;
    case 'r':
        o->first_edge = 0;
        return true;
    case 'o':
        o->output_path = value;
        return true;
    case 'u':
        o->update = true;
        o->bootloader_port = value;
        return true;
    case 'm':
        main_scan_int(value, &o->machine_type);
        if (static_cast<unsigned>(o->machine_type) > 2) {
            std::fputs("Valid machine type values are 0-2.\n", stderr);
            return false;
        }
        return true;
    case 'v':
        main_scan_int(value, &o->video_standard);
        if (static_cast<unsigned>(o->video_standard) > 1) {
            std::fputs("Valid video standard values are 0-1.\n", stderr);
            return false;
        }
        return true;
    default:
        return true;  // unknown options and a lone dash are passed over
    }
}

// Walks the options up to the port, the last argument. Each option is told by
// its first letter; -o, -u, -m and -v take the next argument as their value,
// a later option replaces an earlier one, and unknown options and a lone dash
// are passed over.
main_walk main_walk_options(int argc, char **argv, main_options *out)
{
    for (int i = 1;;) {
        if (i >= argc)
            return main_walk::usage;
        const char *arg = argv[i];
        if (arg[0] != '-') {
            if (i != argc - 1)
                return main_walk::usage;
            out->port = arg;
            break;
        }
        char option = arg[1];
        bool takes_value = option == 'o' || option == 'u' || option == 'm' || option == 'v';
        if (takes_value && i + 1 >= argc)
            return main_walk::usage;  // no value and no port after it
        const char *value = takes_value ? argv[i + 1] : nullptr;
        i += takes_value ? 2 : 1;
        if (!main_take_option(out, option, value))
            return main_walk::refused;
    }
    if (out->output_path == nullptr)
        out->output_path = main_default_output;
    return main_walk::ok;
}

// Other programs that hold the port open would take the device's bytes: the
// run is refused, naming them, before anything is sent. Returns true when
// there are none.
bool main_port_is_ours(int fd, const char *port)
{
    port_holder holders[4];
    int count = port_find_holders(fd, holders, 4);
    if (count <= 0)
        return true;
    std::fprintf(stderr, "Unable to use port %s: it is also open in", user_text_shown(port).text);
    int shown = count < 4 ? count : 4;
    for (int i = 0; i < shown; i++)
        std::fprintf(stderr, "%s process %d (%s)", i == 0 ? "" : ",", static_cast<int>(holders[i].pid),
                     holders[i].name);
    if (count > shown)
        std::fprintf(stderr, " and %d more", count - shown);
    std::fprintf(stderr, ", which would take the device's bytes. Close %s (or end it: kill %d) and try again.\n",
                 count == 1 ? "that program" : "those programs", static_cast<int>(holders[0].pid));
    return false;
}

// Opens the port for this run alone, runs the dump or the update on it, and
// puts it back as it was found.
int main_run(const main_options &o)
{
    const char *output_path = o.output_path;
    const char *port = o.port;
    const bool update = o.update;
    // The names as the messages show them, control bytes escaped.
    const user_text shown_port = user_text_shown(port);
    if (access(output_path, F_OK) == 0) {
        std::fprintf(stderr, "Output file \"%s\" exists.\n", user_text_shown(output_path).text);
        return 1;
    }

    serial_port serial;
    serial_open_result opened = serial_open_exclusive(port, &serial);
    if (opened != serial_open_result::opened) {
        int error = errno;
        if (opened == serial_open_result::in_use) {
            std::fprintf(stderr, "Unable to open port %s: the port is in use by another program.\n", shown_port.text);
            return 1;
        }
        std::fprintf(stderr, "Unable to open port %s.\n", shown_port.text);
        if (isatty(STDERR_FILENO))
            main_explain_open_failure(port, error);
        return 1;
    }
    int result = 0;
    {
        serial_port_guard closing(&serial);
        if (!serial_configure_port(&serial, console_read_timeout_ms)) {
            std::fprintf(stderr, "Unable to reconfigure port %s.\n", shown_port.text);
            return 1;
        }
        // Only a terminal gets this far: /dev/null, which every daemon holds,
        // is no port.
        if (!main_port_is_ours(serial.fd, port))
            return 1;
        result = update ? request_firmware_update(serial.fd, o.bootloader_port)
                        : dump_tape(serial.fd, port, output_path, o.machine_type, o.video_standard, o.first_edge,
                                    o.single_edge, main_console_timeout_seconds);
        // Our last lines go out before the port is given back.
        std::fflush(stdout);
    }

    if (!std_streams_close_stdout()) {
        std::fputs(result == 1 && !update ? "Standard output could not be written; the dump file is complete.\n"
                                          : "Standard output could not be written.\n",
                   stderr);
        return 1;
    }
    return result == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything is opened: a closed standard stream would otherwise be
    // taken by the port, and the messages would go to the device.
    if (!std_streams_ensure_open())
        return 1;
    // Standard output going away (a closed pipe) must never end a capture:
    // its writes fail instead, and the end of the run reports it.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) must not end a capture without a word
    // either: the write fails with EFBIG and the dump stops as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);

    const char *program = argc > 0 ? argv[0] : "zolvik";
    main_request request = main_find_request(argc, argv);
    if (request == main_request::version) {
        std::printf("zolvik %s\nfirmware v%d.%d\n", main_version, ZOLVIK_FIRMWARE_MAJOR, ZOLVIK_FIRMWARE_MINOR);
        return std_streams_close_stdout() ? 0 : 1;
    }

    std::printf("ZOLVIK utilities, rel %s\n\n", main_version);
    if (request == main_request::help) {
        main_print_usage(program);
        return std_streams_close_stdout() ? 0 : 1;
    }

    main_options options;
    switch (main_walk_options(argc, argv, &options)) {
    case main_walk::usage:
        main_print_usage(program);
        return 1;
    case main_walk::refused:
        return 1;
    case main_walk::ok:
        break;
    }
    return main_run(options);
}
