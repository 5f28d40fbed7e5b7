// Measures zolvik-dmp on a large dump: the real binary scans it for names,
// converts it to a tape image, reads the whole files of the dump and of that
// image, and compares the two as captures of one tape, and the rate (MB of
// dump per second of wall time; for compare, of both captures as dumps), the
// CPU time and the peak memory of each run are printed. The image holds the
// same pulses in half the bytes: "files tap" should take no longer than
// "files", and "compare" no longer than both.
//
//     dmp_bench <path to zolvik-dmp> [megabytes]   (default: 1024)
//
// The dump is a synthesized tape of a file of every loader, repeated until the
// size is reached, written to a temporary directory (under TMPDIR) that is
// removed at the end. It has just been written, so it is read from the page
// cache: the figures are those of the program, not of the disk.

#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "bench_tape.h"
#include "format/dump_format.h"
#include "process.h"
#include "tape.h"

namespace {

// The tape repeated: programs with data in every loader, noise in the
// gaps, a few megabytes of samples.
bool dmp_bench_write(const std::string &path, size_t size)
{
    // Built here and freed on return, so that the programs measured later do
    // not start with this process's memory in their peak.
    std::vector<uint8_t> dump;
    bench_tape_build(&dump);

    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    size_t written = fwrite(dump.data(), 1, dump_header_size, file);
    const uint8_t *samples = dump.data() + dump_header_size;
    const size_t n = dump.size() - dump_header_size;
    while (written < size) {
        size_t want = size - written < n ? size - written : n;
        want &= ~static_cast<size_t>(1);
        if (want == 0 || fwrite(samples, 1, want, file) != want)
            break;
        written += want;
    }
    return fclose(file) == 0 && written >= size - 1;
}

double dmp_bench_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// verdicts: the status is files' verdict of the tape, not a failure.
bool dmp_bench_run(const char *what, const std::vector<std::string> &argv, const std::string &cwd, double megabytes,
                   bool verdicts = false)
{
    double start = dmp_bench_now();
    process_result r = process_run(argv, cwd);
    double seconds = dmp_bench_now() - start;
    if (r.status != 0 && !(verdicts && (r.status == 2 || r.status == 3))) {
        fprintf(stderr, "dmp_bench: %s failed (%d): %s", what, r.status, r.err.c_str());
        return false;
    }
    printf("%-10s %8.1f MB/s  %6.2f s wall  %6.2f s CPU  %6ld kB peak memory\n", what, megabytes / seconds, seconds,
           r.cpu_seconds, r.max_rss_kb);
    fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: dmp_bench <path to zolvik-dmp> [megabytes]\n");
        return 1;
    }
    // The runs start in the temporary directory: the program by its full path.
    char program[4096];
    if (realpath(argv[1], program) == nullptr) {
        fprintf(stderr, "dmp_bench: %s: no such program\n", argv[1]);
        return 1;
    }
    long megabytes = argc == 3 ? strtol(argv[2], nullptr, 10) : 1024;
    if (megabytes < 1) {
        fprintf(stderr, "dmp_bench: the size is a number of megabytes\n");
        return 1;
    }

    temp_dir dir;
    std::string dump = dir.file("bench.dmp");
    const size_t size = static_cast<size_t>(megabytes) << 20;
    if (!dmp_bench_write(dump, size)) {
        fprintf(stderr, "dmp_bench: cannot write %s\n", dump.c_str());
        return 1;
    }
    // Hand the tape's memory back to the system: a child starts with this
    // process's resident pages, which would count in its peak.
    malloc_trim(0);
    const double mb = static_cast<double>(size) / 1e6;
    printf("zolvik-dmp on a dump of %ld MiB (%.0f MB)\n", megabytes, mb);
    fflush(stdout);
    bool ok = dmp_bench_run("names", {program, "names", dump}, dir.path(), mb) &&
              dmp_bench_run("tap", {program, "tap", dump, "-o", dir.file("bench.tap")}, dir.path(), mb) &&
              dmp_bench_run("histogram", {program, "histogram", dump}, dir.path(), mb) &&
              dmp_bench_run("files", {program, "files", dump}, dir.path(), mb, true) &&
              dmp_bench_run("files tap", {program, "files", dir.file("bench.tap")}, dir.path(), mb, true) &&
              dmp_bench_run("compare", {program, "compare", dump, dir.file("bench.tap")}, dir.path(), 2 * mb, true);
    return ok ? 0 : 1;
}
