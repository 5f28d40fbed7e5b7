// zolvik-sim: plays the tape sampler on a pseudo-terminal, so that the host
// tool can dump a tape without the hardware.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>
#include <vector>

#include "sim.h"
#include "sim_tape.h"
#include "stop.h"
#include "tape.h"
#include "tool_cli.h"
#include "tool_streams.h"

namespace {

const char sim_main_usage[] =
    "Usage: zolvik-sim --link PATH [options]\n"
    "Plays the ZOLVIK tape sampler on a pseudo-terminal reached through PATH.\n"
    "\n"
    "  --link PATH        symlink to create for the host (an old symlink is replaced)\n"
    "  --dump FILE        stream FILE (a .dmp: header and samples) on \"u\";\n"
    "                     default: a demo tape with named files of the ROM loader,\n"
    "                     Turbo Tape 250 and Turrican formats, for the line's values\n"
    "  --tape FILE        play FILE on \"u\": a dump (.dmp) as it is, or a tape image\n"
    "                     (.tap) as the dump the device makes of it, told by its\n"
    "                     first bytes; read from the file as it streams\n"
    "  --play-delay MS    wait MS milliseconds for PLAY before the start marker\n"
    "  --tape-speed       stream at the tape's own pace, not as fast as possible\n"
    "  --record FILE      write every byte the host sent to FILE\n"
    "  --sessions N       serve N sessions one after another (0: for ever; default 1)\n"
    "  --host-pid PID     the host process (default: found holding the port)\n"
    "  --timeout MS       longest the host may stall reading (default 10000)\n"
    "  --fault KIND       misbehave on purpose; may be repeated:\n"
    "       silent          never greet, never answer\n"
    "       echo=TEXT       send TEXT instead of each line's echo\n"
    "       text=TEXT       send TEXT as a read of its own before the start marker\n"
    "       restart=N       after N payload blocks, a 64-byte read ending in \"OK\\r\\n\"\n"
    "       hang-up=N       hang up once N payload bytes have been read\n"
    "       error           end with the error marker \"KO!\\r\\n> \"\n"
    "       no-end          send no end marker and stay silent\n"
    "       append          send the marker behind the payload's last block\n"
    "       split=K         K marker bytes (1-6) end the last full 64-byte read\n"
    "     TEXT may use \\r, \\n, \\t, \\\\ and \\xHH.\n"
    "  --help             show this text\n"
    "  --version          show the program's version\n";

const char sim_main_program[] = "zolvik-sim";

// A stop signal ends the session in progress: the emulator hangs up and
// removes its link in normal code.
bool sim_main_stopped()
{
    return stop_requested() != 0;
}

// Parses all of text as a base-10 long within [min, max], both ends included, and writes value
// only on success. For example, "12x" fails at the 'x', "" fails because end stays at text, and a
// value strtol clamps on overflow fails against max. Leading blanks and a sign are accepted, as
// strtol allows them.
bool sim_main_number(const char *text, long min, long max, long *value)
{
    char *end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < min || n > max)
        return false;
    *value = n;
    return true;
}

// Value of one hexadecimal digit in either case, or -1; a '\0' gives -1, so callers can probe p[1]
// and p[2] without reading past the end.
int sim_main_hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Copies text into out, turning \r, \n, \t, \\ and \xHH into their bytes.
bool sim_main_unescape(const char *text, char *out, size_t cap)
{
    // The result must fit cap including its terminating '\0', so cap 256 keeps at most 255 bytes.
    // A trailing lone backslash, an unknown escape or a \x without two hex digits fails. For
    // example, "\x0d" gives 0*16+13 = 13.
    size_t n = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\\') {
            ++p;
            if (*p == 'r')
                c = '\r';
            else if (*p == 'n')
                c = '\n';
            else if (*p == 't')
                c = '\t';
            else if (*p == '\\')
                c = '\\';
            else if (*p == 'x' && sim_main_hex(p[1]) >= 0 && sim_main_hex(p[2]) >= 0) {
                c = static_cast<char>(sim_main_hex(p[1]) * 16 + sim_main_hex(p[2]));
                p += 2;
            } else
                return false;
            // An escape yielding '\0' is refused because the options keep these texts as
            // NUL-terminated strings, which would end early.
            if (c == '\0')
                return false;
        }
        if (n + 1 >= cap)
            return false;
        out[n++] = c;
    }
    out[n] = '\0';
    return true;
}

// The name is everything before the first '=', and it must match a fault's whole name, so
// "silentx" fails. Flag faults must come without a value ("silent=1" fails), and valued ones must
// have a valid value. For example, "split=3" has a name length of 5 and sets end_split 3. Repeated
// faults overwrite: "append" then "split=2" leaves split.
bool sim_main_fault(const char *fault, sim_options *opt, char *echo, char *text, size_t text_cap)
{
    const char *eq = std::strchr(fault, '=');
    // Without '=' the whole argument is the name and value stays nullptr.
    size_t name_length = eq != nullptr ? static_cast<size_t>(eq - fault) : std::strlen(fault);
    const char *value = eq != nullptr ? eq + 1 : nullptr;
    auto is = [&](const char *name) {
        return std::strlen(name) == name_length && std::strncmp(fault, name, name_length) == 0;
    };
    long n = 0;
    if (is("silent") && value == nullptr)
        opt->silent = true;
    else if (is("error") && value == nullptr)
        opt->end_marker = sim_end_marker::ko;
    else if (is("no-end") && value == nullptr)
        opt->end_marker = sim_end_marker::none;
    else if (is("append") && value == nullptr)
        opt->end_form = sim_end_form::appended;
    else if (is("split") && value != nullptr && sim_main_number(value, 1, 6, &n)) {
        opt->end_form = sim_end_form::split;
        opt->end_split = static_cast<int>(n);
    } else if (is("restart") && value != nullptr && sim_main_number(value, 0, 1L << 30, &n)) {
        opt->restart = true;
        opt->restart_after_blocks = static_cast<size_t>(n);
    } else if (is("hang-up") && value != nullptr && sim_main_number(value, 0, 1L << 30, &n)) {
        opt->hang_up = true;
        opt->hang_up_after_bytes = static_cast<size_t>(n);
    } else if (is("echo") && value != nullptr && sim_main_unescape(value, echo, text_cap))
        opt->echo_text = echo;
    else if (is("text") && value != nullptr && sim_main_unescape(value, text, text_cap))
        opt->before_play_text = text;
    else
        return false;
    return true;
}

bool sim_main_load(const char *path, std::vector<unsigned char> *data)
{
    // The caller reports errno after a false return, which comes from fopen or from the failed
    // read.
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    unsigned char buffer[65536];
    size_t n = 0;
    // Appends the file in 64 KiB reads until fread returns 0; a read error is told apart from end
    // of file by ferror below.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data->insert(data->end(), buffer, buffer + n);
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

void sim_main_report(const sim_options *opt, const sim_result *res)
{
    // Prints at most one outcome line, taken in this order of priority, so an error hides every
    // other flag; if none is set, nothing is printed here.
    if (res->error[0] != '\0')
        std::fprintf(stderr, "zolvik-sim: failed: %s\n", res->error);
    else if (res->saw_b)
        std::fprintf(stderr, "zolvik-sim: \"b\" received: the console left for the bootloader\n");
    else if (res->hung_up)
        std::fprintf(stderr, "zolvik-sim: hung up after %zu of %zu payload bytes\n", res->payload_sent,
                     res->payload_size);
    else if (res->ended)
        std::fprintf(stderr, "zolvik-sim: dump of %zu bytes sent (u %d %d %d), then the %s marker\n",
                     res->payload_size, res->mode, res->machine, res->video,
                     opt->end_marker == sim_end_marker::ko ? "error" : "end");
    else if (res->host_left)
        std::fprintf(stderr, "zolvik-sim: the host left (%zu payload bytes sent)\n", res->payload_sent);
    // Only the first SIM_RECORD_SIZE host bytes are kept, so a longer exchange is noted as cut
    // short.
    if (res->host_total > res->host_count)
        std::fprintf(stderr, "zolvik-sim: recorded only the first %zu of %zu bytes from the host\n",
                     res->host_count, res->host_total);
}

// The demo tape, synthesized for the values of each "u" line into the
// buffer given as context.
size_t sim_main_demo(int mode, int machine, int video, const unsigned char **payload, void *context)
{
    // The context is the vector that also holds a --dump file. This is harmless because
    // make_payload only runs when opt.payload is nullptr, which a --dump sets.
    std::vector<unsigned char> *buffer = static_cast<std::vector<unsigned char> *>(context);
    // Cleared on each "u" line, so the returned pointer stays valid only until the next call.
    buffer->clear();
    tape_build_demo(buffer, mode, machine, video);
    *payload = buffer->data();
    return buffer->size();
}

// Serves the sessions one after another (0: for ever), each reported on
// standard error and its host's bytes appended to record. Returns the exit
// status: that of a stop signal when one ended the run.
int sim_main_serve(const sim_options &opt, long sessions, FILE *record)
{
    // One result serves every session; the report and the record read it right after each
    // sim_serve.
    static sim_result res;
    for (long served = 0; sessions == 0 || served < sessions; ++served) {
        sim_pty pty;
        // sim_serve hangs up and removes the link, so each session opens a fresh pty and link.
        if (!sim_pty_open(&pty, opt.link_path)) {
            std::fprintf(stderr, "zolvik-sim: %s\n", pty.error);
            return 1;
        }
        // Lets sim_serve end the session when a stop signal has arrived.
        pty.stopped = sim_main_stopped;
        std::fprintf(stderr, "zolvik-sim: device on %s (pty %s)\n", opt.link_path, pty.slave_path);
        int served_ok = sim_serve(&pty, &opt, &res);
        sim_main_report(&opt, &res);
        // Writes only host_count bytes, at most SIM_RECORD_SIZE per session, one session after
        // another into the same file.
        if (record != nullptr)
            std::fwrite(res.host_bytes, 1, res.host_count, record);
        // This is checked after the report and the record, so the interrupted session is still
        // reported and recorded.
        if (stop_requested() != 0)
            return tool_stop_status(stop_requested());
        // An emulator failure ends the run even with sessions left; the host's leaving alone does
        // not, since sim_serve then returns 1.
        if (!served_ok)
            return 1;
    }
    return 0;
}

// The command line as options: what the emulator plays and how.
struct sim_main_settings {
    // Zero-initialized: no faults, end_marker ok, end_form own_chunk, full 64-byte blocks,
    // host_pid 0 (find the holder), open_timeout_ms 0 (wait for ever) and host_timeout_ms 0
    // (SIM_PTY_TIMEOUT_MS).
    sim_options opt = {};
    // opt.echo_text and opt.before_play_text point into these buffers once an echo= or text= fault
    // is taken.
    char echo[256] = "";
    char text[256] = "";
    const char *dump_path = nullptr;
    const char *tape_path = nullptr;
    const char *record_path = nullptr;
    long sessions = 1;
};

// Codes from 256 up cannot clash with '?' or with any character getopt_long might return. help
// keeps 'h', but the empty short-option string means only --help reaches it.
enum sim_main_option : int {
    sim_opt_help = 'h',
    sim_opt_link = 256,
    sim_opt_version,
    sim_opt_dump,
    sim_opt_tape,
    sim_opt_record,
    sim_opt_play_delay,
    sim_opt_tape_speed,
    sim_opt_sessions,
    sim_opt_host_pid,
    sim_opt_timeout,
    sim_opt_fault,
};

const struct option sim_main_options[] = {
    {"help", no_argument, nullptr, sim_opt_help},
    {"version", no_argument, nullptr, sim_opt_version},
    {"link", required_argument, nullptr, sim_opt_link},
    {"dump", required_argument, nullptr, sim_opt_dump},
    {"tape", required_argument, nullptr, sim_opt_tape},
    {"record", required_argument, nullptr, sim_opt_record},
    {"play-delay", required_argument, nullptr, sim_opt_play_delay},
    {"tape-speed", no_argument, nullptr, sim_opt_tape_speed},
    {"sessions", required_argument, nullptr, sim_opt_sessions},
    {"host-pid", required_argument, nullptr, sim_opt_host_pid},
    {"timeout", required_argument, nullptr, sim_opt_timeout},
    {"fault", required_argument, nullptr, sim_opt_fault},
    {nullptr, 0, nullptr, 0},
};

// Maps an option code back to its long name for error messages, or "?" when no entry has that
// code.
const char *sim_main_option_name(int option)
{
    for (const struct option *o = sim_main_options; o->name != nullptr; ++o)
        if (o->val == option)
            return o->name;
    return "?";
}

// Takes one option and its value; false when the value is not valid.
bool sim_main_take(sim_main_settings *s, int option, const char *value)
{
    long n = 0;
    switch (option) {
    case sim_opt_link:
        s->opt.link_path = value;
        return true;
    case sim_opt_dump:
        s->dump_path = value;
        return true;
    case sim_opt_tape:
        s->tape_path = value;
        return true;
    case sim_opt_record:
        s->record_path = value;
        return true;
    case sim_opt_tape_speed:
        s->opt.tape_speed = true;
        return true;
    case sim_opt_play_delay:
        if (!sim_main_number(value, 0, 3600000, &n))
            return false;
        s->opt.play_delay_ms = static_cast<int>(n);
        return true;
    case sim_opt_sessions:
        return sim_main_number(value, 0, 1L << 30, &s->sessions);
    case sim_opt_host_pid:
        if (!sim_main_number(value, 1, 1L << 30, &n))
            return false;
        s->opt.host_pid = static_cast<pid_t>(n);
        return true;
    case sim_opt_timeout:
        if (!sim_main_number(value, 1, 3600000, &n))
            return false;
        s->opt.host_timeout_ms = static_cast<int>(n);
        return true;
    case sim_opt_fault:
        return sim_main_fault(value, &s->opt, s->echo, s->text, sizeof s->text);
    default:
        return false;
    }
}

int sim_main_run(int argc, char **argv)
{
    // Static, so the echo and text buffers that opt points into last for the whole run.
    static sim_main_settings settings;
    sim_options &opt = settings.opt;
    opterr = 0;  // our own message names the argument
    // The empty short-option string admits only long options; getopt_long also accepts an
    // unambiguous prefix such as --ses.
    for (int option; (option = getopt_long(argc, argv, "", sim_main_options, nullptr)) != -1;) {
        if (option == sim_opt_help) {
            std::fputs(sim_main_usage, stdout);
            return 0;
        }
        if (option == sim_opt_version) {
            tool_print_version(sim_main_program);
            return 0;
        }
        // getopt_long returns '?' for an unknown option or a missing value; argv[optind - 1] is
        // the argument it last consumed.
        if (option == '?')
            return tool_usage_error(sim_main_program, "bad argument", argv[optind - 1]);
        if (!sim_main_take(&settings, option, optarg)) {
            char text[512];
            std::snprintf(text, sizeof text, "--%s %s", sim_main_option_name(option), optarg);
            return tool_usage_error(sim_main_program, "bad argument", text);
        }
    }
    // Any plain argument left after the options is an error; the tool takes none.
    if (optind < argc)
        return tool_usage_error(sim_main_program, "bad argument", argv[optind]);
    const char *dump_path = settings.dump_path;
    const char *record_path = settings.record_path;
    const long sessions = settings.sessions;
    if (opt.link_path == nullptr)
        return tool_usage_error(sim_main_program, "--link PATH is needed", nullptr);
    if (dump_path != nullptr && settings.tape_path != nullptr)
        return tool_usage_error(sim_main_program, "--dump and --tape each give the tape: give one", nullptr);

    std::vector<unsigned char> payload;
    // The demo builder stays installed even with --dump or --tape, but sim_serve calls it only
    // while opt.payload is nullptr.
    opt.make_payload = sim_main_demo;
    opt.payload_context = &payload;
    if (dump_path != nullptr) {
        if (!sim_main_load(dump_path, &payload)) {
            std::fprintf(stderr, "zolvik-sim: %s: cannot read the file: %s\n", dump_path, std::strerror(errno));
            return 1;
        }
        // opt.payload points into the vector, which must not grow or be cleared afterwards;
        // sim_main_demo is never called in this case, so it is not.
        opt.payload = payload.data();
        opt.payload_size = payload.size();
    }
    static sim_tape tape;
    if (settings.tape_path != nullptr) {
        if (!sim_tape_open(&tape, settings.tape_path)) {
            std::fprintf(stderr, "%s: %s: %s\n", sim_main_program, settings.tape_path, tape.error);
            return 1;
        }
        // The tape's bytes are read from the file as they stream, and sim_tape_sent releases those
        // already sent, so memory does not grow with the tape's length.
        opt.payload = tape.bytes;
        opt.payload_size = tape.size;
        opt.payload_sent = sim_tape_sent;
        opt.sent_context = &tape;
    }
    FILE *record = nullptr;
    if (record_path != nullptr) {
        // "wb" creates or empties the file before any session, so every session's bytes land in it
        // in order.
        record = std::fopen(record_path, "wb");
        if (record == nullptr) {
            std::fprintf(stderr, "zolvik-sim: %s: cannot create the file: %s\n", record_path, std::strerror(errno));
            return 1;
        }
    }

    // Held while the sessions run, so that stop_requested reports a stop signal caught during
    // them.
    stop_signals_guard stop_signals;
    int status = sim_main_serve(opt, sessions, record);
    // fclose flushes the buffered record, so a write failure shows up here and turns the status
    // into 1.
    if (record != nullptr && std::fclose(record) != 0) {
        std::fprintf(stderr, "zolvik-sim: %s: cannot write the file: %s\n", record_path, std::strerror(errno));
        status = 1;
    }
    sim_tape_close(&tape);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!tool_streams_start(sim_main_program))
        return 1;
    return tool_streams_finish(sim_main_program, sim_main_run(argc, argv));
}
