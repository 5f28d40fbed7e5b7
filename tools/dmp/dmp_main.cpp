// zolvik-dmp: looks into dump files after the capture. Prints a dump's header
// and summary, the file names on it, the distribution of its pulse lengths,
// the whole files on it with a verdict for each, writes its programs out,
// and converts it to and from "C64-TAPE-RAW" tape images, which every
// command that reads a dump takes as well.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "atomic_file.h"
#include "dmp_captures.h"
#include "dmp_check.h"
#include "dmp_compare.h"
#include "dmp_extract.h"
#include "dmp_file.h"
#include "dmp_histogram.h"
#include "dmp_info.h"
#include "dmp_machine.h"
#include "dmp_names.h"
#include "dmp_recover.h"
#include "dmp_stats.h"
#include "dmp_tap.h"
#include "format/tape_image.h"
#include "tool_cli.h"
#include "tool_streams.h"
#include "user_text.h"

namespace {

const char usage_text[] =
    "Usage: zolvik-dmp info FILE [--json]\n"
    "       zolvik-dmp names FILE [--json]\n"
    "       zolvik-dmp files FILE... [--json]\n"
    "       zolvik-dmp extract FILE... [-d DIR]\n"
    "       zolvik-dmp compare FILE FILE... [--json]\n"
    "       zolvik-dmp histogram FILE [--bin N] [--log] [--svg OUT.svg [--force]] [--json]\n"
    "       zolvik-dmp tap FILE.dmp -o OUT.tap [--force]\n"
    "       zolvik-dmp dmp IN.tap -o OUT.dmp [--force] [--machine M] [--video V]\n"
    "\n"
    "FILE is a dump, or a tape image (C64-TAPE-RAW, told by its first bytes) read\n"
    "as the dump that dmp makes of it; --machine and --video read an image as\n"
    "that machine whatever its header says.\n"
    "\n"
    "Commands:\n"
    "  info       the header in words, the samples, the tape time, a summary of\n"
    "             the pulse lengths and the number of file names found\n"
    "  names      the file names that a live dump prints for the same stream,\n"
    "             each followed by its tape time (mm:ss.s) and sample number\n"
    "  files      is the capture good? every whole file on the tape (ROM loader,\n"
    "             Turbo Tape 250, Turrican) with its addresses, the status of\n"
    "             each copy of its blocks and a verdict, then a summary\n"
    "  extract    writes each program that can be had whole as DIR/NAME.prg\n"
    "             (default: the working directory), never over a file; with\n"
    "             several captures of one tape, each file from the best of them,\n"
    "             or combined across them, or else as NAME.bad.prg with a map\n"
    "  compare    several captures of one tape side by side: each file's verdict\n"
    "             in each capture, the CRC-32 of its good copies, and the set's\n"
    "             verdict\n"
    "  histogram  the pulse lengths against the pulse classes of the dump's\n"
    "             machine, in us and in TAP values, with the speed of the tape\n"
    "             measured at each class; with --svg also as a picture; the\n"
    "             classes of the loaders whose files are on the tape, or of\n"
    "             the ROM loader's when none is found\n"
    "  tap        converts the dump to a tape image at its machine's clock:\n"
    "             version 1 for a single-edge dump, version 2 for both edges\n"
    "  dmp        converts a tape image to the dump the device would send\n"
    "\n"
    "When no name is found, info and names say where they were looked for: the\n"
    "headers of the ROM loader, Turbo Tape 250 and Turrican, read on C64 pulse\n"
    "lengths (a VIC20 or C16 tape shows no names there: files reads its files\n"
    "and their names).\n"
    "\n"
    "Options:\n"
    "  -o FILE        the file to write; an existing one is refused without --force;\n"
    "                 - is standard output for dmp\n"
    "  --force        replace an existing -o FILE (keeping its mode), only once the\n"
    "                 whole output is written; write into a device given to -o or\n"
    "                 --svg\n"
    "  -d DIR         the directory, which must exist, that extract writes into\n"
    "  --machine M    c64, vic20 or c16 (default: the tape image's own)\n"
    "  --video V      pal or ntsc (default: the tape image's own)\n"
    "  --bin N        pulse values (4 us each) per text row, 1 to 64 (default 4)\n"
    "  --log          bars on a logarithmic scale of the pulses, so that small\n"
    "                 clusters show\n"
    "  --svg FILE     also write the histogram as an SVG picture (replaces a file)\n"
    "  --json         the report of info, names, files or histogram as JSON\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "An option's value may follow it as the next word or, for a long option,\n"
    "after '=' (--bin=8); options may stand anywhere, and \"--\" ends them.\n"
    "\n"
    "Exit status: 0 on success, 1 on any error. files and extract: the tape's\n"
    "verdict, 0 clean or recovered, 2 bad or incomplete, 3 unverified (a stretch\n"
    "not recognised, or no file at all); several files give the worst of them.\n";

const char program[] = "zolvik-dmp";

// The buffers of a conversion: large, so kept out of the stack, and owned
// here, by the program that runs one conversion.
dmp_tap_work main_tap_work;

struct options {
    const char *command;
    const char *input;   // the first input
    std::vector<const char *> inputs;
    const char *output;  // -o
    const char *dir;     // -d
    const char *svg;     // --svg
    int machine;         // -1: the image's own
    int video;
    int bin;
    bool force;          // --force: -o replaces an existing file
    bool log;            // --log
    bool json;           // --json
    unsigned given;      // the option groups on the command line (takes_*)
};

// The groups of options a command may take, one bit each.
enum : unsigned {
    takes_output = 1u << 0,   // -o
    takes_force = 1u << 1,    // --force
    takes_machine = 1u << 2,  // --machine, --video
    takes_picture = 1u << 3,  // --bin, --svg
    takes_log = 1u << 4,      // --log
    takes_json = 1u << 5,     // --json
    takes_dir = 1u << 6,      // -d
};

int usage_error(const char *message, const char *detail)
{
    return tool_usage_error(program, message, detail);
}

// "zolvik-dmp: PATH: MESSAGE", with the system's reason where there is one.
int fail(const char *path, dmp_result result, const dmp_failure *failure)
{
    if ((result == DMP_CANNOT_OPEN || result == DMP_READ_ERROR || result == DMP_WRITE_ERROR) && failure != nullptr &&
        failure->error != 0)
        fprintf(stderr, "%s: %s: %s: %s\n", program, user_text_shown(path).text, dmp_result_text(result),
                strerror(failure->error));
    else
        fprintf(stderr, "%s: %s: %s\n", program, user_text_shown(path).text, dmp_failure_text(result, failure));
    return 1;
}

int fail_open(const char *path, dmp_result result, const dmp_reader *reader)
{
    dmp_failure failure = {};
    failure.error = reader->error;
    failure.image = reader->image_result;
    return fail(path, result, &failure);
}

// A tape image whose header's size field disagrees with the file's length
// is read to the file's end; the user learns that the field is wrong.
void warn_image_size(const char *path, const dmp_tap_source *source)
{
    uint64_t file_bytes = 0;
    if (dmp_tap_size_disagrees(source, &file_bytes))
        fprintf(stderr,
                "%s: %s: warning: the tape image's header gives %" PRIu32 " data bytes, the file holds %" PRIu64
                "; the file's length is used\n",
                program, user_text_shown(path).text, source->stream.info.size_field, file_bytes);
}

// Opens the input of a command that reads a dump: a dump, or a tape image
// read as its dump. 0, or 1 after the message.
int open_input(const options *opt, const char *path, dmp_reader *in)
{
    const dmp_input_options image = {opt->machine, opt->video};
    dmp_result result = dmp_open_input(in, path, &image);
    if (result != DMP_OK)
        return fail_open(path, result, in);
    if (in->image != nullptr)
        warn_image_size(path, in->image);
    if (in->image == nullptr && (opt->given & takes_machine) != 0) {
        dmp_close(in);
        fprintf(stderr, "%s: %s: --machine and --video are for tape images; a dump's header gives its machine\n",
                program, user_text_shown(path).text);
        return 1;
    }
    return 0;
}

void warn_header(const char *path, const dmp_header *header)
{
    dmp_result check = dmp_header_check(header);
    if (check != DMP_OK)
        fprintf(stderr, "%s: %s: warning: %s\n", program, user_text_shown(path).text, dmp_result_text(check));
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

// Opens an output, which takes its name only once it is whole, as rules
// allow: never the input, a file already there or a device only with
// --force, "-" only where the command writes in order.
bool open_output(const char *output, const atomic_file_rules &rules, atomic_file *out)
{
    if (atomic_file_open(out, output, rules))
        return true;
    if (out->refusal != atomic_file_refusal::none)
        fprintf(stderr, "%s: %s: %s\n", program, user_text_shown(output).text, atomic_file_refusal_text(out->refusal));
    else
        fprintf(stderr, "%s: %s: cannot create the file: %s\n", program, user_text_shown(output).text,
                strerror(out->error));
    return false;
}

// The rules of -o: --force replaces a file or writes into a device.
atomic_file_rules output_rules(const options *opt, bool standard_output)
{
    atomic_file_rules rules;
    rules.replace = opt->force;
    rules.write_special = opt->force;
    rules.standard_output = standard_output;
    rules.input = opt->input;
    return rules;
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
        if (out->refusal != atomic_file_refusal::none) {
            fprintf(stderr, "%s: %s: %s\n", program, user_text_shown(out->target.c_str()).text,
                    atomic_file_refusal_text(out->refusal));
            return 1;
        }
        dmp_failure commit_failure = {};
        commit_failure.error = out->error;
        return fail(out->target.c_str(), DMP_WRITE_ERROR, &commit_failure);
    }
    return 0;
}

int run_info(const options *opt)
{
    dmp_reader in;
    if (open_input(opt, opt->input, &in) != 0)
        return 1;
    dmp_header header = in.header;
    const dmp_image_facts image = dmp_image_facts_of(&in);
    // One pass over the file counts the pulses and looks for the names.
    dmp_stats stats;
    dmp_names_sink sink = {nullptr, nullptr, nullptr, &stats};
    uint64_t names = 0;
    dmp_failure failure;
    dmp_result result = dmp_names_scan_to(&in, &sink, &names, &failure);
    if (result != DMP_OK)
        return fail(opt->input, result, &failure);
    if (opt->json)
        dmp_info_json(opt->input, &header, &image, &stats, names, stdout);
    else
        dmp_info_print(opt->input, &header, &image, &stats, names, stdout);
    tool_streams_flush();
    result = dmp_header_check(&header);
    if (result != DMP_OK)
        return fail(opt->input, result, nullptr);
    return 0;
}

int run_names(const options *opt)
{
    dmp_reader in;
    if (open_input(opt, opt->input, &in) != 0)
        return 1;
    warn_header(opt->input, &in.header);
    uint64_t names = 0;
    dmp_failure failure;
    dmp_result result;
    if (opt->json)
        result = dmp_names_json(&in, opt->input, stdout, &names, &failure);
    else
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
    // The image's size goes into its header last: no standard output.
    if (!open_output(opt->output, output_rules(opt, false), &out)) {
        dmp_close(&in);
        return 1;
    }
    dmp_tap_totals totals;
    dmp_failure failure;
    result = dmp_tap_from_dump(&in, out.stream, &main_tap_work, &totals, &failure);
    const char *failed_path = result == DMP_WRITE_ERROR ? opt->output : opt->input;
    if (finish_output(&out, result, failed_path, &failure) != 0)
        return 1;
    printf("%s: tape image version %d, %s %s (%" PRIu32 " Hz), %" PRIu64 " pulses (%" PRIu64
           " as cycle counts), %" PRIu64 " data bytes\n",
           user_text_shown(opt->output).text, header.both_edges ? 2 : 1, dmp_machine_name(header.machine), dmp_video_name(header.video),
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
    if (!open_output(opt->output, output_rules(opt, true), &out)) {
        fclose(in);
        return 1;
    }
    dmp_tap_options tap_options = {opt->machine, opt->video};
    dmp_tap_totals totals;
    dmp_result result = dmp_tap_to_dump(in, &tap_options, out.stream, &main_tap_work, &totals, &failure);
    fclose(in);
    if (result != DMP_BAD_IMAGE)
        warn_image_size(opt->input, &main_tap_work.source);
    const char *failed_path = result == DMP_WRITE_ERROR ? opt->output : opt->input;
    if (finish_output(&out, result, failed_path, &failure) != 0)
        return 1;
    // With the dump on standard output, the summary goes to standard error.
    fprintf(out.to_stdout ? stderr : stdout, "%s: %" PRIu64 " pulses, %" PRIu64 " sample bytes\n",
            user_text_shown(opt->output).text, totals.pulses, totals.bytes);
    return 0;
}

// Writes the picture of --svg, which replaces a file at its path; a device
// only with --force. Standard output holds the histogram's text.
int write_svg(const options *opt, const dmp_histogram *histogram)
{
    atomic_file out;
    atomic_file_guard out_guard(&out);
    atomic_file_rules rules = output_rules(opt, false);
    rules.replace = true;
    if (!open_output(opt->svg, rules, &out))
        return 1;
    char title[512];
    snprintf(title, sizeof title, "Pulse lengths of %s", opt->input);
    dmp_failure failure = {};
    errno = 0;
    dmp_result result = dmp_histogram_svg(histogram, opt->log, title, out.stream) ? DMP_OK : DMP_WRITE_ERROR;
    // The reason of the failed write, which the stream keeps only in errno.
    failure.error = errno != 0 ? errno : EIO;
    return finish_output(&out, result, opt->svg, &failure);
}

// The histogram's pass: the pulse statistics, and the loaders of the files
// that the whole-file decoder finds in the same bytes.
struct histogram_pass {
    dmp_stats stats;
    dmp_histogram_loaders found;
};

void histogram_count(std::span<const uint8_t> bytes, void *pass)
{
    dmp_stats_add(&static_cast<histogram_pass *>(pass)->stats, bytes.data(), bytes.size());
}

void histogram_found(const tape_file_record &file, void *pass)
{
    static_cast<histogram_pass *>(pass)->found |= dmp_histogram_loaders{1} << static_cast<int>(file.loader);
}

// Reads the rest of the input into pass in one pass and closes it. A header
// without a machine and video standard to decode with gives the statistics
// alone.
dmp_result histogram_scan(dmp_reader *in, histogram_pass *pass, dmp_failure *failure)
{
    pass->found = 0;
    if (dmp_header_check(&in->header) != DMP_OK)
        return dmp_stats_scan(in, &pass->stats, failure);
    auto state = std::make_unique<tape_files_state>();
    dmp_stats_init(&pass->stats);
    const dmp_result result =
        dmp_check_decode_alongside(in, state.get(), histogram_found, pass, histogram_count, pass, failure);
    dmp_stats_end(&pass->stats);
    return result;
}

int run_histogram(const options *opt)
{
    dmp_reader in;
    if (open_input(opt, opt->input, &in) != 0)
        return 1;
    warn_header(opt->input, &in.header);
    const dmp_machine machine = dmp_machine_of(&in.header);
    static histogram_pass pass;
    dmp_failure failure;
    dmp_result result = histogram_scan(&in, &pass, &failure);
    if (result != DMP_OK)
        return fail(opt->input, result, &failure);
    // The classes of the loaders found on the tape; the ROM loader's, with
    // which every tape begins, when none is.
    dmp_histogram histogram;
    dmp_histogram_measure(&pass.stats, &machine, pass.found != 0 ? pass.found : dmp_histogram_rom_loader,
                          &histogram);
    if (opt->json) {
        dmp_histogram_json(&histogram, opt->input, opt->bin, stdout);
    } else {
        const dmp_histogram_style style = {opt->bin, opt->log};
        dmp_histogram_print(&histogram, &style, stdout);
    }
    tool_streams_flush();
    return opt->svg == nullptr ? 0 : write_svg(opt, &histogram);
}

// Opens one input of files or extract and checks that its header gives a
// machine and video standard to decode with: 0, or 1 after the message.
int open_tape(const options *opt, const char *path, dmp_reader *in)
{
    if (open_input(opt, path, in) != 0)
        return 1;
    dmp_result check = dmp_header_check(&in->header);
    if (check == DMP_OK)
        return 0;
    dmp_close(in);
    return fail(path, check, nullptr);
}

// One input of files: its report, then its status.
int check_one(const options *opt, const char *path, tape_files_state *state, dmp_check_list *list)
{
    dmp_reader in;
    if (open_tape(opt, path, &in) != 0)
        return 1;
    const dmp_header header = in.header;
    const dmp_image_facts image = dmp_image_facts_of(&in);
    dmp_failure failure;
    dmp_result result = dmp_check_scan(&in, state, list, &failure);
    if (opt->json) {
        dmp_check_json(path, &header, &image, list->files, list->cover, result, &failure, stdout);
    } else {
        dmp_check_print(list->files, list->cover, stdout);
        if (list->files.empty() && image.version >= 0)
            printf("Read as %s %s; --machine and --video read a tape image as another machine.\n",
                   dmp_machine_name(header.machine), dmp_video_name(header.video));
    }
    tool_streams_flush();
    if (result != DMP_OK)
        return fail(path, result, &failure);
    return dmp_check_status(list->files, list->cover);
}

int run_files(const options *opt)
{
    auto state = std::make_unique<tape_files_state>();
    dmp_check_list list;
    int status = 0;
    const size_t count = opt->inputs.size();
    for (size_t i = 0; i < count; ++i) {
        if (count > 1 && !opt->json) {
            printf("%s%s:\n", i > 0 ? "\n" : "", user_text_shown(opt->inputs[i]).text);
            tool_streams_flush();
        }
        status = dmp_check_worst_status(status, check_one(opt, opt->inputs[i], state.get(), &list));
    }
    return status;
}

// Opens a capture of compare or extract (open_tape as a dmp_captures_open).
int open_capture(const char *path, dmp_reader *in, const void *opt)
{
    return open_tape(static_cast<const options *>(opt), path, in);
}

// Reads every capture once (staging extract's files in stage_dir, -1 for
// none) and matches their files: 0, or 1 after the
// message when a capture could not be opened or is of another tape. A
// capture that could not be read to its end is said so here and gives its
// files as far as they were read.
int read_captures(const options *opt, dmp_capture_set *set, int stage_dir)
{
    set->captures.resize(opt->inputs.size());
    for (size_t k = 0; k < opt->inputs.size(); ++k) {
        dmp_capture &capture = set->captures[k];
        if (!dmp_captures_read(opt->inputs[k], open_capture, opt, &capture, stage_dir))
            return 1;
        if (capture.result != DMP_OK)
            fail(capture.path, capture.result, &capture.failure);
    }
    dmp_captures_match(set);
    if (set->other_tape >= 0) {
        fprintf(stderr, "%s: %s: not the same tape as %s: no file matches\n", program,
                user_text_shown(opt->inputs[static_cast<size_t>(set->other_tape)]).text,
                user_text_shown(opt->inputs[0]).text);
        return 1;
    }
    return 0;
}

int run_compare(const options *opt)
{
    if (opt->inputs.size() < 2)
        return usage_error("compare takes two captures or more", nullptr);
    auto set = std::make_unique<dmp_capture_set>();
    if (read_captures(opt, set.get(), -1) != 0)
        return 1;
    if (opt->json)
        dmp_compare_json(*set, stdout);
    else
        dmp_compare_print(*set, stdout);
    tool_streams_flush();
    return dmp_captures_status(*set);
}

// extract with several captures: each file from the best of them.
int run_recover(const options *opt, const char *dir, int fd)
{
    auto set = std::make_unique<dmp_capture_set>();
    // The files staged while the captures are read go if a signal stops it.
    char prefix[40];
    dmp_extract_temp_prefix(prefix, sizeof prefix);
    atomic_file_watch_prefix(fd, prefix);
    if (read_captures(opt, set.get(), fd) != 0) {
        dmp_captures_unstage(set.get(), fd);
        atomic_file_forget_prefix();
        close(fd);
        return 1;
    }
    std::vector<dmp_recover_entry> entries;
    dmp_recover_write(set.get(), fd, &entries);
    atomic_file_forget_prefix();
    close(fd);
    dmp_recover_print(*set, entries, dir, stdout);
    tool_streams_flush();
    return dmp_recover_status(*set, entries);
}

int run_extract(const options *opt)
{
    const char *dir = opt->dir != nullptr ? opt->dir : ".";
    auto job = std::make_unique<dmp_extract_job>();
    job->dir = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (job->dir < 0) {
        fprintf(stderr, "%s: %s: cannot open the directory: %s\n", program, user_text_shown(dir).text, strerror(errno));
        return 1;
    }
    if (opt->inputs.size() > 1)
        return run_recover(opt, dir, job->dir);
    dmp_reader in;
    if (open_tape(opt, opt->input, &in) != 0) {
        close(job->dir);
        return 1;
    }
    auto state = std::make_unique<tape_files_state>();
    dmp_failure failure;
    dmp_result result =
        dmp_check_decode(&in, state.get(), dmp_extract_on_file, job.get(), &failure, dmp_extract_on_seq_block);
    job->cover = state->cover;
    close(job->dir);
    dmp_extract_print(job.get(), dir, stdout);
    tool_streams_flush();
    if (result != DMP_OK)
        return fail(opt->input, result, &failure);
    return dmp_extract_status(job.get());
}

// A command: its name, what runs it and the option groups it takes.
struct dmp_command {
    const char *name;
    int (*run)(const options *opt);
    unsigned takes;
    bool needs_output;  // -o is required
    bool many_inputs;   // takes several inputs
};

const dmp_command dmp_commands[] = {
    {"info", run_info, takes_json | takes_machine, false, false},
    {"names", run_names, takes_json | takes_machine, false, false},
    {"files", run_files, takes_json | takes_machine, false, true},
    {"extract", run_extract, takes_dir | takes_machine, false, true},
    {"compare", run_compare, takes_json | takes_machine, false, true},
    {"histogram", run_histogram, takes_picture | takes_log | takes_json | takes_machine | takes_force, false, false},
    {"tap", run_tap, takes_output | takes_force, true, false},
    {"dmp", run_dmp, takes_output | takes_force | takes_machine, true, false},
};

// An option group, named as its misuse is reported, in the order checked.
struct dmp_option_group {
    unsigned bit;
    const char *subject;
};

const dmp_option_group dmp_option_groups[] = {
    {takes_output, "-o is"},
    {takes_force, "--force is"},
    {takes_dir, "-d is"},
    {takes_machine, "--machine and --video are"},
    {takes_picture, "--bin and --svg are"},
    {takes_log, "--log is"},
    {takes_json, "--json is"},
};

const dmp_command *find_command(const char *name)
{
    for (const dmp_command &c : dmp_commands)
        if (strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

// "-o is for tap and dmp": the commands that take the group.
int misused(const dmp_option_group *group)
{
    char text[256];
    size_t used = static_cast<size_t>(snprintf(text, sizeof text, "%s for", group->subject));
    size_t count = 0;
    for (const dmp_command &c : dmp_commands)
        count += (c.takes & group->bit) != 0;
    size_t listed = 0;
    for (const dmp_command &c : dmp_commands) {
        if ((c.takes & group->bit) == 0 || used >= sizeof text)
            continue;
        ++listed;
        const char *joint = listed == 1 ? " " : listed == count ? " and " : ", ";
        used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "%s%s", joint, c.name));
    }
    return usage_error(text, nullptr);
}

// The options, each once: how the user writes it, its long name for
// getopt_long (none for a letter alone), its group, and what its value is
// (none for a flag), for "-o needs a file".
enum dmp_option_id : int {
    opt_dir = 'd',
    opt_help = 'h',
    opt_output = 'o',
    opt_force = 256,
    opt_machine,
    opt_video,
    opt_bin,
    opt_svg,
    opt_log,
    opt_json,
    opt_version,
};

struct dmp_option {
    const char *shown;
    const char *long_name;
    int id;
    unsigned group;
    const char *needs;
};

const dmp_option dmp_options[] = {
    {"-o", nullptr, opt_output, takes_output, "a file"},
    {"-d", nullptr, opt_dir, takes_dir, "a directory"},
    {"--force", "force", opt_force, takes_force, nullptr},
    {"--machine", "machine", opt_machine, takes_machine, "c64, vic20 or c16"},
    {"--video", "video", opt_video, takes_machine, "pal or ntsc"},
    {"--bin", "bin", opt_bin, takes_picture, "1 to 64"},
    {"--svg", "svg", opt_svg, takes_picture, "a file"},
    {"--log", "log", opt_log, takes_log, nullptr},
    {"--json", "json", opt_json, takes_json, nullptr},
    {"--help", "help", opt_help, 0, nullptr},
    {"-h", nullptr, opt_help, 0, nullptr},
    {"--version", "version", opt_version, 0, nullptr},
};

constexpr size_t dmp_option_count = sizeof dmp_options / sizeof dmp_options[0];

const dmp_option *find_option(int id)
{
    for (const dmp_option &o : dmp_options)
        if (o.id == id)
            return &o;
    return nullptr;
}

// The tables of getopt_long, made from dmp_options: the letters, each
// followed by ':' when it takes a value (after a leading ':', so that a
// missing value is told from an unknown option), and the long options.
struct dmp_getopt_tables {
    char letters[2 * dmp_option_count + 2];
    struct option longs[dmp_option_count + 1];
};

void make_getopt_tables(dmp_getopt_tables *t)
{
    size_t letters = 0;
    size_t longs = 0;
    t->letters[letters++] = ':';
    for (const dmp_option &o : dmp_options) {
        const int has_arg = o.needs != nullptr ? required_argument : no_argument;
        if (o.long_name != nullptr) {
            t->longs[longs++] = {o.long_name, has_arg, nullptr, o.id};
        } else {
            t->letters[letters++] = static_cast<char>(o.id);
            if (has_arg == required_argument)
                t->letters[letters++] = ':';
        }
    }
    t->letters[letters] = '\0';
    t->longs[longs] = {nullptr, 0, nullptr, 0};
}

// Takes one option and its value into opt: 0, or the status of a usage
// error for a value out of range.
int take_option(options *opt, const dmp_option *o, const char *value)
{
    opt->given |= o->group;
    switch (o->id) {
    case opt_output:
        opt->output = value;
        break;
    case opt_dir:
        opt->dir = value;
        break;
    case opt_svg:
        opt->svg = value;
        break;
    case opt_force:
        opt->force = true;
        break;
    case opt_log:
        opt->log = true;
        break;
    case opt_json:
        opt->json = true;
        break;
    case opt_machine:
        opt->machine = tape_image_machine_from_text(value);
        if (opt->machine < 0)
            return usage_error("--machine takes c64, vic20 or c16", value);
        break;
    case opt_video:
        opt->video = tape_image_video_from_text(value);
        if (opt->video < 0)
            return usage_error("--video takes pal or ntsc", value);
        break;
    case opt_bin:
        opt->bin = parse_bin(value);
        if (opt->bin < 0)
            return usage_error("--bin takes 1 to 64", value);
        break;
    default:
        break;
    }
    return 0;
}

// The usage error of what getopt_long did not take: a missing value, a value
// given to a flag, or an unknown option (as written, from argv).
int refused_option(int returned, int argc, char **argv)
{
    const dmp_option *o = find_option(optopt);
    char text[128];
    if (returned == ':' && o != nullptr) {
        snprintf(text, sizeof text, "%s needs %s", o->shown, o->needs);
        return usage_error(text, nullptr);
    }
    if (o != nullptr && o->long_name != nullptr) {
        snprintf(text, sizeof text, "%s takes no value", o->shown);
        return usage_error(text, nullptr);
    }
    if (optopt != 0) {
        snprintf(text, sizeof text, "-%c", optopt);
        return usage_error("unknown option", text);
    }
    return usage_error("unknown option", optind > 0 && optind <= argc ? argv[optind - 1] : "?");
}

// Reads the command line into opt: 0, 1 after a usage error, or 2 after
// the usage text or the version was printed. Options may stand anywhere;
// "--" ends them.
int parse(int argc, char **argv, options *opt)
{
    static dmp_getopt_tables tables;
    make_getopt_tables(&tables);
    opterr = 0;  // the messages are the program's own
    optind = 1;
    for (int id; (id = getopt_long(argc, argv, tables.letters, tables.longs, nullptr)) != -1;) {
        const dmp_option *o = find_option(id);
        if (id == ':' || id == '?' || o == nullptr)
            return refused_option(id, argc, argv);
        if (id == opt_help) {
            fputs(usage_text, stdout);
            return 2;
        }
        if (id == opt_version) {
            tool_print_version(program);
            return 2;
        }
        const int taken = take_option(opt, o, optarg);
        if (taken != 0)
            return taken;
    }
    if (optind < argc)
        opt->command = argv[optind++];
    for (; optind < argc; ++optind)
        opt->inputs.push_back(argv[optind]);
    if (!opt->inputs.empty())
        opt->input = opt->inputs[0];
    return 0;
}

int dmp_run(int argc, char **argv)
{
    options opt{};
    opt.machine = -1;
    opt.video = -1;
    opt.bin = 4;
    int parsed = parse(argc, argv, &opt);
    if (parsed != 0)
        return parsed == 2 ? 0 : parsed;

    if (opt.command == nullptr)
        return usage_error("no command given", nullptr);
    const dmp_command *command = find_command(opt.command);
    if (command == nullptr)
        return usage_error("unknown command", opt.command);
    if (opt.input == nullptr)
        return usage_error("no input file given", nullptr);
    if (opt.inputs.size() > 1 && !command->many_inputs)
        return usage_error("one input file only", opt.inputs[1]);
    if (command->needs_output && opt.output == nullptr)
        return usage_error("the output file is missing (-o FILE)", nullptr);
    for (const dmp_option_group &group : dmp_option_groups)
        if ((opt.given & group.bit) != 0 && (command->takes & group.bit) == 0)
            return misused(&group);
    return command->run(&opt);
}

}  // namespace

int main(int argc, char **argv)
{
    if (!tool_streams_start(program))
        return 1;
    return tool_streams_finish(program, dmp_run(argc, argv));
}
