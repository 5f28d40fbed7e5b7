// zolvik-dmp: looks into dump files after the capture. Prints a dump's header
// and summary, the file names on it, the distribution of its pulse lengths,
// and converts it to and from "C64-TAPE-RAW" tape images.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "atomic_file.h"
#include "dmp_file.h"
#include "dmp_histogram.h"
#include "dmp_info.h"
#include "dmp_names.h"
#include "dmp_stats.h"
#include "dmp_tap.h"
#include "tape_image.h"
#include "tool_streams.h"

namespace {

const char usage_text[] =
    "Usage: zolvik-dmp info FILE.dmp\n"
    "       zolvik-dmp names FILE.dmp\n"
    "       zolvik-dmp tap FILE.dmp -o OUT.tap\n"
    "       zolvik-dmp dmp IN.tap -o OUT.dmp [--machine M] [--video V]\n"
    "       zolvik-dmp histogram FILE.dmp [--bin N] [--svg OUT.svg]\n"
    "\n"
    "Commands:\n"
    "  info       the header in words, the samples, the tape time and a summary\n"
    "             of the pulse lengths\n"
    "  names      the file names that a live dump prints for the same stream,\n"
    "             each followed by its tape time (mm:ss.s) and sample number\n"
    "  tap        converts the dump to a tape image at its machine's clock:\n"
    "             version 1 for a single-edge dump, version 2 for both edges\n"
    "  dmp        converts a tape image to the dump the device would send\n"
    "  histogram  the pulse lengths as text; with --svg also as a picture with\n"
    "             the classes of the ROM, Turbo Tape 250 and Turrican loaders\n"
    "\n"
    "Options:\n"
    "  -o FILE        the file to write; an existing one is replaced only once\n"
    "                 the whole output is written\n"
    "  --machine M    c64, vic20 or c16 (default: the tape image's own)\n"
    "  --video V      pal or ntsc (default: the tape image's own)\n"
    "  --bin N        pulse values (4 us each) per text row, 1 to 64 (default 4)\n"
    "  --svg FILE     also write the histogram as an SVG picture\n"
    "  --help         this text\n"
    "\n"
    "Exit status: 0 on success, 1 on any error.\n";

const char program[] = "zolvik-dmp";

struct options {
    const char *command;
    const char *input;
    const char *output;  // -o
    const char *svg;     // --svg
    int machine;         // -1: the image's own
    int video;
    int bin;
};

int usage_error(const char *message, const char *detail)
{
    fprintf(stderr, "%s: %s%s%s\n", program, message, detail ? ": " : "", detail ? detail : "");
    fprintf(stderr, "Try '%s --help'.\n", program);
    return 1;
}

// "zolvik-dmp: PATH: MESSAGE", with the system's reason where there is one.
int fail(const char *path, dmp_result result, const dmp_failure *failure)
{
    if ((result == DMP_CANNOT_OPEN || result == DMP_READ_ERROR || result == DMP_WRITE_ERROR) && failure != nullptr &&
        failure->error != 0)
        fprintf(stderr, "%s: %s: %s: %s\n", program, path, dmp_result_text(result), strerror(failure->error));
    else if (result == DMP_BAD_IMAGE && failure != nullptr)
        fprintf(stderr, "%s: %s: %s\n", program, path,
                tape_image_result_text(static_cast<tape_image_result>(failure->image)));
    else
        fprintf(stderr, "%s: %s: %s\n", program, path, dmp_result_text(result));
    return 1;
}

int fail_open(const char *path, dmp_result result, const dmp_reader *reader)
{
    dmp_failure failure = {};
    failure.error = reader->error;
    return fail(path, result, &failure);
}

void warn_header(const char *path, const dmp_header *header)
{
    dmp_result check = dmp_header_check(header);
    if (check != DMP_OK)
        fprintf(stderr, "%s: %s: warning: %s\n", program, path, dmp_result_text(check));
}

int parse_bin(const char *text)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return -1;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || v < 1 || v > 64)
        return -1;
    return static_cast<int>(v);
}

// Refuses to write over the file being read.
bool same_file(const char *a, const char *b)
{
    struct stat sa;
    struct stat sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Opens a conversion's output, which replaces the file at its path only once
// it is whole.
bool open_output(const char *input, const char *output, atomic_file *out)
{
    if (same_file(input, output)) {
        fprintf(stderr, "%s: %s: the output would overwrite the input\n", program, output);
        return false;
    }
    if (!atomic_file_open(out, output)) {
        fprintf(stderr, "%s: %s: cannot create the file: %s\n", program, output, strerror(out->error));
        return false;
    }
    return true;
}

// Puts the output of a successful conversion in place; after a failed one,
// or when the output cannot be completed, the file at its path stays as it
// was.
int finish_output(atomic_file *out, dmp_result result, const char *failed_path, const dmp_failure *failure)
{
    if (result != DMP_OK) {
        atomic_file_discard(out);
        return fail(failed_path, result, failure);
    }
    if (!atomic_file_commit(out)) {
        dmp_failure commit_failure = {};
        commit_failure.error = out->error;
        return fail(out->target.c_str(), DMP_WRITE_ERROR, &commit_failure);
    }
    return 0;
}

int run_info(const options *opt)
{
    dmp_reader in;
    dmp_result result = dmp_open(&in, opt->input);
    if (result != DMP_OK)
        return fail_open(opt->input, result, &in);
    dmp_header header = in.header;
    dmp_stats stats;
    dmp_failure failure;
    result = dmp_stats_scan(&in, &stats, &failure);
    if (result != DMP_OK)
        return fail(opt->input, result, &failure);
    dmp_info_print(opt->input, &header, &stats, stdout);
    tool_streams_flush();
    result = dmp_header_check(&header);
    if (result != DMP_OK)
        return fail(opt->input, result, nullptr);
    return 0;
}

int run_names(const options *opt)
{
    dmp_reader in;
    dmp_result result = dmp_open(&in, opt->input);
    if (result != DMP_OK)
        return fail_open(opt->input, result, &in);
    warn_header(opt->input, &in.header);
    uint64_t names = 0;
    dmp_failure failure;
    result = dmp_names_scan(&in, stdout, &names, &failure);
    tool_streams_flush();
    if (result != DMP_OK)
        return fail(opt->input, result, &failure);
    return 0;
}

int run_tap(const options *opt)
{
    dmp_reader in;
    dmp_result result = dmp_open(&in, opt->input);
    if (result != DMP_OK)
        return fail_open(opt->input, result, &in);
    result = dmp_header_check(&in.header);
    if (result != DMP_OK) {
        dmp_close(&in);
        return fail(opt->input, result, nullptr);
    }
    dmp_header header = in.header;
    atomic_file out;
    atomic_file_guard out_guard(&out);
    if (!open_output(opt->input, opt->output, &out)) {
        dmp_close(&in);
        return 1;
    }
    dmp_tap_totals totals;
    dmp_failure failure;
    result = dmp_tap_from_dump(&in, out.stream, &totals, &failure);
    const char *failed_path = result == DMP_WRITE_ERROR ? opt->output : opt->input;
    if (finish_output(&out, result, failed_path, &failure) != 0)
        return 1;
    printf("%s: tape image version %d, %s %s (%" PRIu32 " Hz), %" PRIu64 " pulses (%" PRIu64
           " as cycle counts), %" PRIu64 " data bytes\n",
           opt->output, header.both_edges ? 2 : 1, dmp_machine_name(header.machine), dmp_video_name(header.video),
           dmp_tap_clock(&header), totals.pulses, totals.long_pulses, totals.bytes);
    return 0;
}

int run_dmp(const options *opt)
{
    dmp_failure failure = {};
    FILE *in = fopen(opt->input, "rb");
    if (in == nullptr) {
        failure.error = errno;
        return fail(opt->input, DMP_CANNOT_OPEN, &failure);
    }
    atomic_file out;
    atomic_file_guard out_guard(&out);
    if (!open_output(opt->input, opt->output, &out)) {
        fclose(in);
        return 1;
    }
    dmp_tap_options tap_options = {opt->machine, opt->video};
    dmp_tap_totals totals;
    dmp_result result = dmp_tap_to_dump(in, &tap_options, out.stream, &totals, &failure);
    fclose(in);
    const char *failed_path = result == DMP_WRITE_ERROR ? opt->output : opt->input;
    if (finish_output(&out, result, failed_path, &failure) != 0)
        return 1;
    printf("%s: %" PRIu64 " pulses, %" PRIu64 " sample bytes\n", opt->output, totals.pulses, totals.bytes);
    return 0;
}

int run_histogram(const options *opt)
{
    dmp_reader in;
    dmp_result result = dmp_open(&in, opt->input);
    if (result != DMP_OK)
        return fail_open(opt->input, result, &in);
    warn_header(opt->input, &in.header);
    dmp_stats stats;
    dmp_failure failure;
    result = dmp_stats_scan(&in, &stats, &failure);
    if (result != DMP_OK)
        return fail(opt->input, result, &failure);
    dmp_histogram_print(&stats, opt->bin, stdout);
    tool_streams_flush();
    if (opt->svg == nullptr)
        return 0;

    atomic_file out;
    atomic_file_guard out_guard(&out);
    if (!open_output(opt->input, opt->svg, &out))
        return 1;
    char title[512];
    snprintf(title, sizeof title, "Pulse lengths of %s", opt->input);
    failure = {};
    errno = 0;
    result = dmp_histogram_svg(&stats, title, out.stream) ? DMP_OK : DMP_WRITE_ERROR;
    // The reason of the failed write, which the stream keeps only in errno.
    failure.error = errno != 0 ? errno : EIO;
    return finish_output(&out, result, opt->svg, &failure);
}

int dmp_run(int argc, char **argv)
{
    options opt = {};
    opt.machine = -1;
    opt.video = -1;
    opt.bin = 4;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            fputs(usage_text, stdout);
            return 0;
        }
        if (strcmp(arg, "-o") == 0) {
            if (value == nullptr)
                return usage_error("-o needs a file", nullptr);
            opt.output = value;
            i++;
        } else if (strcmp(arg, "--svg") == 0) {
            if (value == nullptr)
                return usage_error("--svg needs a file", nullptr);
            opt.svg = value;
            i++;
        } else if (strcmp(arg, "--machine") == 0) {
            opt.machine = tape_image_machine_from_text(value);
            if (opt.machine < 0)
                return usage_error("--machine takes c64, vic20 or c16", value);
            i++;
        } else if (strcmp(arg, "--video") == 0) {
            opt.video = tape_image_video_from_text(value);
            if (opt.video < 0)
                return usage_error("--video takes pal or ntsc", value);
            i++;
        } else if (strcmp(arg, "--bin") == 0) {
            opt.bin = parse_bin(value);
            if (opt.bin < 0)
                return usage_error("--bin takes 1 to 64", value);
            i++;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return usage_error("unknown option", arg);
        } else if (opt.command == nullptr) {
            opt.command = arg;
        } else if (opt.input == nullptr) {
            opt.input = arg;
        } else {
            return usage_error("one input file only", arg);
        }
    }

    if (opt.command == nullptr)
        return usage_error("no command given", nullptr);
    const char *command = opt.command;
    bool known = strcmp(command, "info") == 0 || strcmp(command, "names") == 0 || strcmp(command, "tap") == 0 ||
                 strcmp(command, "dmp") == 0 || strcmp(command, "histogram") == 0;
    if (!known)
        return usage_error("unknown command", command);
    if (opt.input == nullptr)
        return usage_error("no input file given", nullptr);
    bool converts = strcmp(command, "tap") == 0 || strcmp(command, "dmp") == 0;
    if (converts && opt.output == nullptr)
        return usage_error("the output file is missing (-o FILE)", nullptr);
    if (!converts && opt.output != nullptr)
        return usage_error("-o is for tap and dmp", nullptr);
    if ((opt.machine >= 0 || opt.video >= 0) && strcmp(command, "dmp") != 0)
        return usage_error("--machine and --video are for dmp", nullptr);
    bool histogram = strcmp(command, "histogram") == 0;
    if (!histogram && (opt.svg != nullptr || opt.bin != 4))
        return usage_error("--bin and --svg are for histogram", nullptr);

    if (strcmp(command, "info") == 0)
        return run_info(&opt);
    if (strcmp(command, "names") == 0)
        return run_names(&opt);
    if (strcmp(command, "tap") == 0)
        return run_tap(&opt);
    if (strcmp(command, "dmp") == 0)
        return run_dmp(&opt);
    return run_histogram(&opt);
}

}  // namespace

int main(int argc, char **argv)
{
    if (!tool_streams_start(program))
        return 1;
    return tool_streams_finish(program, dmp_run(argc, argv));
}
