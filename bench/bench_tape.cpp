#include "bench_tape.h"

#include <cstring>

#include "tape.h"

void bench_tape_build(std::vector<uint8_t> *dump, int32_t speed_percent, uint32_t wow_percent)
{
    struct bench_file {
        tape_format format;
        const char *name;
        uint32_t size;
    };
    static const bench_file files[] = {
        {TAPE_FORMAT_ROM, "INTRO", 12000},        {TAPE_FORMAT_TT250, "GAME PART 1", 40000},
        {TAPE_FORMAT_TURRICAN, "LEVEL 1", 40000}, {TAPE_FORMAT_ROM, "HISCORES", 4000},
        {TAPE_FORMAT_TT250, "GAME PART 2", 40000}, {TAPE_FORMAT_TURRICAN, "LEVEL 2", 40000},
        {TAPE_FORMAT_ROM, "EDITOR", 16000},       {TAPE_FORMAT_TURRICAN, "LEVEL 3", 40000},
    };
    tape_desc tape;
    tape_desc_init(&tape);
    tape.speed_percent = speed_percent;
    tape.wow_percent = wow_percent;
    for (const bench_file &f : files) {
        tape_file *file = tape_add_file(&tape, f.format, reinterpret_cast<const uint8_t *>(f.name), strlen(f.name));
        file->data_size = f.size;
        file->noise_pulses = 2000;
    }
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    dump->clear();
    tape_write_dump(pulses, 0, 0, 0, dump);
}

const std::vector<uint8_t> &bench_tape_dump()
{
    static std::vector<uint8_t> dump;
    if (dump.empty())
        bench_tape_build(&dump);
    return dump;
}
