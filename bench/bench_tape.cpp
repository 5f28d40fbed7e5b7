#include "bench_tape.h"

#include <cstring>
#include <iterator>

#include "tape.h"

namespace {

struct bench_file {
    tape_format format;
    const char *name;
    uint32_t size;
};

// The files of the three first formats.
constexpr bench_file bench_three[] = {
    {TAPE_FORMAT_ROM, "INTRO", 12000},        {TAPE_FORMAT_TT250, "GAME PART 1", 40000},
    {TAPE_FORMAT_TURRICAN, "LEVEL 1", 40000}, {TAPE_FORMAT_ROM, "HISCORES", 4000},
    {TAPE_FORMAT_TT250, "GAME PART 2", 40000}, {TAPE_FORMAT_TURRICAN, "LEVEL 2", 40000},
    {TAPE_FORMAT_ROM, "EDITOR", 16000},       {TAPE_FORMAT_TURRICAN, "LEVEL 3", 40000},
};

// Data bytes of a file of each other row.
constexpr uint32_t bench_row_size = 12000;

// Whether a row is one of the three first formats.
bool bench_three_format(tape_format format)
{
    return format == TAPE_FORMAT_ROM || format == TAPE_FORMAT_TT250 || format == TAPE_FORMAT_TURRICAN;
}

tape_file *bench_add(tape_desc *tape, tape_format format, const char *name, uint32_t size)
{
    // A row's key names its file: cut to the 16 bytes of a name.
    const std::size_t length = std::min<std::size_t>(strlen(name), TAPE_NAME_SIZE);
    tape_file *file = tape_add_file(tape, format, reinterpret_cast<const uint8_t *>(name), length);
    file->data_size = size;
    file->noise_pulses = 2000;
    return file;
}

}  // namespace

int bench_tape_files(bench_tape_loaders loaders)
{
    int n = static_cast<int>(std::size(bench_three));
    if (loaders == bench_tape_loaders::every_row) {
        // A loader whose parameters come from its boot file has the boot, a
        // file of the ROM loader, before it.
        // A row whose header gives the size in a byte saves its file in
        // blocks of 256 bytes, each a file.
        for (const tape_loader_row &row : tape_loaders) {
            const int files = row.header.end_rule == tape_end_rule::size_byte
                                  ? static_cast<int>((bench_row_size + tape_sub_block_size - 1) / tape_sub_block_size)
                                  : 1;
            n += bench_three_format(tape_format_of(row.id)) ? 0 : files + (row.boot != tape_boot::none ? 1 : 0);
        }
    }
    return n;
}

void bench_tape_build(std::vector<uint8_t> *dump, int32_t speed_percent, uint32_t wow_percent,
                      bench_tape_loaders loaders)
{
    tape_desc tape;
    tape_desc_init(&tape);
    tape.speed_percent = speed_percent;
    tape.wow_percent = wow_percent;
    for (const bench_file &f : bench_three)
        bench_add(&tape, f.format, f.name, f.size);
    if (loaders == bench_tape_loaders::every_row) {
        for (const tape_loader_row &row : tape_loaders) {
            if (!bench_three_format(tape_format_of(row.id)))
                bench_add(&tape, tape_format_of(row.id), row.key, bench_row_size);
        }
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
