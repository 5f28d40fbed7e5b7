// libFuzzer target: arbitrary pulse values and reset flags through the three
// loader header decoders. Fails (aborts) if a decoder writes anything outside
// positions 0 to 15 of the name buffer, returns something other than 0 or 1,
// or reports on a reset call. The input layout is in fuzz_records.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_records.h"
#include "names/rom.h"
#include "names/tt250.h"
#include "names/turrican.h"

namespace {

typedef int (*fuzz_decoder)(int pulse, unsigned char *name, int reset);

const fuzz_decoder fuzz_decoders[3] = {
    rom_loader_find_name,
    tt250_loader_find_name,
    turrican_loader_find_name,
};

constexpr unsigned char fuzz_fill = 0xEE;
constexpr int fuzz_guard = 8;

// The 17-byte name buffer between guard bytes.
unsigned char fuzz_area[fuzz_guard + 17 + fuzz_guard];

unsigned char *fuzz_name() { return fuzz_area + fuzz_guard; }

// Name position 16 and the guards must still hold the fill.
void fuzz_check_outside()
{
    for (int i = 0; i < fuzz_guard; ++i) {
        if (fuzz_area[i] != fuzz_fill)
            std::abort();
    }
    for (std::size_t i = fuzz_guard + 16; i < sizeof fuzz_area; ++i) {
        if (fuzz_area[i] != fuzz_fill)
            std::abort();
    }
}

void fuzz_call(fuzz_decoder decode, int pulse, int reset)
{
    const int result = decode(pulse, fuzz_name(), reset);
    if (result != 0 && result != 1)
        std::abort();
    if (reset && result != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::memset(fuzz_area, fuzz_fill, sizeof fuzz_area);

    // The decoders keep their state for the whole process. A reset call with
    // the pulse value 0, in no class of any decoder, makes each of them behave
    // as at program start, so that every input runs the same way on its own.
    for (fuzz_decoder decode : fuzz_decoders)
        fuzz_call(decode, 0, 1);
    fuzz_check_outside();

    for (std::size_t at = 0; at + fuzz_record_size <= size; at += fuzz_record_size) {
        const unsigned char *record = data + at;
        const int pulse = fuzz_record_pulse(record);
        const int run = fuzz_record_run(record);
        for (int i = 0; i < run; ++i) {
            const int reset = i == 0 ? fuzz_record_reset(record) : 0;
            for (fuzz_decoder decode : fuzz_decoders)
                fuzz_call(decode, pulse, reset);
        }
        // A decoder only ever stores name bytes, so a stray write stays
        // visible until the end of the run.
        fuzz_check_outside();
    }
    return 0;
}
