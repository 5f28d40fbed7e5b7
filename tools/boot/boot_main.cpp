// zolvik-bootsim: the device's bootloader on a pty, for running the programmer
// without hardware.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "boot.h"
#include "user_text.h"
#include "stop.h"
#include "tool_cli.h"
#include "tool_streams.h"

namespace {

// A stop signal ends the session: the handler only notes it, boot_serve
// asks between its polls.
bool bootsim_stopped()
{
    return stop_requested() != 0;
}

const char bootsim_program[] = "zolvik-bootsim";

void bootsim_usage(FILE *out)
{
    fputs("usage: zolvik-bootsim --link PATH [--save FILE] [--record FILE]\n"
          "                      [--hang-up-after N] [--timeout SECONDS]\n"
          "Serves one programmer session as an ATmega32U4 AVR109 bootloader on a\n"
          "pty linked at PATH, starting with erased flash, until the programmer\n"
          "closes the port, the time-out passes or a stop signal arrives.\n"
          "  --save FILE         write the 32 KB flash to FILE at the end\n"
          "  --record FILE       write the commands received to FILE, one a line\n"
          "  --hang-up-after N   vanish on the Nth flash block, unacknowledged\n"
          "  --timeout SECONDS   give up after this long (default: never)\n"
          "  --help              show this text\n"
          "  --version           show the program's version\n",
          out);
}

// Parses a non-negative decimal number; -1 if it is not one.
int bootsim_number(const char *text)
{
    // Leading white space and a sign are taken by strtol; errno catches overflow, end == text an
    // empty word, *end a tail such as "12x", and the cap of 1000000 keeps a timeout times 1000
    // within an int (1000000 s gives 1000000000 ms).
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1000000)
        return -1;
    return static_cast<int>(value);
}

// Indexed by the end code that boot_serve returns, so the entries follow the order of those codes,
// with BOOT_END_ERROR last.
const char *const bootsim_end_names[] = {"programmer closed the port", "hung up", "timed out", "stopped",
                                         "error"};

// The long options start at 256, above any byte, so none can be confused with the '?' that
// getopt_long returns for an unknown word; with an empty short-option string, 'h' comes only from
// --help.
enum bootsim_option : int {
    bootsim_opt_help = 'h',
    bootsim_opt_link = 256,
    bootsim_opt_version,
    bootsim_opt_save,
    bootsim_opt_record,
    bootsim_opt_hang_up_after,
    bootsim_opt_timeout,
};

const struct option bootsim_options[] = {
    {"help", no_argument, nullptr, bootsim_opt_help},
    {"version", no_argument, nullptr, bootsim_opt_version},
    {"link", required_argument, nullptr, bootsim_opt_link},
    {"save", required_argument, nullptr, bootsim_opt_save},
    {"record", required_argument, nullptr, bootsim_opt_record},
    {"hang-up-after", required_argument, nullptr, bootsim_opt_hang_up_after},
    {"timeout", required_argument, nullptr, bootsim_opt_timeout},
    {nullptr, 0, nullptr, 0},
};

// Turns a getopt value back into its long name for an error message, as in "--timeout 0".
const char *bootsim_option_name(int option)
{
    for (const struct option *o = bootsim_options; o->name != nullptr; ++o)
        if (o->val == option)
            return o->name;
    return "?";
}

// The flash and the log are large: kept out of the stack.
boot_device bootsim_device;

// The command line: the emulator's options and the files to write at the end.
struct bootsim_settings {
    // Zero hang-up count and zero time-out mean neither applies, the "never" of the usage text.
    boot_options options = {nullptr, 0, 0, nullptr};
    const char *save_path = nullptr;
    const char *record_path = nullptr;
};

// Reads the command line. Returns -1 to go on, else the exit status.
int bootsim_parse(int argc, char **argv, bootsim_settings *s)
{
    // getopt_long prints nothing itself, so an unknown option or a missing argument reaches the
    // default case and is reported once, in the programs' shared form.
    opterr = 0;
    for (int option; (option = getopt_long(argc, argv, "", bootsim_options, nullptr)) != -1;) {
        switch (option) {
        case bootsim_opt_help:
            bootsim_usage(stdout);
            return 0;
        case bootsim_opt_version:
            tool_print_version(bootsim_program);
            return 0;
        case bootsim_opt_link:
            s->options.link_path = optarg;
            break;
        case bootsim_opt_save:
            s->save_path = optarg;
            break;
        case bootsim_opt_record:
            s->record_path = optarg;
            break;
        case bootsim_opt_hang_up_after:
        case bootsim_opt_timeout:
            // A zero and a bad word (-1) are both refused here: "--timeout 0" is a usage error,
            // not an endless session.
            if (bootsim_number(optarg) <= 0) {
                char text[512];
                snprintf(text, sizeof text, "--%s %s", bootsim_option_name(option), optarg);
                return tool_usage_error(bootsim_program, "bad argument", text);
            }
            // The time-out is given in seconds and kept in milliseconds: "--timeout 30" becomes
            // 30000.
            if (option == bootsim_opt_timeout)
                s->options.timeout_ms = bootsim_number(optarg) * 1000;
            else
                s->options.hang_up_after_blocks = bootsim_number(optarg);
            break;
        default:
            return tool_usage_error(bootsim_program, "bad argument", argv[optind - 1]);
        }
    }
    // Any word left after the options is refused, since the program takes none.
    if (optind < argc)
        return tool_usage_error(bootsim_program, "bad argument", argv[optind]);
    if (s->options.link_path == nullptr)
        return tool_usage_error(bootsim_program, "--link PATH is needed", nullptr);
    return -1;
}

// A file of the session could not be written: PROG: FILE: what: why.
void bootsim_write_failed(const char *path)
{
    // errno is read before fprintf can change it; the callers clear it first, so a zero means the
    // write failed without a system error.
    const int error = errno;
    fprintf(stderr, "zolvik-bootsim: %s: cannot write: %s\n", user_text_shown(path).text,
            error != 0 ? strerror(error) : "a short write");
}

// Says how the session ended and writes the flash and the commands.
int bootsim_finish(const bootsim_settings &s, const boot_device *device, int end)
{
    fprintf(stderr, "zolvik-bootsim: %s; %u blocks written, %u read, %zu commands%s\n",
            bootsim_end_names[end], device->blocks_written, device->blocks_read, device->log_count,
            device->exited ? ", left the bootloader" : "");
    if (end == BOOT_END_ERROR)
        fprintf(stderr, "zolvik-bootsim: %s\n", device->error);
    // An error gives 1, a stop gives 128 plus the signal that stop_requested reports (SIGINT, 2,
    // gives 130), any other end 0; a failed save below still turns it to 1.
    int status = end == BOOT_END_ERROR ? 1 : end == BOOT_END_STOPPED ? tool_stop_status(stop_requested()) : 0;
    errno = 0;
    // The flash and the commands are written however the session ended, error and stop included.
    if (s.save_path != nullptr && !boot_save_flash(device, s.save_path)) {
        bootsim_write_failed(s.save_path);
        status = 1;
    }
    errno = 0;
    if (s.record_path != nullptr && !boot_save_log(device, s.record_path)) {
        bootsim_write_failed(s.record_path);
        status = 1;
    }
    return status;
}

int bootsim_run(int argc, char **argv)
{
    static bootsim_settings settings;
    int parsed = bootsim_parse(argc, argv, &settings);
    if (parsed >= 0)
        return parsed;

    settings.options.stopped = bootsim_stopped;
    // Lives until bootsim_run returns, so it covers the session and the final writes.
    stop_signals_guard stop_signals;

    boot_device *device = &bootsim_device;
    if (!boot_open(device, &settings.options)) {
        fprintf(stderr, "zolvik-bootsim: %s\n", device->error);
        return 1;
    }
    // The programmer is pointed at the link path; the pty's own name is shown beside it.
    fprintf(stderr, "zolvik-bootsim: bootloader on %s (pty %s)\n", settings.options.link_path, device->slave_path);
    int end = boot_serve(device);
    // The port is closed before the summary, which only reads the counters and log that remain in
    // the device.
    boot_close(device);
    return bootsim_finish(settings, device, end);
}

}  // namespace

int main(int argc, char **argv)
{
    // Runs before the pty or any file is opened, so that none of them can take descriptor 0, 1 or
    // 2.
    if (!tool_streams_start(bootsim_program))
        return 1;
    // Comes last, since it closes standard output; a failed write there turns the status into 1.
    return tool_streams_finish(bootsim_program, bootsim_run(argc, argv));
}
