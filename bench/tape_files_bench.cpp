// Throughput of the whole-file decoder over the benchmark tape, a file of
// every loader of the table on it, with every reader at work: fed pulses of
// 2 MHz counts, and fed the dump's sample bytes in 64-byte chunks as a live
// dump would; and over the tape of the three first formats alone (ROM
// loader, Turbo Tape 250, Turrican), to compare with the decoder of those
// three. The state's size is reported with each.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench_tape.h"
#include "format/dump_format.h"
#include "tape.h"
#include "tape_files.h"

namespace {

// A dump's pulses in 2 MHz counts, overflow samples joined to the next one.
std::vector<uint32_t> pulses_of(const std::vector<uint8_t> &dump)
{
    std::vector<uint32_t> pulses;
    uint32_t gap = 0;
    for (size_t i = dump_header_size; i + 1 < dump.size(); i += 2) {
        const uint32_t sample = dump_sample_at(dump.data() + i);
        if (sample == dump_overflow_sample) {
            gap += dump_overflow_ticks;
            continue;
        }
        pulses.push_back(gap + sample);
        gap = 0;
    }
    return pulses;
}

const std::vector<uint32_t> &bench_pulses()
{
    static const std::vector<uint32_t> pulses = pulses_of(bench_tape_dump());
    return pulses;
}

const std::vector<uint32_t> &three_format_pulses()
{
    static const std::vector<uint32_t> pulses = [] {
        std::vector<uint8_t> dump;
        bench_tape_build(&dump, 0, 0, bench_tape_loaders::three);
        return pulses_of(dump);
    }();
    return pulses;
}

// The benchmark tape on a deck 8 % slow with a wow of 2 %: every reader in a
// block classes its pulses at a speed factor other than 1.
const std::vector<uint32_t> &off_speed_pulses()
{
    static const std::vector<uint32_t> pulses = [] {
        std::vector<uint8_t> dump;
        bench_tape_build(&dump, -8, 2, bench_tape_loaders::every_row);
        return pulses_of(dump);
    }();
    return pulses;
}

struct bench_count {
    size_t files = 0;
    size_t good = 0;
};

void count_file(const tape_file_record &file, void *context)
{
    auto *count = static_cast<bench_count *>(context);
    ++count->files;
    count->good += file.good ? 1 : 0;
}

void check_files(benchmark::State &state, const bench_count &count, bench_tape_loaders loaders)
{
    const auto passes = static_cast<size_t>(state.iterations());
    const auto files = static_cast<size_t>(bench_tape_files(loaders));
    state.counters["files/pass"] = static_cast<double>(count.files) / static_cast<double>(passes);
    state.counters["state KiB"] = static_cast<double>(sizeof(tape_files_state)) / 1024.0;
    if (count.files != files * passes || count.good != count.files)
        state.SkipWithError("the decoder did not find the tape's good files on every pass");
}

void decode_pulses(benchmark::State &state, const std::vector<uint32_t> &pulses,
                   bench_tape_loaders loaders = bench_tape_loaders::every_row)
{
    auto decoder = std::make_unique<tape_files_state>();
    bench_count count;
    for (auto _ : state) {
        tape_files_init(*decoder, tape_machine::c64, tape_video::pal, count_file, &count);
        tape_files_feed(*decoder, pulses);
        tape_files_finish(*decoder);
    }
    const double total = static_cast<double>(pulses.size()) * static_cast<double>(state.iterations());
    state.counters["pulses/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["pulses"] = static_cast<double>(pulses.size());
    check_files(state, count, loaders);
}

void BM_tape_files_pulses(benchmark::State &state)
{
    decode_pulses(state, bench_pulses());
}
BENCHMARK(BM_tape_files_pulses)->Unit(benchmark::kMillisecond);

void BM_tape_files_pulses_three_formats(benchmark::State &state)
{
    decode_pulses(state, three_format_pulses(), bench_tape_loaders::three);
}
BENCHMARK(BM_tape_files_pulses_three_formats)->Unit(benchmark::kMillisecond);

void BM_tape_files_pulses_off_speed(benchmark::State &state)
{
    decode_pulses(state, off_speed_pulses());
}
BENCHMARK(BM_tape_files_pulses_off_speed)->Unit(benchmark::kMillisecond);

void BM_tape_files_samples(benchmark::State &state)
{
    const std::vector<uint8_t> &dump = bench_tape_dump();
    auto decoder = std::make_unique<tape_files_state>();
    bench_count count;
    for (auto _ : state) {
        tape_files_init(*decoder, tape_machine::c64, tape_video::pal, count_file, &count);
        for (size_t at = dump_header_size; at < dump.size(); at += 64) {
            const size_t n = dump.size() - at < 64 ? dump.size() - at : 64;
            tape_files_feed_samples(*decoder, std::span<const uint8_t>(dump.data() + at, n));
        }
        tape_files_finish(*decoder);
    }
    const double total = static_cast<double>((dump.size() - dump_header_size) / 2) *
                         static_cast<double>(state.iterations());
    state.counters["samples/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    check_files(state, count, bench_tape_loaders::every_row);
}
BENCHMARK(BM_tape_files_samples)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
