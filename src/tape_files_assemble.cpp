// Putting files together from the blocks that the pulse readers find: which
// block is a header, which is data, which copy it is and to which file it
// belongs; each copy's status, the comparison of two copies, and the record
// handed to the caller when a file is over.

#include <algorithm>
#include <cstring>
#include <tuple>

#include "tape_files.h"
#include "tape_files_internal.h"

namespace {

// Tape time a file waits for its next block once no block or pilot is under
// way: a ROM loader's data pilot begins 0.3 s after its header's repeat.
constexpr std::uint64_t wait_ticks = 6000000;  // 3 s

constexpr std::uint32_t rom_header_payload = 192;
constexpr std::uint8_t rom_type_max = 5;

// Where the fields lie in the bytes of a header: the ROM loader's payload,
// a turbo header from its identifier on.
struct header_layout {
    std::uint32_t start;  // start address, then end address
    std::uint32_t name;
};
constexpr header_layout rom_layout = {1, 5};
constexpr header_layout turbo_layout = {1, 6};

enum : std::uint8_t { kind_none = 0, kind_header = 1, kind_data = 2 };

bool present(const tape_copy &copy) { return copy.status != tape_copy_status::missing; }

std::uint8_t xor_of(const std::uint8_t *bytes, std::uint32_t n)
{
    std::uint8_t x = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        x ^= bytes[i];
    return x;
}

// ---- Copies -------------------------------------------------------------------

// One copy as the comparisons see it: count bytes, the check byte last.
struct copy_view {
    const std::uint8_t *bytes;
    const std::uint8_t *bad;
    std::uint32_t count;
    tape_copy_status status;
};

bool read_well(const copy_view &v, std::uint32_t i) { return i < v.count && !tape_bit_set(v.bad, i); }

bool complete(const copy_view &v)
{
    return v.count > 0 && v.status != tape_copy_status::missing && v.status != tape_copy_status::cut_short &&
           v.status != tape_copy_status::too_long;
}

// Byte i from the first copy that read it well; false when neither did.
bool combined_byte(const copy_view (&v)[2], std::uint32_t i, std::uint8_t &out)
{
    for (const copy_view &c : v) {
        if (read_well(c, i)) {
            out = c.bytes[i];
            return true;
        }
    }
    return false;
}

bool combinable(const copy_view (&v)[2])
{
    if (!complete(v[0]) || !complete(v[1]) || v[0].count != v[1].count)
        return false;
    const std::uint32_t payload = v[0].count - 1;
    std::uint8_t x = 0;
    std::uint8_t byte = 0;
    for (std::uint32_t i = 0; i < payload; ++i) {
        if (!combined_byte(v, i, byte))
            return false;
        x ^= byte;
    }
    return combined_byte(v, payload, byte) && byte == x;
}

bool copies_differ(const copy_view (&v)[2])
{
    if (v[0].status == tape_copy_status::missing || v[1].status == tape_copy_status::missing)
        return false;
    if (v[0].count != v[1].count)
        return true;
    for (std::uint32_t i = 0; i < v[0].count; ++i) {
        if (read_well(v[0], i) && read_well(v[1], i) && v[0].bytes[i] != v[1].bytes[i])
            return true;
    }
    return false;
}

// The copy to start from: one that passes, else a whole one, else the
// longest; fewer bad bytes first among equals. -1 when both are missing.
int base_copy(const copy_view (&v)[2], const std::uint32_t (&bad_bytes)[2])
{
    auto rank = [&](int c) {
        const int whole = v[c].status == tape_copy_status::ok ? 0 : complete(v[c]) ? 1 : 2;
        return std::make_tuple(whole, v[c].count == 0 ? 1 : 0, bad_bytes[c], c);
    };
    int best = -1;
    for (int c = 0; c < 2; ++c) {
        if (v[c].status != tape_copy_status::missing && (best < 0 || rank(c) < rank(best)))
            best = c;
    }
    return best;
}

// The bytes as well as the copies give them: the base copy, each of its bad
// bytes replaced by the other copy's where that one read it well. At most
// `limit` bytes of the base copy, without its check byte if `payload` (a
// copy cut short has none).
std::uint32_t merge_copies(const copy_view (&v)[2], const std::uint32_t (&bad_bytes)[2], bool payload,
                           std::uint8_t *out, std::size_t limit)
{
    const int base = base_copy(v, bad_bytes);
    const std::uint32_t drop = payload && base >= 0 && v[base].status != tape_copy_status::cut_short ? 1 : 0;
    if (base < 0 || v[base].count < drop)
        return 0;
    const copy_view &b = v[base];
    const copy_view &other = v[1 - base];
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(b.count - drop, limit));
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = read_well(b, i) || !read_well(other, i) ? b.bytes[i] : other.bytes[i];
    return n;
}

tape_block_result block_result(const tape_copy (&copies)[2], const copy_view (&v)[2])
{
    tape_block_result r{};
    r.copy[0] = copies[0];
    r.copy[1] = copies[1];
    r.ok = copies[0].status == tape_copy_status::ok || copies[1].status == tape_copy_status::ok;
    r.copies_differ = copies_differ(v);
    r.combinable = !r.ok && combinable(v);
    return r;
}

// The status of a block of block.count bytes, its check byte last, that a
// payload of `expected` bytes was due for (-1: not known).
tape_copy copy_result(const tape_block_read &block, const std::uint8_t *bytes, tape_block_end end,
                      std::int64_t expected)
{
    tape_copy c{};
    const std::uint32_t payload = block.count > 0 ? block.count - 1 : 0;
    c.bytes = payload;
    c.bad_bytes = block.bad_count;
    std::copy(std::begin(block.first_bad), std::end(block.first_bad), c.first_bad);
    c.position = block.position;
    c.checksum_ok = block.count > 0 && xor_of(bytes, payload) == bytes[payload];
    if (expected >= 0 && (block.count == 0 || payload < expected))
        c.status = tape_copy_status::cut_short;
    else if (expected >= 0 && payload > expected)
        c.status = tape_copy_status::too_long;
    else if (expected < 0 && (block.count == 0 || end == tape_block_end::broken || end == tape_block_end::stream_end))
        c.status = tape_copy_status::cut_short;
    else if (expected < 0 && end == tape_block_end::overflow)
        c.status = tape_copy_status::too_long;
    else if (block.bad_count > 0)
        c.status = tape_copy_status::read_errors;
    else
        c.status = c.checksum_ok ? tape_copy_status::ok : tape_copy_status::checksum_error;
    if (c.status == tape_copy_status::cut_short) {
        // The block stopped before its check byte: every byte read is payload.
        c.bytes = block.count;
        c.checksum_ok = false;
    }
    return c;
}

// ---- Files ------------------------------------------------------------------

copy_view header_view(const tape_file_build &f, int c)
{
    return {f.header_bytes[c], f.header_bad[c], f.header_count[c], f.header[c].status};
}

copy_view data_view(const tape_files_state &s, int loader, int c)
{
    const tape_file_build &f = s.build[loader];
    if (loader != static_cast<int>(tape_loader::rom) && c == 1)
        return {nullptr, nullptr, 0, tape_copy_status::missing};
    const tape_files_buffer &buffer =
        loader == static_cast<int>(tape_loader::rom) ? s.rom_data[c] : s.turbo_data[loader - 1];
    return {buffer.bytes, buffer.bad, f.data_count[c], f.data[c].status};
}

// What a file's header says, from its copies merged.
struct header_fields {
    bool present;
    std::uint8_t type;
    std::uint16_t start, end;
    std::uint32_t length;
    std::uint8_t name[tape_files_name_size];
};

std::uint16_t word_at(const std::uint8_t *bytes, std::uint32_t n, std::uint32_t at)
{
    const std::uint32_t lo = at < n ? bytes[at] : 0;
    const std::uint32_t hi = at + 1 < n ? bytes[at + 1] : 0;
    return static_cast<std::uint16_t>(lo | hi << 8);
}

header_fields fields_of(const tape_file_build &f, int loader)
{
    header_fields h{};
    std::memset(h.name, 0x20, sizeof h.name);
    const copy_view v[2] = {header_view(f, 0), header_view(f, 1)};
    const std::uint32_t bad[2] = {f.header[0].bad_bytes, f.header[1].bad_bytes};
    std::uint8_t bytes[tape_files_header_max];
    const std::uint32_t n = merge_copies(v, bad, false, bytes, sizeof bytes);
    if (n == 0)
        return h;
    const header_layout &at = loader == static_cast<int>(tape_loader::rom) ? rom_layout : turbo_layout;
    h.present = true;
    h.type = bytes[0];
    h.start = word_at(bytes, n, at.start);
    h.end = word_at(bytes, n, at.start + 2);
    const std::uint32_t length = static_cast<std::uint16_t>(h.end - h.start);
    h.length = length == 0 ? 65536 : length;
    for (std::uint32_t i = 0; i < tape_files_name_size && at.name + i < n; ++i)
        h.name[i] = bytes[at.name + i];
    return h;
}

bool announces_data(int loader, const header_fields &h)
{
    return h.present && (loader != static_cast<int>(tape_loader::rom) || h.type == 1 || h.type == 3);
}

void fill_record(const tape_files_state &s, int loader, tape_file_record &r)
{
    const tape_file_build &f = s.build[loader];
    r.loader = static_cast<tape_loader>(loader);
    r.position = f.position;
    const header_fields h = fields_of(f, loader);
    r.has_header = h.present;
    r.file_type = h.present ? h.type : 0;
    std::memcpy(r.name, h.name, sizeof r.name);
    r.start_address = h.start;
    r.end_address = h.end;
    const copy_view hv[2] = {header_view(f, 0), header_view(f, 1)};
    r.header = block_result(f.header, hv);
    const copy_view dv[2] = {data_view(s, loader, 0), data_view(s, loader, 1)};
    r.data = block_result(f.data, dv);
    r.data_expected = h.present ? announces_data(loader, h) : present(f.data[0]) || present(f.data[1]);
    r.length = h.present ? h.length : std::max(f.data[0].bytes, f.data[1].bytes);
    r.good = r.has_header && r.header.ok && (!r.data_expected || r.data.ok);
    for (int c = 0; c < 2; ++c) {
        if (dv[c].status == tape_copy_status::missing)
            continue;
        r.data_bytes[c] = std::span<const std::uint8_t>(dv[c].bytes, dv[c].count);
        r.data_bad[c] = std::span<const std::uint8_t>(dv[c].bad, (dv[c].count + 7) / 8);
    }
}

void close_file(tape_files_state &s, int loader)
{
    tape_file_build &f = s.build[loader];
    if (!f.open)
        return;
    tape_file_record record{};
    fill_record(s, loader, record);
    record.cut_off = s.finishing;
    ++s.files;
    if (record.good)
        ++s.good_files;
    if (s.callback != nullptr)
        s.callback(record, s.context);
    std::memset(&f, 0, sizeof f);
}

void open_file(tape_files_state &s, int loader, std::uint64_t position)
{
    close_file(s, loader);
    s.build[loader].open = true;
    s.build[loader].position = position;
}

// A block has joined the file: the file is over with the last block it can
// have, else it waits for the next one.
void after_block(tape_files_state &s, int loader, std::uint8_t kind, std::uint8_t copy)
{
    tape_file_build &f = s.build[loader];
    f.last_kind = kind;
    f.last_copy = copy;
    f.last_end = s.position;
    const bool rom = loader == static_cast<int>(tape_loader::rom);
    const bool last_copy = !rom || copy == 1;
    const bool over = kind == kind_data ? last_copy : last_copy && !announces_data(loader, fields_of(f, loader));
    if (over)
        close_file(s, loader);
    else
        s.deadline = std::min(s.deadline, s.position + wait_ticks);
}

// ---- ROM loader blocks -------------------------------------------------------

// A header block has 192 bytes and begins with a file type from 1 to 5; a
// block cut short may be a header too.
bool rom_header_like(const tape_files_buffer &buffer, std::uint32_t count, tape_block_end end)
{
    const std::uint32_t payload = count - 1;
    const bool type_read = !tape_bit_set(buffer.bad, 0);
    const bool type = type_read && buffer.bytes[0] >= 1 && buffer.bytes[0] <= rom_type_max;
    if (payload == rom_header_payload)
        return type || !type_read;
    return payload < rom_header_payload && end != tape_block_end::complete && type;
}

// What a ROM block is, and whether it opens a new file: the repeat of the
// block before it, the data the open file's header announces, or else a new
// file's header or headerless data.
std::uint8_t rom_block_kind(const tape_file_build &f, std::uint8_t copy, bool header_like, std::uint32_t payload,
                            std::int64_t expected_data, bool &fresh)
{
    fresh = false;
    const bool expected_length = payload == expected_data;
    if (f.open && copy == 1 && f.last_copy == 0) {
        if (f.last_kind == kind_header && header_like)
            return kind_header;
        if (f.last_kind == kind_data && (!header_like || expected_length))
            return kind_data;
    }
    const bool wants_data = expected_data >= 0 && !present(f.data[copy]) && (copy == 1 || !present(f.data[1]));
    if (f.open && wants_data && (!header_like || expected_length))
        return kind_data;
    fresh = true;
    return header_like ? kind_header : kind_data;
}

void rom_keep_header(tape_file_build &f, const tape_files_buffer &buffer, const tape_block_read &block,
                     tape_block_end end)
{
    const std::uint8_t c = block.copy;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block.count, tape_files_header_max));
    std::memcpy(f.header_bytes[c], buffer.bytes, n);
    for (std::uint32_t i = 0; i < n; ++i)
        tape_bit_put(f.header_bad[c], i, tape_bit_set(buffer.bad, i));
    f.header_count[c] = n;
    f.header[c] = copy_result(block, buffer.bytes, end, rom_header_payload);
}

}  // namespace

void tape_rom_block_begins(tape_files_state &state, std::uint8_t copy)
{
    // The block is about to overwrite that copy's buffer.
    const int rom = static_cast<int>(tape_loader::rom);
    if (state.build[rom].open && present(state.build[rom].data[copy]))
        close_file(state, rom);
}

void tape_rom_block_ends(tape_files_state &state, tape_block_end end)
{
    const int rom = static_cast<int>(tape_loader::rom);
    const tape_block_read &block = state.rom.block;
    if (block.count == 0)
        return;
    const tape_files_buffer &buffer = state.rom_data[block.copy];
    tape_file_build &f = state.build[rom];
    const header_fields h = fields_of(f, rom);
    const std::int64_t expected_data = f.open && announces_data(rom, h) ? static_cast<std::int64_t>(h.length) : -1;
    bool fresh = false;
    const std::uint8_t kind = rom_block_kind(f, block.copy, rom_header_like(buffer, block.count, end), block.count - 1,
                                             expected_data, fresh);
    if (fresh)
        open_file(state, rom, block.position);
    if (kind == kind_header) {
        rom_keep_header(f, buffer, block, end);
    } else {
        f.data[block.copy] = copy_result(block, buffer.bytes, end, fresh ? -1 : expected_data);
        f.data_count[block.copy] = block.count;
    }
    after_block(state, rom, kind, block.copy);
}

std::uint32_t tape_turbo_data_expected(const tape_files_state &state, int member)
{
    const int loader = 1 + member;
    const tape_file_build &f = state.build[loader];
    if (!f.open || !present(f.header[0]) || present(f.data[0]))
        return 0;
    return fields_of(f, loader).length + 1;
}

void tape_turbo_block_ends(tape_files_state &state, int member, tape_block_end end)
{
    const int loader = 1 + member;
    const tape_turbo_reader &t = state.turbo[member];
    tape_file_build &f = state.build[loader];
    if (t.header) {
        open_file(state, loader, t.block.position);
        const std::uint32_t n = t.block.count;
        std::memcpy(f.header_bytes[0], t.header_bytes, n);
        std::memcpy(f.header_bad[0], t.header_bad, sizeof t.header_bad);
        f.header_count[0] = n;
        tape_copy &c = f.header[0];
        c.bytes = n - 1;
        c.bad_bytes = t.block.bad_count;
        std::copy(std::begin(t.block.first_bad), std::end(t.block.first_bad), c.first_bad);
        c.position = t.block.position;
        // A turbo header has no check byte: a whole one passes that test.
        c.checksum_ok = n >= tape_turbo_header_bytes;
        c.status = n < tape_turbo_header_bytes ? tape_copy_status::cut_short
                   : t.block.bad_count > 0     ? tape_copy_status::read_errors
                                               : tape_copy_status::ok;
        after_block(state, loader, kind_header, 0);
        return;
    }
    const std::uint32_t expected = tape_turbo_data_expected(state, member);
    if (expected == 0)
        open_file(state, loader, t.block.position);
    f.data[0] = copy_result(t.block, state.turbo_data[member].bytes, end, static_cast<std::int64_t>(expected) - 1);
    f.data_count[0] = t.block.count;
    after_block(state, loader, kind_data, 0);
}

void tape_files_deadline(tape_files_state &state)
{
    std::uint64_t next = UINT64_MAX;
    for (int loader = 0; loader < tape_loader_count; ++loader) {
        const tape_file_build &f = state.build[loader];
        if (!f.open)
            continue;
        const std::uint64_t due = f.last_end + wait_ticks;
        const bool busy = loader == static_cast<int>(tape_loader::rom)
                              ? state.rom.state != tape_rom_search || state.rom.run >= tape_rom_pilot_min
                              : state.turbo[loader - 1].state != tape_turbo_search;
        if (state.position < due)
            next = std::min(next, due);
        else if (busy)
            next = std::min(next, state.position + wait_ticks / 4);
        else
            close_file(state, loader);
    }
    state.deadline = next;
}

void tape_files_close_all(tape_files_state &state)
{
    for (;;) {
        int first = -1;
        for (int loader = 0; loader < tape_loader_count; ++loader) {
            const tape_file_build &f = state.build[loader];
            if (f.open && (first < 0 || f.position < state.build[first].position))
                first = loader;
        }
        if (first < 0)
            return;
        close_file(state, first);
    }
}

std::size_t tape_files_extract(const tape_file_record &file, std::span<std::uint8_t> out)
{
    copy_view v[2];
    std::uint32_t bad[2];
    for (int c = 0; c < 2; ++c) {
        v[c] = {file.data_bytes[c].data(), file.data_bad[c].data(), static_cast<std::uint32_t>(file.data_bytes[c].size()),
                file.data_bytes[c].empty() ? tape_copy_status::missing : file.data.copy[c].status};
        bad[c] = file.data.copy[c].bad_bytes;
    }
    return merge_copies(v, bad, true, out.data(), out.size());
}

const char *tape_copy_status_text(tape_copy_status status)
{
    switch (status) {
    case tape_copy_status::missing:
        return "missing";
    case tape_copy_status::ok:
        return "ok";
    case tape_copy_status::checksum_error:
        return "checksum error";
    case tape_copy_status::read_errors:
        return "read errors";
    case tape_copy_status::cut_short:
        return "cut short";
    case tape_copy_status::too_long:
        return "too long";
    }
    return "unknown";
}

const char *tape_loader_text(tape_loader loader)
{
    switch (loader) {
    case tape_loader::rom:
        return "ROM loader";
    case tape_loader::tt250:
        return "Turbo Tape 250";
    case tape_loader::turrican:
        return "Turrican loader";
    }
    return "unknown";
}
