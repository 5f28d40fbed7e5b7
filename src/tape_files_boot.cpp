// Loaders whose parameters come from the boot file (loaders/boot.h): a ROM
// header, or the data of a ROM file, read without error is offered to every
// row with a boot hook, and the reader of a row that takes it as its boot is
// set to search with the parameters read from it, in a lane of its own (or
// on its own bits where no lane can). Until then its lane is not looked for,
// and it costs nothing a pulse. A row whose
// blocks set the next one's framing (Visiload) takes it from each block.

#include "tape_files.h"
#include "tape_files_internal.h"
#include "loaders/loaders.h"

namespace {

// The reader's framing as boot parameters, and back.
tape_boot_params params_of(const tape_turbo_reader &t)
{
    tape_boot_params p{t.pilot_byte, t.sync_first, t.lsb_first, 0, t.check_seed, t.short_header, 0, 0, false};
    p.lead_bits = static_cast<std::uint8_t>(-t.byte_begin);
    p.header_lead = t.header_lead;
    p.pilot_due = t.pilot_due;
    return p;
}

void take_params(tape_turbo_reader &t, const tape_boot_params &p)
{
    t.pilot_byte = p.pilot_byte;
    t.sync_first = p.sync;
    t.lsb_first = p.lsb_first;
    t.check_seed = p.check_seed;
    t.short_header = p.short_header;
    t.byte_begin = static_cast<std::uint8_t>(-p.lead_bits);
    t.header_lead = p.header_lead;
    t.pilot_due = p.pilot_due;
}

// Reader r's row takes a boot: its reader, if between blocks, searches with
// the boot's parameters. A block being read keeps the parameters it began
// with: a boot comes between blocks, not inside one.
void boot_taken(tape_files_state &state, int r, const tape_boot_params &params)
{
    tape_turbo_reader &t = state.turbo[r];
    if (t.state != tape_turbo_search)
        return;
    take_params(t, params);
    tape_turbo_boot_search(state, r);
}

}  // namespace

void tape_boot_header(tape_files_state &state, std::span<const std::uint8_t> header)
{
    for (int r = 0; r < tape_turbo_count; ++r) {
        const tape_loader_row &row = tape_loaders[static_cast<std::size_t>(1 + r)];
        const tape_boot_hooks *hooks = tape_boot_hooks_of(row.boot);
        tape_boot_params params{};
        if (hooks != nullptr && hooks->read != nullptr && hooks->read(header, params))
            boot_taken(state, r, params);
    }
}

void tape_boot_data(tape_files_state &state, std::uint16_t start, std::span<const std::uint8_t> data)
{
    for (int r = 0; r < tape_turbo_count; ++r) {
        const tape_loader_row &row = tape_loaders[static_cast<std::size_t>(1 + r)];
        const tape_boot_hooks *hooks = tape_boot_hooks_of(row.boot);
        tape_boot_params params{};
        if (hooks != nullptr && hooks->read_data != nullptr && hooks->read_data(start, data, params))
            boot_taken(state, r, params);
    }
}

void tape_boot_frame_next(tape_files_state &state, int reader)
{
    const tape_loader_row &row = tape_loaders[static_cast<std::size_t>(1 + reader)];
    const tape_boot_hooks *hooks = tape_boot_hooks_of(row.boot);
    tape_turbo_reader &t = state.turbo[reader];
    if (hooks == nullptr || hooks->frame_next == nullptr)
        return;
    // A block whose address was misread loads nowhere that the loader
    // knows: it sets nothing.
    const tape_loader_header &h = row.header;
    if (tape_bit_set(t.header_bad, h.start) || tape_bit_set(t.header_bad, h.start + 1))
        return;
    const std::uint8_t first = t.header_bytes[h.start];
    const std::uint8_t second = t.header_bytes[h.start + 1];
    const auto start = static_cast<std::uint16_t>(h.big_endian ? first << 8 | second : first | second << 8);
    std::span<const std::uint8_t> data;
    if (t.buffer >= 0 && t.block.count > 0)
        data = {state.turbo_pool[t.buffer].bytes + t.base, 1};
    tape_boot_params params = params_of(t);
    hooks->frame_next(start, data, params);
    take_params(t, params);
}
