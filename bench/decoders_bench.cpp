// Throughput of the loader header decoders over a synthesized tape of a few
// million pulses: the chain that the file-name interception runs (ROM, then
// Turbo Tape 250, then Turrican, a reset call after each report), each
// decoder alone, and the interception itself fed in 64-byte chunks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_tape.h"
#include "format/dump_format.h"
#include "names/intercept.h"
#include "names/rom.h"
#include "names/tt250.h"
#include "names/turrican.h"
#include "tape.h"

namespace {

// The pulse values of the dump's samples, as the interception forms them.
const std::vector<uint8_t> &bench_pulse_values()
{
    static std::vector<uint8_t> values;
    if (!values.empty())
        return values;
    const std::vector<uint8_t> &dump = bench_tape_dump();
    for (size_t i = dump_header_size; i + 1 < dump.size(); i += 2)
        values.push_back(static_cast<uint8_t>(dump_pulse_value(dump_sample_at(dump.data() + i))));
    return values;
}

void set_rate(benchmark::State &state, size_t pulses)
{
    double total = static_cast<double>(pulses) * static_cast<double>(state.iterations());
    state.counters["pulses/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["pulses"] = static_cast<double>(pulses);
}

void set_names(benchmark::State &state, size_t names)
{
    state.counters["names/pass"] = static_cast<double>(names) / static_cast<double>(state.iterations());
}

void BM_decoder_chain(benchmark::State &state)
{
    const std::vector<uint8_t> &values = bench_pulse_values();
    unsigned char name[17] = {0};
    size_t names = 0;
    for (auto _ : state) {
        int reset = 0;
        for (uint8_t v : values) {
            if (rom_loader_find_name(v, name, reset) || tt250_loader_find_name(v, name, reset) ||
                turrican_loader_find_name(v, name, reset)) {
                names++;
                reset = 1;
            } else {
                reset = 0;
            }
        }
        benchmark::DoNotOptimize(name);
    }
    set_rate(state, values.size());
    set_names(state, names);
    if (names != 8 * static_cast<size_t>(state.iterations()))
        state.SkipWithError("the chain did not find the tape's 8 names on every pass");
}
BENCHMARK(BM_decoder_chain)->Unit(benchmark::kMillisecond);

void BM_single_decoder(benchmark::State &state, intercept_decoder decoder)
{
    const std::vector<uint8_t> &values = bench_pulse_values();
    unsigned char name[17] = {0};
    size_t names = 0;
    for (auto _ : state) {
        int reset = 0;
        for (uint8_t v : values) {
            reset = decoder(v, name, reset);
            names += static_cast<size_t>(reset);
        }
        benchmark::DoNotOptimize(name);
    }
    set_rate(state, values.size());
    set_names(state, names);
}
BENCHMARK_CAPTURE(BM_single_decoder, rom, rom_loader_find_name)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_single_decoder, tt250, tt250_loader_find_name)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_single_decoder, turrican, turrican_loader_find_name)->Unit(benchmark::kMillisecond);

// What the dump loop pays: 64-byte chunks through the interception, with the
// names printed to /dev/null.
void BM_intercept_chunks(benchmark::State &state)
{
    const std::vector<uint8_t> &dump = bench_tape_dump();
    FILE *sink = fopen("/dev/null", "w");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    intercept_state intercept;
    for (auto _ : state) {
        intercept_init(&intercept);
        for (size_t at = 0; at < dump.size(); at += 64) {
            size_t n = dump.size() - at < 64 ? dump.size() - at : 64;
            intercept_chunk(&intercept, dump.data() + at, n, sink);
        }
    }
    fclose(sink);
    set_rate(state, dump.size() / 2);
}
BENCHMARK(BM_intercept_chunks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
