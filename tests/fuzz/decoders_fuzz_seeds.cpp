// Writes seed inputs for decoders_fuzz: one clean header stream for each
// decoder (ROM loader, Turbo Tape 250, Turrican), so that the fuzzer starts
// from inputs that reach every state and a report instead of having to find
// pilots thousands of pulses long on its own.
//
// Usage: decoders_fuzz_seeds <directory>   (the directory must exist)
#include <cstdio>

#include "fuzz_records.h"

namespace {

// Collects pulses into runs and writes them as records.
struct seeds_writer {
    std::FILE *file;
    int pulse;  // pulse value of the pending run
    int run;    // its length, 0 when nothing is pending
    bool ok;
};

void seeds_flush(seeds_writer *w)
{
    if (w->run == 0)
        return;
    unsigned char record[fuzz_record_size];
    fuzz_record_make(record, w->pulse, 0, w->run);
    if (std::fwrite(record, 1, sizeof record, w->file) != sizeof record)
        w->ok = false;
    w->run = 0;
}

void seeds_put(seeds_writer *w, int pulse)
{
    if (w->run > 0 && (pulse != w->pulse || w->run == fuzz_record_max_run))
        seeds_flush(w);
    w->pulse = pulse;
    ++w->run;
}

// ROM loader: pilot of short pulses, bytes of a marker (long, medium), eight
// bit pairs least significant first ((short, medium) 0, (medium, short) 1)
// and a parity pair; the name is reported on the long pulse after byte 30.
constexpr int seeds_rom_short = 94;
constexpr int seeds_rom_medium = 132;
constexpr int seeds_rom_long = 172;

void seeds_rom_byte(seeds_writer *w, unsigned v)
{
    seeds_put(w, seeds_rom_long);
    seeds_put(w, seeds_rom_medium);
    for (int i = 0; i < 8; ++i) {
        const bool one = (v >> i) & 1;
        seeds_put(w, one ? seeds_rom_medium : seeds_rom_short);
        seeds_put(w, one ? seeds_rom_short : seeds_rom_medium);
    }
    seeds_put(w, seeds_rom_short);
    seeds_put(w, seeds_rom_medium);
}

void seeds_rom(seeds_writer *w)
{
    for (int i = 0; i < 5001; ++i)
        seeds_put(w, seeds_rom_short);
    for (int n = 1; n <= 9; ++n)
        seeds_rom_byte(w, 0x8A - n);
    seeds_rom_byte(w, 1);  // file type
    const unsigned addresses[4] = {0x01, 0x08, 0x00, 0xC0};  // 0x0801 to 0xC000
    for (unsigned v : addresses)
        seeds_rom_byte(w, v);
    for (const char *c = "ROM SEED NAME   "; *c != '\0'; ++c)
        seeds_rom_byte(w, static_cast<unsigned char>(*c));
    seeds_put(w, seeds_rom_long);
}

// Turbo loaders: one pulse per bit, most significant first, a pilot of 959
// bytes 0x02, the countdown, the file type, five bytes and the name; the name
// is reported on the pulse after its last bit.
struct seeds_turbo {
    int zero, one;
    int countdown_bytes;
};

void seeds_turbo_byte(seeds_writer *w, const seeds_turbo &t, unsigned v)
{
    for (int i = 7; i >= 0; --i)
        seeds_put(w, (v >> i) & 1 ? t.one : t.zero);
}

void seeds_turbo_header(seeds_writer *w, const seeds_turbo &t, const char *name)
{
    for (int i = 0; i < 959; ++i)
        seeds_turbo_byte(w, t, 0x02);
    for (int n = t.countdown_bytes; n >= 1; --n)
        seeds_turbo_byte(w, t, n);
    seeds_turbo_byte(w, t, 1);  // file type
    for (int i = 0; i < 5; ++i)
        seeds_turbo_byte(w, t, 0);
    for (const char *c = name; *c != '\0'; ++c)
        seeds_turbo_byte(w, t, static_cast<unsigned char>(*c));
    seeds_put(w, t.zero);
}

void seeds_tt250(seeds_writer *w) { seeds_turbo_header(w, {50, 80, 9}, "TT250 SEED NAME "); }

void seeds_turrican(seeds_writer *w) { seeds_turbo_header(w, {55, 80, 12}, "TURRICAN SEED   "); }

bool seeds_write(const char *directory, const char *file_name, void (*build)(seeds_writer *))
{
    char path[4096];
    const int length = std::snprintf(path, sizeof path, "%s/%s", directory, file_name);
    if (length < 0 || length >= static_cast<int>(sizeof path))
        return false;
    seeds_writer w = {std::fopen(path, "wb"), 0, 0, true};
    if (w.file == nullptr)
        return false;
    build(&w);
    seeds_flush(&w);
    if (std::fclose(w.file) != 0)
        w.ok = false;
    return w.ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 1;
    }
    if (!seeds_write(argv[1], "rom_header", seeds_rom) ||
        !seeds_write(argv[1], "tt250_header", seeds_tt250) ||
        !seeds_write(argv[1], "turrican_header", seeds_turrican)) {
        std::fprintf(stderr, "%s: cannot write the seeds into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
