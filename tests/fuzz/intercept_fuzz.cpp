// libFuzzer target: arbitrary chunk sequences through the file-name
// interception and the three decoders behind it. Fails (aborts) if anything
// outside the interception's state changes, or a printed name holds a byte
// outside ' '..']' or runs past its 16 characters.
//
// The input reuses the decoder records (fuzz_records.h): each record becomes
// `run` samples whose pulse value is the record's, with the record's high
// byte in the bits that the pulse value drops. Chunks go out when 64 bytes
// are collected, and early, with one odd byte, at a record whose reset bit is
// set, so that short chunks and odd last bytes occur too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_records.h"
#include "names/intercept.h"

namespace {

constexpr unsigned char fuzz_fill = 0xEE;

struct fuzz_guarded {
    unsigned char before[8];
    intercept_state state;
    unsigned char after[8];
} fuzz_area;

FILE *fuzz_out;

void fuzz_check()
{
    for (unsigned char b : fuzz_area.before)
        if (b != fuzz_fill)
            std::abort();
    for (unsigned char b : fuzz_area.after)
        if (b != fuzz_fill)
            std::abort();
    const char *printable = fuzz_area.state.printable;
    size_t length = strnlen(printable, sizeof fuzz_area.state.printable);
    if (length == sizeof fuzz_area.state.printable)
        std::abort();
    for (size_t i = 0; i < length; ++i)
        if (printable[i] < 0x20 || printable[i] > 0x5D)
            std::abort();
}

void fuzz_flush(unsigned char *chunk, size_t *n)
{
    intercept_chunk(&fuzz_area.state, chunk, *n, fuzz_out);
    fuzz_check();
    *n = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (fuzz_out == nullptr)
        fuzz_out = std::fopen("/dev/null", "w");
    std::memset(&fuzz_area, fuzz_fill, sizeof fuzz_area);
    // The interception's decoders start afresh with it, so that each input
    // runs the same way on its own.
    intercept_init(&fuzz_area.state);

    unsigned char chunk[64];
    size_t n = 0;
    for (std::size_t at = 0; at + fuzz_record_size <= size; at += fuzz_record_size) {
        const unsigned char *record = data + at;
        unsigned sample = (static_cast<unsigned>(fuzz_record_pulse(record)) & 0xFF) << 3 |
                          (record[2] & 0x07) | (record[2] & 0xF8) << 8;
        if (fuzz_record_reset(record) && n > 0) {
            chunk[n++] = record[2];
            fuzz_flush(chunk, &n);
        }
        for (int i = 0; i < fuzz_record_run(record); ++i) {
            chunk[n++] = static_cast<unsigned char>(sample & 0xFF);
            chunk[n++] = static_cast<unsigned char>(sample >> 8);
            if (n == sizeof chunk)
                fuzz_flush(chunk, &n);
        }
    }
    if (n > 0)
        fuzz_flush(chunk, &n);
    return 0;
}
