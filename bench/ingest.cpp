// Measures how the real zolvik binary takes in a dump: the device emulator
// streams a large payload through a pseudo-terminal as fast as both sides go,
// and the tool's own "Succeeded in" time, its CPU time and its peak memory are
// read. Also measures the CPU that the tool uses while it waits for PLAY.
//
//     ingest <path to zolvik> <path to zolvik-sim> [megabytes...]   (default: 1 100)
//
// Both run as separate processes, started from this small one, so that the
// tool's peak memory is its own and not inherited from whoever built the
// payload.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "sim_dump.h"

namespace {

// A payload file of the given size: the header, then samples that never end
// a chunk in a marker.
bool ingest_write_payload(const std::string &path, size_t size)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    unsigned char header[SIM_DUMP_HEADER_SIZE];
    sim_dump_header(0, 0, 0, header);
    size_t written = std::fwrite(header, 1, sizeof header, file);
    unsigned char block[4096];
    for (unsigned i = 0; written < size;) {
        size_t n = 0;
        for (; n < sizeof block; n += 2, ++i) {
            unsigned sample = 0x200 + (i * 37) % 0x400;
            block[n] = static_cast<unsigned char>(sample & 0xFF);
            block[n + 1] = static_cast<unsigned char>(sample >> 8);
        }
        size_t want = size - written < n ? size - written : n;
        written += std::fwrite(block, 1, want, file);
    }
    return std::fclose(file) == 0;
}

bool ingest_run(const char *tool, const char *sim, size_t size, int play_delay_ms, process_result *r)
{
    temp_dir dir;
    std::string link = dir.file("ttyZOLVIK0");
    std::string dump = dir.file("payload.dmp");
    if (!ingest_write_payload(dump, size)) {
        std::fprintf(stderr, "ingest: cannot write %s\n", dump.c_str());
        return false;
    }
    child_process device;
    if (!child_start(&device, {sim, "--link", link, "--dump", dump, "--play-delay", std::to_string(play_delay_ms)},
                     dir.path())) {
        std::fprintf(stderr, "ingest: cannot start %s\n", sim);
        return false;
    }
    for (int tries = 0; !file_exists(link) && tries < 1000; ++tries)
        usleep(10000);
    *r = process_run({tool, "-o", "out.dmp", link}, dir.path());
    process_result device_result = child_finish(&device);
    if (r->status != 0 || device_result.status != 0) {
        std::fprintf(stderr, "ingest: dump failed (status %d): %s%s\n", r->status, r->err.c_str(),
                     device_result.err.c_str());
        return false;
    }
    return true;
}

double ingest_seconds(const std::string &out)
{
    size_t at = out.rfind("Succeeded in: ");
    return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 14);
}

}  // namespace

int main(int argc, char **argv)
{
    char tool[PATH_MAX], sim[PATH_MAX];
    if (argc < 3 || realpath(argv[1], tool) == nullptr || realpath(argv[2], sim) == nullptr) {
        std::fprintf(stderr, "usage: ingest <path to zolvik> <path to zolvik-sim> [megabytes...]\n");
        return 2;
    }
    std::vector<size_t> sizes;
    for (int i = 3; i < argc; ++i)
        sizes.push_back(static_cast<size_t>(std::atol(argv[i])));
    if (sizes.empty())
        sizes = {1, 100};

    std::printf("%10s %10s %12s %14s\n", "dump MB", "MB/s", "CPU ms/MB", "peak RSS KiB");
    std::fflush(stdout);
    for (size_t mb : sizes) {
        process_result r;
        if (!ingest_run(tool, sim, mb * 1000000, 0, &r))
            return 1;
        double seconds = ingest_seconds(r.out);
        std::printf("%10zu %10.1f %12.2f %14ld\n", mb, seconds > 0 ? static_cast<double>(mb) / seconds : 0.0,
                    r.cpu_seconds * 1000.0 / static_cast<double>(mb), r.max_rss_kb);
        std::fflush(stdout);
    }

    process_result idle;
    if (!ingest_run(tool, sim, 64, 10000, &idle))
        return 1;
    std::printf("waiting 10 s for PLAY: %.1f ms CPU in all (start-up included)\n", idle.cpu_seconds * 1000.0);
    return 0;
}
