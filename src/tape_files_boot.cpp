// Loaders whose parameters come from the boot file (loaders/boot.h): a ROM
// header read without error, and a ROM data file read without error, are
// offered to every row with a boot hook for them, and the reader of a row
// that takes one as its boot is set to search with the parameters read from
// it, on its own bits. Until then such a reader is in no lane and costs
// nothing a pulse.

#include "tape_files.h"
#include "tape_files_internal.h"
#include "loaders/loaders.h"

namespace {

// Reader r takes the parameters of a boot.
void take_boot(tape_files_state &state, int r, const tape_boot_params &params)
{
    tape_turbo_reader &t = state.turbo[r];
    // A block being read keeps the parameters it began with: a boot
    // comes between blocks, not inside one.
    if (t.state != tape_turbo_search)
        return;
    t.pilot_byte = params.pilot_byte;
    t.sync_first = params.sync;
    t.lsb_first = params.lsb_first;
    t.check_seed = params.check_seed;
    t.short_header = params.short_header;
    tape_turbo_search_alone(state, r);
}

}  // namespace

void tape_boot_header(tape_files_state &state, std::span<const std::uint8_t> header)
{
    for (int r = 0; r < tape_turbo_count; ++r) {
        const tape_loader_row &row = tape_loaders[static_cast<std::size_t>(1 + r)];
        const tape_boot_hooks *hooks = tape_boot_hooks_of(row.boot);
        tape_boot_params params{};
        if (hooks != nullptr && hooks->read != nullptr && hooks->read(header, params))
            take_boot(state, r, params);
    }
}

void tape_boot_data(tape_files_state &state, std::uint16_t start, std::span<const std::uint8_t> data)
{
    for (int r = 0; r < tape_turbo_count; ++r) {
        const tape_loader_row &row = tape_loaders[static_cast<std::size_t>(1 + r)];
        const tape_boot_hooks *hooks = tape_boot_hooks_of(row.boot);
        tape_boot_params params{};
        if (hooks != nullptr && hooks->read_data != nullptr && hooks->read_data(start, data, params))
            take_boot(state, r, params);
    }
}
