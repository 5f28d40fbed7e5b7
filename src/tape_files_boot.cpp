// Loaders whose parameters come from the boot file (loaders/boot.h): a ROM
// header read without error is offered to every row with a boot hook, and
// the reader of a row that takes it as its boot is set to search with the
// parameters read from it, on its own bits. Until then such a reader is in
// no lane and costs nothing a pulse.

#include "tape_files.h"
#include "tape_files_internal.h"
#include "loaders/loaders.h"

void tape_boot_header(tape_files_state &state, std::span<const std::uint8_t> header)
{
    for (int r = 0; r < tape_turbo_count; ++r) {
        const tape_loader_row &row = tape_loaders[static_cast<std::size_t>(1 + r)];
        const tape_boot_hooks *hooks = tape_boot_hooks_of(row.boot);
        tape_boot_params params{};
        if (hooks == nullptr || !hooks->read(header, params))
            continue;
        tape_turbo_reader &t = state.turbo[r];
        // A block being read keeps the parameters it began with: a boot
        // comes between blocks, not inside one.
        if (t.state != tape_turbo_search)
            continue;
        t.pilot_byte = params.pilot_byte;
        t.sync_first = params.sync;
        t.lsb_first = params.lsb_first;
        tape_turbo_search_alone(state, r);
    }
}
