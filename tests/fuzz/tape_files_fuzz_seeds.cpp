// Writes seed inputs for tape_files_fuzz: one synthesized file of each loader
// (ROM loader, Turbo Tape 250, Turrican) with a few data bytes and a
// sequential file of the ROM loader of two blocks, all without jitter,
// so that the fuzzer starts from whole files instead of having to find pilots
// thousands of pulses long on its own. The layout is that of
// tape_files_fuzz.cpp.
//
// Usage: tape_files_fuzz_seeds <directory>   (the directory must exist)
#include <cstdio>
#include <string>
#include <vector>

#include "tape.h"

namespace {

constexpr int seeds_max_run = 128;

// Runs of equal pulses as records, after the byte for C64 PAL.
std::vector<unsigned char> seeds_records(const std::vector<uint32_t> &pulses)
{
    std::vector<unsigned char> out = {0};
    for (size_t i = 0; i < pulses.size();) {
        const uint32_t ticks = pulses[i] > 0xFFFF ? 0xFFFF : pulses[i];
        int run = 1;
        while (i + static_cast<size_t>(run) < pulses.size() && run < seeds_max_run && pulses[i + static_cast<size_t>(run)] == pulses[i])
            ++run;
        out.push_back(static_cast<unsigned char>(ticks & 0xFF));
        out.push_back(static_cast<unsigned char>(run - 1));
        out.push_back(static_cast<unsigned char>(ticks >> 8));
        i += static_cast<size_t>(run);
    }
    return out;
}

bool seeds_write(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tape_files_fuzz_seeds <directory>\n");
        return 2;
    }
    const struct {
        tape_format format;
        const char *name;
        bool seq;
    } seeds[] = {{TAPE_FORMAT_ROM, "rom", false},
                 {TAPE_FORMAT_TT250, "tt250", false},
                 {TAPE_FORMAT_TURRICAN, "turrican", false},
                 {TAPE_FORMAT_ROM, "rom-seq", true},
                 {tape_format_of(tape_loader::novaload), "novaload", false},
                 {tape_format_of(tape_loader::novaload_special), "novaload-special", false},
                 {tape_format_of(tape_loader::ocean_f2), "ocean-f2", false},
                 {tape_format_of(tape_loader::burner), "burner", false},  // its boot, then its block
                 {tape_format_of(tape_loader::oceannew_f1_t1), "oceannew-f1-t1", false},
                 {tape_format_of(tape_loader::oceannew_f2), "oceannew-f2", false},
                 {tape_format_of(tape_loader::oceannew_f4), "oceannew-f4", false},
                 {tape_format_of(tape_loader::pavloda), "pavloda", false},
                 {tape_format_of(tape_loader::wildload), "wildload", false},
                 {tape_format_of(tape_loader::bleepload), "bleepload", false},
                 {tape_format_of(tape_loader::burner_var), "burner-var", false},
                 {tape_format_of(tape_loader::rackit), "rackit", false},  // its boot's data, then its block
                 {tape_format_of(tape_loader::visiload), "visiload", false},  // its boot, then its block
                 {tape_format_of(tape_loader::cyberload_f3_t1), "cyberload-f3-t1", false},  // its boot, then a block
                 {tape_format_of(tape_loader::megasave_t1), "megasave-t1", false},
                 {tape_format_of(tape_loader::palace_f1), "palace-f1", false},
                 {tape_format_of(tape_loader::snakeload50_t1), "snakeload50-t1", false},
                 {tape_format_of(tape_loader::snakeload50_t2), "snakeload50-t2", false},
                 {tape_format_of(tape_loader::snakeload51), "snakeload51", false},
                 {tape_format_of(tape_loader::aces), "aces", false}};
    for (const auto &seed : seeds) {
        tape_desc tape;
        tape_desc_init(&tape);
        tape.jitter_percent = 0;
        tape.trailing_gap_ms = 10;
        tape_file *file = tape_add_file(&tape, seed.format, reinterpret_cast<const uint8_t *>("SEED"), 4);
        file->data_size = seed.seq ? 200 : 8;  // a sequential file of two blocks
        file->seq = seed.seq;
        file->gap_ms = 10;
        std::vector<uint32_t> pulses;
        tape_synthesize(&tape, &pulses);
        const std::string path = std::string(argv[1]) + "/tape_files-" + seed.name;
        if (!seeds_write(path, seeds_records(pulses))) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
